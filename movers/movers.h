#pragma once
// Moving, copying and removing files with their comments: what wqmv, wqcp and
// wqrm share. Each works as its namesake does on the files and carries the
// INFO.WQN records along: the target directory's record is written (and synced)
// before the file moves, and the source's record goes only after the file has
// left, so that a kill at any moment leaves every comment in at least one
// INFO.WQN that names its file.
#include <string>
#include <vector>

#include "common/cli.h"

namespace wq {

enum class MoverKind { Move, Copy, Remove };

struct MoverOptions {
    bool force = false;        // -f: no questions; a comment whose new name is no DOS name is dropped
    bool interactive = false;  // -i: ask before each overwrite (each removal for wqrm)
    bool no_clobber = false;   // -n: never overwrite
    bool verbose = false;      // -v: tell each file done
    bool recursive = false;    // -r, -R: directories too (wqcp, wqrm)
};

struct MoverCommand {
    MoverOptions options;
    std::vector<std::string> operands;  // after the options, "--" taken off
};

// Reads the command line in the style of mv, cp and rm: option letters grouped or
// not, their long forms, "--" ending the options; answers --help, --version and
// "-?", refuses an unknown option with the usage text (status 1).
MoverCommand read_mover_command(MoverKind kind, const ToolIdentity& tool, int argc, char** argv);

// wqmv and wqcp: the sources into the target (a directory, or with one source a
// name). Exit status 0 when every source was done, 1 otherwise.
int transfer_files(MoverKind kind, const MoverOptions& options, const std::vector<std::string>& sources,
                   const std::string& target);

// wqrm: the files (and with -r the directories) and their records.
int remove_files(const MoverOptions& options, const std::vector<std::string>& paths);

}  // namespace wq

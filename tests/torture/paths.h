#pragma once
// Every path on which a tool writes a file, with the files it starts from, the command
// that takes it, the files it writes and what each of them may hold afterwards.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/torture/torture.h"

namespace torture {

// The entries of a catalog or records of a comment file, before and after an edit
// that changes the first `keyed` of them: a run ended by a break holds the first k
// new units and the old rest, for some k up to keyed.
struct EditModel {
    std::vector<std::string> old_units, new_units;
    std::size_t keyed = 0;
    // Comment records: the edited ones come in the order the directory search offers
    // the files, which the test learns from a run; the old rest keeps its order.
    bool records = false;
    // The keys end after the last edit: the end of the input is a break.
    bool keys_end_early = false;
};

struct Command {
    std::string tool;
    std::vector<std::string> args;
    std::string keys;
};

struct WritingPath {
    std::string name;  // "wqbk d", "wqed R eof", ...
    Command command;
    std::string target;  // the file the path writes
    // Further complete states of the target: the states these commands reach from
    // the start (update's delete, before its add).
    std::vector<Command> also_valid;
    // The next run after a kill: it must roll back and tidy up what a dead run left.
    // Empty tool: the command itself.
    Command recovery;
    bool appends = false;            // judged after the next run's rollback
    std::optional<EditModel> model;  // editors
    std::string backup;              // wqed's designed backup: may hold the old file
    // Makes the starting files in an empty directory.
    void (*build)(const std::string& dir, const WritingPath& path) = nullptr;
    // Builder's parameters.
    std::size_t size = 0;
};

// The paths, by name; the fixtures are sized for CI (see WQ_TORTURE_SCALE), or small
// where the size plays no part (modes, links, FIFOs).
const std::vector<WritingPath>& writing_paths(bool small = false);
const WritingPath& writing_path(const std::string& name, bool small = false);
std::vector<std::string> writing_path_names();

// A directory's files as the case left them, to compare with the start.
struct FileState {
    std::map<std::string, std::string> regular;  // name -> content
    std::set<std::string> names;                 // every entry
};
FileState take_state(const std::string& dir);

// The start of a path, built once, and its states after complete runs.
struct Prepared {
    const WritingPath* path = nullptr;
    Command command, recovery;  // the path's, with keys for the order of the entries
    std::string golden;         // the starting files
    FileState start;
    std::string old_target;  // the target at the start (empty when missing)
    bool target_existed = false;
    std::string done_target;  // after the command ran to its end
    std::set<std::string> done_names;
    std::vector<std::string> also_valid_targets;
    double seconds = 0;  // how long the complete run took
    std::string error;   // a set-up that failed
};
Prepared prepare(const WritingPath& path, const std::string& scratch);
// Puts the starting files back in dir, removing everything else.
void restore(const Prepared& p, const std::string& dir);

// Whether content is a state the target may hold: old, complete, or (editors ended by
// a break, allow_partial) a partial edit.
bool valid_target(const Prepared& p, const std::string& content, bool allow_partial);
// Names in dir beyond the start, the complete run's and a backup holding the old file.
std::vector<std::string> leftovers(const Prepared& p, const std::string& dir);

Launch launch_of(const Command& c, const std::string& cwd);

// Fixture pieces shared with the other tests.
std::string comment_record(const std::string& name, const std::string& comment);
std::string volume_entry(const std::string& name, long size, const std::string& dir, const std::string& comment);
std::string repository_entry(const std::string& volume, const std::string& name, long size,
                             const std::string& dir, const std::string& comment);
// A repository of n entries over volumes V00 to V19, in a fixed random order.
std::string make_repository(std::size_t n);
std::string make_volume(std::size_t n, const std::string& prefix);

}  // namespace torture

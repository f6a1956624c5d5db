// wqcp: copies files as cp does, their comments with them.
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/exit.h"
#include "movers/movers.h"

namespace wq {

namespace {

// The command line is read and checked here, and the copying itself is left to transfer_files.
// main hands wqcp_main to run_tool; wqcp_main has the options and operands read under the identity
// in kTool, splits the target from the sources and returns the status of the transfer as its own.
constexpr const char* kUsage =
    "\n"
    "Usage:  WQCP [-f|-i|-n] [-r] [-v] [--] source target\n"
    "        WQCP [-f|-i|-n] [-r] [-v] [--] source ... directory\n"
    "             -f = overwrite without asking; a comment whose new name is\n"
    "                  not a DOS name is dropped with a warning\n"
    "             -i = ask before overwriting\n"
    "             -n = never overwrite\n"
    "             -r = copy directories, with everything in them\n"
    "             -v = tell each copy\n";

// The long forms of the options, shown by --help behind the usage text.
constexpr const char* kMoreHelp =
    "\n  --force, --interactive, --no-clobber, --recursive, --verbose: -f, -i, -n, -r, -v\n";

constexpr ToolIdentity kTool{"WQCP", kUsage, "", kMoreHelp};

int wqcp_main(int argc, char** argv) {
    MoverCommand cmd = read_mover_command(MoverKind::Copy, kTool, argc, argv);
    if (cmd.operands.size() < 2)
        refuse_command_line(kTool, cmd.operands.empty() ? "missing file operand" : "missing destination operand");
    // The target is copied before pop_back, which destroys the string that back() refers to. Given
    // A B C, the target is C and the sources are A and B.
    std::string target = cmd.operands.back();
    cmd.operands.pop_back();
    return transfer_files(MoverKind::Copy, cmd.options, cmd.operands, target);
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqcp_main, argc, argv); }

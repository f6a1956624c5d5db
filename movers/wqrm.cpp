// wqrm: removes files as rm does, and their comments with them.
#include "common/cli.h"
#include "common/exit.h"
#include "movers/movers.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\n"
    "Usage:  WQRM [-f|-i] [-r] [-v] [--] file ...\n"
    "             -f = no question, and no word of a file that is not there\n"
    "             -i = ask before each removal\n"
    "             -r = remove directories, with everything in them\n"
    "             -v = tell each removal\n";

// The long forms of the options, shown by --help behind the usage text.
constexpr const char* kMoreHelp = "\n  --force, --interactive, --recursive, --verbose: -f, -i, -r, -v\n";

constexpr ToolIdentity kTool{"WQRM", kUsage, "", kMoreHelp};

int wqrm_main(int argc, char** argv) {
    MoverCommand cmd = read_mover_command(MoverKind::Remove, kTool, argc, argv);
    if (cmd.operands.empty()) {
        if (cmd.options.force) return 0;
        refuse_command_line(kTool, "missing operand");
    }
    return remove_files(cmd.options, cmd.operands);
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqrm_main, argc, argv); }

// wqmv: moves and renames files as mv does, their comments with them.
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/exit.h"
#include "movers/movers.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\n"
    "Usage:  WQMV [-f|-i|-n] [-v] [--] source target\n"
    "        WQMV [-f|-i|-n] [-v] [--] source ... directory\n"
    "             -f = overwrite without asking; a comment whose new name is\n"
    "                  not a DOS name is dropped with a warning\n"
    "             -i = ask before overwriting\n"
    "             -n = never overwrite\n"
    "             -v = tell each move\n";

// The long forms of the options, shown by --help behind the usage text.
constexpr const char* kMoreHelp = "\n  --force, --interactive, --no-clobber, --verbose: -f, -i, -n, -v\n";

constexpr ToolIdentity kTool{"WQMV", kUsage, "", kMoreHelp};

int wqmv_main(int argc, char** argv) {
    MoverCommand cmd = read_mover_command(MoverKind::Move, kTool, argc, argv);
    if (cmd.operands.size() < 2)
        refuse_command_line(kTool, cmd.operands.empty() ? "missing file operand" : "missing destination operand");
    std::string target = cmd.operands.back();
    cmd.operands.pop_back();
    return transfer_files(MoverKind::Move, cmd.options, cmd.operands, target);
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqmv_main, argc, argv); }

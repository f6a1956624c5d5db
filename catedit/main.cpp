// wqed's entry: the banner, the usage text and the choice between the two kinds of
// catalog.
#include <string>

#include "catedit/wqed.h"
#include "common/cli.h"
#include "common/console.h"
#include "common/exit.h"
#include "common/paths.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\nUsage:  WQED [.]filename\n"
    "              filename is the .WQ file to use\n"
    "              .filename is the .WQB file to use\n"
    "\n"
    "WQED Editor:  <- / -> Move left/right\n"
    "              Ctrl-E  Clear line\n"
    "              Ctrl-U  Undo changes\n"
    "              Ctrl-C  Stop commenting\n"
    "              Esc     Accept original contents\n"
    "              Enter   Accept contents\n";

constexpr ToolIdentity kTool{"WQED", kUsage};

int wqed_main(int argc, char** argv) {
    // The lines below read argv[1] unchecked, so a run without a name must not get past this.
    if (!start_run(argc, argv, kTool, 1)) return 1;
    std::string name = to_upper_host(argv[1]);
    std::string_view typed = argv[1];
    // The leading dot only selects the repository, so it is left out of the name checked: ".stock"
    // is checked as "stock".
    warn_if_name_cut(typed.starts_with('.') ? typed.substr(1) : typed);
    // ".stock" arrives here as ".STOCK" and opens STOCK.WQB; "disk1" opens DISK1.WQ.
    if (!name.empty() && name[0] == '.') edit_catalog(name.substr(1), true);
    else
        edit_catalog(name, false);
    // Reached only after the closing question of an unbroken edit; failures and breaks exit inside
    // edit_catalog.
    return 0;
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqed_main, argc, argv); }

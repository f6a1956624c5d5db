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

void print_banner_line() { con_printf("WQED Version %s   %s\n", kSuiteVersion, kOwnership); }

void print_banner() {
    print_banner_line();
    con_write("\n");
}

void print_help() {
    print_banner();
    con_write(kUsage);
}

int wqed_main(int argc, char** argv) {
    answer_usage_question(argc, argv, print_help);
    answer_standard_options(argc, argv, print_help, print_banner_line);
    print_banner();
    if (argc != 2) {
        con_write(kUsage);
        return 1;
    }
    std::string name = to_upper_ascii(argv[1]);
    if (!name.empty() && name[0] == '.') edit_catalog(name.substr(1), true);
    else edit_catalog(name, false);
    return 0;
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqed_main, argc, argv); }

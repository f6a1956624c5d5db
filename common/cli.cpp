#include "common/cli.h"

#include <string_view>

#include "common/console.h"
#include "common/exit.h"

namespace wq {

namespace {

bool is_long_option(std::string_view arg) { return arg.substr(0, 2) == "--"; }

}  // namespace

void answer_standard_options(int argc, char** argv, void (*show_help)(), void (*show_version)()) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? show_help : show_version)();
            exit_program(0);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!is_long_option(arg)) continue;
        con_write({own_text("unknown option "), host_name(arg), own_text("\n")});
        show_help();
        exit_program(1);
    }
}

void answer_usage_question(int argc, char** argv, void (*show_help)()) {
    if (argc < 2 || std::string_view(argv[1]) != "-?") return;
    show_help();
    exit_program(0);
}

}  // namespace wq

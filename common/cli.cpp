#include "common/cli.h"

#include <string_view>

#include "common/exit.h"

namespace wq {

void answer_standard_options(int argc, char** argv, void (*show_help)(), void (*show_version)()) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? show_help : show_version)();
            exit_program(0);
        }
    }
}

void answer_usage_question(int argc, char** argv, void (*show_help)()) {
    if (argc < 2 || std::string_view(argv[1]) != "-?") return;
    show_help();
    exit_program(0);
}

}  // namespace wq

#include "common/cli.h"

#include <string_view>

namespace wq {

StandardOption standard_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") return StandardOption::Help;
        if (arg == "--version") return StandardOption::Version;
    }
    return StandardOption::None;
}

}  // namespace wq

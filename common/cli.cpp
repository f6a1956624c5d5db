/*
 * Prints a tool's banner, usage and help from its ToolIdentity and answers what ends a run before
 * its work starts. start_run chains the steps: "-?", the long options, the banner, then the
 * argument count. An answered option ends in exit_program; a wrong count only returns false.
 */
#include "common/cli.h"

#include <string_view>

#include "common/console.h"
#include "common/exit.h"
#include "common/paths.h"

namespace wq {

namespace {

bool is_long_option(std::string_view arg) { return arg.substr(0, 2) == "--"; }

}  // namespace

void show_banner_line(const ToolIdentity& tool) {
    con_printf("%s Version %s   %s%s\n", tool.name, kSuiteVersion, kOwnership, tool.banner_note);
}

void show_banner(const ToolIdentity& tool) {
    show_banner_line(tool);
    if (tool.blank_after_banner) con_write("\n");
}

void show_usage(const ToolIdentity& tool) { con_write(tool.usage); }

void show_help(const ToolIdentity& tool) {
    show_banner(tool);
    show_usage(tool);
    con_write(tool.more_help);
}

// Two passes, so a known option wins wherever it stands: "--bogus --version" prints the banner
// line with status 0.
void answer_standard_options(int argc, char** argv, const ToolIdentity& tool) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "--version") {
            if (arg == "--help") show_help(tool);
            else
                show_banner_line(tool);
            exit_program(0);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!is_long_option(arg)) continue;
        con_write({own_text("unknown option "), host_name(arg), own_text("\n")});
        show_help(tool);
        exit_program(1);
    }
}

void answer_usage_question(int argc, char** argv, const ToolIdentity& tool) {
    // The count is tested first because argv[1] may be missing.
    if (argc < 2 || std::string_view(argv[1]) != "-?") return;
    show_help(tool);
    exit_program(0);
}

bool start_run(int argc, char** argv, const ToolIdentity& tool, int arguments) {
    answer_usage_question(argc, argv, tool);
    answer_standard_options(argc, argv, tool);
    show_banner(tool);
    // argv[0] is the program, so an argc of 3 means two arguments. The banner is already out,
    // hence the usage alone below.
    if (argc - 1 == arguments) return true;
    show_usage(tool);
    return false;
}

std::string path_too_long_text(std::size_t bytes) {
    return "Path too long: " + std::to_string(bytes) + " bytes, at most " + std::to_string(kMaxPath) + ".";
}

void report_path_too_long(std::size_t bytes) { con_printf("%s\n", path_too_long_text(bytes).c_str()); }

void refuse_if_too_long(std::string_view path) {
    // A path of exactly kMaxPath bytes still passes.
    if (path.size() <= kMaxPath) return;
    report_path_too_long(path.size());
    exit_program(1);
}

}  // namespace wq

#include "common/cli.h"

#include <string_view>

#include "common/console.h"
#include "common/exit.h"
#include "common/paths.h"

namespace wq {

namespace {

bool is_long_option(std::string_view arg) { return arg.substr(0, 2) == "--"; }

// The options that every tool takes for scripts; run_tool reads them.
constexpr const char* kScriptOptions =
    "\n"
    "  --yes      answer Yes to every question\n"
    "  --no       answer No to every question\n"
    "  --quiet    no banner and no running counts\n"
    "  --help     this text;  --version  the version\n";

std::string banner_line(const ToolIdentity& tool) {
    return std::string(tool.name) + " Version " + kSuiteVersion + "   " + kOwnership + tool.banner_note + "\n";
}

std::string help_text(const ToolIdentity& tool) {
    return banner_line(tool) + (tool.blank_after_banner ? "\n" : "") + tool.usage + tool.more_help +
           kScriptOptions;
}

}  // namespace

void show_banner_line(const ToolIdentity& tool) { con_write(banner_line(tool)); }

void show_banner(const ToolIdentity& tool) {
    if (quiet_output()) return;
    show_banner_line(tool);
    if (tool.blank_after_banner) con_write("\n");
}

void show_usage(const ToolIdentity& tool) { con_write(tool.usage); }

void show_wrong_usage(const ToolIdentity& tool) { con_msg(tool.usage); }

void show_help(const ToolIdentity& tool) { con_write(help_text(tool)); }

void refuse_command_line(const ToolIdentity& tool, std::string_view message) {
    con_msg({host_name(message), own_text("\n")});
    con_msg(help_text(tool));
    exit_program(1);
}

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
        if (is_long_option(arg)) refuse_command_line(tool, "unknown option " + std::string(arg));
    }
}

void refuse_option_letters(int argc, char** argv, const ToolIdentity& tool, int last) {
    for (int i = 1; i < argc && i <= last; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() >= 2 && arg[0] == '-') refuse_command_line(tool, "unknown option " + std::string(arg));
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
    refuse_option_letters(argc, argv, tool, argc);
    show_banner(tool);
    if (argc - 1 == arguments) return true;
    show_wrong_usage(tool);
    return false;
}

void warn_if_name_cut(std::string_view arg) {
    if (arg.size() > kMaxPath) return;  // refused whole, cut nowhere
    std::string_view file = arg.substr(arg.find_last_of("\\/") + 1);
    if (file.size() >= 2 && file[1] == ':' && file.size() == arg.size()) file.remove_prefix(2);
    std::string_view typed = file.substr(0, file.find_last_of('.'));
    // Counted in characters, as the name's DOS form counts them.
    PathParts parts;
    split_path(arg, parts);
    if (parts.name.size() >= typed.size()) return;
    con_msg({host_name(typed), own_text(" is cut to "), host_name(to_upper_host(parts.name)), own_text(".\n")});
}

std::string path_too_long_text(std::size_t bytes) {
    return "Path too long: " + std::to_string(bytes) + " bytes, at most " + std::to_string(kMaxPath) + ".";
}

void report_path_too_long(std::size_t bytes) { con_msg_printf("%s\n", path_too_long_text(bytes).c_str()); }

void refuse_if_too_long(std::string_view path) {
    // A path of exactly kMaxPath bytes still passes.
    if (path.size() <= kMaxPath) return;
    report_path_too_long(path.size());
    exit_program(1);
}

bool take_flag_option(std::vector<std::string>& args, std::string_view flag) {
    const auto before = args.size();
    std::erase(args, std::string(flag));
    return args.size() != before;
}

}  // namespace wq

#pragma once
// What every tool shares on its command line: who it says it is (its banner,
// usage and help), the two options a Linux user expects of any program, and the
// refusal of a path the host cannot hold.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

inline constexpr const char* kSuiteVersion = "90.02.A";
inline constexpr const char* kOwnership = "(c) The WQ Project";

// A tool's identity. Its banner line is "<name> Version <suite version>
// <ownership><banner_note>"; --version answers with that line alone.
struct ToolIdentity {
    const char* name;                // as the banner spells it, in capitals
    const char* usage;               // the usage text, as -? and a wrong command line show it
    const char* banner_note = "";    // behind the ownership notice on the banner line
    const char* more_help = "";      // shown by the help behind the usage text
    bool blank_after_banner = true;  // a blank line between the banner and what follows
};

void show_banner_line(const ToolIdentity& tool);
// The banner as a run starts with it: the banner line, and the blank line if the
// tool has one; nothing under --quiet.
void show_banner(const ToolIdentity& tool);
// The usage text asked for, on standard output.
void show_usage(const ToolIdentity& tool);
// The usage text after a wrong command line: on standard error, with the other messages.
void show_wrong_usage(const ToolIdentity& tool);
// The banner, the usage text, the rest of the help and the options for scripts.
void show_help(const ToolIdentity& tool);
// A command line the tool cannot run: the message and the help on standard
// error, status 1.
[[noreturn]] void refuse_command_line(const ToolIdentity& tool, std::string_view message);

// Answers the long options, looked for before anything else so that no other
// reading of them (as option letters or names) ever starts work: the first of
// --help and --version with the tool's help or banner line and status 0; any
// other argument that begins with "--" with "unknown option --word", the help and
// status 1. Returns when there is none.
void answer_standard_options(int argc, char** argv, const ToolIdentity& tool);

// Takes a tool's own long option without a value ("--left-out") out of its
// arguments, before the standard ones are answered; true when it was there.
bool take_flag_option(std::vector<std::string>& args, std::string_view flag);

// Refuses, as refuse_command_line does, an argument among the first `last`
// that begins with "-" and more: an option that the tool does not have.
void refuse_option_letters(int argc, char** argv, const ToolIdentity& tool, int last);

// Answers "-?" standing first among the arguments with the tool's help and
// status 0; returns otherwise. For the tools whose designed command line has no
// such option, so that every tool answers it as wqn and wqbk do.
void answer_usage_question(int argc, char** argv, const ToolIdentity& tool);

// The start of a run of a tool whose designed command line is its arguments
// alone: "-?" standing first and the long options answered, any other option
// refused, then the banner.
// False, with the usage text shown, when there are not exactly `arguments`.
bool start_run(int argc, char** argv, const ToolIdentity& tool, int arguments);

// A name that a tool cuts to DOS's 8 characters (a volume, a catalog, a
// repository) is never cut without a word: "<as typed> is cut to <as used>." on
// standard error, so that the user knows which file the run reads or writes.
void warn_if_name_cut(std::string_view arg);

// "Path too long: N bytes, at most M." for a path of the given length, without a line end.
std::string path_too_long_text(std::size_t bytes);
// The same, with its line end.
void report_path_too_long(std::size_t bytes);
// A path the host cannot hold is refused before any file is touched, rather
// than cut into the name of some other file: the report and status 1.
void refuse_if_too_long(std::string_view path);

}  // namespace wq

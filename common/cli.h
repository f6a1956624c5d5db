#pragma once
// What every tool shares on its command line: the version, the ownership notice,
// and the two options a Linux user expects of any program.

namespace wq {

inline constexpr const char* kSuiteVersion = "90.02.A";
inline constexpr const char* kOwnership = "(c) The WQ Project";

// Answers the long options, looked for before anything else so that no other
// reading of them (as option letters or names) ever starts work: the first of
// --help and --version with the tool's own text and status 0; any other argument
// that begins with "--" with "unknown option --word", the help text and status 1.
// Returns when there is none.
void answer_standard_options(int argc, char** argv, void (*show_help)(), void (*show_version)());

// Answers "-?" standing first among the arguments with the tool's usage text and
// status 0; returns otherwise. For the tools whose designed command line has no
// such option, so that every tool answers it as wqn and wqbk do.
void answer_usage_question(int argc, char** argv, void (*show_help)());

}  // namespace wq

#pragma once
// What every tool shares on its command line: the version, the ownership notice,
// and the two options a Linux user expects of any program.

namespace wq {

inline constexpr const char* kSuiteVersion = "90.02.A";
inline constexpr const char* kOwnership = "(c) The WQ Project";

enum class StandardOption { None, Help, Version };

// The first of --help and --version among the arguments. They are looked for
// before anything else, so that no other reading of them (as option letters or
// names) ever starts work.
StandardOption standard_option(int argc, char** argv);

}  // namespace wq

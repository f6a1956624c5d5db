#pragma once
#include <string>
#include <string_view>

#include "common/paths.h"

namespace wq {

inline constexpr const char* kImporterVersion = "90.02.A";
inline constexpr const char* kOwnership = "(c) The WQ Project";

// True when the path names a directory: one the DOS view shows, or one a Linux
// user names directly although its name is not 8.3 (a temporary folder, say).
bool names_directory(const std::string& path);

// The path a user gave for a directory, made to end in a separator when it names
// a directory without one, so that splitting it gives that directory whole.
std::string as_directory_path(std::string path);

}  // namespace wq

#pragma once
#include <string>

namespace wq {

// The path a user gave for a directory, made to end in a separator when it names
// a directory without one, so that splitting it gives that directory whole.
std::string as_directory_path(std::string path);

}  // namespace wq

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wq {

// A variable's value, or nothing when it is unset (an empty value is a value).
std::optional<std::string> get_env(std::string_view name);

}  // namespace wq

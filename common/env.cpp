/*
 * Copies the variable's value, so the result survives later changes to the environment.
 */
#include "common/env.h"

#include <cstdlib>

namespace wq {

std::optional<std::string> get_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace wq

// The test hooks as the installed tools have them: nothing is ever planned, and
// no test setting is read. The tests' copies link fault.cpp instead.
#include "common/fault.h"

namespace wq {

bool fault_now(std::string_view) { return false; }

bool faults_planned() { return false; }

std::optional<std::string> test_setting(std::string_view) { return std::nullopt; }

}  // namespace wq

/*
 * Turns the WQ_TEST_FAULT text into a table of operations, once, at the first question about it.
 * Later questions count planned operations against that table, so a change of the variable during
 * the run has no effect on them.
 */
#include "common/fault.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>

namespace wq {

namespace {

struct Fault {
    long at = 0;     // 1-based count of the operation
    int signal = 0;  // raised there instead of a failure
};

// The transparent std::less<> lets fault_now look up a string_view without building a string.
struct FaultPlan {
    std::map<std::string, Fault, std::less<>> fail_at;
    std::map<std::string, long, std::less<>> seen;
};

FaultPlan load_plan() {
    FaultPlan plan;
    const char* text = std::getenv("WQ_TEST_FAULT");
    if (!text) return plan;
    std::string s(text);
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(pos, end - pos);
        std::size_t colon = item.find(':');
        if (colon != std::string::npos) {
            std::string rest = item.substr(colon + 1);
            int sig = rest.ends_with(":kill") ? SIGKILL : rest.ends_with(":term") ? SIGTERM : 0;
            // atol stops at the second colon: "write:3:kill" gives 3 and SIGKILL. An operation
            // named twice keeps its last entry; a count that is no number gives 0, which never
            // fires.
            plan.fail_at[item.substr(0, colon)] = {std::atol(rest.c_str()), sig};
        }
        pos = end + 1;
    }
    return plan;
}

FaultPlan& plan_of_run() {
    static FaultPlan plan = load_plan();
    return plan;
}

}  // namespace

std::optional<std::string> test_setting(std::string_view name) {
    const char* value = std::getenv(("WQ_TEST_" + std::string(name)).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool faults_planned() { return !plan_of_run().fail_at.empty(); }

bool fault_now(std::string_view operation) {
    FaultPlan& plan = plan_of_run();
    if (plan.fail_at.empty()) return false;
    auto it = plan.fail_at.find(operation);
    if (it == plan.fail_at.end()) return false;
    long count = ++plan.seen[std::string(operation)];
    // Equality makes a fault fire once: with "write:3" the fourth write succeeds again.
    if (count != it->second.at) return false;
    if (it->second.signal == 0) return true;
    std::raise(it->second.signal);
    // Reached when the process outlives the signal, as with a handled SIGTERM; the operation then
    // proceeds.
    return false;
}

}  // namespace wq

// The working files of a run that its end, however it comes, removes: slots that
// a signal handler can walk without allocating.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "common/files.h"
#include "common/paths.h"

namespace wq {

namespace {

// Fixed slots, so that a signal handler can walk them without allocating.
constexpr std::size_t kTempSlots = 4;
constexpr std::size_t kTempPathMax = kMaxPath + 1;
char temp_paths[kTempSlots][kTempPathMax];
volatile sig_atomic_t temp_used[kTempSlots];

}  // namespace

void register_temp_file(const std::string& host) {
    if (host.size() >= kTempPathMax) return;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (!temp_used[i]) {
            std::copy(host.begin(), host.end(), temp_paths[i]);
            temp_paths[i][host.size()] = '\0';
            temp_used[i] = 1;
            return;
        }
    }
}

void unregister_temp_file(const std::string& host) {
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (temp_used[i] && host == temp_paths[i]) temp_used[i] = 0;
}

void remove_temp_files_now() {
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (temp_used[i]) {
            unlink(temp_paths[i]);
            temp_used[i] = 0;
        }
    }
}

}  // namespace wq

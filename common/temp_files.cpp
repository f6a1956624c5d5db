// The working files of a run that its end, however it comes, removes: slots that
// a signal handler can walk without allocating.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/paths.h"

namespace wq {

namespace {

// Fixed slots, so that a signal handler can walk them without allocating.
constexpr std::size_t kTempSlots = 4;
constexpr std::size_t kTempPathMax = kMaxPath + 1;
char temp_paths[kTempSlots][kTempPathMax];
char temp_names[kTempSlots][kTempPathMax];  // what is removed, relative to temp_dirs
int temp_dirs[kTempSlots];
volatile sig_atomic_t temp_used[kTempSlots];

}  // namespace

void register_temp_file(const std::string& host, int dir_fd, std::string_view name) {
    if (name.empty()) name = host;
    if (host.size() >= kTempPathMax || name.size() >= kTempPathMax) return;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (!temp_used[i]) {
            std::copy(host.begin(), host.end(), temp_paths[i]);
            temp_paths[i][host.size()] = '\0';
            std::copy(name.begin(), name.end(), temp_names[i]);
            temp_names[i][name.size()] = '\0';
            temp_dirs[i] = dir_fd;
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
            // Through the directory it was made in: whatever was renamed since,
            // no file of that name anywhere else goes.
            unlinkat(temp_dirs[i], temp_names[i], 0);
            temp_used[i] = 0;
        }
    }
}

}  // namespace wq

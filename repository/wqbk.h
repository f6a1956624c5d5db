#pragma once
// The repository manager's operations and the services they share.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cli.h"

namespace wq {

inline constexpr const char* kWqbkVersion = kSuiteVersion;

// Returns when no such file exists (false) or the user lets it be overwritten
// (true); otherwise prints "Process aborted." and ends the run with status 1.
// The name itself is asked about: a link, dangling or not, is a file there.
bool confirm_overwrite(const std::string& path);
// "Cannot <verb> <path>" and "Process terminated.", all files closed, status 1.
[[noreturn]] void fail_and_exit(std::string_view verb, const std::string& path);
// The running count of entries done, "%lu\r", written for every entry.
void show_count(std::uint64_t count);

void extract_volume(const std::string& repository, const std::string& catalog,
                    const std::string& key);
void delete_volume(const std::string& repository, const std::string& key);
void add_volume(const std::string& repository, const std::string& catalog,
                const std::string& key);

// Prints every entry whose file name matches the DOS wildcard pattern and, when
// text is not empty, whose comment holds it (letters without case), then the
// count; gives the count.
std::uint64_t find_entries(const std::string& repository, std::string_view pattern,
                           std::string_view text);

// Sort kinds: 1 volume, 2 file name, 3 volume then file name, 4 size largest
// first, 5 size smallest first.
void sort_repository(int sort_kind, const std::string& repository);

}  // namespace wq

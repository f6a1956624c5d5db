#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/dirsearch.h"

namespace wq {

// The path a user gave for a directory, made to end in a separator when it names
// a directory without one, so that splitting it gives that directory whole.
std::string as_directory_path(std::string path);

// Every entry of the target directory, read once, and found by name as a search
// for that name would find it: the exact case first, otherwise the first in byte
// order of those that match without case; a name with wildcards gives the first
// match in name order. A listing of thousands of lines costs one read of the
// directory, not one per line.
struct DirIndex {
    std::vector<DirEntry> entries;  // in name order
    // The upper-cased names in that order, from the first entry after "." and
    // "..": a wildcard's fixed start gives the range of the names it can match.
    std::vector<std::string> keys;
    std::size_t keys_from = 0;
    std::unordered_map<std::string, std::size_t> exact;   // DOS name
    std::unordered_map<std::string, std::size_t> folded;  // DOS name upper-cased, first in byte order
};

// Reads the entries that match the pattern (files and subdirectories). False when
// there are none.
bool read_dir_index(std::string_view pattern, DirIndex& index);

// The entry for a name and extension as split_path gives them; nothing when the
// directory holds none.
const DirEntry* find_entry(const DirIndex& index, std::string_view name, std::string_view ext);

}  // namespace wq

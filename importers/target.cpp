#include "importers/target.h"

#include <algorithm>

#include "common/paths.h"

namespace wq {

std::string as_directory_path(std::string path) {
    PathParts parts;
    if (path.empty() || is_separator(path.back())) return path;
    if (split_path(path, parts) & kWildcards) return path;
    if (names_directory(path)) path += path_separator_of(path);
    return path;
}

bool read_dir_index(std::string_view pattern, DirIndex& index) {
    index = DirIndex{};
    DirEntry e;
    DirSearch search;
    for (bool found = find_first(pattern, Searched::FilesAndDirectories, e, search); found;
         found = find_next(e, search))
        index.entries.push_back(e);
    index.exact.reserve(index.entries.size());
    index.folded.reserve(index.entries.size());
    // Name order puts the names that are equal without case next to each other,
    // the first in byte order first: the one try_emplace keeps.
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        index.exact.try_emplace(index.entries[i].name, i);
        index.folded.try_emplace(to_upper_ascii(index.entries[i].name), i);
    }
    while (index.keys_from < index.entries.size() &&
           (index.entries[index.keys_from].name == "." || index.entries[index.keys_from].name == ".."))
        ++index.keys_from;
    index.keys.reserve(index.entries.size() - index.keys_from);
    for (std::size_t i = index.keys_from; i < index.entries.size(); ++i)
        index.keys.push_back(to_upper_ascii(index.entries[i].name));
    return !index.entries.empty();
}

namespace {

// The first entry in name order that a wildcard matches. Only names that start
// with the pattern's characters before its first wildcard can match (or before
// the blanks that pad a short name), and the name order, letters upper-cased as
// the pattern's are, holds them side by side: a pattern such as "Z00001*.*"
// looks at a few names, not at the whole directory.
const DirEntry* first_wildcard_match(const DirIndex& index, std::string_view wanted) {
    const Wildcard pattern = make_wildcard(wanted);
    for (std::size_t i = 0; i < index.keys_from; ++i)
        if (wildcard_match(pattern, index.entries[i].name)) return &index.entries[i];
    std::string prefix;
    for (std::size_t i = 0; i < 8 && pattern.fields[i] != '?' && pattern.fields[i] != ' '; ++i)
        prefix += pattern.fields[i];
    auto it = std::lower_bound(index.keys.begin(), index.keys.end(), prefix);
    for (; it != index.keys.end() && it->starts_with(prefix); ++it) {
        const DirEntry& e = index.entries[index.keys_from + static_cast<std::size_t>(it - index.keys.begin())];
        if (wildcard_match(pattern, e.name)) return &e;
    }
    return nullptr;
}

}  // namespace

const DirEntry* find_entry(const DirIndex& index, std::string_view name, std::string_view ext) {
    // A lone dot, as in "NAME.", is no extension: the name alone is meant.
    std::string wanted = std::string(name) + std::string(ext.size() > 1 ? ext : std::string_view{});
    if (wanted.find_first_of("*?") != std::string::npos) return first_wildcard_match(index, wanted);
    if (auto it = index.exact.find(wanted); it != index.exact.end()) return &index.entries[it->second];
    if (auto it = index.folded.find(to_upper_ascii(wanted)); it != index.folded.end())
        return &index.entries[it->second];
    return nullptr;
}

}  // namespace wq

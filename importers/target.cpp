#include "importers/target.h"

#include <algorithm>

#include "common/cp437.h"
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
        index.exact.try_emplace(index.entries[i].dos, i);
        index.folded.try_emplace(to_upper_dos(index.entries[i].dos), i);
    }
    while (index.keys_from < index.entries.size() &&
           (index.entries[index.keys_from].name == "." || index.entries[index.keys_from].name == ".."))
        ++index.keys_from;
    index.keys.reserve(index.entries.size() - index.keys_from);
    for (std::size_t i = index.keys_from; i < index.entries.size(); ++i)
        index.keys.push_back(to_upper_dos(index.entries[i].dos));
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
        if (wildcard_match(pattern, index.entries[i].dos)) return &index.entries[i];
    std::string prefix;
    for (std::size_t i = 0; i < 8 && pattern.fields[i] != '?' && pattern.fields[i] != ' '; ++i)
        prefix += pattern.fields[i];
    auto it = std::lower_bound(index.keys.begin(), index.keys.end(), prefix);
    for (; it != index.keys.end() && it->starts_with(prefix); ++it) {
        const DirEntry& e = index.entries[index.keys_from + static_cast<std::size_t>(it - index.keys.begin())];
        if (wildcard_match(pattern, e.dos)) return &e;
    }
    return nullptr;
}

}  // namespace

const DirEntry* find_entry(const DirIndex& index, std::string_view name, std::string_view ext) {
    // A lone dot, as in "NAME.", is no extension: the name alone is meant.
    std::string written = std::string(name) + std::string(ext.size() > 1 ? ext : std::string_view{});
    // A listing's name is its DOS name when it is code page 437, or stands for one
    // through the one mapping when it is UTF-8: the mapped form first, then the
    // bytes as written.
    std::vector<std::string> forms;
    if (auto dos = dos_name_of(written)) forms.push_back(*dos);
    if (forms.empty() || forms.front() != written) forms.push_back(written);
    for (const std::string& wanted : forms) {
        const DirEntry* found = nullptr;
        if (wanted.find_first_of("*?") != std::string::npos) found = first_wildcard_match(index, wanted);
        else if (auto it = index.exact.find(wanted); it != index.exact.end())
            found = &index.entries[it->second];
        else if (auto f = index.folded.find(to_upper_dos(wanted)); f != index.folded.end())
            found = &index.entries[f->second];
        if (found) return found;
    }
    return nullptr;
}

}  // namespace wq

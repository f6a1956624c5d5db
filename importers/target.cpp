#include "importers/target.h"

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
    return !index.entries.empty();
}

const DirEntry* find_entry(const DirIndex& index, std::string_view name, std::string_view ext) {
    // A lone dot, as in "NAME.", is no extension: the name alone is meant.
    std::string wanted = std::string(name) + std::string(ext.size() > 1 ? ext : std::string_view{});
    if (wanted.find_first_of("*?") != std::string::npos) {
        for (const auto& e : index.entries)
            if (wildcard_match(wanted, e.name)) return &e;
        return nullptr;
    }
    if (auto it = index.exact.find(wanted); it != index.exact.end()) return &index.entries[it->second];
    if (auto it = index.folded.find(to_upper_ascii(wanted)); it != index.folded.end())
        return &index.entries[it->second];
    return nullptr;
}

}  // namespace wq

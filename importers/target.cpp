#include "importers/target.h"

#include "common/dirsearch.h"
#include "common/paths.h"

namespace wq {

std::string as_directory_path(std::string path) {
    PathParts parts;
    if (path.empty() || is_separator(path.back())) return path;
    if (split_path(path, parts) & kWildcards) return path;
    if (names_directory(path)) path += path_separator_of(path);
    return path;
}

}  // namespace wq

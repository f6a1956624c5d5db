#include <sys/stat.h>

#include "common/dirsearch.h"
#include "importers/importer.h"

namespace wq {

bool names_directory(const std::string& path) {
    DirEntry e;
    DirSearch search;
    if (find_first(path, kMaskFilesAndDirs, e, search) == 0) return e.attrib == kAttrDirectory;
    auto host = host_path(path);
    struct stat st;
    return host && stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string as_directory_path(std::string path) {
    PathParts parts;
    if (path.empty() || is_separator(path.back())) return path;
    if (split_path(path, parts) & kWildcards) return path;
    if (names_directory(path)) path += path_separator_of(path);
    return path;
}

}  // namespace wq

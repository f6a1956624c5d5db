#include <sys/stat.h>

#include <string>

#include "common/cli.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "lister/lister.h"

namespace wq {

namespace {

// A filespec that names a directory lists that directory's contents; a missing
// name or extension means all of them.
void resolve_filespec(Lister& l) {
    std::string& fs = l.filespec;
    if (!fs.empty()) {
        unsigned flags = split_path(fs, l.parts);
        if (flags & kTooLong) {
            report_path_too_long(fs.size());
            lister_abort(l);
        }
        if (!is_separator(fs.back()) && !(flags & kWildcards) && names_directory(fs)) fs += path_separator_of(fs);
    }
    unsigned flags = split_path(fs, l.parts);
    if (!(flags & kFilename)) l.parts.name = "*";
    if (!(flags & kExtension)) l.parts.ext = ".*";
}

bool is_directory(const std::string& dos_dir) {
    auto host = host_path(dos_dir);
    struct stat st;
    return host && stat(host->empty() ? "." : host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory as the user typed it, without the separator behind it unless
// it is a root.
std::string shown_directory(const PathParts& p) {
    std::string dir = p.dir;
    if (dir.size() > 1 && is_separator(dir.back())) dir.pop_back();
    return p.drive + dir;
}

// A directory that cannot be read is left to the run, which reports it as such.
bool anything_matches(const Lister& l) {
    DirEntry e;
    DirSearch search;
    return find_first(search_pattern(l), Searched::FilesAndDirectories, e, search) || search.unreadable;
}

bool refuse(Lister& l, std::string_view what, const std::string& name) {
    con_msg({own_text("Cannot find "), own_text(what), host_name(name), own_text("\n")});
    l.failed = true;
    return false;
}

}  // namespace

bool select_filespec(Lister& l, const std::string& given) {
    l.filespec = given;
    l.parts = PathParts{};
    resolve_filespec(l);
    if (!l.parts.drive.empty() && !host_path(l.parts.drive)) return refuse(l, "drive ", l.parts.drive);
    if (!l.parts.drive.empty() || !l.parts.dir.empty()) {
        if (!is_directory(l.parts.drive + l.parts.dir)) return refuse(l, "directory ", shown_directory(l.parts));
    }
    if (given.empty()) return true;
    // A wildcard that matches nothing is a listing of nothing; a name that
    // matches nothing, or an edit or a prune with nothing to work on, a mistake.
    PathParts typed;
    bool wildcards = split_path(given, typed) & kWildcards;
    bool named_directory = is_separator(l.filespec.back());
    if (named_directory || (l.mode == ListerMode::List && wildcards) || anything_matches(l)) return true;
    return refuse(l, "", given);
}

}  // namespace wq

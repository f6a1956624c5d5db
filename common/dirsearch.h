#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

// What a search gives: the files only (is this file there), or every entry, the
// subdirectories with "." and ".." included.
enum class Searched { Files, FilesAndDirectories };

struct DirEntry {
    std::string name;  // as stored on disk, at most 12 characters
    bool directory = false;
    bool regular = false;    // a regular file, or a link to one
    std::uint64_t size = 0;  // the host's size; 0 for a directory
    // The time of the last change (seconds since the epoch), for the cataloguer.
    std::int64_t mtime = 0;
};

// The state of one directory search; the entries are gathered by find_first in
// one read of the directory.
struct DirSearch {
    std::vector<DirEntry> entries;
    std::size_t next = 0;
    bool unreadable = false;  // the directory exists but could not be read whole
    std::size_t not_dos = 0;  // names of the directory left out because they are not 8.3
};

// True while an entry is found, false at the end. Entries come in name order: "."
// and ".." first, then the names compared with ASCII letters upper-cased (equal
// ones by their stored bytes), so that every tool and every run sees one order.
// The pattern is a DOS path whose name and extension may hold wildcards.
bool find_first(std::string_view pattern, Searched what, DirEntry& entry, DirSearch& search);
bool find_next(DirEntry& entry, DirSearch& search);

// True when a search for files (Searched::Files) finds the path: a file exists there as
// the DOS view sees it.
bool file_found(std::string_view path);

// True when the path names a directory: one the search finds, or one that the
// DOS view hides because its own name is not 8.3 (such as the "tmp.x1Yz9Q" that
// mktemp makes), which a user who names it still means.
bool names_directory(std::string_view path);

// The order of a search's entries after "." and "..": the names compared with
// ASCII letters upper-cased, equal ones by their stored bytes. For lists of
// entries that come from elsewhere than the host's directories (disk images).
bool in_name_order(std::string_view a, std::string_view b);

// True when the name fits the DOS 8.3 view (or is "." or "..").
bool is_dos_name(std::string_view name);

// DOS wildcard match of a name against a pattern's name and extension fields.
bool wildcard_match(std::string_view pattern, std::string_view name);

// A pattern's fields made once, for matching many names (letters upper-cased,
// '?' wherever any character goes).
struct Wildcard {
    std::array<char, 11> fields;
};
Wildcard make_wildcard(std::string_view pattern);
bool wildcard_match(const Wildcard& pattern, std::string_view name);

}  // namespace wq

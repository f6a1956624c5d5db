#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

// What a search gives: the files only (is this file there), or every entry, the
// subdirectories with "." and ".." included.
enum class Searched { Files, FilesAndDirectories };

struct DirEntry {
    std::string name;  // as stored on disk: what opens it
    std::string dos;   // its DOS name (dos_name_of), at most 12 bytes: what is stored and compared
    // Another entry of the directory has the same DOS name but for case: the
    // listing shows this one as stored, so that the user sees which is which.
    bool case_twin = false;
    bool directory = false;
    bool regular = false;    // a regular file, or a link to one
    std::uint64_t size = 0;  // the host's size; 0 for a directory
    // The time of the last change (seconds since the epoch), for the cataloguer.
    std::int64_t mtime = 0;
};

// A name of a directory that no DOS view shows, and why.
struct LeftOutName {
    std::string name;  // as stored on disk
    std::string_view reason;
    std::string listed_as = "";  // a disk image's long name: the 8.3 name its file is listed under
};

// The state of one directory search; the entries are gathered by find_first in
// one read of the directory.
struct DirSearch {
    std::vector<DirEntry> entries;
    std::size_t next = 0;
    bool unreadable = false;  // the directory exists but could not be read whole
    std::size_t not_dos = 0;  // names of the directory left out because they are no DOS names
    // Those names with the reason of each, when the search was asked to keep them.
    bool keep_left_out = false;
    std::vector<LeftOutName> left_out;
};

// True while an entry is found, false at the end. Entries come in name order: "."
// and ".." first, then the DOS names compared with their letters upper-cased
// (dos_upper; equal ones by their stored bytes), so that every tool and every run
// sees one order. The pattern is a path as typed whose name and extension may hold
// wildcards. find_first keeps the search's keep_left_out and nothing else of it.
bool find_first(std::string_view pattern, Searched what, DirEntry& entry, DirSearch& search);
bool find_next(DirEntry& entry, DirSearch& search);

// Every entry of an open directory, as a search of "*.*" for files and
// directories gives them, in one read: for a walk that goes from directory to
// directory by descriptor, never by path. False (search.unreadable) when it
// cannot be read. find_next takes the entries. Keeps keep_left_out.
bool read_open_directory(int dir_fd, DirSearch& search);

// True when a search for files (Searched::Files) finds the path: a file exists there as
// the DOS view sees it.
bool file_found(std::string_view path);

// True when the path names a directory: one the search finds, or one that the
// DOS view hides because its own name is not 8.3 (such as the "tmp.x1Yz9Q" that
// mktemp makes), which a user who names it still means.
bool names_directory(std::string_view path);

// The order of a search's entries after "." and "..": the DOS names compared with
// their letters upper-cased, equal ones by their bytes. For lists of entries that
// come from elsewhere than the host's directories (disk images).
bool in_name_order(std::string_view a, std::string_view b);

// True when a DOS name (code page 437 bytes) fits the 8.3 view (or is "." or "..").
bool is_dos_name(std::string_view dos);
// Why a DOS name (code page 437 bytes) does not fit 8.3; empty when it does.
std::string_view why_not_8_3(std::string_view dos);
// Why a host name is no DOS name, as the user is told ("too long", "a blank", "a
// character with no code page 437 form", ...); empty when it is one. A search
// shows exactly the names this finds nothing against.
std::string_view why_not_dos(std::string_view host);

// DOS wildcard match of a DOS name against a pattern's name and extension
// fields, letters without case (dos_upper). Both are DOS names: a typed pattern
// passes through dos_name_of first (typed_pattern).
bool wildcard_match(std::string_view pattern, std::string_view name);
// A pattern as typed, in the host's text, as a DOS name: nothing when one of its
// characters has no code page 437 form (it matches no name).
std::optional<std::string> typed_pattern(std::string_view typed);

// A pattern's fields made once, for matching many names (letters upper-cased,
// '?' wherever any character goes).
struct Wildcard {
    std::array<char, 11> fields;
};
Wildcard make_wildcard(std::string_view pattern);
bool wildcard_match(const Wildcard& pattern, std::string_view name);

}  // namespace wq

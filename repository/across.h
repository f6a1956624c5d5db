#pragma once
// The commands that look across the volumes of a repository: what it holds
// (l), what is stored twice (c), what is stored on one volume only (o), and
// the patterns of wqbk f and c that name a volume and a directory.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/breaks.h"
#include "common/catalog.h"
#include "common/dirsearch.h"
#include "common/files.h"
#include "repository/wqbk.h"

namespace wq {

// [VOLUME:][\DIR\]NAME, as wqbk f and c take it: a volume (a wildcard, "*"
// for any), the one directory that holds the files (not its subdirectories),
// and a wildcard of the name, which without a dot stands for any extension.
struct EntryPattern {
    bool any_volume = true;
    Wildcard volume{};
    bool any_directory = true;
    std::string directory;  // "\\" for the root, "\\GAMES\\DOOM" below it
    Wildcard name{};
    bool everything = false;  // every entry matches
};
// The pattern as the user typed it (in a UTF-8 locale, code page 437's
// characters as its bytes).
EntryPattern make_entry_pattern(std::string_view typed);
bool entry_pattern_matches(const EntryPattern& pattern, const CatalogEntry& entry);

// "VOLUME:\DIR\NAME" of an entry.
std::string entry_location(const CatalogEntry& entry);
// The line of wqbk f for an entry: its location, size and comment.
void print_entry_line(const CatalogEntry& entry);

// The name as copies and volumes compare it: one place that says which
// letters are the same in either case.
std::string folded_name(std::string_view name);

// A date and time as a number that orders as they do (yyyymmddhhmm), from the
// forms cataloguers write: 1995-03-14 and 03-14-95 or 03-14-1995, 12:34 or
// 12:34p. Zero when the date is none of them.
std::uint64_t when_value(std::string_view date, std::string_view time);
// "1995-03-14 12:34".
std::string when_text(std::uint64_t when);

// Runs f on every entry of the repository, in its order; a read error or a
// damaged line ends the run with its message.
template <class F>
void for_each_entry(const std::string& repository, F&& f) {
    Stream in = open_or_fail(repository, "r");
    CatalogReader reader(in);
    CatalogEntry entry;
    for (;;) {
        check_break_signal();
        CatalogRead r = read_catalog_entry(reader, entry);
        if (r == CatalogRead::Error) fail_and_exit("read from", repository);
        if (r == CatalogRead::Damaged) fail_damaged(repository);
        if (r != CatalogRead::Entry) break;
        f(entry);
    }
    close_stream(in);
}

// wqbk l: a line for each volume, in the order the repository first names
// them, then the total; JSON lines with json.
void list_volumes(const std::string& repository, bool json);

struct CopiesOptions {
    bool by_date = false;  // a copy has the same date and time too
    // The copies gathered in memory at once: more take another pass.
    std::uint64_t batch_entries = std::uint64_t{1} << 21;
};
// wqbk c: every group of two or more files of one name and size, in the order
// of their names; gives the number of groups.
std::uint64_t list_copies(const std::string& repository, std::string_view pattern, const CopiesOptions& options);

// wqbk o: the files of the volume whose name and size no other volume holds;
// gives their number. A volume the repository does not hold is a failure.
std::uint64_t list_only_here(const std::string& repository, const std::string& key);

}  // namespace wq

#pragma once
// The repository manager's operations and the services they share.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cli.h"
#include "common/files.h"
#include "common/replace.h"
#include "repository/sort.h"

namespace wq {

// "Cannot <verb> <path>" and "Process terminated.", status 1 (the run's end closes every file).
[[noreturn]] void fail_and_exit(std::string_view verb, const std::string& path);
// The catalog's damage message and "Process terminated.", status 1.
[[noreturn]] void fail_damaged(const std::string& path);
// A command that would do nothing useful, or harm: "<VOLUME> is not in <repository>."
// and the like, status 1.
[[noreturn]] void refuse_command(const std::string& message);
// The volume's name, as messages give it, from its key "VOLNAME:".
std::string volume_of(const std::string& key);
// The stream, or the run ends with "Cannot open <path>".
Stream open_or_fail(const std::string& path, std::string_view mode);
// The repository read and the replacement that takes its place, from one walk of
// its path (common/place.h): the file read is the file replaced.
void open_rewrite_or_fail(const std::string& path, Stream& in, Replacement& out);
// The running count of entries done, "%lu\r": written for every entry when the
// output is redirected; drawn at most every few tens of milliseconds on a
// terminal, where show_final_count then draws the last one.
void show_count(std::uint64_t count);
void show_final_count();

void extract_volume(const std::string& repository, const std::string& catalog, const std::string& key);
void delete_volume(const std::string& repository, const std::string& key);
// A delete and an add in one replacement of the repository.
void update_volume(const std::string& repository, const std::string& catalog, const std::string& key);
void add_volume(const std::string& repository, const std::string& catalog, const std::string& key);

// Prints every entry whose file name matches the DOS wildcard pattern and, when
// text is not empty, whose comment holds it (letters without case), then the
// count; gives the count.
// The pattern may name the volume and the directory ([VOLUME:][\DIR\]NAME);
// with whole_word the text stands in the comment as a word of its own.
std::uint64_t find_entries(const std::string& repository, std::string_view pattern, std::string_view text,
                           bool whole_word = false);

// One entry of a repository as its fields (views into the reader's buffer), for
// the exports: the volume without its colon, the directory ("\\" for the
// root), the name, the size field as written, the first two words behind it
// (the date and time as the cataloguer wrote them), the comment.
struct RepositoryRow {
    std::string_view volume, path, name, size, date, time, comment;
    bool directory = false;  // marked <DIR>
};
struct CatalogEntry;
RepositoryRow row_of(const CatalogEntry& entry);

// A size field in bytes: digits, or the abbreviated forms K, M and T of whole
// KiB, MiB and TiB. Not known for a blank field or anything else.
struct SizeValue {
    bool known = false;
    std::uint64_t bytes = 0;
};
SizeValue size_value(std::string_view size);

bool export_format_known(std::string_view format);
// Writes every entry of the repository in the format ("csv", "json") to the
// file (standard output for "-" or an empty name); gives the count.
std::uint64_t export_repository(const std::string& repository, std::string_view format, const std::string& file);

// Writes the repository as one self-contained web page (html); gives the count.
std::uint64_t export_repository_page(const std::string& repository, const std::string& file);

void sort_repository(SortKind kind, const std::string& repository, const SortOptions& options);

}  // namespace wq

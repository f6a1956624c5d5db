#pragma once
// The catalog text formats: a volume catalog (.WQ) and a repository (.WQB) are
// both runs of three-line entries; a repository line is a volume line behind an
// 11-column field that holds the volume's key on the first line.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/files.h"

namespace wq {

// The volume's name, 1 to 8 characters, followed by ":".
using VolumeKey = std::string;

inline constexpr std::size_t kRepositoryIndent = 11;

// The fields of a repository entry's first line, which the search shows and the
// sorts order by: the volume key in columns 0 to 8, the name in 11 to 22, the
// size in 26 to 32.
struct LineField {
    std::size_t column;
    std::size_t width;
};
inline constexpr LineField kKeyField{0, 9};
inline constexpr LineField kNameField{kRepositoryIndent, 12};
inline constexpr LineField kSizeField{26, 7};

// No catalog line is anywhere near this long: a longer one (its bytes before the
// line end) is damage, and refusing it keeps the reader's memory bounded
// whatever the file holds.
inline constexpr std::size_t kLongestCatalogLine = 65536;

struct CatalogEntry {
    // Each line as read (every CR dropped), its "\n" included when it had one.
    // After a read that met the end, lines[0..count) hold the one or two lines
    // left over. The lines are views into the reader's buffer: they stay valid
    // until its next read.
    std::array<std::string_view, 3> lines;
    int count = 0;
    std::int64_t offset = 0;  // where its first line begins in the file
    // Every line ended in CR LF and held no other CR: the entry's bytes in the
    // file are the text it is written as.
    bool plain = false;
};

// Damaged: a line longer than kLongestCatalogLine.
enum class CatalogRead { Entry, End, Error, Damaged };

// Reads a catalog file in large blocks (pread on the stream's descriptor, the
// stream's own buffer never used) and finds line ends with memchr. Text rules:
// every CR dropped, LF ends a line, a Ctrl-Z byte ends the file. A failed read of
// any kind, lack of memory included, is an error and never the end of the file.
struct CatalogReader {
    // The buffer is never smaller than what one entry of the longest lines needs.
    explicit CatalogReader(Stream& file, std::size_t buffer_bytes = std::size_t{1} << 20);

    Stream* file = nullptr;
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::int64_t base = 0;   // the file offset of buffer[0]
    std::size_t next = 0;    // the first byte not yet taken
    std::size_t end = 0;     // behind the last byte read (or the Ctrl-Z)
    std::size_t anchor = 0;  // the start of the entry being read: kept on refills
    bool at_end = false;     // nothing more to read behind end
    bool ctrl_z = false;     // end is where a Ctrl-Z stands
    bool failed = false;
    bool sequential = false;  // a pipe: read as it comes, never repositioned
    bool faults = false;      // the tests plan failed reads
    // The LFs and CRs of the block of 64 bytes last looked at.
    std::size_t block = ~std::size_t{0};
    std::uint64_t lf_bits = 0;
    std::uint64_t cr_bits = 0;
};

// Reads the next entry: three lines, each read whole up to the damage limit.
CatalogRead read_catalog_entry(CatalogReader& in, CatalogEntry& entry);
// Reads the next line on its own (a copy of what an entry read left).
CatalogRead read_catalog_line(CatalogReader& in, std::string_view& line);
// Fills the buffer from where the reader stands, as far as it holds (a reader
// made as large as the file then serves every place in it). Error on failure.
CatalogRead preload_catalog(CatalogReader& in);
// The length bytes at the offset, as they are in the file (no text rule
// applied), from the buffer; nullptr when they cannot be read whole.
const char* catalog_bytes(CatalogReader& in, std::int64_t offset, std::size_t length);
// Asks the processor for the bytes at the offset when the buffer holds them:
// reading entries in an order of their own, the next ones are on their way.
void prefetch_catalog(const CatalogReader& in, std::int64_t offset);
// The next read starts at this byte offset of the file; what the buffer holds
// of it is kept, so reading forwards through the entries of a batch costs no
// more than reading the file through.
void reposition_catalog(CatalogReader& in, std::int64_t offset);

// Asks the kernel for 2 MiB pages in the aligned part of a large block not yet
// touched: random access to it then misses the address translation far less.
void ask_for_huge_pages(void* start, std::size_t bytes);

// The message that names a damaged catalog.
std::string catalog_damage_message(const std::string& path);

// A line as it is copied into another file: with a line end, supplied when the
// last line of a file had none.
std::string with_line_end(std::string_view line);

std::string to_repository_entry(const CatalogEntry& volume_entry, std::string_view key);
std::string to_volume_entry(const CatalogEntry& repository_entry);
// The same conversions, appended to out: no text of their own per entry.
void append_repository_entry(const CatalogEntry& volume_entry, std::string_view key, std::string& out);
void append_volume_entry(const CatalogEntry& repository_entry, std::string& out);
bool entry_matches_volume(const CatalogEntry& repository_entry, std::string_view key);

// The lines of an entry (or the lines left over) joined as they are written.
std::string entry_text(const CatalogEntry& entry);
void append_entry_text(const CatalogEntry& entry, std::string& out);

}  // namespace wq

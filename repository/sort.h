#pragma once
// Sorting a repository through its index file (NAME.IDX): one fixed-size record
// per entry, holding the entry's key and its place in the repository.
//
// The index is always written to its file, in the repository's order. While it
// stays within the memory budget a copy is kept in memory too: the Shell sort
// makes its comparisons and moves there, the sorted records are then stored in
// the file, and the entries are copied in batches read in the repository's
// order. An index beyond the budget is sorted in its file, record by record.
// Both ways give the same order, that of the sequence of comparisons and swaps
// of shell_pass_in_file.
//
// For the tests: WQ_TEST_SORT_MEMORY sets the budget in bytes (0 sends every
// index to the file's way), WQ_TEST_SORT_WIDE gives any repository the 64-bit
// offsets of one of 2 GiB or more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace wq {

// Where the key lies in a repository's first line, and how a record is laid out:
// the key bytes, a zero byte, then the entry's offset in the repository, least
// significant byte first.
struct SortLayout {
    int kind = 1;
    std::size_t key_column = 0;
    std::size_t key_width = 9;
    // 4 bytes; 8 for a repository whose offsets may not fit 31 bits.
    std::size_t offset_width = 4;
    bool descending = false;

    std::size_t record_size() const { return key_width + 1 + offset_width; }
};

inline constexpr int kSortKinds = 5;
inline constexpr std::int64_t kLargestNarrowOffset = 0x7fffffff;

SortLayout sort_layout(int sort_kind, bool wide_offsets);

// Writes one record into out (record_size bytes). The key is taken from line 1
// without its line end; columns past its end count as zero bytes.
void encode_index_record(const SortLayout& layout, std::string_view line1, std::int64_t offset,
                         unsigned char* out);
std::int64_t record_offset(const SortLayout& layout, const unsigned char* record);

// The keys compared as zero-terminated strings of unsigned bytes, the sign
// reversed for the size sort with the largest first. Positive: a belongs after b.
int compare_index_records(const SortLayout& layout, const unsigned char* a,
                          const unsigned char* b);

// G, the smallest power of two above n, and its exponent P. The passes use the
// gaps (G - 1) / 2, then (gap - 1) / 2 while not 0: P - 1 of them.
struct SortPasses {
    std::int64_t first_gap = 0;
    std::int64_t count = 0;
};
SortPasses sort_passes(std::int64_t n);

// A key with nothing but zero bytes behind its first zero byte.
bool key_is_plain(const SortLayout& layout, const unsigned char* record);

// One pass of the Shell sort over n records held in memory, laid out with
// 32-bit offset fields, record k (from 1) at records[(k - 1) * record_size]:
// the comparisons and swaps of the same pass made on the file. Plain keys
// (all of them) allow a faster comparison.
void shell_pass_in_memory(int sort_kind, bool plain_keys, unsigned char* records, std::int64_t n,
                          std::int64_t gap);
// The same pass on the index file itself, each swap written and checked at once.
void shell_pass_in_file(const SortLayout& layout, Stream& index, std::int64_t n,
                        std::int64_t gap);

// Bytes of memory that the index of a sort may take, its records and the
// positions of the entries; beyond that it is sorted in its file.
inline constexpr std::size_t kSortMemoryBudget = std::size_t{512} << 20;
std::size_t sort_memory_budget();

// What the three steps hand on to each other.
struct SortIndex {
    SortLayout layout;                    // of the index file
    std::int64_t n = 0;
    bool in_memory = false;
    // When in memory: the records, laid out as in a file with 32-bit offsets
    // but holding each entry's place in the repository (from 0) instead, and
    // where each entry begins, with where the last one ends behind them.
    SortLayout memory_layout;
    std::vector<unsigned char> records;
    std::vector<std::int64_t> starts;
    bool plain_keys = true;
    std::string leftover;                 // one or two lines after the last entry
};

SortIndex build_sort_index(const std::string& repository, const std::string& index_path,
                           int sort_kind);
void shell_sort_index(const std::string& index_path, SortIndex& index);
void write_sorted_repository(const std::string& index_path, const std::string& repository,
                             const SortIndex& index);

}  // namespace wq

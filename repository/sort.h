#pragma once
// Sorting a repository through its index: one fixed-size record per entry,
// holding the entry's key and its place in the repository.
//
// The index's file is a working file that never has a name (open_scratch_file,
// common/replace.h): it lies in the repository's directory, messages call it
// NAME.IDX, and it goes with its descriptor, whatever ends the run, so no ending
// leaves it in sight and no file of that name is ever written or asked about.
// One descriptor serves the three steps. The index is always written to its
// file, in the repository's order. While it
// stays within the memory budget a copy is kept in memory too: the Shell sort
// makes its comparisons and moves there, and the sorted records are then stored
// in the file. An index beyond the budget is sorted in its file, through a
// shared mapping that the page cache serves: the same passes on the file's own
// records. Both ways give the same order and the same index bytes, those of the
// design's sequence of comparisons and swaps.
//
// The entries are then copied in the index's order, batch by batch: each batch
// takes the next records of the index, reads its entries in the repository's
// order (forwards, in large blocks) and writes them in the index's.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace wq {

enum class SortKind { Volume, FileName, VolumeThenName, SizeLargestFirst, SizeSmallestFirst };
inline constexpr SortKind kAllSortKinds[] = {SortKind::Volume, SortKind::FileName, SortKind::VolumeThenName,
                                             SortKind::SizeLargestFirst, SortKind::SizeSmallestFirst};

// What the machine gives the sort; main sets them (the tests through the
// environment: a budget of 0 sends every index to the file's way, wide offsets
// for any repository).
struct SortOptions {
    // Bytes that the index in memory may take, its records and the entries' places.
    std::size_t memory_budget = 0;
    // Bytes of entries that one batch of the copy gathers.
    std::size_t batch_bytes = 0;
    bool wide_offsets = false;
    // From this size on a repository is indexed in parts, a thread to each.
    std::int64_t parts_from = std::int64_t{16} << 20;
    // Tests only: a file that receives a copy of the finished index's bytes,
    // which no name shows otherwise.
    std::string index_copy;
};
// A quarter of the physical memory for the index, an eighth (at most 512 MiB)
// for a batch.
SortOptions default_sort_options();

// Where the key lies in a repository's first line, and how a record is laid out:
// the key bytes, a zero byte, then the entry's offset in the repository, least
// significant byte first.
struct SortLayout {
    SortKind kind = SortKind::Volume;
    std::size_t key_column = 0;
    std::size_t key_width = 9;
    // 4 bytes; 8 for a repository whose offsets may not fit 31 bits.
    std::size_t offset_width = 4;
    bool descending = false;

    std::size_t record_size() const { return key_width + 1 + offset_width; }
};

inline constexpr std::int64_t kLargestNarrowOffset = 0x7fffffff;

SortLayout sort_layout(SortKind kind, bool wide_offsets);

// Writes one record into out (record_size bytes). The key is taken from line 1
// without its line end; columns past its end count as zero bytes.
void encode_index_record(const SortLayout& layout, std::string_view line1, std::int64_t offset,
                         unsigned char* out);
std::int64_t record_offset(const SortLayout& layout, const unsigned char* record);

// The keys compared as zero-terminated strings of unsigned bytes, the sign
// reversed for the size sort with the largest first. Positive: a belongs after b.
int compare_index_records(const SortLayout& layout, const unsigned char* a, const unsigned char* b);

// G, the smallest power of two above n, and its exponent P. The passes use the
// gaps (G - 1) / 2, then (gap - 1) / 2 while not 0: P - 1 of them.
struct SortPasses {
    std::int64_t first_gap = 0;
    std::int64_t count = 0;
};
SortPasses sort_passes(std::int64_t n);

// A key with nothing but zero bytes behind its first zero byte.
bool key_is_plain(const SortLayout& layout, const unsigned char* record);

// One pass of the Shell sort over n records of the layout, record k (from 1) at
// records[(k - 1) * record_size]: the design's comparisons and swaps, record j
// with record j + gap. Plain keys (all of them) allow a faster comparison. The
// chains of a large gap never meet: threads may share them out, with the same
// comparisons and moves on each chain, so the same result.
void shell_pass_in_memory(const SortLayout& layout, bool plain_keys, unsigned char* records, std::int64_t n,
                          std::int64_t gap, int threads = 1);
// Threads that a pass in memory may use: the machine's cores, at most 4.
int sort_threads();

// The Shell sort on ranks: each record's key stands as its rank among the keys
// (equal keys, equal ranks; in the order of the sort, the largest first for a
// descending one), next to its place. The passes then compare and move eight
// bytes where the records have up to 28, and make exactly the comparisons and
// moves that they would make on the records: the same order of places.
// Element k (from 0) of ranked_records holds rank << 32 | place of record k of
// the n records, laid out as in memory (their offsets hold their places).
std::vector<std::uint64_t> ranked_records(const SortLayout& layout, const unsigned char* records, std::int64_t n,
                                          int threads);
// One pass of the Shell sort over ranked records, as shell_pass_in_memory.
void shell_pass_ranked(std::uint64_t* ranked, std::int64_t n, std::int64_t gap, int threads);
// Extra bytes per entry that ranking takes for a while.
inline constexpr std::size_t kRankingBytes = 40;

// The index file mapped for the passes in place; unmapped when it goes.
struct IndexMapping {
    unsigned char* records = nullptr;
    std::size_t bytes = 0;
    IndexMapping() = default;
    IndexMapping(const IndexMapping&) = delete;
    IndexMapping& operator=(const IndexMapping&) = delete;
    ~IndexMapping();
};
// False when the file cannot be mapped (a failed read of the index).
bool map_index(Stream& index, std::size_t bytes, IndexMapping& mapping);
// One pass on the mapping, on threads as in memory; false when the file failed
// under it (an I/O error that the kernel reports as SIGBUS on a mapped page).
bool shell_pass_mapped(const SortLayout& layout, bool plain_keys, IndexMapping& mapping, std::int64_t n,
                       std::int64_t gap, int threads = 1);

// While it lives, a mapped page that fails (SIGBUS) ends the work of the thread
// that touched it as a failed read, instead of the run.
struct MappingFaultsCaught {
    MappingFaultsCaught();
    ~MappingFaultsCaught();
    MappingFaultsCaught(const MappingFaultsCaught&) = delete;
    MappingFaultsCaught& operator=(const MappingFaultsCaught&) = delete;

private:
    struct sigaction before_ {};
};
// The repository mapped for reading, for the copy of an index in memory: its
// entries are taken from the page cache without a read into fresh memory.
struct RepositoryMapping {
    const char* bytes = nullptr;
    std::size_t size = 0;
    RepositoryMapping() = default;
    RepositoryMapping(const RepositoryMapping&) = delete;
    RepositoryMapping& operator=(const RepositoryMapping&) = delete;
    ~RepositoryMapping();
};
bool map_repository(Stream& repository, std::size_t bytes, RepositoryMapping& mapping);
// Copies count spans of the mapping (each an offset and a length) to `to`, one
// after another, on any thread while a MappingFaultsCaught lives; false when the
// file failed under the copy (an I/O error, or a file cut short by someone else,
// that the kernel reports as SIGBUS).
bool copy_mapped_spans(const RepositoryMapping& mapping, const std::int64_t* offsets,
                       const std::uint32_t* lengths, std::size_t count, char* to);
// The moves written back to the file; false on failure.
bool sync_index(IndexMapping& mapping);

inline constexpr std::uint32_t kNotPlain = std::uint32_t{1} << 31;

// What the three steps hand on to each other.
struct SortIndex {
    Stream file;        // the index's file, named as NAME.IDX
    SortLayout layout;  // of the index file
    std::int64_t n = 0;
    std::int64_t repository_bytes = 0;
    bool in_memory = false;
    // When in memory: the records, laid out as in a file with 32-bit offsets
    // but holding each entry's place in the repository (from 0) instead; where
    // each entry begins, and how many bytes it is written as (kNotPlain set
    // where they differ from its bytes in the file). Once sorted, the records
    // give way to the places in the index's order.
    SortLayout memory_layout;
    std::vector<unsigned char> records;
    std::vector<std::int64_t> starts;
    std::vector<std::uint32_t> written;
    std::vector<std::uint32_t> order;
    bool plain_keys = true;
    std::string leftover;  // one or two lines after the last entry
};

SortIndex build_sort_index(const std::string& repository, const std::string& index_path, SortKind kind,
                           const SortOptions& options);
void shell_sort_index(SortIndex& index);
void write_sorted_repository(const std::string& repository, SortIndex& index, const SortOptions& options);

}  // namespace wq

// The sort commands: index the repository, sort the index, copy the entries in
// the index's order into a new file, which then takes the repository's place.
#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/breaks.h"
#include "common/catalog.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/fault.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/replace.h"
#include "repository/sort.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

// Writes go out in chunks of about this size, each checked at once; a failure is
// still found before anything takes the repository's place.
constexpr std::size_t kChunk = std::size_t{64} << 10;

std::int64_t position_or_fail(Stream& s) {
    std::int64_t pos = tell_stream(s);
    if (pos < 0) fail_and_exit("locate place in", s.path());
    return pos;
}

void seek_or_fail(Stream& s, std::int64_t offset) {
    if (!seek_stream(s, offset)) fail_and_exit("locate place in", s.path());
}

std::int64_t length_or_fail(Stream& s) {
    if (!seek_end(s)) fail_and_exit("locate place in", s.path());
    std::int64_t length = position_or_fail(s);
    seek_or_fail(s, 0);
    return length;
}

// The bytes as they are to be in the file: the text of the copy comes with its
// CR LF line ends already in place.
void write_or_fail(Stream& out, std::string_view bytes) {
    if (write_bytes(out, bytes.data(), bytes.size()) != bytes.size() || !check_write(out))
        fail_and_exit("write to", out.path());
}

// Text lines as a catalog holds them: each line ending in CR LF, one supplied
// where the last line of a file had none.
void append_as_written(std::string_view text, std::string& out) {
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        out += text.substr(0, nl);
        out += "\r\n";
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
}

void append_entry_as_written(const CatalogEntry& e, std::string& out) {
    for (int i = 0; i < e.count; ++i) {
        std::string_view line = e.lines[static_cast<std::size_t>(i)];
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        out += line;
        out += "\r\n";
    }
}

// Collects what is written and sends it on a chunk at a time.
struct ChunkedWriter {
    Stream& out;
    WriteBatch batch{.size = kChunk, .as_bytes = true};

    void add(std::string_view bytes) {
        if (!batch_text(out, batch, bytes)) fail_and_exit("write to", out.path());
    }
    void add_entry(const CatalogEntry& e) {
        append_entry_as_written(e, batch.pending);
        if (!write_batch_if_full(out, batch)) fail_and_exit("write to", out.path());
    }
    void finish() {
        if (!write_batch(out, batch)) fail_and_exit("write to", out.path());
    }
};

// Offsets of a repository of 2 GiB or more do not all fit the index's 32 bits;
// its index gets 64-bit offsets rather than cut them.
bool needs_wide_offsets(std::int64_t repository_length, const SortOptions& options) {
    return repository_length > kLargestNarrowOffset || options.wide_offsets;
}

// The records in memory hold each entry's place in a signed 32-bit field. Each
// entry takes its record, its start and written length, for the copy its place
// in the index's order and a slot of the batch, and while the keys are ranked
// its key's words and rank.
bool fits_memory(const SortIndex& index, std::uint64_t entries, std::size_t budget) {
    const std::uint64_t per_entry = index.memory_layout.record_size() + sizeof(std::int64_t) +
                                    3 * sizeof(std::uint32_t) + kRankingBytes;
    return entries <= static_cast<std::uint64_t>(kLargestNarrowOffset) && entries * per_entry <= budget;
}

void drop_memory_copy(SortIndex& index) {
    index.in_memory = false;
    std::vector<unsigned char>().swap(index.records);
    std::vector<std::int64_t>().swap(index.starts);
    std::vector<std::uint32_t>().swap(index.written);
}

// The bytes an entry is written as: each line without its line end, then CR LF.
std::uint32_t written_length(const CatalogEntry& e) {
    std::size_t bytes = 0;
    for (int i = 0; i < e.count; ++i) {
        std::string_view line = e.lines[static_cast<std::size_t>(i)];
        bytes += line.size() + (!line.empty() && line.back() == '\n' ? 1 : 2);
    }
    return static_cast<std::uint32_t>(bytes) | (e.plain ? 0 : kNotPlain);
}

// Once the first entries show their usual length, room for all of them is taken
// at once: growing by doubling would need half as much again while it copies.
constexpr std::int64_t kEntriesToMeasure = 4096;

void reserve_for_all(SortIndex& index, std::int64_t bytes_so_far, std::size_t budget) {
    const auto average = static_cast<double>(bytes_so_far) / static_cast<double>(index.n);
    const auto expected = static_cast<std::uint64_t>(static_cast<double>(index.repository_bytes) / average *
                                                     1.02) +
                          16;
    if (!fits_memory(index, expected, budget)) return;
    index.records.reserve(static_cast<std::size_t>(expected) * index.memory_layout.record_size());
    index.starts.reserve(static_cast<std::size_t>(expected));
    index.written.reserve(static_cast<std::size_t>(expected));
    // The Shell sort's gaps reach all over the records.
    ask_for_huge_pages(index.records.data(), index.records.capacity());
}

// A large repository is indexed in parts, one thread to each. The reader ends a
// line at each LF, an entry after every third line, and the file at the first
// Ctrl-Z; a line longer than the limit is damage, which ends the sort. So the
// entry boundaries are exactly the places behind every third LF before the
// Ctrl-Z, wherever the damage lies: the LFs are counted first, a share of the
// file to each thread, and each part, from one such boundary to the next, is
// then read by a reader of its own, which applies every rule of the reader as
// it would reading the file through.
constexpr std::size_t kCountBlock = std::size_t{1} << 20;

// The LFs of a share of the file, up to a Ctrl-Z in it.
struct ShareCount {
    std::int64_t from = 0, to = 0;
    std::int64_t lfs = 0;
    std::int64_t ctrl_z = -1;  // where the first Ctrl-Z of the share stands
    bool ok = true;
};

// Sixteen bytes at a time where the processor allows: each lane counts its LFs
// up to 255, then the lanes are summed.
std::int64_t count_lfs(const char* p, std::size_t size) {
    std::int64_t lfs = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (i + 16 <= size) {
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        lfs += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; i < size; ++i) lfs += p[i] == '\n';
    return lfs;
}

void count_share(int fd, ShareCount& s) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kCountBlock]);
    if (!block) {
        s.ok = false;
        return;
    }
    for (std::int64_t at = s.from; at < s.to;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(s.to - at, kCountBlock));
        const ssize_t got = pread(fd, block.get(), want, static_cast<off_t>(at));
        if (got <= 0) {
            s.ok = false;  // the one reader meets the failure, or the file cut short, and says so
            return;
        }
        auto size = static_cast<std::size_t>(got);
        if (const void* z = std::memchr(block.get(), kCtrlZ, size)) {
            size = static_cast<std::size_t>(static_cast<const char*>(z) - block.get());
            s.ctrl_z = at + static_cast<std::int64_t>(size);
        }
        s.lfs += count_lfs(block.get(), size);
        if (s.ctrl_z >= 0) return;
        at += got;
    }
}

// The place behind the count-th LF from `from` on, or `limit` when the LFs end
// before it; -1 when the file cannot be read.
std::int64_t behind_lfs(int fd, std::int64_t from, std::int64_t count, std::int64_t limit) {
    char block[1 << 16];
    for (std::int64_t at = from; at < limit;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(limit - at, sizeof block));
        const ssize_t got = pread(fd, block, want, static_cast<off_t>(at));
        if (got <= 0) return -1;
        for (const char* p = block; (p = static_cast<const char*>(std::memchr(p, '\n', block + got - p)));) {
            ++p;
            if (--count == 0) return at + (p - block);
        }
        at += got;
    }
    return limit;
}

enum class PartRead { Ok, Error, Damaged, TooFar };

// One part: its first entry's number, how many entries it holds (the last part:
// as many as it has room for), what became of the reading.
struct IndexPart {
    std::int64_t start = 0;
    std::int64_t first = 0;
    std::int64_t room = 0;
    bool last = false;
    std::int64_t count = 0;
    bool plain_keys = true;
    PartRead outcome = PartRead::Ok;
    std::string leftover;
};

void index_part(CatalogReader& reader, SortIndex& index, IndexPart& part) {
    reposition_catalog(reader, part.start);
    CatalogEntry entry;
    const std::size_t size = index.memory_layout.record_size();
    for (; part.count < part.room || part.last; ++part.count) {
        const CatalogRead r = read_catalog_entry(reader, entry);
        if (r == CatalogRead::Damaged) part.outcome = PartRead::Damaged;
        if (r == CatalogRead::Error || (r == CatalogRead::End && !part.last)) part.outcome = PartRead::Error;
        if (r == CatalogRead::End && part.last) part.leftover = entry_text(entry);
        if (r != CatalogRead::Entry) return;
        // Only a file that changed behind our back could bring these.
        if (part.count == part.room || (index.layout.offset_width == 4 && entry.offset > kLargestNarrowOffset)) {
            part.outcome = PartRead::TooFar;
            return;
        }
        const auto k = static_cast<std::size_t>(part.first + part.count);
        unsigned char* record = index.records.data() + k * size;
        encode_index_record(index.memory_layout, entry.lines[0], static_cast<std::int64_t>(k), record);
        part.plain_keys = part.plain_keys && key_is_plain(index.memory_layout, record);
        index.starts[k] = entry.offset;
        index.written[k] = written_length(entry);
    }
}

// Runs work(k) for k in [1, count) on threads of their own and work(0) on this
// one; a thread that cannot be had leaves its work to this one.
template <typename Work>
void on_threads(std::size_t count, const Work& work) {
    std::vector<std::thread> others;
    std::size_t started = 1;
    try {
        for (; started < count; ++started) others.emplace_back(work, started);
    } catch (const std::system_error&) {}
    work(0);
    for (std::size_t k = started; k < count; ++k) work(k);
    for (std::thread& t : others) t.join();
}

// The index built in parts, false when the repository is left to one reader:
// small, a pipe, beyond the memory budget, or with failures planned by the tests,
// which count the reads one after another.
bool build_in_parts(Stream& in, const std::string& repository, SortIndex& index, const SortOptions& options) {
    const auto threads = static_cast<std::size_t>(sort_threads());
    const int fd = stream_fd(in);
    if (threads <= 1 || index.repository_bytes < options.parts_from || faults_planned() || fd < 0) return false;
    std::vector<ShareCount> shares(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        shares[t].from = index.repository_bytes * static_cast<std::int64_t>(t) /
                         static_cast<std::int64_t>(threads);
        shares[t].to = index.repository_bytes * static_cast<std::int64_t>(t + 1) /
                       static_cast<std::int64_t>(threads);
    }
    on_threads(threads, [&](std::size_t t) { count_share(fd, shares[t]); });
    std::int64_t lfs = 0, stop = index.repository_bytes;
    std::size_t used = 0;
    for (; used < threads && stop == index.repository_bytes; ++used) {
        if (!shares[used].ok) return false;  // the one reader meets the failure and says so
        lfs += shares[used].lfs;
        if (shares[used].ctrl_z >= 0) stop = shares[used].ctrl_z;
    }
    if (!fits_memory(index, static_cast<std::uint64_t>(lfs / 3 + 1), options.memory_budget)) return false;
    // Part t begins behind the first LF of share t whose number is a multiple of
    // 3; a part that would begin where the LFs end has nothing of its own, and
    // the part before it reads to the end.
    std::vector<IndexPart> parts(used);
    std::int64_t before = 0;
    std::size_t begun = 1;
    for (std::size_t t = 1; t < used; ++t) {
        before += shares[t - 1].lfs;
        const std::int64_t boundary = (before / 3 + 1) * 3;
        const std::int64_t start = behind_lfs(fd, shares[t].from, boundary - before, stop);
        if (start < 0) return false;
        if (start >= stop) break;
        parts[t].start = start;
        parts[t].first = boundary / 3;
        begun = t + 1;
    }
    parts.resize(begun);
    for (std::size_t t = 0; t + 1 < begun; ++t) parts[t].room = parts[t + 1].first - parts[t].first;
    parts.back().last = true;
    const auto most = static_cast<std::size_t>(lfs / 3 + 1);
    parts.back().room = static_cast<std::int64_t>(most) - parts.back().first;
    const std::size_t size = index.memory_layout.record_size();
    index.records.reserve(most * size);
    ask_for_huge_pages(index.records.data(), index.records.capacity());
    index.records.resize(most * size);
    index.starts.resize(most);
    index.written.resize(most);
    std::vector<CatalogReader> readers;
    readers.reserve(begun);
    for (std::size_t t = 0; t < begun; ++t) readers.emplace_back(in);
    check_break_signal();
    // Only the program's own thread acts on a break, once the parts are read.
    on_threads(begun, [&](std::size_t t) { index_part(readers[t], index, parts[t]); });
    check_break_signal();
    for (const IndexPart& part : parts) {
        if (part.outcome == PartRead::Error) fail_and_exit("read from", repository);
        if (part.outcome == PartRead::Damaged) fail_damaged(repository);
        if (part.outcome == PartRead::TooFar) fail_and_exit("locate place in", repository);
        index.plain_keys = index.plain_keys && part.plain_keys;
    }
    index.n = parts.back().first + parts.back().count;
    index.leftover = parts.back().leftover;
    const auto n = static_cast<std::size_t>(index.n);
    index.records.resize(n * size);
    index.starts.resize(n);
    index.written.resize(n);
    // The index's file, in the repository's order.
    ChunkedWriter writer{index.file};
    const std::size_t key_bytes = index.layout.key_width + 1;
    unsigned char record[64];
    for (std::size_t k = 0; k < n; ++k) {
        std::memcpy(record, index.records.data() + k * size, key_bytes);
        auto offset = static_cast<std::uint64_t>(index.starts[k]);
        for (std::size_t b = 0; b < index.layout.offset_width; ++b)
            record[key_bytes + b] = static_cast<unsigned char>(offset >> (8 * b));
        writer.add(std::string_view(reinterpret_cast<const char*>(record), index.layout.record_size()));
    }
    writer.finish();
    return true;
}

}  // namespace

SortIndex build_sort_index(const std::string& repository, const std::string& index_path, SortKind kind,
                           const SortOptions& options) {
    con_write("Indexing...\n");
    Stream in = open_or_fail(repository, "r");
    SortIndex index;
    index.file = open_scratch_file(index_path);
    if (!index.file) fail_and_exit("open", index_path);
    Stream& out = index.file;
    index.repository_bytes = length_or_fail(in);
    index.layout = sort_layout(kind, needs_wide_offsets(index.repository_bytes, options));
    index.memory_layout = sort_layout(kind, false);
    index.in_memory = true;
    const std::size_t budget = options.memory_budget;
    const std::size_t file_size = index.layout.record_size();
    const std::size_t memory_size = index.memory_layout.record_size();
    if (build_in_parts(in, repository, index, options)) {
        close_stream(in);
        return index;
    }
    ChunkedWriter writer{out};
    unsigned char record[64];
    CatalogReader reader(in);
    CatalogEntry entry;
    for (;;) {
        if ((index.n & 1023) == 0) check_break_signal();  // indexing prints nothing until it is done
        CatalogRead r = read_catalog_entry(reader, entry);
        if (r == CatalogRead::Error) fail_and_exit("read from", repository);
        if (r == CatalogRead::Damaged) fail_damaged(repository);
        if (r == CatalogRead::End) break;
        const std::int64_t pos = entry.offset;
        // Only a file that grew behind our back could bring this.
        if (index.layout.offset_width == 4 && pos > kLargestNarrowOffset)
            fail_and_exit("locate place in", repository);
        encode_index_record(index.layout, entry.lines[0], pos, record);
        index.plain_keys = index.plain_keys && key_is_plain(index.layout, record);
        writer.add(std::string_view(reinterpret_cast<const char*>(record), file_size));
        if (index.in_memory && !fits_memory(index, static_cast<std::uint64_t>(index.n) + 1, budget))
            drop_memory_copy(index);
        if (index.in_memory) {
            if (index.n == kEntriesToMeasure) reserve_for_all(index, pos, budget);
            encode_index_record(index.memory_layout, entry.lines[0], index.n, record);
            index.records.insert(index.records.end(), record, record + memory_size);
            index.starts.push_back(pos);
            index.written.push_back(written_length(entry));
        }
        ++index.n;
    }
    index.leftover = entry_text(entry);
    writer.finish();
    close_stream(in);
    return index;
}

namespace {

void show_passes_left(std::int64_t left) {
    if (quiet_output()) return;
    con_printf("%lu pass%s left.   \r", static_cast<unsigned long>(left), left == 1 ? "" : "es");
}

// The index file holds what the sort made of it, as when it is sorted in place:
// each record of the order, its key and its entry's offset.
void store_sorted_records(Stream& file, const SortIndex& index) {
    seek_or_fail(file, 0);
    ChunkedWriter writer{file};
    const std::size_t key_bytes = index.layout.key_width + 1;
    const std::size_t memory_size = index.memory_layout.record_size();
    unsigned char record[64];
    const std::size_t n = index.order.size();
    constexpr std::size_t kAhead = 16;  // the records and starts are read all over the place
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) {
            __builtin_prefetch(&index.starts[index.order[k + kAhead]]);
            __builtin_prefetch(index.records.data() + index.order[k + kAhead] * memory_size);
        }
        const std::size_t place = index.order[k];
        const unsigned char* r = index.records.data() + place * memory_size;
        std::copy(r, r + key_bytes, record);
        auto offset = static_cast<std::uint64_t>(index.starts[place]);
        for (std::size_t b = 0; b < index.layout.offset_width; ++b)
            record[key_bytes + b] = static_cast<unsigned char>(offset >> (8 * b));
        writer.add(std::string_view(reinterpret_cast<const char*>(record), index.layout.record_size()));
    }
    writer.finish();
}

void sort_in_memory(Stream& file, SortIndex& index) {
    const SortPasses passes = sort_passes(index.n);
    index.order.resize(static_cast<std::size_t>(index.n));
    if (passes.count == 0) {
        for (std::size_t k = 0; k < index.order.size(); ++k) index.order[k] = static_cast<std::uint32_t>(k);
        std::vector<unsigned char>().swap(index.records);
        return;
    }
    std::vector<std::uint64_t> ranked = ranked_records(index.memory_layout, index.records.data(), index.n,
                                                       sort_threads());
    ask_for_huge_pages(ranked.data(), ranked.size() * sizeof ranked[0]);
    std::int64_t left = passes.count;
    for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2) {
        show_passes_left(left--);
        shell_pass_ranked(ranked.data(), index.n, gap, sort_threads());
    }
    // The copy needs the places in the index's order, not the keys.
    for (std::size_t k = 0; k < index.order.size(); ++k) index.order[k] = static_cast<std::uint32_t>(ranked[k]);
    std::vector<std::uint64_t>().swap(ranked);
    store_sorted_records(file, index);
    std::vector<unsigned char>().swap(index.records);
}

void sort_in_file(Stream& file, const SortIndex& index) {
    const SortPasses passes = sort_passes(index.n);
    if (passes.count == 0) return;
    IndexMapping mapping;
    const auto bytes = static_cast<std::size_t>(index.n) * index.layout.record_size();
    if (!map_index(file, bytes, mapping)) fail_and_exit("read from", file.path());
    std::int64_t left = passes.count;
    for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2) {
        show_passes_left(left--);
        if (!shell_pass_mapped(index.layout, index.plain_keys, mapping, index.n, gap, sort_threads()))
            fail_and_exit("read from", file.path());
    }
    if (!sync_index(mapping)) fail_and_exit("write to", file.path());
}

}  // namespace

void shell_sort_index(SortIndex& index) {
    con_write("Sorting...\n");
    if (index.in_memory) sort_in_memory(index.file, index);
    else
        sort_in_file(index.file, index);
    con_write("0 passes left.\nWriting...\n");
}

namespace {

// One entry of a batch: where it begins in the repository, and its place in the
// batch's share of the index.
struct Wanted {
    std::int64_t offset;
    std::size_t k;
};

// Records of the index read at a time.
constexpr std::size_t kRecordsPerRead = std::size_t{1} << 16;

// The offsets of the next count records of the index, in its order.
void read_offsets(Stream& file, const SortLayout& layout, std::size_t count, std::vector<Wanted>& wanted,
                  std::vector<unsigned char>& raw) {
    const std::size_t size = layout.record_size();
    wanted.clear();
    for (std::size_t done = 0; done < count;) {
        const std::size_t step = std::min(kRecordsPerRead, count - done);
        raw.resize(step * size);
        if (read_bytes(file, raw.data(), raw.size()) != raw.size()) fail_and_exit("read from", file.path());
        for (std::size_t i = 0; i < step; ++i)
            wanted.push_back({record_offset(layout, raw.data() + i * size), done + i});
        done += step;
    }
}

// The entries of one batch, read in the repository's order into text; spans[k]
// gives where the k-th of the batch lies there.
void gather(CatalogReader& in, std::vector<Wanted>& wanted, std::string& text,
            std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    spans.resize(wanted.size());
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.offset < b.offset; });
    text.clear();
    CatalogEntry entry;
    for (const Wanted& w : wanted) {
        reposition_catalog(in, w.offset);
        // A place that does not hold a whole entry ends the sort before anything
        // is replaced: lines are never taken from somewhere else.
        CatalogRead r = read_catalog_entry(in, entry);
        if (r == CatalogRead::Damaged) fail_damaged(in.file->path());
        if (r != CatalogRead::Entry) fail_and_exit("read from", in.file->path());
        const std::size_t at = text.size();
        append_entry_as_written(entry, text);
        spans[w.k] = {at, text.size() - at};
    }
}

// Entries of a batch: the batch's bytes over the average entry's.
std::size_t batch_entries(const SortIndex& index, const SortOptions& options) {
    if (index.n == 0) return 1;
    const auto average = std::max<std::int64_t>(1, index.repository_bytes / index.n);
    return std::max<std::size_t>(1, options.batch_bytes / static_cast<std::size_t>(average));
}

// A repository within one batch is read whole into the reader's buffer, and
// each entry is taken from there in the index's order.
void copy_from_memory(Stream& file, Stream& in, const SortIndex& index, ChunkedWriter& writer) {
    CatalogReader reader(in, static_cast<std::size_t>(index.repository_bytes) + 1);
    if (index.n > 0 && preload_catalog(reader) != CatalogRead::Entry) fail_and_exit("read from", in.path());
    const std::size_t n = static_cast<std::size_t>(index.n);
    std::vector<Wanted> wanted;
    std::vector<unsigned char> raw;
    CatalogEntry entry;
    for (std::size_t first = 0; first < n;) {
        const std::size_t count = std::min(kRecordsPerRead, n - first);
        read_offsets(file, index.layout, count, wanted, raw);
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const Wanted& w = wanted[i];
            if (i + kAhead < wanted.size()) prefetch_catalog(reader, wanted[i + kAhead].offset);
            reposition_catalog(reader, w.offset);
            CatalogRead r = read_catalog_entry(reader, entry);
            if (r == CatalogRead::Damaged) fail_damaged(in.path());
            if (r != CatalogRead::Entry) fail_and_exit("read from", in.path());
            writer.add_entry(entry);
            show_count(first + w.k + 1);
        }
        first += count;
    }
    show_final_count();
}

// The text of an entry as it is written, exactly its written length.
void append_entry_at(CatalogReader& reader, const SortIndex& index, std::uint32_t place, char* to) {
    const std::size_t length = index.written[place] & ~kNotPlain;
    const std::int64_t start = index.starts[place];
    if ((index.written[place] & kNotPlain) == 0) {
        const char* bytes = catalog_bytes(reader, start, length);
        if (!bytes) fail_and_exit("read from", reader.file->path());
        std::memcpy(to, bytes, length);
        return;
    }
    reposition_catalog(reader, start);
    CatalogEntry entry;
    CatalogRead r = read_catalog_entry(reader, entry);
    if (r == CatalogRead::Damaged) fail_damaged(reader.file->path());
    static std::string text;
    text.clear();
    append_entry_as_written(entry, text);
    // Lines that are not those of the indexing are never taken.
    if (r != CatalogRead::Entry || text.size() != length) fail_and_exit("read from", reader.file->path());
    std::memcpy(to, text.data(), length);
}

// The kernel clears each fresh page of memory where it is first touched: for a
// batch as large as the repository that takes a while, so its pages are touched
// by several threads at once before the entries are put in. Without threads the
// pages are cleared as the entries come.
void touch_pages(char* start, std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kHuge = std::size_t{2} << 20;  // a share never splits a huge page
    const auto touch = [start](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += kPage) start[at] = 0;
    };
    const auto threads = static_cast<std::size_t>(sort_threads());
    if (threads <= 1 || bytes < threads * kHuge) return;
    const auto share = [&](std::size_t t) {
        return std::min(bytes, (bytes / threads * t + kHuge - 1) & ~(kHuge - 1));
    };
    std::vector<std::thread> others;
    try {
        for (std::size_t t = 1; t < threads; ++t)
            others.emplace_back(touch, share(t), t + 1 == threads ? bytes : share(t + 1));
    } catch (const std::system_error&) {
        // No more threads to be had: the rest is cleared as the entries come.
    }
    touch(0, share(1));
    for (std::thread& t : others) t.join();
}

// With the index in memory each entry's place, start and written length are
// known: a batch is the next entries of the index's order, as many as its bytes
// hold; their places are marked, the repository is read forwards once, and each
// marked entry is put straight where it belongs in the batch, which is then
// written as it stands. A repository of R bytes is read about R / batch_bytes
// times over, in blocks, whether or not the page cache holds it.
void copy_by_places(Stream& in, const SortIndex& index, const SortOptions& options, ChunkedWriter& writer) {
    const std::size_t n = index.order.size();
    CatalogReader reader(in, std::size_t{8} << 20);
    std::vector<std::uint32_t> slot(n, 0);
    std::vector<std::size_t> dest;
    std::unique_ptr<char[]> batch;  // filled before it is read: no zeroing
    std::size_t room = 0;
    constexpr std::size_t kAhead = 16;
    for (std::size_t first = 0; first < n;) {
        check_break_signal();
        std::size_t bytes = 0, last = first;
        std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), high = 0;
        dest.clear();
        for (; last < n; ++last) {
            // The places come in the index's order, all over the lengths and slots.
            if (last + kAhead < n) {
                __builtin_prefetch(&index.written[index.order[last + kAhead]]);
                __builtin_prefetch(&slot[index.order[last + kAhead]], 1);
            }
            const std::uint32_t place = index.order[last];
            const std::size_t length = index.written[place] & ~kNotPlain;
            if (last > first && bytes + length > options.batch_bytes) break;
            dest.push_back(bytes);
            bytes += length;
            slot[place] = static_cast<std::uint32_t>(last - first + 1);
            low = std::min(low, place);
            high = std::max(high, place);
        }
        if (room < bytes) {
            batch.reset();
            batch.reset(new char[bytes]);
            room = bytes;
            ask_for_huge_pages(batch.get(), room);
            touch_pages(batch.get(), room);
        }
        for (std::size_t place = low; place <= high && place < n; ++place) {
            // The entries go all over the batch.
            if (place + kAhead < n && slot[place + kAhead] != 0)
                __builtin_prefetch(&dest[slot[place + kAhead] - 1]);
            if (place + kAhead / 2 < n && slot[place + kAhead / 2] != 0)
                __builtin_prefetch(batch.get() + dest[slot[place + kAhead / 2] - 1], 1);
            if (slot[place] == 0) continue;
            const std::size_t i = slot[place] - 1;
            append_entry_at(reader, index, static_cast<std::uint32_t>(place), batch.get() + dest[i]);
            slot[place] = 0;
        }
        // The batch goes out as it stands, a chunk at a time, each entry counted.
        writer.finish();
        std::size_t written = 0;
        for (std::size_t i = 0; i < last - first; ++i) {
            const std::size_t end = i + 1 < dest.size() ? dest[i + 1] : bytes;
            if (end - written >= kChunk || i + 1 == last - first) {
                write_or_fail(writer.out, std::string_view(batch.get() + written, end - written));
                written = end;
            }
            show_count(first + i + 1);
        }
        first = last;
    }
    show_final_count();
}

// A block of the copy from the mapping: the next entries of the index's order,
// about kBlock bytes of them, or one entry that is not written as it stands.
struct CopyBlock {
    std::size_t first = 0, last = 0;
    bool rebuilt = false;
    std::vector<std::int64_t> offsets;
    std::vector<std::uint32_t> lengths;
    std::string bytes;
    bool ok = true;
};

constexpr std::size_t kBlock = std::size_t{1} << 20;

// The next block from entry `first` on.
void plan_block(const SortIndex& index, std::size_t first, CopyBlock& b) {
    b.first = first;
    b.offsets.clear();
    b.lengths.clear();
    b.rebuilt = (index.written[index.order[first]] & kNotPlain) != 0;
    std::size_t bytes = 0, last = first;
    if (b.rebuilt) {
        bytes = index.written[index.order[first]] & ~kNotPlain;
        ++last;
    }
    for (const std::size_t n = index.order.size(); !b.rebuilt && last < n && bytes < kBlock; ++last) {
        const std::uint32_t place = index.order[last];
        if ((index.written[place] & kNotPlain) != 0) break;
        b.offsets.push_back(index.starts[place]);
        b.lengths.push_back(index.written[place]);
        bytes += index.written[place];
    }
    b.last = last;
    b.bytes.resize(bytes);
}

// With the index in memory and the repository mapped, each entry is taken from
// the page cache in the index's order: no read of the file into fresh memory,
// which the kernel would first have to clear, and no batch as large as the
// repository. The entries lie all over the file, so threads gather the blocks
// of a round, each its own; the blocks then go out in order. An entry whose
// lines are not written as they stand is put together from its lines.
bool copy_from_mapping(Stream& in, const SortIndex& index, ChunkedWriter& writer) {
    // The mapping stands for the reads of the file.
    if (fault_now("read")) fail_and_exit("read from", in.path());
    RepositoryMapping mapping;
    if (!map_repository(in, static_cast<std::size_t>(index.repository_bytes), mapping)) return false;
    MappingFaultsCaught guard;
    CatalogReader reader(in);
    const std::size_t n = index.order.size();
    const auto threads = static_cast<std::size_t>(sort_threads());
    std::vector<CopyBlock> round(threads * 2);
    writer.finish();
    for (std::size_t first = 0; first < n;) {
        check_break_signal();
        std::size_t blocks = 0;
        for (; blocks < round.size() && first < n; ++blocks) {
            plan_block(index, first, round[blocks]);
            first = round[blocks].last;
        }
        std::atomic<std::size_t> next{0};
        const auto gather = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < blocks;) {
                CopyBlock& b = round[k];
                if (!b.rebuilt)
                    b.ok = copy_mapped_spans(mapping, b.offsets.data(), b.lengths.data(), b.offsets.size(),
                                             b.bytes.data());
            }
        };
        std::vector<std::thread> others;
        try {
            for (std::size_t t = 1; t < threads && t < blocks; ++t) others.emplace_back(gather);
        } catch (const std::system_error&) {
            // No more threads to be had: this one gathers the rest.
        }
        gather();
        for (std::thread& t : others) t.join();
        for (std::size_t k = 0; k < blocks; ++k) {
            CopyBlock& b = round[k];
            if (!b.ok) fail_and_exit("read from", in.path());
            if (b.rebuilt) append_entry_at(reader, index, index.order[b.first], b.bytes.data());
            write_or_fail(writer.out, b.bytes);
            for (std::size_t e = b.first; e < b.last; ++e) show_count(e + 1);
        }
    }
    show_final_count();
    return true;
}

// With the index only in its file, a batch is the next records of the index;
// they are read in the repository's order, each entry parsed where it begins.
// Each batch reads the repository forwards once: a repository of R bytes is read
// about R / batch_bytes times over, in blocks, whether or not the page cache
// holds it; never one read per entry.
void copy_in_index_order(Stream& file, Stream& in, const SortIndex& index, const SortOptions& options,
                         ChunkedWriter& writer) {
    if (!index.order.empty()) {
        if (copy_from_mapping(in, index, writer)) return;
        return copy_by_places(in, index, options, writer);
    }
    if (index.repository_bytes <= static_cast<std::int64_t>(options.batch_bytes))
        return copy_from_memory(file, in, index, writer);
    CatalogReader reader(in, std::size_t{4} << 20);
    const std::size_t n = static_cast<std::size_t>(index.n);
    const std::size_t per_batch = batch_entries(index, options);
    std::vector<Wanted> wanted;
    std::vector<unsigned char> raw;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::string text;
    for (std::size_t first = 0; first < n;) {
        check_break_signal();
        const std::size_t count = std::min(per_batch, n - first);
        read_offsets(file, index.layout, count, wanted, raw);
        gather(reader, wanted, text, spans);
        for (std::size_t k = 0; k < count; ++k) {
            writer.add(std::string_view(text).substr(spans[k].first, spans[k].second));
            show_count(first + k + 1);
        }
        first += count;
    }
    show_final_count();
}

// The finished index, for the tests: its file has no name to look at. Created
// as every new file is, exclusively and never through a link.
void copy_index_for_tests(const Stream& file, const std::string& to) {
    if (to.empty()) return;
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char buf[1 << 16];
    off_t at = 0;
    for (ssize_t got; (got = pread(stream_fd(file), buf, sizeof buf, at)) > 0; at += got)
        if (write(fd, buf, static_cast<std::size_t>(got)) != got) break;
    close(fd);
}

}  // namespace

void write_sorted_repository(const std::string& repository, SortIndex& index, const SortOptions& options) {
    Stream& file = index.file;
    // The copy reads the index from its start, unless memory gives it the order.
    if (index.order.empty()) seek_or_fail(file, 0);
    // The sorted repository goes to a file that no one sees until it takes the
    // repository's place whole (common/replace.h).
    Stream in;
    Replacement sorted;
    open_rewrite_or_fail(repository, in, sorted);
    Stream& out = sorted.out;
    ChunkedWriter writer{out};
    copy_in_index_order(file, in, index, options, writer);
    // Lines after the last entry belong to none: they stay behind the last.
    std::string leftover;
    append_as_written(index.leftover, leftover);
    writer.add(leftover);
    writer.finish();
    copy_index_for_tests(file, options.index_copy);
    // The index's space goes back before the sorted repository takes the name.
    close_stream(file);
    close_stream(in);
    if (!commit_replace(sorted)) fail_and_exit("write to", sorted.path);
    con_printf("%lu entries written.\n", static_cast<unsigned long>(index.n));
}

void sort_repository(SortKind kind, const std::string& repository, const SortOptions& options) {
    PathParts parts;
    split_path(repository, parts);
    // The index and the sorted repository are written where no one sees them:
    // no file of the user's is overwritten until the sorted one takes the
    // repository's place, so there is nothing to ask. A file named NAME.IDX
    // stays as it is; messages name the index so all the same.
    const std::string index_path = merge_path(parts.drive, parts.dir, parts.name, ".IDX");
    SortIndex index = build_sort_index(repository, index_path, kind, options);
    shell_sort_index(index);
    write_sorted_repository(repository, index, options);
}

}  // namespace wq

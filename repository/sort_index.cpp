// The index records and the Shell sort over them, in memory and in the file.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/breaks.h"
#include "common/catalog.h"
#include "common/fault.h"
#include "repository/sort.h"
#include "repository/wqbk.h"

namespace wq {

SortOptions default_sort_options() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    std::uint64_t physical = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page)
                                                   : std::uint64_t{2} << 30;
    SortOptions o;
    o.memory_budget = static_cast<std::size_t>(std::max<std::uint64_t>(physical / 4, std::uint64_t{64} << 20));
    o.batch_bytes = static_cast<std::size_t>(std::clamp<std::uint64_t>(physical / 8, std::uint64_t{16} << 20,
                                                                       std::uint64_t{512} << 20));
    return o;
}

namespace {

// The key of the sort by volume, then by name: the first line from the volume
// key to the end of the name.
constexpr LineField kVolumeThenNameField{kKeyField.column, kNameField.column + kNameField.width};

void set_key(SortLayout& l, LineField field) {
    l.key_column = field.column;
    l.key_width = field.width;
}

}  // namespace

SortLayout sort_layout(SortKind kind, bool wide_offsets) {
    SortLayout l;
    l.kind = kind;
    l.offset_width = wide_offsets ? 8 : 4;
    switch (kind) {
    case SortKind::Volume: set_key(l, kKeyField); break;
    case SortKind::FileName: set_key(l, kNameField); break;
    case SortKind::VolumeThenName: set_key(l, kVolumeThenNameField); break;
    case SortKind::SizeLargestFirst:
    case SortKind::SizeSmallestFirst: set_key(l, kSizeField); break;
    }
    l.descending = kind == SortKind::SizeLargestFirst;
    return l;
}

void encode_index_record(const SortLayout& layout, std::string_view line1, std::int64_t offset,
                         unsigned char* out) {
    if (!line1.empty() && line1.back() == '\n') line1.remove_suffix(1);
    std::memset(out, 0, layout.record_size());
    if (line1.size() > layout.key_column) {
        std::string_view key = line1.substr(layout.key_column, layout.key_width);
        std::memcpy(out, key.data(), key.size());
    }
    auto value = static_cast<std::uint64_t>(offset);
    unsigned char* field = out + layout.key_width + 1;
    for (std::size_t i = 0; i < layout.offset_width; ++i) field[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int64_t record_offset(const SortLayout& layout, const unsigned char* record) {
    const unsigned char* field = record + layout.key_width + 1;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < layout.offset_width; ++i) value |= std::uint64_t{field[i]} << (8 * i);
    // The field is signed: a narrow one holds 32 bits.
    if (layout.offset_width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

namespace {

// The terminator behind the key ends every comparison, so at most the key's
// width is looked at.
int compare_keys(const unsigned char* a, const unsigned char* b, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

}  // namespace

int compare_index_records(const SortLayout& layout, const unsigned char* a, const unsigned char* b) {
    int r = compare_keys(a, b, layout.key_width);
    return layout.descending ? -r : r;
}

SortPasses sort_passes(std::int64_t n) {
    std::int64_t g = 1;
    std::int64_t p = 0;
    while (g <= n) {
        g *= 2;
        ++p;
    }
    return {(g - 1) / 2, p > 0 ? p - 1 : 0};
}

bool key_is_plain(const SortLayout& layout, const unsigned char* record) {
    const unsigned char* end = record + layout.key_width;
    const unsigned char* zero = std::find(record, end, 0);
    return std::all_of(zero, end, [](unsigned char b) { return b == 0; });
}

namespace {

// Plain keys compare as their bytes do, with the terminator behind them: eight
// at a time, the last eight overlapping bytes already found equal.
template <std::size_t W>
int compare_plain(const unsigned char* a, const unsigned char* b) {
    constexpr std::size_t L = W + 1;
    static_assert(L >= 8);
    auto word = [](const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    };
    auto at = [](std::size_t i) { return i + 8 <= L ? i : L - 8; };
    for (std::size_t i = 0; i < L; i += 8) {
        std::uint64_t x = word(a + at(i)), y = word(b + at(i));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The pass for one layout, its sizes known to the compiler. Swapping record j
// with record j + gap and going on from j - gap moves the same record down the
// chain each time, so it is held aside and the others are shifted up behind it:
// the same comparisons, the same final places.
//
// The records j, j - gap, j - 2 gap ... form a chain that no other step of the
// pass touches: the chains of the residues [first, last) of the gap are worked
// on in the pass's own order of i, and so may be left to threads of their own.
template <std::size_t W, std::size_t OffsetWidth, bool Descending, bool Plain>
void pass_for(unsigned char* base, std::int64_t n, std::int64_t gap, std::int64_t first, std::int64_t last,
              bool breaks) {
    constexpr std::size_t R = W + 1 + OffsetWidth;
    auto at = [base](std::int64_t k) { return base + static_cast<std::size_t>(k - 1) * R; };
    auto belongs_after = [](const unsigned char* a, const unsigned char* b) {
        int r = Plain ? compare_plain<W>(a, b) : compare_keys(a, b, W);
        return Descending ? r < 0 : r > 0;
    };
    unsigned char held[R];
    for (std::int64_t row = 1; row <= n - gap; row += gap)
        for (std::int64_t i = row + first; i < row + last && i <= n - gap; ++i) {
            // A pass over millions of records takes a while: a break acts within it.
            if (breaks && (i & 0xfffff) == 0) check_break_signal();
            if (!belongs_after(at(i), at(i + gap))) continue;
            std::memcpy(held, at(i + gap), R);
            std::int64_t j = i;
            do {
                std::memcpy(at(j + gap), at(j), R);
                j -= gap;
            } while (j > 0 && belongs_after(at(j), held));
            std::memcpy(at(j + gap), held, R);
        }
}

// The chains of residues [first, last) of the gap.
struct Chains {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool breaks = true;  // only the program's own thread acts on a break
};

template <std::size_t OffsetWidth, bool Plain>
void pass_of_kind(SortKind kind, unsigned char* records, std::int64_t n, std::int64_t gap, Chains c) {
    switch (kind) {
    case SortKind::Volume:
        return pass_for<kKeyField.width, OffsetWidth, false, Plain>(records, n, gap, c.first, c.last, c.breaks);
    case SortKind::FileName:
        return pass_for<kNameField.width, OffsetWidth, false, Plain>(records, n, gap, c.first, c.last, c.breaks);
    case SortKind::VolumeThenName:
        return pass_for<kVolumeThenNameField.width, OffsetWidth, false, Plain>(records, n, gap, c.first, c.last,
                                                                               c.breaks);
    case SortKind::SizeLargestFirst:
        return pass_for<kSizeField.width, OffsetWidth, true, Plain>(records, n, gap, c.first, c.last, c.breaks);
    case SortKind::SizeSmallestFirst:
        return pass_for<kSizeField.width, OffsetWidth, false, Plain>(records, n, gap, c.first, c.last, c.breaks);
    }
}

void pass_of_chains(const SortLayout& layout, bool plain_keys, unsigned char* records, std::int64_t n,
                    std::int64_t gap, Chains c) {
    const bool wide = layout.offset_width == 8;
    if (wide && plain_keys) pass_of_kind<8, true>(layout.kind, records, n, gap, c);
    else if (wide)
        pass_of_kind<8, false>(layout.kind, records, n, gap, c);
    else if (plain_keys)
        pass_of_kind<4, true>(layout.kind, records, n, gap, c);
    else
        pass_of_kind<4, false>(layout.kind, records, n, gap, c);
}

// Below this gap the chains lie too close together for threads to share them
// out: each would hold no more than a record or two of every row.
constexpr std::int64_t kGapForThreads = std::int64_t{1} << 3;

}  // namespace

void shell_pass_in_memory(const SortLayout& layout, bool plain_keys, unsigned char* records, std::int64_t n,
                          std::int64_t gap, int threads) {
    if (threads <= 1 || gap < kGapForThreads)
        return pass_of_chains(layout, plain_keys, records, n, gap, {0, gap, true});
    // The others take their share of the chains; this thread takes the first
    // and then waits for them, so the pass ends as one.
    std::vector<std::thread> others;
    const auto share = [&](int t) { return gap * t / threads; };
    try {
        for (int t = 1; t < threads; ++t)
            others.emplace_back(pass_of_chains, std::cref(layout), plain_keys, records, n, gap,
                                Chains{share(t), share(t + 1), false});
    } catch (const std::system_error&) {
        // No more threads to be had: this one does the rest.
        pass_of_chains(layout, plain_keys, records, n, gap,
                       {share(static_cast<int>(others.size()) + 1), gap, false});
    }
    pass_of_chains(layout, plain_keys, records, n, gap, {0, share(1), false});
    for (std::thread& t : others) t.join();
}

namespace {

// A key as big-endian words, its bytes after the first zero byte taken as zero
// (a comparison stops there), with the record it came from.
template <std::size_t Words>
struct KeyWords {
    std::uint64_t w[Words];
    std::uint32_t place;
};

template <std::size_t Words>
bool words_before(const KeyWords<Words>& a, const KeyWords<Words>& b) {
    for (std::size_t i = 0; i < Words; ++i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return false;
}

template <std::size_t Words>
bool words_equal(const KeyWords<Words>& a, const KeyWords<Words>& b) {
    for (std::size_t i = 0; i < Words; ++i)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

// Runs f(t, first, last) for the shares of [0, n) on up to `threads` threads,
// this one included.
template <typename F>
void in_shares(std::size_t n, int threads, F f) {
    const auto share = [&](int t) { return n * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads); };
    std::vector<std::thread> others;
    int started = 1;
    try {
        for (int t = 1; t < threads; ++t, ++started) others.emplace_back(f, t, share(t), share(t + 1));
    } catch (const std::system_error&) {
        // No more threads to be had: this one does the rest.
        f(started, share(started), n);
    }
    f(0, share(0), share(1));
    for (std::thread& t : others) t.join();
}

template <std::size_t Words>
void rank_keys(const SortLayout& layout, const unsigned char* records, std::size_t n, int threads,
               std::vector<std::uint64_t>& ranked) {
    const std::size_t size = layout.record_size();
    const std::size_t width = layout.key_width;
    std::vector<KeyWords<Words>> keys(n);
    const int parts = n < (std::size_t{1} << 16) ? 1 : std::max(1, threads);
    // Each thread sorts its share of the keys; the shares are then merged.
    in_shares(n, parts, [&](int, std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            unsigned char bytes[Words * 8] = {};
            const unsigned char* key = records + p * size;
            for (std::size_t i = 0; i < width && key[i] != 0; ++i) bytes[i] = key[i];
            KeyWords<Words>& k = keys[p];
            for (std::size_t i = 0; i < Words; ++i) {
                std::uint64_t v;
                std::memcpy(&v, bytes + 8 * i, 8);
                if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
                k.w[i] = v;
            }
            k.place = static_cast<std::uint32_t>(p);
        }
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(first),
                  keys.begin() + static_cast<std::ptrdiff_t>(last), words_before<Words>);
    });
    std::vector<std::size_t> head(static_cast<std::size_t>(parts)), end(static_cast<std::size_t>(parts));
    for (int t = 0; t < parts; ++t) {
        head[static_cast<std::size_t>(t)] = n * static_cast<std::size_t>(t) / static_cast<std::size_t>(parts);
        end[static_cast<std::size_t>(t)] = n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(parts);
    }
    std::vector<std::uint32_t> rank(n);
    std::uint32_t r = 0;
    const KeyWords<Words>* last = nullptr;
    for (std::size_t done = 0; done < n; ++done) {
        std::size_t best = parts;
        for (std::size_t t = 0; t < static_cast<std::size_t>(parts); ++t)
            if (head[t] < end[t] &&
                (best == static_cast<std::size_t>(parts) || words_before(keys[head[t]], keys[head[best]])))
                best = t;
        const KeyWords<Words>& k = keys[head[best]++];
        if (last && !words_equal(*last, k)) ++r;
        rank[k.place] = r;
        last = &k;
    }
    std::vector<KeyWords<Words>>().swap(keys);
    ranked.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t k = layout.descending ? r - rank[p] : rank[p];
        ranked[p] = std::uint64_t{k} << 32 | p;
    }
}

// The pass over the chains of residues [first, last) of the gap, as pass_for.
void ranked_pass(std::uint64_t* v, std::int64_t n, std::int64_t gap, std::int64_t first, std::int64_t last,
                 bool breaks) {
    auto at = [v](std::int64_t k) -> std::uint64_t& { return v[k - 1]; };
    auto belongs_after = [](std::uint64_t a, std::uint64_t b) { return (a >> 32) > (b >> 32); };
    for (std::int64_t row = 1; row <= n - gap; row += gap)
        for (std::int64_t i = row + first; i < row + last && i <= n - gap; ++i) {
            if (breaks && (i & 0xfffff) == 0) check_break_signal();
            if (!belongs_after(at(i), at(i + gap))) continue;
            const std::uint64_t held = at(i + gap);
            std::int64_t j = i;
            do {
                at(j + gap) = at(j);
                j -= gap;
            } while (j > 0 && belongs_after(at(j), held));
            at(j + gap) = held;
        }
}

}  // namespace

std::vector<std::uint64_t> ranked_records(const SortLayout& layout, const unsigned char* records, std::int64_t n,
                                          int threads) {
    std::vector<std::uint64_t> ranked;
    const auto count = static_cast<std::size_t>(n);
    switch ((layout.key_width + 7) / 8) {
    case 1: rank_keys<1>(layout, records, count, threads, ranked); break;
    case 2: rank_keys<2>(layout, records, count, threads, ranked); break;
    case 3: rank_keys<3>(layout, records, count, threads, ranked); break;
    default: rank_keys<4>(layout, records, count, threads, ranked); break;
    }
    return ranked;
}

void shell_pass_ranked(std::uint64_t* ranked, std::int64_t n, std::int64_t gap, int threads) {
    if (threads <= 1 || gap < kGapForThreads) return ranked_pass(ranked, n, gap, 0, gap, true);
    std::vector<std::thread> others;
    const auto share = [&](int t) { return gap * t / threads; };
    try {
        for (int t = 1; t < threads; ++t)
            others.emplace_back(ranked_pass, ranked, n, gap, share(t), share(t + 1), false);
    } catch (const std::system_error&) {
        ranked_pass(ranked, n, gap, share(static_cast<int>(others.size()) + 1), gap, false);
    }
    ranked_pass(ranked, n, gap, 0, share(1), false);
    for (std::thread& t : others) t.join();
}

int sort_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

IndexMapping::~IndexMapping() {
    if (records) munmap(records, bytes);
}

bool map_index(Stream& index, std::size_t bytes, IndexMapping& mapping) {
    if (fault_now("read")) return false;
    const int fd = stream_fd(index);
    if (fd < 0 || bytes == 0) return false;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    mapping.records = static_cast<unsigned char*>(p);
    mapping.bytes = bytes;
    return true;
}

namespace {

// A page of a mapped file that cannot be read in (or written back) raises
// SIGBUS in the thread that touches it: its work then ends as a failed read.
// Each thread that works on a mapping has its own place to go back to.
thread_local sigjmp_buf g_mapping_failed;

extern "C" void on_mapping_fault(int) { siglongjmp(g_mapping_failed, 1); }

// The chains of one thread's share, or false when the mapping failed under it.
[[gnu::noinline]] bool chains_guarded(const SortLayout& layout, bool plain_keys, unsigned char* records,
                                      std::int64_t n, std::int64_t gap, std::int64_t first, std::int64_t last,
                                      bool breaks) {
    // Nothing between here and the pass holds anything to clean up.
    if (sigsetjmp(g_mapping_failed, 1) != 0) return false;
    pass_of_chains(layout, plain_keys, records, n, gap, {first, last, breaks});
    return true;
}

[[gnu::noinline]] bool copy_spans(const RepositoryMapping& mapping, const std::int64_t* offsets,
                                  const std::uint32_t* lengths, std::size_t count, char* to) {
    constexpr std::size_t kAhead = 8;  // the entries lie all over the file
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(mapping.bytes + offsets[i + kAhead]);
        const auto at = static_cast<std::size_t>(offsets[i]);
        if (at > mapping.size || lengths[i] > mapping.size - at) return false;
        std::memcpy(to, mapping.bytes + at, lengths[i]);
        to += lengths[i];
    }
    return true;
}

}  // namespace

MappingFaultsCaught::MappingFaultsCaught() {
    struct sigaction sa {};
    sa.sa_handler = on_mapping_fault;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &before_);
}

MappingFaultsCaught::~MappingFaultsCaught() { sigaction(SIGBUS, &before_, nullptr); }

bool shell_pass_mapped(const SortLayout& layout, bool plain_keys, IndexMapping& mapping, std::int64_t n,
                       std::int64_t gap, int threads) {
    if (static_cast<std::size_t>(n) * layout.record_size() > mapping.bytes) return false;
    MappingFaultsCaught guard;
    if (threads <= 1 || gap < kGapForThreads)
        return chains_guarded(layout, plain_keys, mapping.records, n, gap, 0, gap, true);
    // As in memory, the threads take their shares of the chains.
    std::atomic<bool> failed{false};
    const auto share = [&](int t) { return gap * t / threads; };
    const auto run = [&](std::int64_t first, std::int64_t last) {
        if (!chains_guarded(layout, plain_keys, mapping.records, n, gap, first, last, false)) failed = true;
    };
    std::vector<std::thread> others;
    try {
        for (int t = 1; t < threads; ++t) others.emplace_back(run, share(t), share(t + 1));
    } catch (const std::system_error&) {
        run(share(static_cast<int>(others.size()) + 1), gap);
    }
    run(0, share(1));
    for (std::thread& t : others) t.join();
    return !failed;
}

RepositoryMapping::~RepositoryMapping() {
    if (bytes) munmap(const_cast<char*>(bytes), size);
}

bool map_repository(Stream& repository, std::size_t bytes, RepositoryMapping& mapping) {
    const int fd = stream_fd(repository);
    if (fd < 0 || bytes == 0) return false;
    // Not populated at once: the threads of the copy fault the pages in, side by
    // side, each fault bringing its neighbours with it.
    void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    mapping.bytes = static_cast<const char*>(p);
    mapping.size = bytes;
    return true;
}

bool copy_mapped_spans(const RepositoryMapping& mapping, const std::int64_t* offsets,
                       const std::uint32_t* lengths, std::size_t count, char* to) {
    // Nothing between here and the copy holds anything to clean up.
    if (sigsetjmp(g_mapping_failed, 1) != 0) return false;
    return copy_spans(mapping, offsets, lengths, count, to);
}

// The moves are in the page cache at once, where every later read of the file
// finds them: the index is a working file, and nothing needs to reach the disk.
bool sync_index(IndexMapping& mapping) {
    if (fault_now("flush")) return false;
    return msync(mapping.records, mapping.bytes, MS_ASYNC) == 0;
}

}  // namespace wq

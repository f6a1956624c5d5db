// The index records and the Shell sort over them, in memory and in the file.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
// SIGBUS where the memory is touched: the pass then ends as a failed read.
sigjmp_buf g_mapping_failed;

extern "C" void on_mapping_fault(int) { siglongjmp(g_mapping_failed, 1); }

struct FaultsEndThePass {
    struct sigaction before {};
    FaultsEndThePass() {
        struct sigaction sa {};
        sa.sa_handler = on_mapping_fault;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &before);
    }
    ~FaultsEndThePass() { sigaction(SIGBUS, &before, nullptr); }
    FaultsEndThePass(const FaultsEndThePass&) = delete;
    FaultsEndThePass& operator=(const FaultsEndThePass&) = delete;
};

}  // namespace

bool shell_pass_mapped(const SortLayout& layout, bool plain_keys, IndexMapping& mapping, std::int64_t n,
                       std::int64_t gap) {
    if (static_cast<std::size_t>(n) * layout.record_size() > mapping.bytes) return false;
    FaultsEndThePass guard;
    // Nothing between here and the pass holds anything to clean up.
    if (sigsetjmp(g_mapping_failed, 1) != 0) return false;
    shell_pass_in_memory(layout, plain_keys, mapping.records, n, gap);
    return true;
}

// The moves are in the page cache at once, where every later read of the file
// finds them: the index is a working file, and nothing needs to reach the disk.
bool sync_index(IndexMapping& mapping) {
    if (fault_now("flush")) return false;
    return msync(mapping.records, mapping.bytes, MS_ASYNC) == 0;
}

}  // namespace wq

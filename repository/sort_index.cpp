// The index records and the Shell sort over them, in memory and in the file.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/breaks.h"
#include "common/comment_store.h"
#include "common/env.h"
#include "repository/sort.h"
#include "repository/wqbk.h"

namespace wq {

SortLayout sort_layout(int sort_kind, bool wide_offsets) {
    SortLayout l;
    l.kind = sort_kind;
    l.offset_width = wide_offsets ? 8 : 4;
    switch (sort_kind) {
    case 1: l.key_column = 0; l.key_width = 9; break;
    case 2: l.key_column = 11; l.key_width = 12; break;
    case 3: l.key_column = 0; l.key_width = 23; break;
    default: l.key_column = 26; l.key_width = 7; break;
    }
    l.descending = sort_kind == 4;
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
    for (std::size_t i = 0; i < layout.offset_width; ++i)
        field[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int64_t record_offset(const SortLayout& layout, const unsigned char* record) {
    const unsigned char* field = record + layout.key_width + 1;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < layout.offset_width; ++i)
        value |= std::uint64_t{field[i]} << (8 * i);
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

int compare_index_records(const SortLayout& layout, const unsigned char* a,
                          const unsigned char* b) {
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
template <std::size_t W, bool Descending, bool Plain>
void pass_for(unsigned char* base, std::int64_t n, std::int64_t gap) {
    constexpr std::size_t R = W + 5;
    auto at = [base](std::int64_t k) { return base + static_cast<std::size_t>(k - 1) * R; };
    auto belongs_after = [](const unsigned char* a, const unsigned char* b) {
        int r = Plain ? compare_plain<W>(a, b) : compare_keys(a, b, W);
        return Descending ? r < 0 : r > 0;
    };
    unsigned char held[R];
    for (std::int64_t i = 1; i <= n - gap; ++i) {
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

template <bool Plain>
void pass_of_kind(int kind, unsigned char* records, std::int64_t n, std::int64_t gap) {
    switch (kind) {
    case 1: return pass_for<9, false, Plain>(records, n, gap);
    case 2: return pass_for<12, false, Plain>(records, n, gap);
    case 3: return pass_for<23, false, Plain>(records, n, gap);
    case 4: return pass_for<7, true, Plain>(records, n, gap);
    default: return pass_for<7, false, Plain>(records, n, gap);
    }
}

}  // namespace

void shell_pass_in_memory(int sort_kind, bool plain_keys, unsigned char* records, std::int64_t n,
                          std::int64_t gap) {
    if (plain_keys)
        pass_of_kind<true>(sort_kind, records, n, gap);
    else
        pass_of_kind<false>(sort_kind, records, n, gap);
}

namespace {

constexpr std::size_t kLargestRecord = 32;

void read_record(Stream& index, const SortLayout& layout, std::int64_t k, unsigned char* out) {
    const auto size = layout.record_size();
    if (!seek_stream(index, (k - 1) * static_cast<std::int64_t>(size)))
        fail_and_exit("locate place in", index.path());
    if (read_bytes(index, out, size) != size) fail_and_exit("read from", index.path());
}

void write_record(Stream& index, const SortLayout& layout, std::int64_t k, const unsigned char* in) {
    const auto size = layout.record_size();
    if (!seek_stream(index, (k - 1) * static_cast<std::int64_t>(size)))
        fail_and_exit("locate place in", index.path());
    if (write_bytes(index, in, size) != size) fail_and_exit("write to", index.path());
}

}  // namespace

void shell_pass_in_file(const SortLayout& layout, Stream& index, std::int64_t n,
                        std::int64_t gap) {
    unsigned char a[kLargestRecord];
    unsigned char b[kLargestRecord];
    for (std::int64_t i = 1; i <= n - gap; ++i) {
        check_break_signal();  // a pass on the file can take long without a word
        for (std::int64_t j = i; j > 0; j -= gap) {
            read_record(index, layout, j, a);
            read_record(index, layout, j + gap, b);
            if (compare_index_records(layout, a, b) <= 0) break;
            write_record(index, layout, j, b);
            write_record(index, layout, j + gap, a);
            if (check_write(index, "") != 0) fail_and_exit("write to", index.path());
        }
    }
}

std::size_t sort_memory_budget() {
    // Lets the tests send a small index down the file's way.
    if (auto v = get_env("WQ_TEST_SORT_MEMORY")) return std::strtoull(v->c_str(), nullptr, 10);
    return kSortMemoryBudget;
}

}  // namespace wq

// The sort's index records over arbitrary first lines: encoding, comparison,
// and the Shell sort in memory and in the file, which must agree.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "repository/sort.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign has a meaning and magnitudes may
// differ between two correct comparisons.
int sign(int v) { return (v > 0) - (v < 0); }

// The key as a string of unsigned bytes ending at its first zero byte.
int reference_compare(const wq::SortLayout& l, const unsigned char* a, const unsigned char* b) {
    // The bound matters for a key that fills its whole width; a shorter one ends at its first zero
    // byte, and what follows is ignored.
    std::string_view x(reinterpret_cast<const char*>(a), strnlen(reinterpret_cast<const char*>(a), l.key_width));
    std::string_view y(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), l.key_width));
    int r = sign(x.compare(y));  // char_traits<char> compares as unsigned char
    return l.descending ? -r : r;
}

// Rebuilds the expected key from the line and compares it with the start of the record, padding
// included. With column 0 and width 4, the line "AB" and its line end must give A, B and three
// zero bytes.
void check_record(const wq::SortLayout& l, std::string_view line, std::int64_t offset, const unsigned char* rec) {
    WQ_FUZZ_CHECK(wq::record_offset(l, rec) == offset);
    std::string_view text = line;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // substr throws when its start lies beyond the end, so a line that stops at or before the key
    // column is given an empty key instead.
    std::string key = text.size() > l.key_column ? std::string(text.substr(l.key_column, l.key_width))
                                                 : std::string();
    // One byte more than the width, so that the zero ending a full-width key is checked as well.
    key.resize(l.key_width + 1, '\0');
    WQ_FUZZ_CHECK(std::memcmp(rec, key.data(), key.size()) == 0);
}

// The sorted records carry entry numbers as offsets, so this list is the permutation the sort
// produced. It can be compared between layouts whose records differ in size.
std::vector<std::int64_t> order_of(const wq::SortLayout& l, const std::vector<unsigned char>& records) {
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < records.size(); k += l.record_size())
        out.push_back(wq::record_offset(l, records.data() + k));
    return out;
}

void sort_in_memory(const wq::SortLayout& l, bool plain, std::vector<unsigned char>& records, std::int64_t n) {
    const wq::SortPasses passes = wq::sort_passes(n);
    // The gaps must follow the same sequence as in sort_in_file, or equal keys could end up in a
    // different order. From 7 the passes use 7, 3 and 1, then (1 - 1) / 2 = 0 ends the loop; a
    // first gap of 0 runs none.
    for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2)
        wq::shell_pass_in_memory(l, plain, records.data(), n, gap);
}

// Writes the records out, sorts them through a mapping of the file and returns what the file then
// holds. The inner block destroys the mapping first and the stream after it, both before the file
// is read back.
std::vector<unsigned char> sort_in_file(const wq::SortLayout& l, bool plain,
                                        const std::vector<unsigned char>& records, std::int64_t n) {
    const std::string path = wqfuzz::scratch_dir() + "/SORT.IDX";
    wqfuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
    {
        wq::Stream index = wq::open_host_stream(path, "rb+");
        WQ_FUZZ_CHECK(index);
        const wq::SortPasses passes = wq::sort_passes(n);
        wq::IndexMapping mapping;
        // With no passes to run nothing is mapped or synced, and the records come back as they
        // were written.
        if (passes.count > 0) WQ_FUZZ_CHECK(wq::map_index(index, records.size(), mapping));
        for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2)
            WQ_FUZZ_CHECK(wq::shell_pass_mapped(l, plain, mapping, n, gap));
        if (passes.count > 0) WQ_FUZZ_CHECK(wq::sync_index(mapping));
    }
    std::string back = wqfuzz::read_file(path);
    return std::vector<unsigned char>(back.begin(), back.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const wq::SortKind kind = wq::kAllSortKinds[in.ConsumeIntegralInRange<int>(0, 4)];
    const bool wide = in.ConsumeBool();
    const wq::SortLayout file_layout = wq::sort_layout(kind, wide);
    // Always the narrow layout, so that a wide file sort is also held against a narrow sort in
    // memory.
    const wq::SortLayout memory_layout = wq::sort_layout(kind, false);
    // Also keeps each file record well inside the 64-byte buffer used below.
    WQ_FUZZ_CHECK(file_layout.record_size() <= 32);

    std::vector<std::string> lines;
    while (in.remaining_bytes() > 0 && lines.size() < 40) lines.push_back(in.ConsumeRandomLengthString(60));
    const auto n = static_cast<std::int64_t>(lines.size());

    std::vector<unsigned char> file_records, memory_records;
    bool plain = true;
    unsigned char rec[64];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Any offset the layout holds comes back; the entry's number stands in.
        std::int64_t big = static_cast<std::int64_t>((std::uint64_t{0x9e3779b97f4a7c15} * (i + 1)) >> 1);
        // The product wraps modulo 2^64 and the shift clears the top bit, so the offset is never
        // negative. A narrow record holds less, hence the mask.
        if (!wide) big &= wq::kLargestNarrowOffset;
        wq::encode_index_record(file_layout, lines[i], big, rec);
        check_record(file_layout, lines[i], big, rec);

        // Encoded again over the test offset: the records to be sorted carry the entry's number,
        // which later tells where each one came from.
        wq::encode_index_record(file_layout, lines[i], static_cast<std::int64_t>(i), rec);
        file_records.insert(file_records.end(), rec, rec + file_layout.record_size());
        wq::encode_index_record(memory_layout, lines[i], static_cast<std::int64_t>(i), rec);
        check_record(memory_layout, lines[i], static_cast<std::int64_t>(i), rec);
        // One key that is not plain turns the faster comparison off for the whole run, in memory
        // and in the file.
        plain = plain && wq::key_is_plain(memory_layout, rec);
        memory_records.insert(memory_records.end(), rec, rec + memory_layout.record_size());
    }

    // The comparison is that of the keys as strings, and antisymmetric.
    const std::size_t ms = memory_layout.record_size();
    // Written as i + 1 < size because size - 1 would wrap around when there are no lines.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const unsigned char* a = memory_records.data() + i * ms;
        const unsigned char* b = a + ms;
        int ab = sign(wq::compare_index_records(memory_layout, a, b));
        WQ_FUZZ_CHECK(ab == reference_compare(memory_layout, a, b));
        WQ_FUZZ_CHECK(ab == -sign(wq::compare_index_records(memory_layout, b, a)));
        WQ_FUZZ_CHECK(wq::compare_index_records(memory_layout, a, a) == 0);
    }

    std::vector<unsigned char> sorted = memory_records;
    sort_in_memory(memory_layout, plain, sorted, n);
    // Neighbours in order are enough to show the whole is in order; equal keys may stand side by
    // side.
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        WQ_FUZZ_CHECK(wq::compare_index_records(memory_layout, sorted.data() + k * ms,
                                                sorted.data() + (k + 1) * ms) <= 0);
    if (plain) {
        // The faster comparison of plain keys sorts as the general one does.
        std::vector<unsigned char> general = memory_records;
        sort_in_memory(memory_layout, false, general, n);
        // Whole records are compared, offsets included, so even entries with equal keys must land
        // in the same places.
        WQ_FUZZ_CHECK(general == sorted);
    }
    // The file's way gives the same order, whatever the width of its offsets.
    std::vector<unsigned char> from_file = sort_in_file(file_layout, plain, file_records, n);
    WQ_FUZZ_CHECK(from_file.size() == file_records.size());
    // Entry numbers are compared rather than bytes, because wide and narrow records differ. Equal
    // keys must also come out in the same order both ways.
    WQ_FUZZ_CHECK(order_of(file_layout, from_file) == order_of(memory_layout, sorted));
    return 0;
}

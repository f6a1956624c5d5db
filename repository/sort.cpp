// The sort commands: index the repository, sort the index, copy the entries in
// the index's order into a new file, which then takes the repository's place.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/breaks.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/env.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/catalog.h"
#include "common/replace.h"
#include "repository/sort.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

// Writes go out in chunks of about this size, each checked at once; a failure is
// still found before anything takes the repository's place.
constexpr std::size_t kChunk = std::size_t{64} << 10;

Stream open_or_fail(const std::string& path, std::string_view mode) {
    Stream s = open_stream(path, mode);
    if (!s) fail_and_exit("open", path);
    return s;
}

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

void write_or_fail(Stream& out, std::string_view bytes) {
    if (!write_text(out, bytes) || check_write(out, "") != 0) fail_and_exit("write to", out.path());
}

// Collects what is written and sends it on a chunk at a time.
struct ChunkedWriter {
    Stream& out;
    std::string chunk;

    void add(std::string_view text) {
        chunk += text;
        if (chunk.size() >= kChunk) finish();
    }
    void finish() {
        if (!chunk.empty()) write_or_fail(out, chunk);
        chunk.clear();
    }
};

// Offsets of a repository of 2 GiB or more do not all fit the index's 32 bits;
// its index gets 64-bit offsets rather than cut them.
bool needs_wide_offsets(std::int64_t repository_length) {
    return repository_length > kLargestNarrowOffset || get_env("WQ_TEST_SORT_WIDE").has_value();
}

// The records in memory hold each entry's place in a signed 32-bit field.
bool fits_memory(const SortIndex& index, std::size_t budget) {
    const auto entries = static_cast<std::uint64_t>(index.n) + 1;
    const std::uint64_t per_entry = index.memory_layout.record_size() + sizeof(std::int64_t);
    return entries <= static_cast<std::uint64_t>(kLargestNarrowOffset) && entries * per_entry <= budget;
}

void drop_memory_copy(SortIndex& index) {
    index.in_memory = false;
    std::vector<unsigned char>().swap(index.records);
    std::vector<std::int64_t>().swap(index.starts);
}

}  // namespace

SortIndex build_sort_index(const std::string& repository, const std::string& index_path,
                           int sort_kind) {
    con_write("Indexing...\n");
    Stream in = open_or_fail(repository, "r");
    Stream out = open_or_fail(index_path, "wb");
    SortIndex index;
    index.layout = sort_layout(sort_kind, needs_wide_offsets(length_or_fail(in)));
    index.memory_layout = sort_layout(sort_kind, false);
    index.in_memory = true;
    const std::size_t budget = sort_memory_budget();
    const std::size_t file_size = index.layout.record_size();
    const std::size_t memory_size = index.memory_layout.record_size();
    ChunkedWriter writer{out, {}};
    unsigned char record[64];
    CatalogEntry entry;
    std::int64_t pos = 0;
    for (;;) {
        check_break_signal();  // indexing prints nothing until it is done
        pos = position_or_fail(in);
        CatalogRead r = read_catalog_entry(in, entry);
        if (r == CatalogRead::Error) fail_and_exit("read from", repository);
        if (r == CatalogRead::End) break;
        // Only a file that grew behind our back could bring this.
        if (index.layout.offset_width == 4 && pos > kLargestNarrowOffset)
            fail_and_exit("locate place in", repository);
        encode_index_record(index.layout, entry.lines[0], pos, record);
        writer.add(std::string_view(reinterpret_cast<const char*>(record), file_size));
        if (index.in_memory && !fits_memory(index, budget)) drop_memory_copy(index);
        if (index.in_memory) {
            encode_index_record(index.memory_layout, entry.lines[0], index.n, record);
            index.plain_keys = index.plain_keys && key_is_plain(index.memory_layout, record);
            index.records.insert(index.records.end(), record, record + memory_size);
            index.starts.push_back(pos);
        }
        ++index.n;
    }
    if (index.in_memory) index.starts.push_back(pos);
    index.leftover = entry_text(entry);
    writer.finish();
    close_stream(in);
    close_stream(out);
    return index;
}

namespace {

void show_passes_left(std::int64_t left) {
    con_printf("%lu pass%s left.   \r", static_cast<unsigned long>(left), left == 1 ? "" : "es");
}

std::size_t place_of(const SortIndex& index, std::size_t k) {
    const unsigned char* r = index.records.data() + k * index.memory_layout.record_size();
    return static_cast<std::size_t>(record_offset(index.memory_layout, r));
}

// The index file holds what the sort made of it, as when it is sorted in place.
void store_sorted_records(Stream& file, const SortIndex& index) {
    seek_or_fail(file, 0);
    ChunkedWriter writer{file, {}};
    const std::size_t key_bytes = index.layout.key_width + 1;
    const std::size_t memory_size = index.memory_layout.record_size();
    unsigned char record[64];
    for (std::size_t k = 0; k < static_cast<std::size_t>(index.n); ++k) {
        const unsigned char* r = index.records.data() + k * memory_size;
        std::copy(r, r + key_bytes, record);
        auto offset = static_cast<std::uint64_t>(index.starts[place_of(index, k)]);
        for (std::size_t b = 0; b < index.layout.offset_width; ++b)
            record[key_bytes + b] = static_cast<unsigned char>(offset >> (8 * b));
        writer.add(std::string_view(reinterpret_cast<const char*>(record), index.layout.record_size()));
    }
    writer.finish();
}

}  // namespace

void shell_sort_index(const std::string& index_path, SortIndex& index) {
    con_write("Sorting...\n");
    Stream file = open_or_fail(index_path, "rb+");
    const SortPasses passes = sort_passes(index.n);
    std::int64_t left = passes.count;
    for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2) {
        show_passes_left(left--);
        if (index.in_memory)
            shell_pass_in_memory(index.layout.kind, index.plain_keys, index.records.data(), index.n, gap);
        else
            shell_pass_in_file(index.layout, file, index.n, gap);
    }
    if (index.in_memory && passes.count > 0) store_sorted_records(file, index);
    close_stream(file);
    con_write("0 passes left.\nWriting...\n");
}

namespace {

// The entry that begins at offset, read whole; a seek or a read that fails, or
// fewer than three lines there, ends the sort before anything is replaced.
void copy_entry_at(Stream& in, std::int64_t offset, CatalogEntry& entry, ChunkedWriter& writer) {
    seek_or_fail(in, offset);
    if (read_catalog_entry(in, entry) != CatalogRead::Entry) fail_and_exit("read from", in.path());
    writer.add(entry_text(entry));
}

void copy_through_file(Stream& file, Stream& in, const SortIndex& index, ChunkedWriter& writer) {
    const std::size_t size = index.layout.record_size();
    unsigned char record[64];
    CatalogEntry entry;
    for (std::int64_t k = 0; k < index.n; ++k) {
        if (read_bytes(file, record, size) != size) fail_and_exit("read from", file.path());
        copy_entry_at(in, record_offset(index.layout, record), entry, writer);
        show_count(k + 1);
    }
}

constexpr char kCtrlZ = 26;

// The text that the catalog reader takes from the bytes of one entry: every CR
// dropped, nothing from a Ctrl-Z on, three lines, each with its line end.
bool append_entry_text(std::string_view bytes, std::string& out) {
    int lines = 0;
    bool ended = false;   // a Ctrl-Z or the end of the bytes
    std::string_view line;
    while (lines < 3 && !ended) {
        std::size_t nl = bytes.find('\n');
        line = bytes.substr(0, nl);
        bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
        ended = nl == std::string_view::npos;
        if (std::size_t z = line.find(kCtrlZ); z != std::string_view::npos) {
            line = line.substr(0, z);
            ended = true;
        }
        const std::size_t before = out.size();
        for (std::size_t cr; (cr = line.find('\r')) != std::string_view::npos;) {
            out += line.substr(0, cr);
            line.remove_prefix(cr + 1);
        }
        out += line;
        // A last line without its line end is one when it holds something.
        if (!ended || out.size() > before) {
            out += '\n';
            ++lines;
        }
    }
    return lines == 3;
}

// One entry of a batch: where its bytes lie in the repository and where they
// go in the batch.
struct Piece {
    std::int64_t start;
    std::size_t length;
    std::size_t place;
};

// Holes up to this size between the entries of a batch are read through rather
// than sought over; a read takes at most kLongestRun bytes.
constexpr std::int64_t kLargestHole = 4096;
constexpr std::int64_t kLongestRun = std::int64_t{1} << 20;

void read_or_fail(Stream& in, std::int64_t start, char* to, std::size_t length) {
    seek_or_fail(in, start);
    if (read_bytes(in, to, length) != length) fail_and_exit("read from", in.path());
}

// Fills the batch with the bytes of its entries, reading the repository forwards.
void gather(Stream& in, std::vector<Piece>& pieces, std::string& batch, std::string& run) {
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < pieces.size();) {
        const std::int64_t first = pieces[i].start;
        std::int64_t end = first + static_cast<std::int64_t>(pieces[i].length);
        std::size_t j = i + 1;
        while (j < pieces.size() && pieces[j].start - end <= kLargestHole) {
            std::int64_t next_end = pieces[j].start + static_cast<std::int64_t>(pieces[j].length);
            if (next_end - first > kLongestRun) break;
            end = next_end;
            ++j;
        }
        if (j == i + 1) {
            read_or_fail(in, first, batch.data() + pieces[i].place, pieces[i].length);
        } else {
            run.resize(static_cast<std::size_t>(end - first));
            read_or_fail(in, first, run.data(), run.size());
            for (std::size_t k = i; k < j; ++k)
                std::copy_n(run.data() + (pieces[k].start - first), pieces[k].length,
                            batch.data() + pieces[k].place);
        }
        i = j;
    }
}

// Bytes of entries that one batch gathers: as much as the index takes, within
// bounds, so that the repository is read through a handful of times at most.
std::size_t batch_bytes(const SortIndex& index) {
    std::size_t held = index.records.size() + index.starts.size() * sizeof(std::int64_t);
    return std::clamp(held, std::size_t{8} << 20, std::size_t{128} << 20);
}

// With the index in memory the lengths of the entries are known, and the
// entries are gathered batch by batch in the order of the repository.
void copy_through_memory(Stream& in, const SortIndex& index, ChunkedWriter& writer) {
    const std::size_t n = static_cast<std::size_t>(index.n);
    if (n == 0) return;
    const auto text_bytes = static_cast<std::size_t>(index.starts.back() - index.starts.front());
    const std::size_t limit = std::min(batch_bytes(index), text_bytes);
    std::vector<Piece> pieces;
    std::vector<std::size_t> ends;
    std::string batch, run, text;
    // Batches differ a little in size; growing by doubling would take twice this.
    batch.reserve(limit);
    for (std::size_t k = 0; k < n;) {
        const std::size_t first = k;
        std::size_t total = 0;
        pieces.clear();
        for (; k < n; ++k) {
            std::size_t place = place_of(index, k);
            std::int64_t start = index.starts[place];
            auto length = static_cast<std::size_t>(index.starts[place + 1] - start);
            if (!pieces.empty() && total + length > limit) break;
            pieces.push_back({start, length, total});
            total += length;
        }
        batch.resize(total);
        // The pieces lie in the batch in the index's order, one behind the other.
        ends.clear();
        for (const Piece& p : pieces) ends.push_back(p.place + p.length);
        gather(in, pieces, batch, run);
        std::string_view bytes = batch;
        std::size_t at = 0;
        for (std::size_t b = first; b < k; ++b) {
            const std::size_t end = ends[b - first];
            text.clear();
            if (!append_entry_text(bytes.substr(at, end - at), text)) fail_and_exit("read from", in.path());
            at = end;
            writer.add(text);
            show_count(static_cast<std::int64_t>(b + 1));
        }
    }
}

// The sorted repository goes to a file that no one sees until it takes the
// repository's place whole (common/replace.h).
void begin_replacement_or_fail(Replacement& sorted, const std::string& repository) {
    if (!begin_replace(sorted, repository, "w")) fail_and_exit("open", repository);
}

bool may_become_index(const std::string& host) {
    struct stat st;
    return lstat(host.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// The index goes first: a failure there leaves the repository as it was.
void put_sorted_in_place(Replacement& sorted, const std::string& index_path) {
    if (!delete_file(index_path)) fail_and_exit("delete", index_path);
    if (auto host = host_path(index_path)) unregister_temp_file(*host);
    if (!commit_replace(sorted)) fail_and_exit("write to", sorted.path);
}

}  // namespace

void write_sorted_repository(const std::string& index_path, const std::string& repository,
                             const SortIndex& index) {
    Stream file = open_or_fail(index_path, "rb");
    Stream in = open_or_fail(repository, "r");
    Replacement sorted;
    begin_replacement_or_fail(sorted, repository);
    Stream& out = sorted.out;
    ChunkedWriter writer{out, {}};
    if (index.in_memory)
        copy_through_memory(in, index, writer);
    else
        copy_through_file(file, in, index, writer);
    // Lines after the last entry belong to none: they stay behind the last.
    writer.add(index.leftover);
    writer.finish();
    close_stream(file);
    close_stream(in);
    put_sorted_in_place(sorted, index_path);
    con_printf("%lu entries written.\n", static_cast<unsigned long>(index.n));
}

void sort_repository(int sort_kind, const std::string& repository) {
    PathParts parts;
    split_path(repository, parts);
    const std::string index_path = merge_path(parts.drive, parts.dir, parts.name, ".IDX");
    // The sorted repository is written where no one sees it: only the index
    // overwrites a file of its own name.
    confirm_overwrite(index_path);
    // A working file: every ending of the run removes it. Something other than
    // a file under its name is refused by the open, and stays.
    if (auto host = host_path(index_path); host && may_become_index(*host)) register_temp_file(*host);
    SortIndex index = build_sort_index(repository, index_path, sort_kind);
    shell_sort_index(index_path, index);
    write_sorted_repository(index_path, repository, index);
}

}  // namespace wq

// The sort commands: index the repository, sort the index, copy the entries in
// the index's order into NAME.BAK, which then takes the repository's place.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/comment_store.h"
#include "common/console.h"
#include "common/env.h"
#include "common/files.h"
#include "common/paths.h"
#include "repository/catalog.h"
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

std::int64_t length_or_fail(Stream& s) {
    if (!seek_end(s)) fail_and_exit("locate place in", s.path());
    std::int64_t length = position_or_fail(s);
    if (!seek_stream(s, 0)) fail_and_exit("locate place in", s.path());
    return length;
}

void write_or_fail(Stream& out, std::string_view bytes) {
    if (!write_text(out, bytes) || check_write(out, "") != 0) fail_and_exit("write to", out.path());
}

// Offsets of a repository of 2 GiB or more do not all fit the index's 32 bits;
// its index gets 64-bit offsets rather than cut them.
bool needs_wide_offsets(std::int64_t repository_length) {
    return repository_length > kLargestNarrowOffset || get_env("WQ_TEST_SORT_WIDE").has_value();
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
    index.in_memory = true;
    const std::size_t budget = sort_memory_budget();
    const std::size_t size = index.layout.record_size();
    std::string chunk;
    unsigned char record[64];
    CatalogEntry entry;
    std::int64_t pos = 0;
    for (;;) {
        pos = position_or_fail(in);
        CatalogRead r = read_catalog_entry(in, entry);
        if (r == CatalogRead::Error) fail_and_exit("read from", repository);
        if (r == CatalogRead::End) break;
        // Only a file that grew behind our back could bring this.
        if (index.layout.offset_width == 4 && pos > kLargestNarrowOffset)
            fail_and_exit("locate place in", repository);
        encode_index_record(index.layout, entry.lines[0], pos, record);
        chunk.append(reinterpret_cast<const char*>(record), size);
        if (chunk.size() >= kChunk) {
            write_or_fail(out, chunk);
            chunk.clear();
        }
        ++index.n;
        if (!index.in_memory) continue;
        if (static_cast<std::size_t>(index.n + 1) * memory_per_entry(index.layout) > budget) {
            drop_memory_copy(index);
            continue;
        }
        index.records.insert(index.records.end(), record, record + size);
        index.starts.push_back(pos);
    }
    if (index.in_memory) index.starts.push_back(pos);
    index.leftover = entry_text(entry);
    if (!chunk.empty()) write_or_fail(out, chunk);
    close_stream(in);
    close_stream(out);
    return index;
}

namespace {

void show_passes_left(std::int64_t left) {
    con_printf("%lu pass%s left.   \r", static_cast<unsigned long>(left), left == 1 ? "" : "es");
}

// The index file holds what the sort made of it, as when it is sorted in place.
void store_sorted_records(Stream& file, const SortIndex& index) {
    if (!seek_stream(file, 0)) fail_and_exit("locate place in", file.path());
    const auto* bytes = reinterpret_cast<const char*>(index.records.data());
    for (std::size_t done = 0; done < index.records.size(); done += kChunk) {
        std::size_t part = std::min(kChunk, index.records.size() - done);
        write_or_fail(file, std::string_view(bytes + done, part));
    }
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
            shell_pass_in_memory(index.layout, index.records.data(), index.n, gap);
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
void read_entry_at(Stream& repository, std::int64_t offset, CatalogEntry& entry) {
    if (!seek_stream(repository, offset)) fail_and_exit("locate place in", repository.path());
    if (read_catalog_entry(repository, entry) != CatalogRead::Entry)
        fail_and_exit("read from", repository.path());
}

const unsigned char* next_record(Stream& file, const SortIndex& index, std::int64_t k,
                                 unsigned char* buffer) {
    const std::size_t size = index.layout.record_size();
    if (index.in_memory) return index.records.data() + static_cast<std::size_t>(k) * size;
    if (read_bytes(file, buffer, size) != size) fail_and_exit("read from", file.path());
    return buffer;
}

}  // namespace

void write_sorted_repository(const std::string& index_path, const std::string& repository,
                             const std::string& new_repository, const SortIndex& index) {
    Stream file = open_or_fail(index_path, "rb");
    Stream in = open_or_fail(repository, "r");
    Stream out = open_or_fail(new_repository, "w");
    unsigned char buffer[64];
    CatalogEntry entry;
    std::string chunk;
    for (std::int64_t k = 0; k < index.n; ++k) {
        const unsigned char* record = next_record(file, index, k, buffer);
        read_entry_at(in, record_offset(index.layout, record), entry);
        chunk += entry_text(entry);
        if (chunk.size() >= kChunk) {
            write_or_fail(out, chunk);
            chunk.clear();
        }
        con_printf("%lu\r", static_cast<unsigned long>(k + 1));
    }
    // Lines after the last entry belong to none: they stay behind the last.
    chunk += index.leftover;
    if (!chunk.empty()) write_or_fail(out, chunk);
    close_stream(file);
    close_stream(in);
    close_stream(out);
    if (!delete_file(index_path)) fail_and_exit("delete", index_path);
    if (!delete_file(repository)) fail_and_exit("delete", repository);
    if (!rename_file(new_repository, repository)) fail_and_exit("rename", new_repository);
    con_printf("%lu entries written.\n", static_cast<unsigned long>(index.n));
}

void sort_repository(int sort_kind, const std::string& repository) {
    PathParts parts;
    split_path(repository, parts);
    const std::string new_repository = merge_path(parts.drive, parts.dir, parts.name, ".BAK");
    const std::string index_path = merge_path(parts.drive, parts.dir, parts.name, ".IDX");
    confirm_overwrite(new_repository);
    confirm_overwrite(index_path);
    SortIndex index = build_sort_index(repository, index_path, sort_kind);
    shell_sort_index(index_path, index);
    write_sorted_repository(index_path, repository, new_repository, index);
}

}  // namespace wq

#include "common/comment_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/console.h"
#include "common/dirsearch.h"
#include "common/paths.h"

namespace wq {

CommentRecord make_record(std::string_view name, std::string_view comment) {
    CommentRecord r;
    std::memcpy(r.name.data(), name.data(), std::min(name.size(), kRecordName));
    std::memcpy(r.comment.data(), comment.data(), std::min(comment.size(), kRecordComment));
    return r;
}

namespace {

// A zero-filled field of a record: its text ends at the first zero byte, if any.
std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// The key of a name as the index holds it; none for a name no record can have
// (longer than the field, or with a zero byte, which would end it).
std::optional<std::array<char, kRecordName>> index_key(std::string_view name) {
    if (name.size() > kRecordName || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::array<char, kRecordName> key{};
    for (std::size_t i = 0; i < name.size(); ++i) key[i] = ascii_upper(name[i]);
    return key;
}

bool key_less(const IndexedName& a, const IndexedName& b) { return a.key < b.key; }

// Indexes every record of the image the walk takes; an empty name only counts
// towards first_blank. Each name's records stay in file order.
void build_index(CommentStore& store) {
    store.index.clear();
    store.first_blank = kNoRecord;
    for_each_record(store, [&](std::uint32_t off) {
        const char* rec = reinterpret_cast<const char*>(store.image.data() + off);
        std::string_view name(rec, strnlen(rec, kRecordName));
        if (name.empty()) {
            if (store.first_blank == kNoRecord) store.first_blank = off;
        } else {
            store.index.push_back({*index_key(name), off});
        }
    });
    std::sort(store.index.begin(), store.index.end(), [](const IndexedName& a, const IndexedName& b) {
        return a.key != b.key ? a.key < b.key : a.off < b.off;
    });
}

}  // namespace

std::string comment_file_path(std::string_view drive, std::string_view dir) {
    return merge_path(drive, dir, "INFO", ".WQN");
}

namespace {

// The size of the opened comment file, as it is now.
std::optional<std::uint64_t> size_of(const Stream& in) {
    struct stat st;
    if (fstat(stream_fd(in), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

void load_store(CommentStore& store, std::string_view drive, std::string_view dir) {
    free_store(store);
    std::string path = comment_file_path(drive, dir);

    DirEntry entry;
    DirSearch search;
    if (find_first(path, kMaskFiles, entry, search) != 0) return;  // no comments here

    // A FIFO or a device of that name is no comment file (opened only when regular).
    Stream in = open_stream(path, "rb");
    if (!in) {
        // "Coudn't" is the tools' designed text, misspelling and all, kept byte for byte.
        con_msg("Coudn't open comment file.\n");
        return;
    }
    auto size = size_of(in);
    if (!size || *size > kMaxCommentFile) {
        con_msg("Error in reading comment file.\n");
        return;
    }
    try {
        store.image.assign(*size + kSpareBytes, 0);
    } catch (const std::bad_alloc&) {
        con_msg("Couldn't allocate enough memory.\n");
        return;
    }
    if (read_bytes(in, store.image.data(), *size) != *size || stream_error(in)) {
        free_store(store);
        con_msg("Error in reading comment file.\n");
        return;
    }
    try {
        build_index(store);
    } catch (const std::bad_alloc&) {
        free_store(store);
        con_msg("Couldn't allocate enough memory.\n");
        return;
    }
    store.loaded = true;
}

std::optional<std::string> lookup_comment(CommentStore& store, std::string_view name, bool claim) {
    if (!store.loaded) return std::nullopt;
    std::uint32_t off = kNoRecord;
    if (name.empty()) {
        off = store.first_blank;  // claiming it changes nothing: its first byte is zero
    } else if (auto key = index_key(name)) {
        IndexedName probe{*key, 0};
        auto [first, last] = std::equal_range(store.index.begin(), store.index.end(), probe, key_less);
        auto unclaimed = std::partition_point(first, last,
                                              [&](const IndexedName& e) { return store.image[e.off] == 0; });
        if (unclaimed != last) off = unclaimed->off;
    }
    if (off == kNoRecord) return std::nullopt;
    const char* rec = reinterpret_cast<const char*>(store.image.data() + off);
    std::string found = field(rec + kRecordName, kRecordComment);
    if (claim) {
        store.image[off] = 0;
        store.first_blank = std::min(store.first_blank, off);
    }
    return found;
}

void free_store(CommentStore& store) {
    store.image.clear();
    store.image.shrink_to_fit();
    store.index.clear();
    store.index.shrink_to_fit();
    store.first_blank = kNoRecord;
    store.loaded = false;
}

bool begin_rewrite(CommentRewrite& rw, std::string_view drive, std::string_view dir) {
    std::string path = comment_file_path(drive, dir);
    bool ok = begin_replace(rw, path, "wb");
    rw.path = path;
    return ok;
}

bool write_body(CommentRewrite& rw, const void* data, std::size_t n) {
    if (!rw.out) return false;
    bool whole = write_bytes(rw.out, data, n) == n;
    if (check_write(rw.out, "") != 0) return false;
    return whole;
}

bool write_record(CommentRewrite& rw, const CommentRecord& r) { return write_body(rw, &r, kRecordSize); }

bool append_unclaimed(CommentStore& store, CommentRewrite& rw) {
    bool ok = true;
    if (store.loaded) {
        for_each_record(store, [&](std::uint32_t off) {
            if (!ok || store.image[off] == 0) return;
            ok = write_body(rw, store.image.data() + off, kRecordSize);
        });
    }
    free_store(store);
    return ok;
}

bool commit_rewrite(CommentRewrite& rw) { return commit_replace(rw); }

void abandon_rewrite(CommentRewrite& rw) { abandon_replace(rw); }

}  // namespace wq

#include "common/comment_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/cp437.h"
#include "common/dirsearch.h"
#include "common/paths.h"
#include "common/place.h"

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

using NameField = std::array<char, kRecordName>;

// A name as a record's field holds it, zero-filled; none for a name no record can
// have (longer than the field, or with a zero byte, which would end it).
std::optional<NameField> name_field(std::string_view name) {
    if (name.size() > kRecordName || name.find('\0') != std::string_view::npos) return std::nullopt;
    NameField f{};
    std::copy(name.begin(), name.end(), f.begin());
    return f;
}

NameField key_of(NameField f) {
    for (char& c : f) c = dos_upper(c);
    return f;
}

bool key_less(const IndexedName& a, const IndexedName& b) { return a.key < b.key; }
bool name_less(const IndexedName& a, const IndexedName& b) { return a.name < b.name; }

// Indexes every record of the image the walk takes; an empty name only counts
// towards first_blank. Each stored name's records stay in file order.
void build_index(CommentStore& store) {
    store.index.clear();
    store.first_blank = kNoRecord;
    for_each_record(store, [&](std::uint32_t off) {
        const char* rec = reinterpret_cast<const char*>(store.image.data() + off);
        std::string_view name(rec, strnlen(rec, kRecordName));
        if (name.empty()) {
            if (store.first_blank == kNoRecord) store.first_blank = off;
        } else {
            NameField f = *name_field(name);
            store.index.push_back({key_of(f), f, off});
        }
    });
    std::sort(store.index.begin(), store.index.end(), [](const IndexedName& a, const IndexedName& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.name != b.name ? a.name < b.name : a.off < b.off;
    });
}

using IndexIt = std::vector<IndexedName>::const_iterator;

// The first unclaimed record of a run of one stored name: the claimed ones lead it.
IndexIt first_unclaimed(const CommentStore& store, IndexIt first, IndexIt last) {
    return std::partition_point(first, last, [&](const IndexedName& e) { return store.image[e.off] == 0; });
}

// Whether the directory holds an entry of exactly that name, as opening a path
// asks it. A name with a separator names no entry of the directory.
bool entry_named(const CommentStore& store, const NameField& f) {
    std::string name(f.data(), strnlen(f.data(), f.size()));
    if (name.find('/') != std::string::npos) return false;
    // The record holds a DOS name; the file has it under one of its host forms.
    struct stat st;
    for (const std::string& host : host_names_of(name)) {
        const bool there = store.dir_fd >= 0
                               ? fstatat(store.dir_fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                               : !store.host_dir.empty() && lstat((store.host_dir + host).c_str(), &st) == 0;
        if (there && dos_name_of(host) == name) return true;
    }
    return false;
}

// The offset of the record that belongs to the name (see peek_comment), or kNoRecord.
std::uint32_t record_for(const CommentStore& store, std::string_view name) {
    if (!store.loaded) return kNoRecord;
    if (name.empty()) return store.first_blank;
    auto field = name_field(name);
    if (!field) return kNoRecord;
    IndexedName probe{key_of(*field), *field, 0};
    auto [first, last] = std::equal_range(store.index.cbegin(), store.index.cend(), probe, key_less);
    auto [same_first, same_last] = std::equal_range(first, last, probe, name_less);
    if (auto it = first_unclaimed(store, same_first, same_last); it != same_last) return it->off;
    std::uint32_t best = kNoRecord;
    for (IndexIt run = first; run != last;) {
        IndexIt end = std::upper_bound(run, last, *run, name_less);
        IndexIt it = first_unclaimed(store, run, end);
        if (it != end && it->off < best && !entry_named(store, run->name)) best = it->off;
        run = end;
    }
    return best;
}

// The first unclaimed record stored under exactly that name, or kNoRecord.
std::uint32_t record_exactly(const CommentStore& store, std::string_view name) {
    auto field = name.empty() ? std::nullopt : name_field(name);
    if (!store.loaded || !field) return kNoRecord;
    IndexedName probe{key_of(*field), *field, 0};
    auto [first, last] = std::equal_range(store.index.cbegin(), store.index.cend(), probe, key_less);
    auto [same_first, same_last] = std::equal_range(first, last, probe, name_less);
    auto it = first_unclaimed(store, same_first, same_last);
    return it == same_last ? kNoRecord : it->off;
}

// The record of a directory entry: that of its DOS name, else one that an older
// run stored under the host's UTF-8 bytes of the name, which a rewrite then
// writes under the DOS name. Those bytes match only exactly: they are not code
// page 437 and are never folded as such.
std::uint32_t record_for_entry(const CommentStore& store, const DirEntry& e) {
    std::uint32_t off = record_for(store, e.dos);
    if (off == kNoRecord && e.name != e.dos) off = record_exactly(store, e.name);
    return off;
}

std::string comment_at(const CommentStore& store, std::uint32_t off) {
    const char* rec = reinterpret_cast<const char*>(store.image.data() + off);
    return field(rec + kRecordName, kRecordComment);
}

// The directory of the comment file on the host, ending in '/'.
std::string host_directory(std::string_view drive, std::string_view dir) {
    auto host = host_path(merge_path(drive, dir, "", ""));
    if (!host) return {};
    if (host->back() != '/') *host += '/';
    return *host;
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

namespace {

// The opened comment file into the store.
StoreLoad load_from(CommentStore& store, Stream& in) {
    if (!in) return StoreLoad::CannotOpen;
    auto size = size_of(in);
    if (!size || *size > kMaxCommentFile) return StoreLoad::CannotRead;
    try {
        store.image.assign(*size + kSpareBytes, 0);
    } catch (const std::bad_alloc&) {
        return StoreLoad::NoMemory;
    }
    if (read_bytes(in, store.image.data(), *size) != *size || stream_error(in)) {
        free_store(store);
        return StoreLoad::CannotRead;
    }
    try {
        build_index(store);
    } catch (const std::bad_alloc&) {
        free_store(store);
        return StoreLoad::NoMemory;
    }
    store.loaded = true;
    return StoreLoad::Loaded;
}

}  // namespace

StoreLoad read_store(CommentStore& store, std::string_view drive, std::string_view dir) {
    free_store(store);
    std::string path = comment_file_path(drive, dir);

    DirEntry entry;
    DirSearch search;
    if (!find_first(path, Searched::Files, entry, search)) return StoreLoad::Missing;  // no comments here

    // A FIFO or a device of that name is no comment file (opened only when regular).
    Stream in = open_stream(path, "rb");
    StoreLoad got = load_from(store, in);
    if (got == StoreLoad::Loaded) store.host_dir = host_directory(drive, dir);
    return got;
}

StoreLoad read_store_at(CommentStore& store, ResolvedPlace& place, std::string_view drive, std::string_view dir) {
    free_store(store);
    if (!place.exists || S_ISDIR(place.st.st_mode)) return StoreLoad::Missing;
    Stream in = open_place_stream(place, "rb");
    StoreLoad got = load_from(store, in);
    if (got != StoreLoad::Loaded) return got;
    // Names are looked up in the directory listed: the place's own, unless a link
    // led the file elsewhere.
    if (place.via_link) store.host_dir = host_directory(drive, dir);
    else
        store.dir_fd = place.dir_fd;
    return got;
}

StoreLoad read_store_in(CommentStore& store, int dir_fd, const DirSearch& entries, std::string_view drive,
                        std::string_view dir) {
    free_store(store);
    // The comment file as a search finds it: the exact name, else the one name
    // that matches without case. Two such names, or a link, take the path's way,
    // whose rules for them hold.
    const DirEntry* found = nullptr;
    int matches = 0;
    for (const DirEntry& e : entries.entries) {
        if (e.directory || !equal_ignore_case(e.name, "INFO.WQN")) continue;
        ++matches;
        if (!found || e.name == "INFO.WQN") found = &e;
    }
    if (!found) return StoreLoad::Missing;
    ResolvedPlace place;
    place.path = comment_file_path(drive, dir);
    place.name = found->name;
    place.exists = true;
    place.dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (matches > 1 || place.dir_fd < 0 ||
        fstatat(dir_fd, found->name.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(place.st.st_mode))
        return read_store(store, drive, dir);
    Stream in = open_place_stream(place, "rb");
    StoreLoad got = load_from(store, in);
    if (got == StoreLoad::Loaded) store.dir_fd = dir_fd;
    return got;
}

StoreLoad read_store_at(CommentStore& store, ResolvedPlace& place, int names_fd) {
    free_store(store);
    if (!place.exists) return StoreLoad::Missing;
    Stream in = open_place_stream(place, "rb");
    StoreLoad got = load_from(store, in);
    if (got == StoreLoad::Loaded) store.dir_fd = names_fd;
    return got;
}

std::string_view load_failure_text(StoreLoad result) {
    switch (result) {
    case StoreLoad::Loaded:
    case StoreLoad::Missing: return "";
    // "Coudn't" is the tools' designed text, misspelling and all, kept byte for byte.
    case StoreLoad::CannotOpen: return "Coudn't open comment file.\n";
    case StoreLoad::CannotRead: return "Error in reading comment file.\n";
    case StoreLoad::NoMemory: return "Couldn't allocate enough memory.\n";
    }
    return "";
}

bool load_store_bytes(CommentStore& store, std::string_view bytes) {
    free_store(store);
    if (bytes.size() > kMaxCommentFile) return false;
    try {
        store.image.assign(bytes.size() + kSpareBytes, 0);
        std::memcpy(store.image.data(), bytes.data(), bytes.size());
        build_index(store);
    } catch (const std::bad_alloc&) {
        free_store(store);
        return false;
    }
    store.loaded = true;
    return true;
}

std::optional<std::string> peek_comment(const CommentStore& store, std::string_view name) {
    std::uint32_t off = record_for(store, name);
    if (off == kNoRecord) return std::nullopt;
    return comment_at(store, off);
}

std::optional<std::string> peek_comment(const CommentStore& store, const DirEntry& entry) {
    std::uint32_t off = record_for_entry(store, entry);
    if (off == kNoRecord) return std::nullopt;
    return comment_at(store, off);
}

namespace {

std::optional<std::string> claim(CommentStore& store, std::uint32_t off) {
    if (off == kNoRecord) return std::nullopt;
    std::string found = comment_at(store, off);
    store.image[off] = 0;  // for an empty name it already is
    store.first_blank = std::min(store.first_blank, off);
    return found;
}

}  // namespace

std::optional<std::string> take_comment(CommentStore& store, const DirEntry& entry) {
    return claim(store, record_for_entry(store, entry));
}

std::optional<std::string> take_comment(CommentStore& store, std::string_view name) {
    std::uint32_t off = record_for(store, name);
    if (off == kNoRecord) return std::nullopt;
    std::string found = comment_at(store, off);
    store.image[off] = 0;  // for an empty name it already is
    store.first_blank = std::min(store.first_blank, off);
    return found;
}

void free_store(CommentStore& store) {
    store.image.clear();
    store.image.shrink_to_fit();
    store.index.clear();
    store.index.shrink_to_fit();
    store.first_blank = kNoRecord;
    store.host_dir.clear();
    store.dir_fd = -1;
    store.loaded = false;
}

bool begin_rewrite_at(CommentRewrite& rw, const ResolvedPlace& place) {
    return begin_replace_at(rw, place, "wb");
}

bool begin_rewrite(CommentRewrite& rw, std::string_view drive, std::string_view dir) {
    std::string path = comment_file_path(drive, dir);
    bool ok = begin_replace(rw, path, "wb");
    rw.path = path;
    return ok;
}

bool write_body(CommentRewrite& rw, const void* data, std::size_t n) {
    if (!rw.out) return false;
    // A comment file that no tool could load again is never written: the rewrite
    // fails as on a full disk and the old file stays.
    const std::int64_t at = tell_stream(rw.out);
    if (at < 0 || static_cast<std::uint64_t>(at) + n > kMaxCommentFile) {
        errno = EFBIG;
        return false;
    }
    bool whole = write_bytes(rw.out, data, n) == n;
    if (!check_write(rw.out)) return false;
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

#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/dirsearch.h"
#include "common/files.h"
#include "common/replace.h"

namespace wq {

inline constexpr std::size_t kRecordSize = 77;
inline constexpr std::size_t kRecordName = 12;
inline constexpr std::size_t kRecordComment = 65;
// The DOS limit of 65,533 bytes (a 16-bit length) does not apply here: a comment
// file loads up to 64 MiB, far beyond what any directory's comments reach, so that
// every file a tool writes is one that every tool reads back.
inline constexpr std::uint64_t kMaxCommentFile = 64u << 20;
// The image ends in two zero bytes beyond the file: the record walk takes a last
// piece of 76 bytes, whose comment then ends in one of them.
inline constexpr std::size_t kSpareBytes = 2;

// One record of INFO.WQN: each field NUL-terminated only when shorter than its size.
struct CommentRecord {
    std::array<char, kRecordName> name{};
    std::array<char, kRecordComment> comment{};
};
static_assert(sizeof(CommentRecord) == kRecordSize);

// What an editor of comments offers: room for a stored comment.
inline constexpr int kCommentEditLength = static_cast<int>(kRecordComment);

// A record of name and comment, cut to the field sizes, filler bytes zero.
CommentRecord make_record(std::string_view name, std::string_view comment);

// One record in the look-up index of a store: its name upper-cased (dos_upper) and as stored, both zero-filled,
// so that names compare as whole fields. The stored name is kept here because a claim zeroes the image's copy.
struct IndexedName {
    std::array<char, kRecordName> key{};
    std::array<char, kRecordName> name{};
    std::uint32_t off = 0;  // of the record in the image
};

inline constexpr std::uint32_t kNoRecord = UINT32_MAX;

// The whole comment file of one directory in memory, with an index built once
// per load so that a look-up costs no pass over the records. The image changes
// only through take_comment: a claim zeroes a record's first byte, and since
// the first unclaimed record of a stored name is the one claimed, the claimed
// records of a stored name are always the first ones of its run in the index.
struct CommentStore {
    std::vector<unsigned char> image;  // the file, then kSpareBytes zero bytes
    std::vector<IndexedName> index;    // records with a name, by key, stored name, file order
    std::string host_dir;              // the directory on the host, ending in '/' or empty
    int dir_fd = -1;                   // or the directory open, while its reader keeps it so
    // The first record whose first byte is zero (an empty name, or claimed):
    // what the record walk finds for an empty name.
    std::uint32_t first_blank = kNoRecord;
    bool loaded = false;
};

// The bytes of the file in the image.
inline std::size_t stored_size(const CommentStore& store) {
    return store.image.size() < kSpareBytes ? 0 : store.image.size() - kSpareBytes;
}

// The path of a directory's INFO.WQN.
std::string comment_file_path(std::string_view drive, std::string_view dir);

enum class StoreLoad {
    Loaded,
    Missing,     // the directory has no comment file: no comments, and no failure
    CannotOpen,  // one is there but cannot be opened (or is no regular file)
    CannotRead,  // a read failed, or the file is beyond kMaxCommentFile
    NoMemory,
};

// Loads the directory's INFO.WQN; store.loaded tells whether it did. Prints
// nothing: load_store (common/reports.h) also tells the user, on standard error.
StoreLoad read_store(CommentStore& store, std::string_view drive, std::string_view dir);
// The same for the comment file's place, resolved once for the run (place.h):
// the file the walk found is read, and names are looked up in its directory,
// which the caller keeps (the place alive) while it uses the store.
StoreLoad read_store_at(CommentStore& store, ResolvedPlace& place, std::string_view drive, std::string_view dir);

// The same for the directory open as dir_fd, whose entries a search just gave: the
// comment file is opened in that directory, no path walked again. The store
// looks names up in dir_fd, which the caller keeps open while it uses the store.
StoreLoad read_store_in(CommentStore& store, int dir_fd, const DirSearch& entries, std::string_view drive,
                        std::string_view dir);
// The same for the comment file a walk found (place.h), opened through its
// directory: Missing when the place holds no file. The store looks names up in
// names_fd (the directory whose files the records name), kept open by the caller.
StoreLoad read_store_at(CommentStore& store, ResolvedPlace& place, int names_fd);
// The tools' designed message for a load that failed; empty for Loaded and Missing.
std::string_view load_failure_text(StoreLoad result);
// Loads a comment file's bytes read from elsewhere (a disk image); false, with the
// store not loaded, when they are too many or memory is short.
bool load_store_bytes(CommentStore& store, std::string_view bytes);
// A comment belongs to its file's exact name: the record for a name is the first
// unclaimed one stored under exactly that name. Only when there is none does a
// record of the name in another case count (letters without case as
// dos_upper folds them, every other byte only itself), the first unclaimed in file order among those whose
// own name no file of the directory has, as a path is opened. So with files
// "ABC" and "abc" each keeps its own comment, and a record written in another
// case serves the one file it can mean. The index finds the record without a
// pass over the store.
//
// peek_comment gives that record's comment and leaves the store as it is.
// The name is a DOS name (DirEntry::dos), as records hold it.
std::optional<std::string> peek_comment(const CommentStore& store, std::string_view name);
// take_comment gives the same and claims the record: a rewrite leaves it out,
// and a later look-up of the name finds the next record.
std::optional<std::string> take_comment(CommentStore& store, std::string_view name);
// The same for a directory entry, by its DOS name; a record that an older run
// wrote under the UTF-8 bytes of its host name serves it too (exactly that name
// only), so that no comment written before names were mapped is lost.
std::optional<std::string> peek_comment(const CommentStore& store, const DirEntry& entry);
std::optional<std::string> take_comment(CommentStore& store, const DirEntry& entry);
void free_store(CommentStore& store);

// Calls f(offset) for every record of the image, as the record walk takes them:
// a trailing piece of 76 bytes still counts (its last byte is a spare zero).
// The walk stops early when f returns false.
template <typename F>
void for_each_record(const CommentStore& store, F f) {
    const std::size_t size = stored_size(store);
    for (std::uint32_t off = 0; off < size; off += kRecordSize) {
        if (static_cast<std::uint64_t>(off) + kRecordSize - 1 > size) continue;
        if constexpr (std::is_same_v<decltype(f(off)), bool>) {
            if (!f(off)) return;
        } else {
            f(off);
        }
    }
}

// Rewriting INFO.WQN: a replacement of the directory's comment file (see
// replace.h), written record by record.
using CommentRewrite = Replacement;

// Starts the replacement of the directory's INFO.WQN; rw.path names it, also on
// failure. False (errno set) when it may not or cannot be replaced.
bool begin_rewrite(CommentRewrite& rw, std::string_view drive, std::string_view dir);
// The same for the comment file's place, resolved once for the run.
bool begin_rewrite_at(CommentRewrite& rw, const ResolvedPlace& place);
// Writes one 77-byte record and checks it. False on a short write or a failed check.
bool write_record(CommentRewrite& rw, const CommentRecord& r);
// Writes raw bytes in one write and checks them.
bool write_body(CommentRewrite& rw, const void* data, std::size_t n);
// Writes every unclaimed record of the store, in its old order, then frees the
// image. Does nothing but free when the store is not loaded.
bool append_unclaimed(CommentStore& store, CommentRewrite& rw);
// Puts the complete new file in place. False when it could not be; the old
// file is then untouched and the temporary file gone.
bool commit_rewrite(CommentRewrite& rw);
// Drops the new content; the old file stays.
void abandon_rewrite(CommentRewrite& rw);

}  // namespace wq

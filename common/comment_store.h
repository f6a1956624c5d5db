#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/files.h"
#include "common/replace.h"

namespace wq {

inline constexpr std::size_t kRecordSize = 77;
inline constexpr std::size_t kRecordName = 12;
inline constexpr std::size_t kRecordComment = 65;
// The image and its two spare bytes must fit a 16-bit length.
inline constexpr std::uint32_t kMaxCommentFile = 65533;

// One record of INFO.WQN: each field NUL-terminated only when shorter than its size.
struct CommentRecord {
    std::array<char, kRecordName> name{};
    std::array<char, kRecordComment> comment{};
};
static_assert(sizeof(CommentRecord) == kRecordSize);

// A record of name and comment, cut to the field sizes, filler bytes zero.
CommentRecord make_record(std::string_view name, std::string_view comment);

// The whole comment file of one directory in memory.
struct CommentStore {
    std::vector<unsigned char> image;  // the file, then two zero bytes
    std::uint32_t size = 0;
    bool loaded = false;
    std::string current_comment;
};

// The path of a directory's INFO.WQN.
std::string comment_file_path(std::string_view drive, std::string_view dir);

// Loads the directory's INFO.WQN; prints the load messages to standard output.
void load_store(CommentStore& store, std::string_view drive, std::string_view dir);
// Sets the current comment from the first unclaimed record of that name; with
// claim set, also claims it. Gives whether one was found.
bool lookup_comment(CommentStore& store, std::string_view name, bool claim);
void free_store(CommentStore& store);

// Calls f(offset) for every record of the image, as the record walk takes them:
// a trailing piece of 76 bytes still counts (its last byte is a spare zero).
// The walk stops early when f returns false.
template <typename F>
void for_each_record(const CommentStore& store, F f) {
    for (std::uint32_t off = 0; off < store.size; off += kRecordSize) {
        if (static_cast<std::uint64_t>(off) + kRecordSize - 1 > store.size) continue;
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

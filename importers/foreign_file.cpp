#include "importers/foreign_file.h"

#include <new>

#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/files.h"

namespace wq {

bool load_foreign_file(const PathParts& target, std::vector<unsigned char>& content) {
    std::string path = merge_path(target.drive, target.dir, "DIRNOTES", ".DN");
    DirEntry entry;
    DirSearch search;
    if (!find_first(path, Searched::Files, entry, search)) {
        con_msg("There's no DN comment file.\n");
        return false;
    }
    Stream in = open_stream(path, "rb");
    if (!in) {
        // "Coudn't" is the tools' designed text, misspelling and all, kept byte for byte.
        con_msg("Coudn't open DN comment file.\n");
        return false;
    }
    std::uint64_t size = entry.size;
    // A file beyond the window is refused without reading it into memory.
    if (size > kForeignMaxSize) {
        con_msg("Error in reading DN comment file.\n");
        return false;
    }
    try {
        content.assign(size, 0);
    } catch (const std::bad_alloc&) {
        con_msg("Couldn't allocate enough memory.\n");
        return false;
    }
    if (read_bytes(in, content.data(), size) != size || size <= kForeignFrame) {
        con_msg("Error in reading DN comment file.\n");
        return false;
    }
    return true;
}

bool write_converted_file(CommentFileRun& file, const PathParts& target,
                          const std::vector<unsigned char>& content) {
    CommentRewrite rw;
    if (!begin_comment_rewrite(file, rw, target.drive, target.dir)) {
        // "Coudn't" is the tools' designed text, misspelling and all, kept byte for byte.
        con_msg("Coudn't open WQN comment file.\n");
        return false;
    }
    if (!write_body(rw, content.data() + kForeignHeader, content.size() - kForeignFrame) || !commit_rewrite(rw)) {
        con_msg("Error in writing WQN comment file.\n");
        return false;
    }
    return true;
}

}  // namespace wq

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/reports.h"
#include "lister/lister.h"

namespace wq {

namespace {

std::string_view record_name(const CommentStore& store, std::uint32_t off) {
    const char* p = reinterpret_cast<const char*>(store.image.data() + off);
    return {p, strnlen(p, kRecordName)};
}

// Each record that goes, on standard error, so that a prune never drops a comment
// without a word: the file may only have been moved.
void tell_dropped(bool dry_run, std::string_view name, std::string_view comment) {
    con_msg({own_text(dry_run ? "would remove: " : "removed: "), cp437_data(name), own_text("  "),
             cp437_data(comment), own_text("\n")});
}

}  // namespace

// Keeps one record for each entry of the directory that still exists and has a
// comment. The filespec's own name plays no part: the whole directory counts.
// A dry run (-n) names what would go and writes nothing.
int prune_comments(Lister& l) {
    CommentFileRun file;  // one run at a time rewrites a directory's comments; a dry run only reads
    open_comment_file(file, l.store, l.parts.drive, l.parts.dir, l.dry_run ? Locking::None : Locking::Hold);
    if (!l.store.loaded) {
        con_msg("Comment file missing or unusable.");
        lister_abort(l);
    }
    std::string pattern = merge_path(l.parts.drive, l.parts.dir, "*", ".*");
    CommentRewrite rw;
    if (!l.dry_run && !begin_comment_rewrite(file, rw, l.parts.drive, l.parts.dir)) {
        report_failure("Cannot open ", rw.path, "");
        lister_abort(l);
    }
    std::size_t records = 0;
    for_each_record(l.store, [&](std::uint32_t) { ++records; });
    std::size_t kept = 0;
    std::vector<std::pair<std::string, std::string>> dropped;  // told once the rewrite is in place
    DirEntry e;
    DirSearch search;
    bool found = find_first(pattern, Searched::FilesAndDirectories, e, search);
    // A directory that cannot be listed would look empty, and every comment in it
    // would go as the comment of a file that no longer exists.
    if (search.unreadable) {
        report_failure("Cannot read from ", pattern, "");
        lister_abort(l);
    }
    for (; found; found = find_next(e, search)) {
        auto taken = take_comment(l.store, e);
        if (!taken) continue;
        if (taken->empty()) {
            dropped.emplace_back(e.dos, "");
            continue;
        }
        ++kept;
        if (!l.dry_run && !write_record(rw, make_record(e.dos, *taken))) {
            report_failure("Cannot write to ", rw.path, "");
            lister_abort(l);
        }
    }
    for_each_record(l.store, [&](std::uint32_t off) {
        if (l.store.image[off] == 0) return;  // kept, or a record without a name
        const char* c = reinterpret_cast<const char*>(l.store.image.data() + off + kRecordName);
        dropped.emplace_back(record_name(l.store, off), std::string_view(c, strnlen(c, kRecordComment)));
    });
    if (!l.dry_run && !commit_rewrite(rw)) {
        report_failure("Cannot write to ", rw.path, "");
        lister_abort(l);
    }
    free_store(l.store);
    for (const auto& [name, comment] : dropped) tell_dropped(l.dry_run, name, comment);
    // "Nonexistant" is the designed text, misspelling and all, kept byte for byte;
    // the count follows it.
    const std::size_t count = records - kept;
    if (l.dry_run) con_printf("Nonexistant entries to remove: %zu.\n", count);
    else
        con_printf("Nonexistant entries removed: %zu.\n", count);
    return 0;
}

}  // namespace wq

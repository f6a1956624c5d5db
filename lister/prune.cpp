#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/reports.h"
#include "lister/lister.h"

namespace wq {

// Keeps one record for each entry of the directory that still exists and has a
// comment. The filespec's own name plays no part: the whole directory counts.
int prune_comments(Lister& l) {
    CommentFileRun file;  // one run at a time rewrites a directory's comments
    open_comment_file(file, l.store, l.parts.drive, l.parts.dir);
    if (!l.store.loaded) {
        con_msg("Comment file missing or unusable.");
        lister_abort(l);
    }
    std::string pattern = merge_path(l.parts.drive, l.parts.dir, "*", ".*");
    CommentRewrite rw;
    if (!begin_comment_rewrite(file, rw, l.parts.drive, l.parts.dir)) {
        report_failure("Cannot open ", rw.path, "");
        lister_abort(l);
    }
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
        std::string comment = take_comment(l.store, e.name).value_or("");
        if (comment.empty()) continue;
        if (!write_record(rw, make_record(e.name, comment))) {
            report_failure("Cannot write to ", rw.path, "");
            lister_abort(l);
        }
    }
    if (!commit_rewrite(rw)) {
        report_failure("Cannot write to ", rw.path, "");
        lister_abort(l);
    }
    free_store(l.store);
    // "Nonexistant" is the designed text, misspelling and all, kept byte for byte.
    con_write("Nonexistant entries removed.\n");
    return 0;
}

}  // namespace wq

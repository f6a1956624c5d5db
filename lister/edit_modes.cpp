#include "common/breaks.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/keyboard.h"
#include "common/line_editor.h"
#include "common/reports.h"
#include "lister/lister.h"

namespace wq {

namespace {

constexpr int kBlockHeight = 4;  // heading, ruler, text, and the line below

// What the break handler completes: the run's store and the new comment file.
struct EditRun {
    Lister* lister = nullptr;
    CommentRewrite* rewrite = nullptr;
};

EditRun g_run;

[[noreturn]] void cannot_write(Lister& l, const CommentRewrite& rw) {
    g_run.rewrite = nullptr;  // a break from here on lets the abort go on
    report_failure("Cannot write to ", rw.path, "");
    lister_abort(l);
}

// Completes the new comment file with every record not yet claimed, and puts it
// in place of the old one.
void finish_rewrite(Lister& l, CommentRewrite& rw) {
    if (!append_unclaimed(l.store, rw) || !commit_rewrite(rw)) cannot_write(l, rw);
}

void edit_entry(Lister& l, CommentRewrite& rw, const DirEntry& e, EditPlacement& placement) {
    std::string old = peek_comment(l.store, e).value_or("");
    place_edit_block(placement, kBlockHeight);
    std::string name = display_name(e);
    std::string fill = fill_to(kNameColumn, host_name(name));
    con_write({own_text("Commenting: "), host_name(name), own_text(fill + "    Ctrl-C to exit.\n")});
    std::string edited;
    edit_line(edited, old, kCommentEditLength, kCommentRulerMark);
    // An empty text writes nothing: clearing a comment deletes it.
    if (!edited.empty() && !write_record(rw, make_record(e.dos, edited))) cannot_write(l, rw);
    // Claimed only once its new record is in the file, so that a break at any
    // point keeps the entry: either its new record or its old one.
    take_comment(l.store, e);
}

// WQN's break handler in mode edit: the entries edited so far keep their new
// text, every other comment (the one under edit among them) its old one.
void save_on_break() {
    if (!g_run.lister || !g_run.rewrite) return;
    Lister& l = *g_run.lister;
    finish_rewrite(l, *g_run.rewrite);
    // The shell's prompt goes below the edit line, not into it.
    if (stdout_is_terminal()) move_below_output();
    exit_program(0);
}

}  // namespace

int edit_comments(Lister& l) {
    CommentFileRun file;  // one run at a time rewrites a directory's comments
    open_comment_file(file, l.store, l.parts.drive, l.parts.dir);
    // The load message is out; writing now would replace comments never read.
    if (file.had_file && !l.store.loaded) lister_abort(l);
    std::string pattern = search_pattern(l);
    CommentRewrite rw;
    if (!begin_comment_rewrite(file, rw, l.parts.drive, l.parts.dir)) {
        report_failure("Cannot open ", rw.path, "");
        lister_abort(l);
    }
    ScopedBreakHandler<EditRun> handler(g_run, {&l, &rw}, save_on_break);
    RawKeyboard raw;  // keys typed between two prompts are not echoed either
    EditPlacement placement;
    DirEntry e;
    DirSearch search;
    for (bool found = find_first(pattern, Searched::FilesAndDirectories, e, search); found;
         found = find_next(e, search)) {
        check_break();  // between two entries: a break recorded meanwhile is acted on here
        edit_entry(l, rw, e, placement);
    }
    finish_rewrite(l, rw);
    return 0;
}

}  // namespace wq

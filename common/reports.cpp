/*
 * Turns the results of loading comments, locking directories and settling interrupted appends into
 * console messages, and ends the run where it may not go on. A CommentFileRun carries the resolved
 * place and the lock from hold_comment_file through the reading to begin_comment_rewrite, so all
 * work on the directory once walked; without a place they fall back to the path. A load failure is
 * printed and the run continues, while a busy lock or a declined overwrite exits with status 1.
 */
#include "common/reports.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/append_journal.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/keyboard.h"
#include "common/paths.h"

namespace wq {

void load_store(CommentStore& store, std::string_view drive, std::string_view dir) {
    std::string_view failure = load_failure_text(read_store(store, drive, dir));
    if (!failure.empty()) con_msg(failure);
}

// Besides printing a failure, hands the result back so that the caller can decide what to do next.
StoreLoad load_store_in(CommentStore& store, int dir_fd, const DirSearch& entries, std::string_view drive,
                        std::string_view dir) {
    StoreLoad got = read_store_in(store, dir_fd, entries, drive, dir);
    std::string_view failure = load_failure_text(got);
    if (!failure.empty()) con_msg(failure);
    return got;
}

void hold_comment_file(CommentFileRun& run, std::string_view drive, std::string_view dir, Locking locking) {
    const std::string path = comment_file_path(drive, dir);
    run.place = resolve_place(path);
    if (!run.place) {
        if (locking == Locking::Hold) hold_directory_lock(path, run.lock);
    } else if (locking == Locking::Hold) {
        report_lock(lock_place_directory(*run.place, run.lock), path);
        // The name as it is now that the lock is held: a run before this one may
        // have replaced the file.
        if (!refresh_place(*run.place)) run.place.reset();
    }
    // A directory under the comment file's name does not count as a file when the place is known.
    run.had_file = run.place ? run.place->exists && !S_ISDIR(run.place->st.st_mode) : file_found(path);
}

void open_comment_file(CommentFileRun& run, CommentStore& store, std::string_view drive, std::string_view dir,
                       Locking locking) {
    hold_comment_file(run, drive, dir, locking);
    if (!run.place) {
        load_store(store, drive, dir);
        return;
    }
    std::string_view failure = load_failure_text(read_store_at(store, *run.place, drive, dir));
    if (!failure.empty()) con_msg(failure);
}

bool begin_comment_rewrite(CommentFileRun& run, CommentRewrite& rw, std::string_view drive,
                           std::string_view dir) {
    return run.place ? begin_rewrite_at(rw, *run.place) : begin_rewrite(rw, drive, dir);
}

void report_lock(LockResult result, std::string_view dos_path) {
    // Unavailable is let through like Held: the run goes on without a lock. Other results do not
    // return from here.
    if (result == LockResult::Held || result == LockResult::Unavailable) return;
    if (result == LockResult::Busy) {
        con_msg({host_name(dos_path), own_text(" is in use by another run.\n")});
        std::string holder = busy_lock_holder();
        if (!holder.empty()) con_msg({host_name(holder), own_text("\n")});
    } else {
        con_msg({own_text("Cannot lock the directory of "), host_name(dos_path), own_text(".\n")});
    }
    exit_program(1);
}

void hold_directory_lock(std::string_view dos_path, DirLock& lock, LastLink last) {
    report_lock(lock_directory_of(dos_path, lock, last), dos_path);
}

namespace {

// What a new file of that name would overwrite: the name itself, whatever a link
// points to; a directory is no file to overwrite.
bool name_taken(const std::string& path) {
    auto host = host_path(path);
    struct stat st;
    return host && lstat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void report_failure(std::string_view before, std::string_view path, std::string_view after) {
    con_msg({own_text(before), host_name(path), own_text(after)});
}

// True means the repository can be used, either untouched or with the unfinished add undone. False
// leaves the reason in errno and prints no failure message, which is left to the caller. Foreign
// journals are named whatever the outcome.
bool settle_repository(const std::string& path) {
    SettledAppend settled = settle_unfinished_append(path);
    const int saved = errno;  // a failure's, for its report
    for (const std::string& journal : settled.foreign)
        con_msg({own_text("The journal "), host_name(journal), own_text(" of another user was left alone.\n")});
    // Printing may have changed errno, so it is put back before the result is judged.
    errno = saved;
    switch (settled.check) {
    case JournalCheck::Clean: return true;
    case JournalCheck::Undone:
        report_failure("The add to ", path, " that an earlier run left unfinished was undone.\n");
        return true;
    case JournalCheck::Failed: return false;
    }
    return false;
}

// False means that nothing stood under the name and no question was asked; true means the user
// agreed. A refusal does not return: the run ends with status 1.
bool confirm_overwrite(const std::string& path) {
    if (!name_taken(path)) return false;
    con_msg({host_name(path), own_text(" exists.\n\aOverwrite? (y/n) ->")});
    bool yes = read_yes_no();
    con_msg(yes ? "Yes\n" : "No\n");
    if (yes) return true;
    con_msg("Process aborted.\n");
    exit_program(1);
}

}  // namespace wq

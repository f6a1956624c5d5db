#pragma once
// What the tools tell the user about the shared services' results, and the
// endings those results call for. The layers below return results and never
// print or end a run; this is where a result becomes a message.
#include <string_view>

#include <optional>
#include <string>

#include "common/comment_store.h"
#include "common/dirlock.h"
#include "common/place.h"

namespace wq {

// read_store, with its failure's message (load_failure_text) on standard output.
void load_store(CommentStore& store, std::string_view drive, std::string_view dir);

// The comment file of a run that rewrites it, resolved once: its place, the lock
// of its directory (taken, or the run ended as report_lock says), and the store
// loaded from it with the load's message. Without a place (the path cannot be
// walked) the path's own way is taken for each step.
struct CommentFileRun {
    std::optional<ResolvedPlace> place;
    DirLock lock;
    bool had_file = false;  // a comment file was there to load
};
// A dry run (Locking::None) only reads, and takes no lock.
enum class Locking { Hold, None };
// Resolves it and takes the lock, for a run that replaces it without reading it.
void hold_comment_file(CommentFileRun& run, std::string_view drive, std::string_view dir,
                       Locking locking = Locking::Hold);
void open_comment_file(CommentFileRun& run, CommentStore& store, std::string_view drive, std::string_view dir,
                       Locking locking = Locking::Hold);
// Starts its rewrite (begin_rewrite, through the place when there is one).
bool begin_comment_rewrite(CommentFileRun& run, CommentRewrite& rw, std::string_view drive, std::string_view dir);

// read_store_in, with its failure's message; gives its result.
StoreLoad load_store_in(CommentStore& store, int dir_fd, const DirSearch& entries, std::string_view drive,
                        std::string_view dir);

// Ends the run, exit status 1, unless the result lets it go on: Busy with
// "<dos_path> is in use by another run." and a line that names the holder
// (lock_holder), Failed with "Cannot lock the directory of <dos_path>.".
void report_lock(LockResult result, std::string_view dos_path);

// The usual call before a run touches anything: takes the lock, or ends the run
// as report_lock says.
void hold_directory_lock(std::string_view dos_path, DirLock& lock, LastLink last = LastLink::Follow);

// The one way a failure with a path is told, on standard error: before, the path
// as a host name (its bytes never act on the terminal, whatever they are), after.
// A path never passes through a format.
void report_failure(std::string_view before, std::string_view path, std::string_view after);

// An add to the repository that a dead run left unfinished is undone, saying so
// ("The add to <path> that an earlier run left unfinished was undone."); false
// when it could not be, the caller ending the run with its own failure.
bool settle_repository(const std::string& path);

// Before a new file takes a name: returns false when nothing but a directory has
// the name, true when the user lets it be overwritten; otherwise "Process
// aborted." and the run ends with status 1. The name itself is asked about, as
// lstat sees it: a link, dangling or not, is a file there.
bool confirm_overwrite(const std::string& path);

}  // namespace wq

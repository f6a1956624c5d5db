#pragma once
// Appending to a catalog so that what is appended goes in whole or not at all,
// whatever ends the run: a failure, a break, kill -9 or a power cut.
//
// Before the first byte is appended, a small record of the file as it was goes
// beside it, in the same directory: the journal ".<NAME>-journal" (for
// STOCK.WQB, ".STOCK.WQB-journal"; a name that no directory search shows, and
// for a link, beside the file it leads to, so that every name of one file
// finds one journal). It holds what identifies the file (device, inode, birth
// time where the file system keeps one, the last 32 bytes before the cut), the
// length to cut it back to, the Ctrl-Z bytes that followed that length (an
// append removes them first, an undo puts them back) and whether the append
// created the file; a check sum behind them tells a whole record from a torn
// one. The order of events is that of a rollback journal:
//
//   1. write the journal, fsync it, fsync the directory;
//   2. append, fsync the file;
//   3. remove the journal, fsync the directory: the append is done.
//
// Until step 3 reaches the disk, the journal says how to put the file back.
// A run that finds a journal holds the directory's lock, so the run that wrote
// it is dead: it cuts the file back to the recorded length (or removes the file
// that the dead run created), syncs it, and only then removes the journal, so a
// crash during the undo leaves the journal to be acted on again (the undo
// gives the same file twice). A journal that is torn or empty was never
// synced, so nothing was appended under it: it is removed and the file left
// alone. So is one that describes another file (another identity, a length
// beyond its end): the file was replaced since. A record is acted on only when
// its length is within the file, so an undo only ever shortens the file. A journal is trusted only when it
// belongs to the user running the tool or to the owner of the file; any other is left where it is, with a word,
// and an add there makes its own under
// ".<NAME>-journal-<uid>", where the next run of that user or of the file's owner
// looks too.
//
// A failure or a break that the program sees undoes the append at once, the
// same way; a kill -9 or a power cut leaves it to the next run.
#include <cstdint>
#include <string>
#include <string_view>

#include <vector>
#include "common/place.h"

namespace wq {

enum class JournalCheck {
    Clean,   // no journal, or one that described nothing to undo (removed)
    Undone,  // the file was put back as it was before an unfinished append
    Failed,  // the file could not be put back (errno); the journal stays
};

// Looks for the journal of an append to the file (a DOS path; the journal lies
// beside the file that a write lands in, a link's target) left by a run that
// did not finish it, and undoes that append. The caller holds the lock on that
// file's directory (where there is one).
// A journal of another user is left alone and named in `foreign`, for the
// caller to tell ("The journal <name> of another user was left alone.").
struct SettledAppend {
    JournalCheck check = JournalCheck::Clean;
    std::vector<std::string> foreign;  // names in the file's directory
};
SettledAppend settle_unfinished_append(std::string_view dos_path);

// Whether a journal lies beside the file (a DOS path): an append is under way
// or was left unfinished.
bool unfinished_append_recorded(std::string_view dos_path);

// The journal's host path for a file's host path.
std::string append_journal_path(const std::string& host_file);

// Step 1 for the file open on fd (the file at place, found as written), which is
// `length` bytes long with `ctrl_z` Ctrl-Z bytes at its end that the
// append will remove first; `created` when the append made the file. From now
// until finish_append an ending of the program, a signal included, undoes the
// append. False, errno set, when the journal cannot be made durable; nothing
// has been appended then.
bool begin_append(const ResolvedPlace& place, int fd, std::int64_t length, std::int64_t ctrl_z, bool created);

// Step 3, once everything appended is synced. False when the journal could not
// be removed for good (the append then counts as not done: it is undone).
bool finish_append();

// Puts the file back as it was at begin_append and removes the journal; does
// nothing when no append is under way. False when the file could not be put
// back: the journal then stays for the next run.
bool undo_append();

}  // namespace wq

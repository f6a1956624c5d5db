// The catalog is never edited in place. The new catalog is written entry by entry
// into a file that no name shows yet; a break copies the rest of the old catalog
// into it unchanged. Only when it is complete does the old catalog get its second
// name NAME.BAK, and the new one take the catalog's name: at every moment the
// name holds the whole old catalog or the whole new one, and a run that cannot
// complete leaves the old one where it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "catedit/wqed.h"
#include "common/append_journal.h"
#include "common/breaks.h"
#include "common/catalog.h"
#include "common/cli.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/line_editor.h"
#include "common/paths.h"
#include "common/replace.h"
#include "common/reports.h"

namespace wq {

namespace {

// Two catalog lines, "Ctrl-C to exit.", the ruler, the text line and the line the
// editor's closing new line reaches.
constexpr int kBlockHeight = 6;
constexpr std::string_view kWriteFailed = "Couldn't write file.";
constexpr std::string_view kOpenFailed = "Couldn't open files.";
constexpr std::string_view kRenameFailed = "Couldn't rename file.";

struct CatalogRun {
    bool repository = false;
    std::string catalog_path;
    std::string backup_path;
    // The directory of the catalog's name, where the backup goes, and that of the
    // file behind it when the name is a link elsewhere.
    DirLock name_lock, target_lock;
    Stream in;                            // the old catalog
    std::optional<CatalogReader> reader;  // of in
    Replacement out;                      // the new catalog, nameless until it is complete
    WriteBatch written;                   // a batch of none: every write to out tested at once
    // Lines read from the old catalog whose counterpart is not yet in the new one:
    // what a break must still write.
    std::array<std::string, 3> pending;
    int pending_count = 0;
    bool complete = false;  // the new catalog is in place, the old one is the backup
    EditPlacement placement;
};

CatalogRun* g_run = nullptr;

// The text up to its first new line.
std::string strip_newline(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// The message (when not empty) on a line of its own, "Process terminated.", exit 1.
// A new catalog not yet in place goes with the run. A break must not complete a
// catalog whose writing failed: one recorded before goes with the handler, and
// one that comes while the message is written ends the run as it stands.
[[noreturn]] void stop_processing(std::string_view message) {
    drop_break_handler();
    if (!message.empty()) con_msg_printf("%.*s\n", static_cast<int>(message.size()), message.data());
    con_msg("Process terminated.\n");
    exit_program(1);
}

[[noreturn]] void report_bad_filespec(std::string_view name) {
    report_failure("", name, " doesn't exist or is a bad file specification.\n");
    stop_processing("");
}

// The prompt with "(y/n)", and the answer read_yes_no takes, in words.
bool ask_yes_no(std::string_view prompt) {
    con_msg({own_text(prompt), own_text(" (y/n) ->")});  // the prompt's bell rings
    bool yes = read_yes_no();
    con_msg_printf("%s\n", yes ? "Yes" : "No");
    return yes;
}

// A comment line is one blank and the comment, behind the repository's indent in a repository.
std::size_t indent_of(const CatalogRun& r) { return (r.repository ? kRepositoryIndent : 0) + 1; }

[[noreturn]] void fail_read(const CatalogRun& r) {
    drop_break_handler();
    report_failure("Cannot read from ", r.catalog_path, "\n");
    stop_processing("");
}

// A read that found no more lines: the end, or a failure that ends the run.
void check_read(const CatalogRun& r, CatalogRead got) {
    if (got == CatalogRead::Error) fail_read(r);
    if (got == CatalogRead::Damaged) stop_processing(catalog_damage_message(r.catalog_path));
}

void hold_pending(CatalogRun& r, const CatalogEntry& e) {
    for (int i = 0; i < e.count; ++i)
        r.pending[static_cast<std::size_t>(i)] = e.lines[static_cast<std::size_t>(i)];
    r.pending_count = e.count;
}

std::string pending_text(const CatalogRun& r) {
    std::string text;
    for (int i = 0; i < r.pending_count; ++i) text += with_line_end(r.pending[static_cast<std::size_t>(i)]);
    return text;
}

// Writes text to the new catalog, tested at once: a failure ends the run.
void write_checked(CatalogRun& r, std::string_view text) {
    if (!batch_text(r.out.out, r.written, text)) stop_processing(kWriteFailed);
}

void write_pending(CatalogRun& r) {
    const std::string text = pending_text(r);
    r.pending_count = 0;
    write_checked(r, text);
}

// The part of the comment line behind the indent, which is skipped unread.
std::string comment_of(std::string_view line, std::size_t indent) {
    std::string copy = strip_newline(line);
    return copy.size() <= indent ? std::string() : copy.substr(indent);
}

// What the editor can hold of a comment: a damaged catalog may give more.
std::string editable(const std::string& comment) {
    return comment.substr(0, std::min(comment.find('\0'), kWorkingLine));
}

// No wipe of the old lines here: place_edit_block cleared the block, whatever the
// screen's width. The catalog lines are data: none of their bytes acts on the
// terminal.
void show_heading(const CatalogEntry& e) {
    std::string first = strip_newline(e.lines[0]), second = strip_newline(e.lines[1]);
    con_write({cp437_data(first), own_text("\n"), cp437_data(second), own_text("\nCtrl-C to exit.\n")});
}

void edit_entry(CatalogRun& r, const CatalogEntry& e) {
    place_edit_block(r.placement, kBlockHeight);
    show_heading(e);
    const std::size_t indent = indent_of(r);
    std::string shown = editable(comment_of(e.lines[2], indent));
    std::string edited;
    edit_line(edited, shown, kCommentEditLength, kCommentRulerMark);
    // A comment the user left as it was keeps its line as read: the indent is
    // never looked at, so a hand-written line without it, or a comment the editor
    // could not hold whole, loses nothing.
    bool unchanged = edited == shown;
    std::string third = unchanged ? with_line_end(e.lines[2]) : std::string(indent, ' ') + edited + "\n";
    r.pending_count = 0;
    write_checked(r, with_line_end(e.lines[0]) + with_line_end(e.lines[1]) + third);
}

void edit_entries(CatalogRun& r) {
    CatalogEntry e;
    for (;;) {
        CatalogRead got = read_catalog_entry(*r.reader, e);
        check_read(r, got);
        hold_pending(r, e);
        if (got == CatalogRead::End) break;
        check_break();  // between two entries: a break recorded meanwhile is acted on here
        edit_entry(r, e);
    }
    // One or two lines that make no entry still belong to the catalog.
    if (r.pending_count > 0) write_pending(r);
}

// The rest of the old catalog, line by line and unchanged.
void copy_rest(CatalogRun& r) {
    std::string_view line;
    for (;;) {
        CatalogRead got = read_catalog_line(*r.reader, line);
        check_read(r, got);
        if (got != CatalogRead::Entry) break;
        write_checked(r, with_line_end(line));
    }
}

// The old catalog under the backup's name as well as its own (see
// keep_second_name), on the disk before the new catalog takes the name (the
// backup may be in another directory than the file behind a link). The name is
// free: an old backup went at the question, and a file that turned up there since
// is never replaced.
bool keep_old_as_backup(const CatalogRun& r) {
    auto place = resolve_place(r.backup_path, LastLink::Keep);
    return place && keep_second_name(stream_fd(r.in), *place);
}

// The end of every run that gets the whole catalog written: the new catalog is
// synced, the old one becomes the backup, and the new one takes the name.
void put_new_catalog_in_place(CatalogRun& r) {
    if (!check_write(r.out.out)) stop_processing(kWriteFailed);
    if (!sync_stream(r.out.out)) stop_processing(kWriteFailed);
    if (!keep_old_as_backup(r)) stop_processing(kRenameFailed);
    if (!commit_replace(r.out)) stop_processing(kRenameFailed);
    close_stream(r.in);
    r.complete = true;
}

void ask_to_delete_backup(const CatalogRun& r) {
    if (ask_yes_no("Delete backup file?") && !delete_file(r.backup_path)) con_msg("Couldn't delete file.");
}

// What the handler writes goes below the edit block, however many rows its lines
// took on the screen; a question that was waiting is asked again in its place.
void leave_edit_block(const CatalogRun& r) {
    if (r.complete && stdout_is_terminal()) {
        int column = 0, row = 0;
        cursor_position(column, row);
        place_cursor(1, row);
        erase_below();
        return;
    }
    move_below_output();
}

void finish_after_break() {
    CatalogRun& r = *g_run;
    leave_edit_block(r);
    if (!r.complete) {
        write_pending(r);
        copy_rest(r);
        put_new_catalog_in_place(r);
    }
    ask_to_delete_backup(r);
    exit_program(0);
}

// Both files before any question: the old catalog to read, and its replacement
// (refused for a read-only catalog, something other than a regular file, or a link
// that nobody it may speak for made). The file read must be the one replaced.
void open_files(CatalogRun& r) {
    // One walk for both: the file read is the one checked and the one replaced.
    auto place = resolve_place(r.catalog_path);
    if (!place) stop_processing(kOpenFailed);
    r.in = open_place_stream(*place, "r");
    if (!r.in || !begin_replace_at(r.out, *place, "w")) stop_processing(kOpenFailed);
    r.reader.emplace(r.in);
}

// An old backup goes once the user agrees; the name itself, never what a link
// there points to (a link to the catalog would take the catalog with it). A pipe,
// a directory or a device under the name is no backup to delete.
void prepare_backup(const CatalogRun& r) {
    auto place = resolve_place(r.backup_path, LastLink::Keep);
    if (!place || !place->exists) return;
    if (!S_ISREG(place->st.st_mode) && !S_ISLNK(place->st.st_mode)) stop_processing(kOpenFailed);
    report_failure("", r.backup_path, " backup file exists.\n");
    if (!ask_yes_no("\aOverwrite?")) stop_processing("");
    if (!delete_file(r.backup_path)) stop_processing("Couldn't delete file.");
}

// The run writes in the directory of the catalog's name (the backup) and in that
// of the file behind it; another run that writes in either waits its turn.
// Once the lock is held, the hidden copy of a backup that a killed run left (where
// the backup had to be a copy and the file system has no unnamed files) goes.
void lock_directories(CatalogRun& r, const std::string& backup_name) {
    hold_directory_lock(r.catalog_path, r.target_lock);
    auto place = resolve_place(r.backup_path, LastLink::Keep);
    if (!place) return;
    LockResult got = lock_place_directory(*place, r.name_lock);
    report_lock(got, r.catalog_path);
    int fd = got == LockResult::Held ? open_place_dir(*place) : -1;
    if (fd >= 0) {
        remove_abandoned_replacements(fd, backup_name);
        close(fd);
    }
}

}  // namespace

void edit_catalog(const std::string& name, bool repository) {
    PathParts parts;
    unsigned flags = split_path(name, parts);
    if (flags & kTooLong) {
        report_path_too_long(name.size());
        stop_processing("");
    }
    if (!(flags & kDrive)) parts.drive.clear();
    if (!(flags & kDirectory)) parts.dir.clear();
    if ((flags & kWildcards) || !(flags & kFilename)) report_bad_filespec(name);

    CatalogRun r;
    r.repository = repository;
    r.catalog_path = merge_path(parts.drive, parts.dir, parts.name, repository ? ".WQB" : ".WQ");
    r.backup_path = merge_path(parts.drive, parts.dir, parts.name, ".BAK");
    // The backup's name is one byte longer than a catalog's: refused before the
    // first key, not after the whole edit.
    auto backup_host = mapped_path(r.backup_path);
    if (r.backup_path.size() > kMaxPath || (!backup_host && mapped_path(r.catalog_path))) {
        report_path_too_long(std::max(r.backup_path.size(), kMaxPath + 1));
        stop_processing("");
    }
    lock_directories(r, parts.name + ".BAK");
    // An add to the repository that a dead run left unfinished is taken out again
    // before the repository is read, as every tool that writes it does.
    if (repository && !settle_repository(r.catalog_path)) stop_processing(kOpenFailed);
    if (!file_found(r.catalog_path)) report_bad_filespec(r.catalog_path);
    open_files(r);
    prepare_backup(r);

    ScopedBreakHandler<CatalogRun*> finishing(g_run, &r, finish_after_break);
    // Keys typed between two entries wait unechoed for the next one, and a typed
    // Ctrl-C there is a break.
    RawKeyboard raw;
    edit_entries(r);
    put_new_catalog_in_place(r);
    ask_to_delete_backup(r);
}

}  // namespace wq

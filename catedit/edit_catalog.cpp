// The catalog is never edited in place: it becomes NAME.BAK, and the new catalog is
// written under the old name entry by entry. A break copies the rest of the backup
// unchanged, so the new catalog is always complete.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "catedit/wqed.h"
#include "common/breaks.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/line_editor.h"
#include "common/paths.h"
#include "common/catalog.h"

namespace wq {

namespace {

// Two catalog lines, "Ctrl-C to exit.", the ruler, the text line and the line the
// editor's closing new line reaches.
constexpr int kBlockHeight = 6;
constexpr int kMaxComment = 65;
constexpr char kRulerMark = '+';
// The editor's working line holds no more than this.
constexpr std::size_t kEditableComment = 79;
constexpr std::string_view kWriteFailed = "Couldn't write file.";

struct CatalogRun {
    bool repository = false;
    std::string catalog_path;
    std::string backup_path;
    Stream in;   // the backup
    std::optional<CatalogReader> reader;  // of in
    Stream out;  // the new catalog
    // Lines read from the backup whose counterpart is not yet in the new catalog:
    // what a break must still write.
    std::array<std::string, 3> pending;
    int pending_count = 0;
    bool complete = false;  // the new catalog holds everything; both files closed
    EditPlacement placement;
};

CatalogRun* g_run = nullptr;

// The text up to its first new line.
std::string strip_newline(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// The message (when not empty) on a line of its own, "Process terminated.", exit 0.
[[noreturn]] void stop_processing(std::string_view message) {
    if (!message.empty()) con_printf("%.*s\n", static_cast<int>(message.size()), message.data());
    con_write("Process terminated.\n");
    close_all_files();
    exit_program(0);
}

[[noreturn]] void report_bad_filespec(std::string_view name) {
    con_printf("%.*s doesn't exist or is a bad file specification.\n", static_cast<int>(name.size()),
               name.data());
    stop_processing("");
}

// The prompt with "(y/n)", and the answer read_yes_no takes, in words.
bool ask_yes_no(std::string_view prompt) {
    con_printf("%.*s (y/n) ->", static_cast<int>(prompt.size()), prompt.data());
    bool yes = read_yes_no();
    con_printf("%s\n", yes ? "Yes" : "No");
    return yes;
}

std::size_t indent_of(const CatalogRun& r) { return r.repository ? 12 : 1; }

[[noreturn]] void fail_read(const CatalogRun& r) {
    close_all_files();
    stop_processing("Cannot read from " + r.backup_path);
}

// A read that found no more lines: the end, or a failure that ends the run.
void check_read(const CatalogRun& r, CatalogRead got) {
    if (got == CatalogRead::Error) fail_read(r);
    if (got == CatalogRead::Damaged) {
        close_all_files();
        stop_processing(catalog_damage_message(r.backup_path));
    }
}

void hold_pending(CatalogRun& r, const CatalogEntry& e) {
    for (int i = 0; i < e.count; ++i) r.pending[static_cast<std::size_t>(i)] = e.lines[static_cast<std::size_t>(i)];
    r.pending_count = e.count;
}

std::string pending_text(const CatalogRun& r) {
    std::string text;
    for (int i = 0; i < r.pending_count; ++i) text += with_line_end(r.pending[static_cast<std::size_t>(i)]);
    return text;
}

void write_pending(CatalogRun& r) {
    write_text(r.out, pending_text(r));
    r.pending_count = 0;
    if (check_write(r.out, kWriteFailed) != 0) stop_processing("");
}

// The part of the comment line behind the indent, which is skipped unread.
std::string comment_of(std::string_view line, std::size_t indent) {
    std::string copy = strip_newline(line);
    return copy.size() <= indent ? std::string() : copy.substr(indent);
}

// What the editor can hold of a comment: a damaged catalog may give more.
std::string editable(const std::string& comment) {
    return comment.substr(0, std::min(comment.find('\0'), kEditableComment));
}

// No wipe of the old lines here: place_edit_block cleared the block, whatever the
// screen's width.
void show_heading(const CatalogEntry& e) {
    con_write(with_line_end(e.lines[0]) + with_line_end(e.lines[1]) + "Ctrl-C to exit.\n");
}

void edit_entry(CatalogRun& r, const CatalogEntry& e) {
    place_edit_block(r.placement, kBlockHeight);
    show_heading(e);
    const std::size_t indent = indent_of(r);
    std::string comment = comment_of(e.lines[2], indent);
    std::string shown = editable(comment);
    std::string edited;
    edit_line(edited, shown, kMaxComment, kRulerMark);
    // A comment the editor could not hold whole, kept as it was, keeps its line as
    // read: accepting it loses nothing.
    bool keep_as_read = shown != comment && edited == shown;
    std::string third = keep_as_read ? with_line_end(e.lines[2]) : std::string(indent, ' ') + edited + "\n";
    write_text(r.out, with_line_end(e.lines[0]) + with_line_end(e.lines[1]) + third);
    r.pending_count = 0;
    if (check_write(r.out, kWriteFailed) != 0) stop_processing("");
}

void edit_entries(CatalogRun& r) {
    CatalogEntry e;
    for (;;) {
        CatalogRead got = read_catalog_entry(*r.reader, e);
        check_read(r, got);
        hold_pending(r, e);
        if (got == CatalogRead::End) break;
        edit_entry(r, e);
    }
    // One or two lines that make no entry still belong to the catalog.
    if (r.pending_count > 0) write_pending(r);
}

// The rest of the backup, line by line and unchanged; each check covers the
// write before it, the first one the pending lines.
void copy_rest(CatalogRun& r) {
    std::string_view line;
    for (;;) {
        if (check_write(r.out, kWriteFailed) != 0) stop_processing("");
        CatalogRead got = read_catalog_line(*r.reader, line);
        check_read(r, got);
        if (got != CatalogRead::Entry) break;
        write_text(r.out, with_line_end(line));
    }
}

void ask_to_delete_backup(const CatalogRun& r) {
    if (ask_yes_no("Delete backup file?") && !delete_file(r.backup_path)) con_write("Couldn't delete file.");
}

// What the handler writes goes below the edit block (over a question that was
// waiting there), or on a line of its own.
void leave_edit_block(const CatalogRun& r) {
    if (stdout_is_terminal() && r.placement.row != -1) {
        place_cursor(1, r.placement.row + kBlockHeight - 1);
        return;
    }
    int column = 0, row = 0;
    cursor_position(column, row);
    if (column != 1) con_write("\n");
}

void finish_after_break() {
    CatalogRun& r = *g_run;
    leave_edit_block(r);
    if (!r.complete) {
        write_text(r.out, pending_text(r));
        r.pending_count = 0;
        copy_rest(r);
        close_all_files();
        r.complete = true;
    }
    ask_to_delete_backup(r);
    exit_program(0);
}

// The handler works on the run's state, which lives as long as this guard.
struct BreakFinishes {
    explicit BreakFinishes(CatalogRun& r) {
        g_run = &r;
        on_break(finish_after_break);
    }
    ~BreakFinishes() {
        on_break(nullptr);
        g_run = nullptr;
    }
    BreakFinishes(const BreakFinishes&) = delete;
    BreakFinishes& operator=(const BreakFinishes&) = delete;
};

void prepare_backup(const CatalogRun& r) {
    if (file_found(r.backup_path)) {
        con_printf("%s backup file exists.\n", r.backup_path.c_str());
        if (!ask_yes_no("\aOverwrite?")) stop_processing("");
        if (!delete_file(r.backup_path)) stop_processing("Couldn't delete file.");
    }
    if (!rename_file(r.catalog_path, r.backup_path)) stop_processing("Couldn't rename file.");
}

}  // namespace

void edit_catalog(const std::string& name, bool repository) {
    PathParts parts;
    unsigned flags = split_path(name, parts);
    if (flags & kTooLong) {
        con_printf("Path too long: %zu bytes, at most %zu.\n", name.size(), kMaxPath);
        stop_processing("");
    }
    if (!(flags & kDrive)) parts.drive.clear();
    if (!(flags & kDirectory)) parts.dir.clear();
    if ((flags & kWildcards) || !(flags & kFilename)) report_bad_filespec(name);

    CatalogRun r;
    r.repository = repository;
    r.catalog_path = merge_path(parts.drive, parts.dir, parts.name, repository ? ".WQB" : ".WQ");
    r.backup_path = merge_path(parts.drive, parts.dir, parts.name, ".BAK");
    if (!file_found(r.catalog_path)) report_bad_filespec(r.catalog_path);
    prepare_backup(r);

    r.in = open_stream(r.backup_path, "r");
    // The catalog has just been renamed away: a file that answers to its name now
    // is another one (differing only in case) and must not be emptied.
    if (r.in && !file_exists(r.catalog_path)) r.out = open_stream(r.catalog_path, "w");
    if (!r.in || !r.out) stop_processing("Couldn't open files.");
    r.reader.emplace(r.in);

    BreakFinishes finishing(r);
    // Keys typed between two entries wait unechoed for the next one, and a typed
    // Ctrl-C there is a break.
    RawKeyboard raw;
    edit_entries(r);
    close_all_files();
    r.complete = true;
    ask_to_delete_backup(r);
}

}  // namespace wq

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/cp437.h"
#include "common/dirsearch.h"
#include "common/disk_image.h"
#include "common/exit.h"
#include "common/reports.h"
#include "lister/gif.h"
#include "lister/lister.h"
#include "lister/paging.h"

namespace wq {

void lister_abort(Lister& l) {
    free_store(l.store);
    con_msg("\n");
    exit_program(1);
}

void lister_stop(Lister& l) {
    free_store(l.store);
    con_write("\n");
    exit_program(0);
}

std::string search_pattern(const Lister& l) { return merge_path(l.parts); }

std::string display_name(const DirEntry& e) {
    if (e.case_twin) return e.name;
    std::string dos = e.directory ? to_upper_dos(e.dos) : to_lower_dos(e.dos);
    // A name in UTF-8 is shown in UTF-8; any other keeps its kind of bytes, and a
    // folding that would make them UTF-8 is left to the ASCII letters.
    if (is_valid_utf8(e.name)) return dos_name_shown(dos);
    if (!is_valid_utf8(dos)) return dos;
    return e.directory ? to_upper_ascii(e.dos) : to_lower_ascii(e.dos);
}

namespace {

constexpr std::size_t kExtendedComment = 44;

// One listing line, as the console writes it in one operation: the name is the
// host's, aligned by the columns it shows in; the comment is code page 437 data.
struct EntryLine {
    std::string name;
    std::string name_fill;
    std::string columns;  // "  " and, with -g, the size and image columns
    std::string comment;
    int width = 0;
};

EntryLine entry_line(Lister& l, const DirEntry& e, const std::string& comment, const std::string* field) {
    EntryLine line;
    line.name = display_name(e);
    line.name_fill = fill_to(kNameColumn, host_name(line.name));
    line.comment = comment;
    line.columns = "  ";
    if (l.image_info) {
        bool dir = e.directory;
        std::string size = dir ? "DIR " : size_text(e.size);
        std::string image = dir ? std::string(13, ' ') : field ? *field : image_field(l, e);
        line.columns += fill_to(4, own_text(size)) + size + "  " + image + fill_to(13, own_text(image)) + "  ";
        line.comment = line.comment.substr(0, kExtendedComment);
    }
    line.width = display_width(host_name(line.name)) + display_width(own_text(line.name_fill + line.columns)) +
                 display_width(cp437_data(line.comment));
    return line;
}

void print_line(const EntryLine& line) {
    con_write({host_name(line.name), own_text(line.name_fill + line.columns), cp437_data(line.comment),
               own_text("\n")});
}

// The entries of the filespec at work, with the comments of their directory.
// A comment file there that cannot be read leaves them without comments and
// fails the run, so that no script takes the listing for a whole one.
void list_entries(Lister& l, Paging& paging, int& count) {
    const long before = rows_advanced();
    load_store(l.store, l.parts.drive, l.parts.dir);
    paging.used += static_cast<int>(rows_advanced() - before);  // the load's message is on the screen
    if (!l.store.loaded && file_found(comment_file_path(l.parts.drive, l.parts.dir))) l.failed = true;
    DirEntry e;
    DirSearch search;
    search.keep_left_out = l.show_left_out;
    if (!l.image_info) {
        for (bool found = find_first(search_pattern(l), Searched::FilesAndDirectories, e, search); found;
             found = find_next(e, search)) {
            show_entry(l, paging, count, e, take_comment(l.store, e).value_or(""), nullptr);
        }
    } else if (find_first(search_pattern(l), Searched::FilesAndDirectories, e, search)) {
        // The search holds every entry: threads read the heads ahead of the
        // lines, which come in the search's order.
        HeadReader heads(l, search.entries);
        for (std::size_t i = 0; i < search.entries.size(); ++i) {
            const DirEntry& entry = search.entries[i];
            const std::string field = entry.directory ? std::string() : heads.field(i);
            show_entry(l, paging, count, entry, take_comment(l.store, entry.dos).value_or(""), &field);
        }
    }
    free_store(l.store);
    // A directory that cannot be read would pass for an empty one.
    if (search.unreadable) {
        std::string dir = l.parts.drive + l.parts.dir;
        if (dir.size() > 1 && is_separator(dir.back()) && dir[dir.size() - 2] != ':') dir.pop_back();
        con_msg({own_text("Cannot read directory "), host_name(dir.empty() ? "." : dir), own_text("\n")});
        l.failed = true;
    }
    // A directory named by several filespecs leaves its names out once.
    if (!l.counted.insert(to_upper_ascii(l.parts.drive + l.parts.dir)).second) return;
    l.not_shown += search.not_dos;
    for (const LeftOutName& n : search.left_out) show_left_out(l, paging, n.name, n.reason);
}

}  // namespace

void show_entry(Lister& l, Paging& paging, int& count, const DirEntry& e, const std::string& comment,
                const std::string* field) {
    EntryLine line = entry_line(l, e, comment, field);
    int rows = rows_for_width(line.width);
    make_room(l, paging, rows);
    print_line(line);
    paging_step(paging, rows);
    ++count;
}

void show_left_out(Lister& l, Paging& paging, std::string_view name, std::string_view reason) {
    const std::string text = ": not shown (" + std::string(reason) + ")";
    int rows = rows_for_width(display_width(host_name(name)) + static_cast<int>(text.size()));
    make_room(l, paging, rows);
    con_write({host_name(name), own_text(text + "\n")});
    paging_step(paging, rows);
}

int list_directory(Lister& l) {
    int count = 0;
    bool listed = false;
    Paging paging;
    prepare_paging(paging, l);
    for (const std::string& given : l.filespecs) {
        if (names_image_place(given)) {
            if (list_image_entries(l, given, paging, count)) listed = true;
            continue;
        }
        if (!select_filespec(l, given)) continue;
        list_entries(l, paging, count);
        listed = true;
    }
    // Nothing there to list: the messages say so, and no count stands for a listing.
    if (!listed) return 1;
    std::string count_line = "              " + std::to_string(count) + " files found.";
    int rows = rows_for_width(static_cast<int>(count_line.size()));
    make_room(l, paging, rows);
    con_write(count_line);
    final_wait(paging, rows);
    con_write("\n");
    if (l.not_shown > 0)
        con_msg(std::to_string(l.not_shown) + (l.not_shown == 1 ? " name" : " names") +
                " not shown (not DOS names).\n");
    return l.failed ? 1 : 0;
}

}  // namespace wq

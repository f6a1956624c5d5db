// Moving the catalog of one volume in and out of a repository, one entry at a
// time: whatever the size of the files, memory holds the current entry only.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/append_journal.h"
#include "common/breaks.h"
#include "common/catalog.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/replace.h"
#include "common/reports.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

using Count = std::uint32_t;

void show_progress(Count count) { show_count(count); }

// The reader stops at the end of the file, at a read error and at damage alike;
// the last two must end the command, or a shortened copy would take the file's
// place. A break acts here, between two entries, even where nothing is printed
// for long.
bool next_entry(CatalogReader& in, CatalogEntry& entry) {
    check_break_signal();
    CatalogRead r = read_catalog_entry(in, entry);
    if (r == CatalogRead::Error) fail_and_exit("read from", in.file->path());
    if (r == CatalogRead::Damaged) fail_damaged(in.file->path());
    return r == CatalogRead::Entry;
}

// The new repository of a delete or an update is nobody's file until it takes
// the repository's place, so its entries go out in large writes, each checked
// at once: a write or a flush for each of a million entries would cost a
// system call each, and the stream's own buffer would still send them on 4 KiB
// at a time. A failed write still ends the run before the old repository is
// replaced.
constexpr std::size_t kWriteEvery = std::size_t{1} << 20;

struct BatchedWriter {
    Stream& out;
    WriteBatch batch{.size = kWriteEvery};

    void add(std::string_view text) {
        if (!batch_text(out, batch, text)) fail_and_exit("write to", out.path());
    }
    // After an append to batch.pending.
    void write_if_full() {
        if (!write_batch_if_full(out, batch)) fail_and_exit("write to", out.path());
    }
    void finish() {
        if (!write_batch(out, batch)) fail_and_exit("write to", out.path());
    }
};

// The new file goes to a hidden or unnamed file that takes the old one's place
// whole when it is complete (common/replace.h): a failure, a break or a kill
// leaves the old file under the name.
void begin_or_fail(Replacement& r, const std::string& path) {
    if (!begin_replace(r, path, "w")) fail_and_exit("open", path);
}

void commit_or_fail(Replacement& r) {
    if (!commit_replace(r)) fail_and_exit("write to", r.path);
}

std::string not_held(const std::string& repository, const std::string& key) {
    return volume_of(key) + " is not in " + repository + ".";
}

// Whether the repository holds an entry of the volume; a repository that is not
// there holds none.
bool holds_volume(const std::string& repository, const std::string& key) {
    if (!file_found(repository)) return false;
    Stream in = open_or_fail(repository, "r");
    CatalogReader reader(in);
    CatalogEntry entry;
    while (next_entry(reader, entry))
        if (entry_matches_volume(entry, key)) return true;
    return false;
}

}  // namespace

void extract_volume(const std::string& repository, const std::string& catalog, const std::string& key) {
    confirm_overwrite(catalog);
    Stream in = open_or_fail(repository, "r");
    Replacement out;
    begin_or_fail(out, catalog);
    Count count = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    BatchedWriter writer{out.out};
    while (next_entry(reader, entry)) {
        if (!entry_matches_volume(entry, key)) continue;
        append_volume_entry(entry, writer.batch.pending);
        writer.write_if_full();
        show_progress(++count);
    }
    writer.finish();
    show_final_count();
    close_stream(in);
    // A volume that is not there is a mistake (a name mistyped, say): the old
    // catalog stays as it was and a script hears of it.
    if (count == 0) {
        abandon_replace(out);
        refuse_command(not_held(repository, key));
    }
    commit_or_fail(out);
    con_write({own_text(std::to_string(count) + " entries extracted to "), host_name(catalog), own_text("\n")});
}

namespace {

// The entries of every other volume, and the lines after the last entry, which
// belong to no volume and stay with the file. Gives how many were left out.
Count copy_other_volumes(Stream& in, BatchedWriter& out, const std::string& key) {
    Count count = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    while (next_entry(reader, entry)) {
        if (entry_matches_volume(entry, key)) {
            show_progress(++count);
            continue;
        }
        append_entry_text(entry, out.batch.pending);
        out.write_if_full();
    }
    show_final_count();
    if (entry.count > 0) out.add(entry_text(entry));
    return count;
}

// Each entry of the catalog as a repository entry marked with the volume's key,
// given to take with the running count shown; gives the count. Part of a volume
// is no use in a repository: an unreadable or damaged catalog ends the run.
template <typename Take>
Count each_repository_entry(Stream& in, const std::string& key, Take take) {
    Count count = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    std::string text;
    while (next_entry(reader, entry)) {
        text.clear();
        append_repository_entry(entry, key, text);
        take(text);
        show_progress(++count);
    }
    show_final_count();
    return count;
}

Count copy_catalog(Stream& in, BatchedWriter& out, const std::string& key) {
    return each_repository_entry(in, key, [&](const std::string& text) { out.add(text); });
}

}  // namespace

void delete_volume(const std::string& repository, const std::string& key) {
    Stream in;
    Replacement out;
    open_rewrite_or_fail(repository, in, out);
    BatchedWriter writer{out.out};
    Count count = copy_other_volumes(in, writer, key);
    writer.finish();
    close_stream(in);
    if (count == 0) {
        abandon_replace(out);
        refuse_command(not_held(repository, key));
    }
    // A break that came during the last write still finds the old repository.
    check_break_signal();
    commit_or_fail(out);
    con_printf("%lu entries deleted.\n", static_cast<unsigned long>(count));
}

// An update is one replacement, the other volumes' entries and then the
// catalog's: the repository's name holds the old repository until the new one
// is complete, never one without the volume.
void update_volume(const std::string& repository, const std::string& catalog, const std::string& key) {
    Stream cat = open_or_fail(catalog, "r");
    Stream in;
    Replacement out;
    open_rewrite_or_fail(repository, in, out);
    BatchedWriter writer{out.out};
    Count deleted = copy_other_volumes(in, writer, key);
    close_stream(in);
    // An update replaces a volume; one that is not there is added with `a`.
    if (deleted == 0) {
        abandon_replace(out);
        refuse_command(not_held(repository, key));
    }
    con_printf("%lu entries deleted.\n", static_cast<unsigned long>(deleted));
    Count added = copy_catalog(cat, writer, key);
    writer.finish();
    close_stream(cat);
    check_break_signal();
    commit_or_fail(out);
    con_printf("%lu entries added.\n", static_cast<unsigned long>(added));
}

namespace {

// An add's entries go out in batches of 64 KiB, each written and checked at once.
constexpr std::size_t kCheckEvery = 64 * 1024;

// The repository being appended to. The journal (common/append_journal.h)
// holds its length before the add; every ending but a completed add puts it
// back to that length, so a volume goes in whole or not at all.
struct Appending {
    Stream out;
    std::string path;
    std::int64_t length = 0;   // before the add
    std::int64_t visible = 0;  // the length without trailing Ctrl-Z bytes
    std::string_view lead;     // what the first entry needs in front of it
    bool started = false;
    bool created = false;                   // the add made the repository: an undo removes it
    WriteBatch batch{.size = kCheckEvery};  // whole entries not yet written
    std::string journal;                    // its host path
};

// Whatever ends the add before it is done (a failure here, a request to end
// the run from anywhere below) takes the appended part out again on its way.
// The stream is closed first: what it still buffers must not land behind the cut.
struct UndoUnlessDone {
    Stream& out;
    ~UndoUnlessDone() {
        close_stream(out);
        undo_append();
    }
};

// Trailing Ctrl-Z bytes would hide whatever is appended behind them from every
// reader, and an unterminated last line would swallow the first appended one.
void examine_end(Appending& a, const ResolvedPlace& place) {
    a.visible = a.length;
    if (a.length == 0) return;
    // The file appended to itself (its device and inode compared), never another
    // one found by its name.
    const int fd = open_in_place(place, O_RDONLY | O_NONBLOCK);
    if (fd < 0) fail_and_exit("read from", a.path);
    char last = kCtrlZ;
    while (a.visible > 0 && last == kCtrlZ) {
        ssize_t n;
        while ((n = pread(fd, &last, 1, static_cast<off_t>(a.visible - 1))) < 0 && errno == EINTR) {}
        if (n != 1) {
            close(fd);
            fail_and_exit("read from", a.path);
        }
        if (last == kCtrlZ) --a.visible;
    }
    if (a.visible > 0 && last != '\n') a.lead = "\n";
    // The entries appended would join a damaged last entry: its lines must be
    // ones a reader takes, or the repository stays as it is.
    const std::int64_t span = std::min<std::int64_t>(a.visible, 3 * (kLongestCatalogLine + 1));
    std::string tail(static_cast<std::size_t>(span), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        ssize_t n = pread(fd, tail.data() + got, tail.size() - got,
                          static_cast<off_t>(a.visible - span + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            fail_and_exit("read from", a.path);
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    std::size_t end = tail.size();
    for (int line = 0; line < 3 && end > 0; ++line) {
        std::size_t start = end - 1;  // the line's own line feed, or its last byte
        while (start > 0 && tail[start - 1] != '\n') --start;
        const bool whole_file = span == a.visible;
        if (end - start > kLongestCatalogLine ||
            (start == 0 && !whole_file && end - start >= kLongestCatalogLine))
            fail_damaged(a.path);
        end = start;
    }
}

void write_pending(Appending& a) {
    if (!write_batch(a.out, a.batch)) fail_and_exit("write to", a.path);
}

void append_entry(Appending& a, std::string_view text) {
    if (!a.started) {
        a.started = true;
        if (a.visible != a.length && !truncate_stream(a.out, a.visible)) fail_and_exit("write to", a.path);
        a.batch.pending = a.lead;
    }
    if (!batch_text(a.out, a.batch, text)) fail_and_exit("write to", a.path);
}

// The journal's name as the user sees it: in the repository's folder as typed.
std::string journal_path(const Appending& a) {
    PathParts parts;
    split_path(a.path, parts);
    return parts.drive + parts.dir + split_host_path(a.journal).name;
}

// The repository opened to be appended to, with the journal of the add.
void start_appending(Appending& a) {
    // The file written: the name, or the target of a link that may be followed,
    // found once; the open, the read of its end and the journal all go there.
    auto place = resolve_place(a.path);
    if (!place) fail_and_exit("open", a.path);
    a.created = !place->exists;
    a.out = open_place_stream(*place, "a");
    if (!a.out) fail_and_exit("open", a.path);
    if (!seek_end(a.out)) fail_and_exit("open", a.path);
    a.length = tell_stream(a.out);
    examine_end(a, *place);
    a.journal = append_journal_path(place->host());
    if (begin_append(*place, stream_fd(a.out), a.length, a.length - a.visible, a.created)) return;
    // Nothing was appended; a repository made here for the add goes again.
    close_stream(a.out);
    if (a.created) unlinkat(place->dir_fd, place->name.c_str(), 0);
    fail_and_exit("open", journal_path(a));
}

}  // namespace

void add_volume(const std::string& repository, const std::string& catalog, const std::string& key) {
    Stream in = open_or_fail(catalog, "r");
    // A second copy of a volume could no longer be told from the first by e, d or u.
    if (holds_volume(repository, key))
        refuse_command(volume_of(key) + " is already in " + repository + "; `wqbk u` replaces it.");
    Appending a;
    a.path = repository;
    UndoUnlessDone undo{a.out};
    start_appending(a);
    // An unreadable or damaged catalog adds nothing at all.
    Count count = each_repository_entry(in, key, [&](const std::string& text) { append_entry(a, text); });
    write_pending(a);
    if (!sync_stream(a.out)) fail_and_exit("write to", repository);
    // A break that came during the last batch still finds the add undone.
    check_break_signal();
    if (!finish_append()) fail_and_exit("write to", repository);
    close_stream(in);
    close_stream(a.out);
    con_printf("%lu entries added.\n", static_cast<unsigned long>(count));
}

}  // namespace wq

// Moving the catalog of one volume in and out of a repository, one entry at a
// time: whatever the size of the files, memory holds the current entry only.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/breaks.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/catalog.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

using Count = std::uint32_t;

constexpr char kCtrlZ = 26;

void show_progress(Count count) { show_count(count); }

Stream open_or_fail(const std::string& path, std::string_view mode) {
    Stream s = open_stream(path, mode);
    if (!s) fail_and_exit("open", path);
    return s;
}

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

void write_entry(Stream& out, std::string_view text) {
    if (!write_text(out, text) || check_write(out, "") != 0) fail_and_exit("write to", out.path());
}

// The new repository of a delete is nobody's file until it takes the
// repository's place, so its entries are tested in batches: a flush for each of
// a million entries would cost a system call each. A failed write still ends
// the delete before the old repository is touched.
constexpr std::size_t kCheckEvery = 64 * 1024;

void write_batched(Stream& out, std::string_view text, std::size_t& unchecked) {
    if (!write_text(out, text) || stream_error(out)) fail_and_exit("write to", out.path());
    unchecked += text.size();
    if (unchecked < kCheckEvery) return;
    unchecked = 0;
    if (check_write(out, "") != 0) fail_and_exit("write to", out.path());
}

std::string backup_path(const std::string& repository) {
    PathParts parts;
    split_path(repository, parts);
    return merge_path(parts.drive, parts.dir, parts.name, ".BAK");
}

}  // namespace

void extract_volume(const std::string& repository, const std::string& catalog,
                    const std::string& key) {
    confirm_overwrite(catalog);
    Stream in = open_or_fail(repository, "r");
    Stream out = open_or_fail(catalog, "w");
    Count count = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    std::string text;
    while (next_entry(reader, entry)) {
        if (!entry_matches_volume(entry, key)) continue;
        text.clear();
        append_volume_entry(entry, text);
        write_entry(out, text);
        show_progress(++count);
    }
    show_final_count();
    close_stream(in);
    close_stream(out);
    if (count != 0) {
        con_printf("%lu entries extracted to %s\n", static_cast<unsigned long>(count),
                   catalog.c_str());
        return;
    }
    if (!delete_file(catalog)) fail_and_exit("delete", catalog);
    con_write("0 entries extracted.\n");
}

void delete_volume(const std::string& repository, const std::string& key) {
    const std::string rewritten = backup_path(repository);
    confirm_overwrite(rewritten);
    Stream in = open_or_fail(repository, "r");
    Stream out = open_or_fail(rewritten, "w");
    Count count = 0;
    std::size_t unchecked = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    std::string kept;
    while (next_entry(reader, entry)) {
        if (entry_matches_volume(entry, key)) {
            show_progress(++count);
            continue;
        }
        kept.clear();
        append_entry_text(entry, kept);
        write_batched(out, kept, unchecked);
    }
    show_final_count();
    // Lines after the last entry belong to no volume: they stay with the file.
    if (entry.count > 0) write_batched(out, entry_text(entry), unchecked);
    if (check_write(out, "") != 0) fail_and_exit("write to", rewritten);
    close_stream(in);
    close_stream(out);
    // A rename never replaces a file here, so the old repository goes first.
    if (!delete_file(repository)) fail_and_exit("delete", repository);
    if (!rename_file(rewritten, repository)) fail_and_exit("rename", rewritten);
    con_printf("%lu entries deleted.\n", static_cast<unsigned long>(count));
}

namespace {

// The repository being appended to. Its length after the last whole entry is
// kept, so that a failure cuts the file back there rather than leave part of an
// entry behind.
struct Appending {
    Stream out;
    std::string path;
    std::int64_t start = 0;     // the length before the add, its end tidied
    std::int64_t length = 0;    // the length after the last whole entry
    std::int64_t visible = 0;   // the length without trailing Ctrl-Z bytes
    std::string_view lead;      // what the first entry needs in front of it
    bool started = false;
    bool created = false;       // the add made the repository: a failure removes it
    std::string pending;        // whole entries not yet written
};

[[noreturn]] void cut_back_and_fail(const Appending& a, std::int64_t length, std::string_view verb,
                                    const std::string& path) {
    close_all_files();
    if (a.created && length == 0) {
        delete_file(a.path);
    } else if (Stream s = open_stream(a.path, "rb+")) {
        truncate_stream(s, length);
    }
    if (verb.empty()) fail_damaged(path);
    fail_and_exit(verb, path);
}

// Trailing Ctrl-Z bytes would hide whatever is appended behind them from every
// reader, and an unterminated last line would swallow the first appended one.
void examine_end(Appending& a) {
    a.visible = a.length;
    if (a.length == 0) return;
    Stream in = open_stream(a.path, "rb");
    if (!in) fail_and_exit("read from", a.path);
    char last = kCtrlZ;
    while (a.visible > 0 && last == kCtrlZ) {
        if (!seek_stream(in, a.visible - 1) || read_bytes(in, &last, 1) != 1)
            fail_and_exit("read from", a.path);
        if (last == kCtrlZ) --a.visible;
    }
    if (a.visible > 0 && last != '\n') a.lead = "\n";
}

// Entries go out in whole batches, each written and checked at once: a failure
// cuts the file back to the last batch that reached it, so only whole entries
// ever stay, and a break (acted on between entries) never finds half of one.
void write_pending(Appending& a) {
    if (a.pending.empty()) return;
    if (!write_text(a.out, a.pending) || check_write(a.out, "") != 0)
        cut_back_and_fail(a, a.length, "write to", a.path);
    a.length = tell_stream(a.out);
    a.pending.clear();
}

void append_entry(Appending& a, std::string_view text) {
    if (!a.started) {
        a.started = true;
        if (a.visible != a.length && !truncate_stream(a.out, a.visible))
            cut_back_and_fail(a, a.start, "write to", a.path);
        a.start = a.length = a.visible;
        a.pending = a.lead;
    }
    a.pending += text;
    if (a.pending.size() >= kCheckEvery) write_pending(a);
}

}  // namespace

void add_volume(const std::string& repository, const std::string& catalog,
                const std::string& key) {
    Stream in = open_or_fail(catalog, "r");
    Appending a;
    a.path = repository;
    a.created = !file_found(repository);
    a.out = open_or_fail(repository, "a");
    if (!seek_end(a.out)) fail_and_exit("open", repository);
    a.start = a.length = tell_stream(a.out);
    examine_end(a);
    Count count = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    std::string text;
    for (;;) {
        check_break_signal();
        CatalogRead r = read_catalog_entry(reader, entry);
        // Part of a volume is no use in the repository: an unreadable or
        // damaged catalog adds nothing at all.
        if (r == CatalogRead::Error) cut_back_and_fail(a, a.start, "read from", catalog);
        if (r == CatalogRead::Damaged) cut_back_and_fail(a, a.start, "", catalog);
        if (r == CatalogRead::End) break;
        text.clear();
        append_repository_entry(entry, key, text);
        append_entry(a, text);
        show_progress(++count);
    }
    show_final_count();
    write_pending(a);
    close_stream(in);
    close_stream(a.out);
    con_printf("%lu entries added.\n", static_cast<unsigned long>(count));
}

}  // namespace wq

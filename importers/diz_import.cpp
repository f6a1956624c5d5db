/*
 * Walks one directory and turns the DIZ inside each archive, or loose in each subdirectory, into a
 * comment record for that entry. read_directory_dizzes hands each entry to folder_diz or
 * archive_diz; when either gets hold of a text, it passes it to take_comment_for, which decides
 * against the store's present comment and appends to run.records. Every step tallies into
 * run.counts, which counts_line turns into the closing summary. A file that cannot be read is
 * counted and reported, and the walk goes on.
 */
#include "importers/diz_import.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/breaks.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/diz.h"
#include "common/files.h"

namespace wq {

namespace {

void count_not_read(DizCounts& c, const std::string& kind) {
    // Searched in sequence because the vector keeps the kinds in order of arrival: the first ARJ
    // appends {"ARJ", 1}, a second raises that pair to 2.
    for (auto& [k, n] : c.not_read)
        if (k == kind) {
            ++n;
            return;
        }
    c.not_read.emplace_back(kind, 1);
}

void report_unreadable(DizRun& run, const std::string& path, int error) {
    ++run.counts.failures;
    con_err_write("Cannot read from " + path + ": " + std::strerror(error) + "\n");
}

void note(const DizRun& run, const std::string& name, const std::string& text) {
    if (run.options.verbose) con_write({host_name(name), own_text(": " + text + "\n")});
}

// The entry's new comment, unless it keeps the one it has.
// The record holds the entry's DOS name; messages show the host's.
void take_comment_for(DizRun& run, const DirEntry& entry, const std::string& diz) {
    const std::string& name = entry.dos;
    std::string comment = diz_comment(diz, run.options.join, kRecordComment);
    if (comment.empty()) {
        ++run.counts.no_text;
        note(run, entry.name, "DIZ without text");
        return;
    }
    // Only looked at here: an entry that keeps its comment must leave its record in the store, so
    // take_comment waits until the keep test has passed.
    std::string old = peek_comment(run.store, name).value_or("");
    if (run.options.keep && !old.empty()) {
        ++run.counts.kept;
        return;
    }
    take_comment(run.store, name);
    // Has to come before the push, which moves old away and would leave nothing to tell added from
    // replaced.
    ++(old.empty() ? run.counts.added : run.counts.replaced);
    run.records.push_back({name, std::move(comment), std::move(old)});
}

// Up to kDizLimit bytes of a loose DIZ; nothing when it is larger or unreadable.
std::optional<std::string> read_loose_diz(DizRun& run, const std::string& dos_path, const std::string& shown) {
    Stream s = open_stream(dos_path, "rb");
    if (!s) {
        // EINVAL means something that is not a file to read, as in archive_diz, and is passed over
        // without counting a failure.
        if (errno != EINVAL) report_unreadable(run, dos_path, errno);
        return std::nullopt;
    }
    // The one byte beyond the limit tells a full file from an oversized one: exactly kDizLimit
    // bytes read back as kDizLimit and pass, while anything longer fills the buffer with kDizLimit
    // + 1 and is refused below, its remainder unread.
    std::string text(kDizLimit + 1, '\0');
    text.resize(read_bytes(s, text.data(), text.size()));
    if (stream_error(s)) {
        // errno may be 0 after a failed read; EIO then gives the message a reason.
        report_unreadable(run, dos_path, errno ? errno : EIO);
        return std::nullopt;
    }
    if (text.size() > kDizLimit) {
        count_not_read(run.counts, "DIZ over 64 KiB");
        note(run, shown, "not read: DIZ over 64 KiB");
        return std::nullopt;
    }
    return text;
}

// A subdirectory's comment from the FILE_ID.DIZ (else DESC.SDI) it holds.
void folder_diz(DizRun& run, const std::string& dos_dir, const DirEntry& folder) {
    const std::string& name = folder.name;
    for (const char* wanted : {"FILE_ID.DIZ", "DESC.SDI"}) {
        DirEntry e;
        DirSearch search;
        const std::string sub = dos_dir + name + path_separator_of(dos_dir);
        if (!find_first(sub + wanted, Searched::Files, e, search)) continue;
        auto text = read_loose_diz(run, sub + e.name, name);
        // The first name found decides. A FILE_ID.DIZ that is unreadable or too large ends the
        // search, DESC.SDI is not tried, and the folder is not counted.
        if (!text) return;
        ++run.counts.folders;
        take_comment_for(run, folder, *text);
        return;
    }
}

void archive_diz(DizRun& run, const std::string& dos_path, const DirEntry& archive) {
    const std::string& name = archive.name;
    Stream s = open_stream(dos_path, "rb");
    if (!s) {
        // A FIFO, a device: not a file to look into.
        if (errno != EINVAL) report_unreadable(run, dos_path, errno);
        return;
    }
    DizSearch d = find_archive_diz(stream_fd(s));
    using R = DizSearch::Result;
    // Keeps archives equal to with_diz plus without: only None and Found raise archives, each
    // along with one of the two. A plain file changes no count at all.
    switch (d.result) {
    case R::NotArchive: return;
    case R::ReadError: report_unreadable(run, dos_path, d.error); return;
    case R::NotRead:
        count_not_read(run.counts, d.not_read);
        note(run, name, "not read: " + d.not_read + (d.detail.empty() ? "" : " (" + d.detail + ")"));
        return;
    case R::None:
        ++run.counts.archives;
        ++run.counts.without;
        return;
    case R::Found:
        ++run.counts.archives;
        ++run.counts.with_diz;
        take_comment_for(run, archive, d.text);
        return;
    }
}

}  // namespace

void read_directory_dizzes(DizRun& run) {
    const std::string dos_dir = run.target.drive + run.target.dir;
    DirEntry e;
    DirSearch search;
    for (bool found = find_first(dos_dir + "*.*", Searched::FilesAndDirectories, e, search); found;
         found = find_next(e, search)) {
        check_break_signal();
        if (e.name == "." || e.name == "..") continue;
        if (e.directory) folder_diz(run, dos_dir, e);
        else
            archive_diz(run, dos_dir + e.name, e);
    }
}

std::string counts_line(const DizCounts& c) {
    std::string s = std::to_string(c.archives) + " archives read: " + std::to_string(c.with_diz) + " with a DIZ";
    if (c.no_text) s += " (" + std::to_string(c.no_text) + " without text)";
    s += ", " + std::to_string(c.without) + " without";
    if (c.folders) s += "; " + std::to_string(c.folders) + " folders with a DIZ";
    // Optional parts appear only when they have something to tell; the added, replaced and kept
    // counts are printed even at 0.
    if (!c.not_read.empty()) {
        s += "; not read:";
        for (std::size_t i = 0; i < c.not_read.size(); ++i)
            s += (i ? ", " : " ") + std::to_string(c.not_read[i].second) + " " + c.not_read[i].first;
    }
    s += "; " + std::to_string(c.added) + " comments added, " + std::to_string(c.replaced) + " replaced, " +
         std::to_string(c.kept) + " kept.\n";
    return s;
}

}  // namespace wq

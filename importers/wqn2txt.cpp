// wqn2txt: a directory's comments out to today's tools, as the text files that
// other programs read (DESCRIPT.ION, FILES.BBS, CSV, JSON lines) or as the
// user.xdg.comment attribute of each file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/breaks.h"
#include "common/cli.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/export_text.h"
#include "common/paths.h"
#include "common/reports.h"
#include "importers/listing_text.h"
#include "importers/target.h"
#include "importers/xattr_comment.h"

namespace wq {

namespace {

// The text starts with a line end because it is shown below a banner or a message.
constexpr const char* kUsage =
    "\nUsage: WQN2TXT [-f format] [--encoding utf-8] DIR [FILE]\n"
    "       WQN2TXT --xattr [--prune] DIR\n"
    "               DIR is the directory whose INFO.WQN is written out.\n"
    "               FILE is the file written; standard output when it is - or absent.\n";

constexpr const char* kOptions =
    "Options:\n"
    "  -f descript   NAME comment lines, CR LF, as DESCRIPT.ION has them (the default)\n"
    "  -f bbs        FILES.BBS: the comment in column 13 behind the name\n"
    "  -f csv        name,size,date,time,comment in UTF-8, with a header\n"
    "  -f json       one JSON object a line: name, size, mtime, comment, dos_name\n"
    "  --encoding E  cp437 (the default) or utf-8, for descript and bbs\n"
    "  --xattr       set each commented file's user.xdg.comment attribute instead\n"
    "  --prune       with --xattr: remove it from the files that have no comment\n";

constexpr ToolIdentity kTool{"WQN2TXT", kUsage, "", kOptions};

enum class Format { Descript, Bbs, Csv, Json };

// The defaults are those of a run with DIR alone: DESCRIPT.ION lines in code page 437. After
// read_options, operands holds DIR and at most one more name, the output file; with --xattr it
// holds DIR alone.
struct Options {
    Format format = Format::Descript;
    bool utf8 = false;
    bool xattr = false;
    bool prune = false;
    std::vector<std::string> operands;
};

// Wrong arguments: the message and the help on standard error, status 1.
[[noreturn]] void refuse(const std::string& message) { refuse_command_line(kTool, message); }

// For errors found once the command line has been accepted: the message alone, without the help
// that refuse adds. It does not return, so callers go on as if the condition had been met.
[[noreturn]] void fail(const std::string& message) {
    con_msg(message + "\n");
    exit_program(1);
}

Format format_named(std::string_view name) {
    if (name == "descript") return Format::Descript;
    if (name == "bbs") return Format::Bbs;
    if (name == "csv") return Format::Csv;
    if (name == "json") return Format::Json;
    // No return follows because refuse does not come back. Format names have to match exactly,
    // unlike those of encodings.
    refuse("Unknown format " + std::string(name) + ": descript, bbs, csv or json.");
}

// True stands for UTF-8 and false for code page 437. The name is compared in lower case, so
// "UTF-8" is accepted too.
bool encoding_named(std::string_view name) {
    std::string n = to_lower_ascii(name);
    if (n == "utf-8" || n == "utf8") return true;
    if (n == "cp437" || n == "437") return false;
    refuse("Unknown encoding " + std::string(name) + ": cp437 or utf-8.");
}

// Options and operands may come in any order. Checks that concern several options wait until the
// loop is done, so that --prune before --xattr is as good as after it.
Options read_options(int argc, char** argv) {
    Options o;
    bool encoding_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Gives an option its value, either the text joined to it or the next argument. In the
        // second case i moves on, or the loop would take the value for an operand: "-fbbs" uses
        // "bbs", while "-f bbs" uses up two arguments. An empty joined text, as in "--encoding=",
        // also takes the next argument.
        auto value = [&](std::string_view inline_value) -> std::string_view {
            if (!inline_value.empty()) return inline_value;
            if (i + 1 >= argc) refuse(std::string(arg) + " takes a value.");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-?") {
            show_help(kTool);
            exit_program(0);
        }
        if (arg == "--version") {
            show_banner_line(kTool);
            exit_program(0);
        }
        // The order of the tests matters: the known long options come first, then whatever else
        // starts with "--" is refused, then -f with or without joined text, then the other dashes.
        // A single "-" passes them all and becomes an operand, standard output.
        if (arg == "--xattr") o.xattr = true;
        else if (arg == "--prune")
            o.prune = true;
        else if (arg == "--encoding" || arg.substr(0, 11) == "--encoding=") {
            // "--encoding=" is 11 characters long, so anything longer carries its value from
            // position 11. The plain "--encoding" has 10 and passes an empty text, which makes
            // value take the next argument.
            o.utf8 = encoding_named(value(arg.size() > 11 ? arg.substr(11) : ""));
            encoding_given = true;
        } else if (arg.substr(0, 2) == "--")
            refuse("unknown option " + std::string(arg));
        else if (arg.substr(0, 2) == "-f")
            o.format = format_named(value(arg.substr(2)));
        else if (arg.size() > 1 && arg[0] == '-')
            refuse("unknown option " + std::string(arg));
        else
            o.operands.emplace_back(arg);
    }
    // Anything later (the help asked for, say) was answered above.
    if (o.operands.empty()) refuse("DIR is missing.");
    // With --xattr nothing is written to a file, so a second name is one too many.
    if (o.operands.size() > (o.xattr ? 1u : 2u)) refuse("Too many arguments.");
    if (o.prune && !o.xattr) refuse("--prune goes with --xattr.");
    // encoding_given is needed because utf8 alone cannot tell the default from a request:
    // "--encoding cp437" with csv is refused as well, though it leaves utf8 false.
    if (encoding_given && o.format != Format::Descript && o.format != Format::Bbs)
        refuse("--encoding goes with the descript and bbs formats; csv and json are UTF-8.");
    return o;
}

// One entry of the directory with its comment.
struct Commented {
    // Points into Directory::found, so it is valid only as long as that vector lives and does not
    // grow.
    const DirEntry* entry;
    std::string comment;  // code page 437, as INFO.WQN holds it; empty for none
};

// What both kinds of output work from. The elements of entries point into found, so found must not
// be changed once entries is filled. Moving a Directory keeps the pointers good, since a moved
// vector hands over its storage; a copy would still point into the original.
struct Directory {
    PathParts parts;
    std::string host;                   // the directory on this machine, with a trailing '/'
    std::vector<DirEntry> found;        // in name order
    std::vector<Commented> entries;     // "." and ".." left out
    std::optional<ResolvedPlace> info;  // its INFO.WQN, resolved once; none when the path cannot be walked
};

// Ends the run itself when the path is too long, is no directory or has a comment file that does
// not load, so the caller always gets a usable result. A directory without a comment file is not
// an error: its entries simply have empty comments.
Directory read_directory(const std::string& arg) {
    refuse_if_too_long(arg);
    if (!names_directory(arg)) fail("No such directory: " + arg);
    Directory d;
    std::string pattern = as_directory_path(arg) + "*.*";
    split_path(pattern, d.parts);
    // Whatever the outcome, host ends up non-empty and with a slash at its end, because names are
    // put straight behind it later. The current directory becomes "./".
    d.host = host_path(d.parts.drive + d.parts.dir).value_or(".");
    if (d.host.empty()) d.host = ".";
    if (d.host.back() != '/') d.host += '/';
    DirEntry e;
    DirSearch search;
    // All entries are collected before the first pointer to one is taken; push_back may move the
    // elements of the vector, and pointers taken meanwhile would be left dangling. The entry is
    // moved out, and find_next fills it again.
    for (bool found = find_first(pattern, Searched::FilesAndDirectories, e, search); found;
         found = find_next(e, search))
        d.found.push_back(std::move(e));
    CommentStore store;
    CommentFileRun file;
    // Nothing is written to INFO.WQN by this tool, so it is opened without a lock.
    open_comment_file(file, store, d.parts.drive, d.parts.dir, Locking::None);
    // Going on here would treat all comments as missing, and with --prune that would remove the
    // attributes of every commented file.
    if (!store.loaded && file.had_file) exit_program(1);
    d.info = std::move(file.place);
    for (const auto& f : d.found) {
        if (f.name == "." || f.name == "..") continue;
        // An entry without a record gets an empty comment and stays in the list, since --prune
        // needs to know of it. The comment is held as a string of its own and outlives the store
        // freed below.
        d.entries.push_back({&f, take_comment(store, f).value_or("")});
    }
    free_store(store);
    return d;
}

struct When {
    char date[16];
    char time[16];
    char iso[64];
};

// Breaks a time down in the local zone, so the output depends on TZ.
When when_of(std::int64_t mtime) {
    When w{};
    std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(w.date, sizeof w.date, "%Y-%m-%d", &tm);
    std::strftime(w.time, sizeof w.time, "%H:%M:%S", &tm);
    // tm_gmtoff is in seconds east of UTC. For -12600 this gives -210 minutes, then the sign '-'
    // and 210, printed as "-03:30". The sign is taken before the division into hours, because half
    // an hour west of UTC would otherwise lose it: its hour part is 0. The remainder by a day
    // keeps the hours within two digits.
    int off = static_cast<int>(tm.tm_gmtoff / 60 % (24 * 60));
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(w.iso, sizeof w.iso, "%sT%s%c%02d:%02d", w.date, w.time, sign, off / 60, off % 60);
    return w;
}

bool is_dir(const DirEntry& e) { return e.directory; }

void append_line(std::string& out, const Options& o, const Commented& c) {
    const DirEntry& e = *c.entry;
    switch (o.format) {
    case Format::Descript:
    case Format::Bbs: {
        std::string name = o.utf8 ? host_name_as_utf8(e.name) : e.dos;
        // The reader of DESCRIPT.ION ends the name at the first blank, so a name that contains one
        // is put in quotes. FILES.BBS goes by the column and gets none.
        if (o.format == Format::Descript && name.find(' ') != std::string::npos) name = "\"" + name + "\"";
        out += name;
        if (o.format == Format::Descript) {
            out += ' ';
        } else {
            // In code page 437 a byte is a column. In UTF-8 the characters are counted instead, or
            // a name with an accent would get one blank too few.
            std::size_t columns = o.utf8 ? 0 : name.size();
            if (o.utf8)
                for (std::string_view s = name; !s.empty(); ++columns)
                    s.remove_prefix(std::max<std::size_t>(1, decode_utf8(s).length));
            // Fills up to 13 columns: GAMES gets 8 blanks and CAFE.TXT gets 5. A name of 13
            // columns or more still gets one blank, so that it does not run into the comment.
            out.append(columns < 13 ? 13 - columns : 1, ' ');
        }
        if (o.utf8) append_cp437_as_utf8(out, c.comment);
        else
            out += c.comment;
        out += "\r\n";
        return;
    }
    case Format::Csv: {
        When w = when_of(e.mtime);
        append_csv_field(out, host_name_as_utf8(e.name));
        out += ',';
        // A directory has no size, so the field stays empty between its commas; the JSON form
        // writes null for the same reason.
        if (!is_dir(e)) out += std::to_string(e.size);
        out += ',';
        out += w.date;
        out += ',';
        out += w.time;
        out += ',';
        append_csv_field(out, cp437_as_utf8(c.comment));
        out += "\r\n";
        return;
    }
    case Format::Json: {
        std::string name = host_name_as_utf8(e.name);
        // The DOS name is compared in upper case and written only when it differs from the real
        // one: arc.com gets "dos_name":"ARC.COM", while README needs none.
        std::string dos = cp437_as_utf8(to_upper_dos(e.dos));
        out += "{\"name\":";
        append_json_string(out, name);
        out += ",\"size\":";
        out += is_dir(e) ? "null" : std::to_string(e.size);
        out += ",\"mtime\":\"";
        out += when_of(e.mtime).iso;
        out += "\",\"comment\":";
        append_json_string(out, cp437_as_utf8(c.comment));
        if (dos != name) {
            out += ",\"dos_name\":";
            append_json_string(out, dos);
        }
        out += "}\n";
        return;
    }
    }
}

int write_text_file(const Options& o, const Directory& d) {
    const std::string file = o.operands.size() > 1 ? o.operands[1] : "-";
    ExportOut out;
    // Declared outside the block below so that the lock taken there lasts until the function
    // returns, after the export is finished.
    DirLock lock;
    if (file != "-") {
        refuse_if_too_long(file);
        // This must come before anything is opened for writing, since replacing INFO.WQN with its
        // own listing would destroy the comments. When the comment file exists it is compared by
        // the stat data kept from reading; without a resolved place, the path has to do.
        if (d.info ? d.info->exists && export_replaces(file, d.info->st)
                   : export_replaces(file, comment_file_path(d.parts.drive, d.parts.dir)))
            fail("Cannot write to " + file + ": it is the comment file itself.");
        // The banner is shown only when the text goes to a file; on standard output it would
        // become part of the exported data.
        show_banner(kTool);
        hold_directory_lock(file, lock);
    }
    if (!begin_export(out, file)) fail("Cannot write to " + file + ": " + std::strerror(errno));
    // The header is written even when no comment follows, so an empty export is still a valid
    // table.
    if (o.format == Format::Csv) out.buffer += "name,size,date,time,comment\r\n";
    std::size_t written = 0;
    for (const auto& c : d.entries) {
        if (c.comment.empty()) continue;
        check_break_signal();
        append_line(out.buffer, o, c);
        ++written;
        // A failed flush only ends the loop; the message is left to the check of finish_export,
        // which both ways out of the loop reach.
        if (!export_flush_if_full(out)) break;
    }
    if (!finish_export(out)) fail("Cannot write to " + export_name(out) + ": " + std::strerror(errno));
    // As with the banner, the count is kept off standard output when the export itself goes there.
    if (file != "-")
        con_write({own_text(std::to_string(written) + " comments written to "), host_name(file),
                   own_text(".\n")});
    return 0;
}

// What happened to one entry, kept until the threads are done. The default of Absent lets an entry
// that is skipped count for nothing in the totals.
struct AttrOutcome {
    AttrResult result = AttrResult::Absent;  // Absent: not touched
    int error = 0;
    bool link = false;
};

// Sets or removes the attribute of entries [from, to). Many threads share out a
// large directory: the time goes into the kernel's work for each file.
void apply_attributes(const Options& o, const Directory& d, bool inside, std::size_t from, std::size_t to,
                      std::vector<AttrOutcome>& outcomes) {
    // Kept outside the loop so that their storage is used again from file to file.
    std::string host, value;
    for (std::size_t i = from; i < to; ++i) {
        const Commented& c = d.entries[i];
        if (c.comment.empty() && !o.prune) continue;
        host = inside ? c.entry->name : d.host + c.entry->name;
        // Each range of indexes belongs to one thread and the vector is never resized, so the
        // threads can write their results without a lock.
        AttrOutcome& out = outcomes[i];
        if (c.comment.empty()) {
            out.result = remove_comment_attribute(host);
        } else {
            value.clear();
            append_cp437_as_utf8(value, c.comment);
            out.result = write_comment_attribute(host, value);
        }
        if (out.result != AttrResult::Failed) continue;
        // errno has to be saved at once, because the lstat below may change it.
        out.error = errno;
        // A link is passed over, whatever it points to; so are devices and
        // FIFOs, which the user namespace gives no attributes, and a file gone
        // meanwhile.
        struct stat st;
        if (out.error == ENOENT) out.result = AttrResult::Absent;
        else if (out.error == EPERM && lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                 !S_ISDIR(st.st_mode)) {
            out.result = AttrResult::Absent;
            // Only a link is counted for the final line; a device or FIFO is passed over silently.
            // EPERM on a regular file or a directory remains a failure.
            out.link = S_ISLNK(st.st_mode);
        }
    }
}

int write_attributes(const Options& o, const Directory& d) {
    show_banner(kTool);
    // Each name is looked up from the directory itself: no walk of its whole
    // path for each of many thousand files. Nothing after this depends on the
    // directory the run started in.
    const bool inside = chdir(d.host.c_str()) == 0;
    const std::size_t n = d.entries.size();
    std::vector<AttrOutcome> outcomes(n);
    constexpr std::size_t kPerThread = 4096;
    // One thread for each 4096 entries begun, at most 8 and no more than the machine has; max
    // guards against hardware_concurrency returning 0. With 10000 entries the last term is 14095 /
    // 4096 = 3. With none it is 0, and the plain call below handles the empty list.
    std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                                 (n + kPerThread - 1) / kPerThread});
    if (threads <= 1) {
        apply_attributes(o, d, inside, 0, n, outcomes);
    } else {
        std::vector<std::thread> pool;
        // Each range ends where the next begins, so no entry is left out or done twice: 10000
        // entries on 3 threads are 0 to 3333, 3333 to 6666 and 6666 to 10000. std::cref and
        // std::ref are needed because std::thread copies its arguments, and the results would land
        // in a copy.
        for (std::size_t t = 0; t < threads; ++t)
            pool.emplace_back(apply_attributes, std::cref(o), std::cref(d), inside, n * t / threads,
                              n * (t + 1) / threads, std::ref(outcomes));
        // The results may be read only after all threads have been joined.
        for (auto& t : pool) t.join();
    }
    check_break_signal();
    std::size_t set = 0, unchanged = 0, removed = 0, links = 0, refused = 0, failed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool commented = !d.entries[i].comment.empty();
        links += outcomes[i].link;
        switch (outcomes[i].result) {
        // Done means set or removed depending on whether the entry has a comment, as
        // apply_attributes chose between the two by the same test.
        case AttrResult::Done: ++(commented ? set : removed); break;
        // Only commented entries count as already set; a file without a comment adds nothing here.
        case AttrResult::Unchanged: unchanged += commented; break;
        case AttrResult::Absent: break;
        // A file system without user attributes refuses all files alike, so these are only counted
        // and reported in one message below. Other failures are named file by file, in name order,
        // because the threads print nothing themselves.
        case AttrResult::Unsupported: ++refused; break;
        case AttrResult::Failed:
            ++failed;
            con_msg("Cannot " + std::string(commented ? "set " : "remove ") + kCommentAttribute + " of " +
                    host_name_as_utf8(d.host + d.entries[i].entry->name) + ": " +
                    std::strerror(outcomes[i].error) + "\n");
            break;
        }
    }
    con_printf("%zu comments set, %zu already set, %zu removed", set, unchanged, removed);
    if (links) con_printf(", %zu links passed over", links);
    con_write(".\n");
    if (refused)
        con_msg(host_name_as_utf8(o.operands[0]) + " takes no user attributes: " + std::to_string(refused) +
                (refused == 1 ? " file" : " files") + " not set.\n");
    // Links passed over do not spoil the status; a refusal or failure does, even when other files
    // were set.
    return refused || failed ? 1 : 0;
}

// The command line is checked in full before the directory is touched, so a wrong option has no
// effect on disk.
int wqn2txt_main(int argc, char** argv) {
    Options o = read_options(argc, argv);
    Directory d = read_directory(o.operands[0]);
    return o.xattr ? write_attributes(o, d) : write_text_file(o, d);
}

}  // namespace

}  // namespace wq

int main(int c, char** v) { return wq::run_tool(wq::wqn2txt_main, c, v); }

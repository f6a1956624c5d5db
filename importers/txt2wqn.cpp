// txt2wqn: imports the descriptions of a captured listing into a directory's
// INFO.WQN, keeping behind them the comments of the entries the listing does not name.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/breaks.h"
#include "common/cli.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/disk_image.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/replace.h"
#include "common/reports.h"
#include "importers/capture_line.h"
#include "importers/dry_run.h"
#include "importers/listing_text.h"
#include "importers/target.h"
#include "importers/xattr_comment.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\nUsage: TXT2WQN path capturefile\n"
    "               path is the path of the INFO.WQN file.\n"
    "               capturefile is the name of the captured file.\n";

constexpr const char* kOptions =
    "Options, before path:\n"
    "  -a    find each description: the first text after the name and any size,\n"
    "        date, time, <DIR> or \"bytes\" written behind it\n"
    "  -c N  the description starts at column N, counted from 1 (by default 29,\n"
    "        or 30 behind \"/\")\n"
    "  -j    join the indented lines that follow a line to its description\n"
    "  -k    keep every comment the directory has; import only where there is none\n"
    "  -n    show what would be written, and change nothing\n"
    "  -v    count the lines read and taken, the comments added, replaced and kept,\n"
    "        the names not matched, and say how the listing's text was read\n"
    "  --encoding cp437|utf-8|auto\n"
    "        the listing's characters (auto, by default: UTF-8 when its text is)\n"
    "  --xattr  no capturefile: each entry's user.xdg.comment attribute (UTF-8)\n"
    "        gives its comment: TXT2WQN --xattr [-k] [-n] [-v] path\n";

// A line longer than this is taken as its first part when descriptions are found
// behind the name: the name, its fields and 65 characters lie well within it.
constexpr std::size_t kFoundLineKeep = 4096;
constexpr std::size_t kMaxColumn = kCaptureRead - 1;

enum class Encoding { Auto, Cp437, Utf8 };

struct Options {
    CaptureRules rules;
    Encoding encoding = Encoding::Auto;
    bool from_attributes = false;  // --xattr: no listing
    bool column_given = false;
    bool join = false;
    bool keep = false;
    bool dry_run = false;
    bool verbose = false;
};

struct Counts {
    std::size_t lines = 0;
    std::size_t taken = 0;
    std::size_t added = 0;
    std::size_t replaced = 0;
    std::size_t kept = 0;
    std::size_t unmapped = 0;     // characters of a UTF-8 listing shown as "?"
    std::size_t not_matched = 0;  // lines that name a file the directory does not hold
    std::size_t continued = 0;    // continuation lines behind lines taken
};

// The description of the line that named a file last, for the ditto marks of the
// next: its words, each with the column where it stood (none once joined).
struct PlacedWord {
    std::size_t column;
    std::size_t end;
    std::string text;
};
struct Above {
    bool known = false;
    std::string description;
    std::vector<PlacedWord> words;
};

// A record to be written, with the comment it replaces.
struct Imported {
    std::string name;
    std::string description;  // as the listing holds it
    std::string old_comment;
};

struct ImportRun {
    const Options& options;
    CaptureRules rules;  // the options' rules, with the habits of the listing's layout
    const DirIndex& index;
    CommentStore& store;
    std::vector<Imported> records;
    std::unordered_set<std::string> seen;  // entries already taken: later lines are not
    std::optional<CaptureImport> open;     // the line taken last, while lines may continue it
    bool after_taken = false;              // the line before was taken (continuations counted)
    Above above;
    std::vector<std::string> unmatched;  // the names as written, for the dry run
    Utf8Scan scan;
    std::optional<bool> utf8;  // how the listing's text is read, once known
    Counts counts;
    // Found layouts learn their habits from the first lines that name an entry,
    // held until there are enough of them.
    HabitVotes votes;
    std::vector<std::string> held;
    std::size_t held_bytes = 0;
    bool learning = false;
};

constexpr ToolIdentity kTool{"TXT2WQN", kUsage, "", kOptions};

[[noreturn]] void abort_import() {
    con_msg("\nUnsuccessful operation.\n");
    exit_program(1);
}

[[noreturn]] void refuse_arguments(const std::string& message) {
    show_banner(kTool);
    con_msg({host_name(message), own_text("\n")});
    show_wrong_usage(kTool);
    con_msg(kTool.more_help);
    exit_program(1);
}

std::size_t column_argument(std::string_view text) {
    char* end = nullptr;
    std::string s(text);
    long n = s.empty() ? 0 : std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || n < 1 || n > static_cast<long>(kMaxColumn))
        refuse_arguments("-c takes a column from 1 to " + std::to_string(kMaxColumn) + ".");
    return static_cast<std::size_t>(n);
}

Encoding encoding_argument(std::string_view value) {
    if (equal_ignore_case(value, "cp437")) return Encoding::Cp437;
    if (equal_ignore_case(value, "utf-8") || equal_ignore_case(value, "utf8")) return Encoding::Utf8;
    if (equal_ignore_case(value, "auto")) return Encoding::Auto;
    refuse_arguments("--encoding takes cp437, utf-8 or auto.");
}

// Takes "--encoding NAME" and "--encoding=NAME" out of the arguments, wherever
// they stand, so that the other long options are answered as in every tool.
void take_encoding_option(int& argc, char** argv, Options& o) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--encoding") {
            if (i + 1 >= argc) refuse_arguments("--encoding takes cp437, utf-8 or auto.");
            o.encoding = encoding_argument(argv[++i]);
        } else if (arg.starts_with("--encoding=")) {
            o.encoding = encoding_argument(arg.substr(11));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
}

// Reads the option groups in front of the two arguments; gives the index of the first.
int read_options(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        for (std::size_t k = 1; k < arg.size(); ++k) {
            char c = ascii_lower(arg[k]);
            if (c == '?') {
                show_help(kTool);
                exit_program(0);
            }
            if (c == 'c') {
                std::string_view value = arg.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= argc) refuse_arguments("-c takes a column.");
                    value = argv[++i];
                }
                std::size_t column = column_argument(value) - 1;
                o.rules.blank_column = o.rules.slash_column = column;
                o.column_given = true;
                break;
            }
            if (c == 'a') o.rules.automatic = true;
            else if (c == 'j')
                o.join = true;
            else if (c == 'k')
                o.keep = true;
            else if (c == 'n')
                o.dry_run = true;
            else if (c == 'v')
                o.verbose = true;
            else
                refuse_arguments("Unknown option -" + std::string(1, arg[k]) + ".");
        }
    }
    if (o.rules.automatic && o.column_given) refuse_arguments("-a and -c cannot be used together.");
    o.rules.bare_names = o.rules.automatic;
    return i;
}

// The target directory: the path with "*.*" added, as split_path parts it.
PathParts target_directory(const std::string& arg, std::string& pattern) {
    PathParts parts;
    if (split_path(arg, parts) & kTooLong) {
        con_msg(path_too_long_text(arg.size()));
        abort_import();
    }
    pattern = as_directory_path(arg) + "*.*";
    split_path(pattern, parts);
    return parts;
}

// Reads the target's entries once for the whole listing. Ends the run when there
// are none at all, as when no such directory exists.
void read_target_entries(const std::string& pattern, const PathParts& target, DirIndex& index) {
    if (read_dir_index(pattern, index)) return;
    report_failure("There are no files in ", target.drive + target.dir, "");
    abort_import();
}

// Loads the stored comments, the comment file resolved once for the run. One
// that exists but cannot be loaded stops the run before anything is rewritten,
// so none of its comments is lost.
void load_stored_comments(CommentFileRun& file, CommentStore& store, const PathParts& target, bool dry_run) {
    open_comment_file(file, store, target.drive, target.dir, dry_run ? Locking::None : Locking::Hold);
    if (!store.loaded && file.had_file) abort_import();
}

bool blank_only(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// A line taken, its continuation lines joined: it gives the entry's record unless
// the entry keeps its comment. Only the first line that names an entry counts.
void finish_line(ImportRun& run, CaptureImport line) {
    if (blank_only(line.description)) return;
    run.seen.insert(line.name);
    ++run.counts.taken;
    std::string old = peek_comment(run.store, line.name).value_or("");
    bool had = !old.empty();
    if (run.options.keep && had) {
        ++run.counts.kept;
        return;
    }
    take_comment(run.store, line.name);
    ++(had ? run.counts.replaced : run.counts.added);
    run.records.push_back({line.name, std::move(line.description), std::move(old)});
}

// The screen column of a byte of a line: UTF-8 listings count characters.
std::size_t column_of(std::string_view line, std::size_t offset, bool utf8) {
    if (!utf8) return offset;
    std::size_t n = 0;
    for (std::size_t i = 0; i < offset && i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<PlacedWord> words_of(std::string_view text, std::string_view line, std::size_t offset, bool utf8) {
    std::vector<PlacedWord> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i == start) break;
        std::size_t column = line.empty() ? std::string::npos : column_of(line, offset + start, utf8);
        std::size_t end = line.empty() ? std::string::npos : column_of(line, offset + i, utf8);
        words.push_back({column, end, std::string(text.substr(start, i - start))});
    }
    return words;
}

// Ditto marks: a description made of '"' marks alone repeats the description of
// the line above; a '"' in place of a word repeats a word above. When each mark
// stands in the columns of a word of its own, it repeats that word ("Pacman
// " " CGA" under "Space invaders game for EGA"); otherwise marks typed one
// beside the other repeat the words of their places.
void resolve_dittos(ImportRun& run, CaptureImport& got, std::string_view line) {
    std::vector<PlacedWord> words = words_of(got.description, line, got.offset, run.rules.utf8_columns);
    auto is_mark = [](const PlacedWord& w) { return w.text == "\""; };
    std::size_t marks = static_cast<std::size_t>(std::count_if(words.begin(), words.end(), is_mark));
    if (marks == 0) {
        run.above = {true, got.description, std::move(words)};
        return;
    }
    if (marks == words.size()) {
        got.description = run.above.known ? run.above.description : std::string();
        return;  // the marks stand under the words above: those stay the ones to repeat
    }
    const auto& above = run.above.words;
    auto under = [&](const PlacedWord& w) {
        return std::find_if(above.begin(), above.end(), [&](const PlacedWord& a) {
            return a.column != std::string::npos && a.column <= w.column && w.column < a.end;
        });
    };
    std::vector<const PlacedWord*> placed;
    bool aligned = run.above.known;
    for (const auto& w : words) {
        if (!is_mark(w)) continue;
        auto a = under(w);
        if (a == above.end() || std::find(placed.begin(), placed.end(), &*a) != placed.end()) aligned = false;
        else
            placed.push_back(&*a);
    }
    std::string text;
    for (std::size_t k = 0, m = 0; k < words.size(); ++k) {
        PlacedWord& w = words[k];
        if (is_mark(w) && run.above.known) {
            if (aligned) w.text = placed[m++]->text;
            else if (k < above.size())
                w.text = above[k].text;
        }
        if (!text.empty()) text += ' ';
        text += w.text;
    }
    got.description = text;
    run.above = {true, text, std::move(words)};
}

void finish_open_line(ImportRun& run) {
    if (!run.open) return;
    CaptureImport line = std::move(*run.open);
    run.open.reset();
    if (run.rules.automatic && run.above.description != line.description) {
        run.above.description = line.description;
        if (run.above.words.empty()) run.above.words = words_of(line.description, {}, 0, false);
    }
    finish_line(run, std::move(line));
}

void note_unmatched(ImportRun& run, std::string written) {
    ++run.counts.not_matched;
    if (run.options.dry_run) run.unmatched.push_back(std::move(written));
}

void take_line(ImportRun& run, std::string_view line) {
    if (run.open) {
        if (auto more = continuation_text(line, run.rules.indent)) {
            ++run.counts.continued;
            join_description(run.open->description, *more);
            return;
        }
        finish_open_line(run);
    } else if (run.after_taken && continuation_text(line, run.rules.indent)) {
        ++run.counts.continued;
        return;
    }
    run.after_taken = false;
    auto got = read_capture_line(line, run.rules, run.index);
    if (!got) return;
    if (run.rules.automatic) resolve_dittos(run, got->import, line);
    if (!got->entry) return note_unmatched(run, std::move(got->written));
    if (run.seen.count(got->import.name)) return;
    CaptureImport taken = std::move(got->import);
    // A file manager's description of several lines: its first line, or all of
    // them joined.
    if (run.options.join)
        for (const auto& more : taken.further) join_description(taken.description, more);
    if (run.options.join || taken.description.empty()) {
        run.open = std::move(taken);
    } else {
        finish_line(run, std::move(taken));
        run.after_taken = true;
    }
}

void stop_learning(ImportRun& run) {
    if (!run.learning) return;
    run.learning = false;
    run.rules.habits = learn_habits(run.votes);
    run.rules.indent = learn_indent(run.votes);
    for (const auto& held : run.held) take_line(run, held);
    run.held.clear();
}

void take_found_line(ImportRun& run, std::string_view line) {
    constexpr std::size_t kLearnLines = 2000;     // that name an entry
    constexpr std::size_t kHoldBytes = 16 << 20;  // in all, so that memory stays small
    if (!run.learning) return take_line(run, line);
    count_habits(line, run.index, run.votes, run.rules.utf8_columns);
    run.held.emplace_back(line);
    run.held_bytes += line.size() + sizeof(std::string);
    if (run.votes.lines >= kLearnLines || run.held_bytes >= kHoldBytes) stop_learning(run);
}

// Fixed layouts take every piece of a long line as a line, as they always did;
// found layouts take each line whole (its first kFoundLineKeep bytes).
void read_listing(ImportRun& run, Stream& listing, const char* listing_name) {
    std::string piece, line;
    bool mid_line = false;
    run.learning = run.rules.automatic;
    while ((check_break_signal(), read_line(listing, piece, kCaptureRead))) {
        scan_utf8(run.scan, piece);
        mid_line = piece.back() != '\n';
        if (!mid_line) ++run.counts.lines;
        if (!run.rules.automatic) {
            take_line(run, capture_line_text(piece));
            continue;
        }
        if (line.size() < kFoundLineKeep) line += piece.substr(0, kFoundLineKeep - line.size());
        if (mid_line) continue;
        take_found_line(run, capture_line_text(line));
        line.clear();
    }
    if (stream_error(listing)) {
        con_msg({own_text("Cannot read from "), host_name(listing_name)});
        abort_import();
    }
    if (mid_line) {
        ++run.counts.lines;
        if (run.rules.automatic) take_found_line(run, capture_line_text(line));
    }
    stop_learning(run);
    finish_open_line(run);
}

// An attribute's text as a description: its line ends and other controls made
// blanks, a zero byte that some tools store behind it dropped, UTF-8 in code
// page 437 (other bytes as they are), 65 characters at most.
std::string attribute_description(std::string value, std::size_t& unmapped) {
    while (!value.empty() && value.back() == '\0') value.pop_back();
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (!is_valid_utf8(value)) return value.substr(0, kRecordComment);
    return utf8_to_cp437(value, kRecordComment, unmapped);
}

// Every entry's user.xdg.comment in place of a listing's lines, read without
// following a link. Any failure to read one stops the run before anything is
// written.
void read_attributes(ImportRun& run, const PathParts& target, std::string_view typed) {
    std::string dir = host_path(target.drive + target.dir).value_or("");
    if (dir.empty()) dir = ".";
    if (dir.back() != '/') dir += '/';
    std::string value;
    for (const auto& e : run.index.entries) {
        check_break_signal();
        if (e.name == "." || e.name == "..") continue;
        ++run.counts.lines;
        switch (read_comment_attribute(dir + e.name, value)) {
        case AttrResult::Done: {
            CaptureImport got;
            got.name = e.dos;
            got.description = attribute_description(value, run.counts.unmapped);
            finish_line(run, std::move(got));
            break;
        }
        case AttrResult::Unsupported:
            con_msg({host_name(typed), own_text(" takes no user attributes.")});
            abort_import();
        case AttrResult::Failed:
            con_msg({own_text("Cannot read the attributes of "), host_name(dir + e.name), own_text(": "),
                     own_text(std::strerror(errno))});
            abort_import();
        default: break;
        }
    }
}

bool is_regular_file(const Stream& s) {
    struct stat st;
    return fstat(stream_fd(s), &st) == 0 && S_ISREG(st.st_mode);
}

// How the listing's text is read, known before its first line is: columns and
// ditto marks count characters in a UTF-8 listing, and one byte anywhere decides
// it. The listing is read through once first; a listing that cannot be read
// twice (a pipe) is kept meanwhile in a working file without a name beside
// INFO.WQN, and where none can be made it is decided at the end, columns
// counting bytes. Gives the stream to read the lines from.
Stream decide_encoding(Stream listing, ImportRun& run, const std::string& comment_path,
                       const char* listing_name) {
    if (run.options.encoding != Encoding::Auto) {
        run.utf8 = run.options.encoding == Encoding::Utf8;
        run.rules.utf8_columns = *run.utf8;
        return listing;
    }
    bool regular = is_regular_file(listing);
    Stream spool;
    if (!regular) {
        spool = open_scratch_file(comment_path);
        if (!spool) return listing;
    }
    Utf8Scan scan;
    std::vector<char> block(1 << 16);
    for (;;) {
        check_break_signal();
        std::size_t n = read_bytes(listing, block.data(), block.size());
        if (n == 0) break;
        scan_utf8(scan, std::string_view(block.data(), n));
        if (!regular && write_bytes(spool, block.data(), n) != n) {
            report_failure("Cannot write to a working file beside ", comment_path, "");
            abort_import();
        }
    }
    if (stream_error(listing)) {
        con_msg({own_text("Cannot read from "), host_name(listing_name)});
        abort_import();
    }
    run.utf8 = is_utf8_text(scan);
    run.rules.utf8_columns = *run.utf8;
    Stream& again = regular ? listing : spool;
    if ((!regular && !flush_stream(spool)) || !seek_stream(again, 0)) {
        con_msg({own_text("Cannot read from "), host_name(listing_name)});
        abort_import();
    }
    if (!regular) close_stream(listing);
    return regular ? std::move(listing) : std::move(spool);
}

// The comments as INFO.WQN holds them: a UTF-8 listing's text in code page 437,
// any other byte for byte; 65 characters at most.
void make_comments(ImportRun& run) {
    bool utf8 = run.utf8.value_or(is_utf8_text(run.scan));
    run.utf8 = utf8;
    for (auto& r : run.records)
        r.description = utf8 ? utf8_to_cp437(r.description, kRecordComment, run.counts.unmapped)
                             : r.description.substr(0, kRecordComment);
}

// One record a line: the name in a column of 12 and the new comment; under it
// the comment it replaces.

void show_records(const ImportRun& run) {
    for (const auto& r : run.records) show_imported_record(r.name, r.description, r.old_comment);
    // Then the names of no entry: files the directory does not hold, and names
    // that no 8.3 name is.
    for (const auto& name : run.unmatched) show_unmatched_name(name);
}

void write_records(ImportRun& run, CommentRewrite& rw) {
    for (const auto& r : run.records) {
        check_break_signal();
        if (!write_record(rw, make_record(r.name, r.description))) {
            con_msg("Cannot write to INFO.WQN.\nData corruption probable.");
            abort_import();
        }
    }
}

void show_counts(const ImportRun& run) {
    const Counts& c = run.counts;
    if (!run.options.from_attributes)
        con_printf("Listing read as %s (%s).\n", run.utf8.value_or(false) ? "UTF-8" : "code page 437",
                   run.options.encoding == Encoding::Auto ? "found" : "--encoding");
    con_printf(
        "%zu lines read, %zu taken; %zu comments added, %zu replaced, %zu kept; "
        "%zu names not matched; %zu characters without a code page 437 form.\n",
        c.lines, c.taken, c.added, c.replaced, c.kept, c.not_matched, c.unmapped);
}

// The designed layout on a listing of another: the column falls on the sizes and
// dates behind the names, and the comments start with what is left of them.
void hint_at_layout(const ImportRun& run) {
    const Options& o = run.options;
    if (o.rules.automatic || o.column_given || run.records.size() < 2) return;
    std::size_t fields = std::count_if(run.records.begin(), run.records.end(),
                                       [](const Imported& r) { return starts_with_field(r.description); });
    if (fields * 2 <= run.records.size()) return;
    bool continues = run.counts.continued * 5 >= run.records.size();
    con_err_write(continues ? "txt2wqn: most comments start with a size or a date; try -a -j, which finds the "
                              "description behind them and joins the lines that continue it.\n"
                            : "txt2wqn: most comments start with a size or a date; try -a, which finds the "
                              "description behind them.\n");
}

// Takes --xattr out of the arguments, wherever it stands.
bool take_xattr_option(int& argc, char** argv) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--xattr") found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

int txt2wqn_main(int argc, char** argv) {
    answer_usage_question(argc, argv, kTool);
    Options options;
    const bool xattr = options.from_attributes = take_xattr_option(argc, argv);
    take_encoding_option(argc, argv, options);
    answer_standard_options(argc, argv, kTool);
    int first = read_options(argc, argv, options);
    show_banner(kTool);
    if (xattr && (argc - first != 1 || options.rules.automatic || options.column_given || options.join))
        refuse_arguments("--xattr takes a path alone, with -k, -n and -v.");
    if (!xattr && argc - first < 2) {
        show_wrong_usage(kTool);
        return 1;
    }
    const char* listing_name = xattr ? "" : argv[first + 1];
    if (names_image_place(argv[first])) {
        con_err_write(std::string(argv[first]) +
                      ": disk images are read only; TXT2WQN writes nothing into them.\n");
        abort_import();
    }
    std::string pattern;
    PathParts target = target_directory(argv[first], pattern);
    DirIndex index;
    read_target_entries(pattern, target, index);
    CommentFileRun file;  // one run at a time rewrites a directory's comments; a dry run only reads
    CommentStore store;
    load_stored_comments(file, store, target, options.dry_run);

    ImportRun run{.options = options, .rules = options.rules, .index = index, .store = store};
    Stream listing;
    if (!xattr) listing = open_listing(listing_name, "rb");  // a pipe too: a break ends the wait
    if (!xattr && !listing) {
        con_msg({own_text("Cannot open "), host_name(listing_name)});
        abort_import();
    }
    CommentRewrite rw;
    if (!options.dry_run && !begin_comment_rewrite(file, rw, target.drive, target.dir)) {
        report_failure("Cannot write to ", rw.path, "\nData loss possible.");
        abort_import();
    }
    if (xattr) {
        run.utf8 = false;  // the attributes' text is made code page 437 as it is read
        read_attributes(run, target, argv[first]);
    } else {
        listing = decide_encoding(std::move(listing), run, comment_file_path(target.drive, target.dir),
                                  listing_name);
        read_listing(run, listing, listing_name);
        close_stream(listing);
    }
    make_comments(run);

    if (options.dry_run) {
        show_records(run);
        con_write("Dry run: nothing written.\n");
    } else {
        write_records(run, rw);
        if (!append_unclaimed(store, rw) || !commit_rewrite(rw)) {
            report_failure("Cannot write to ", rw.path, "\nData loss probable.");
            abort_import();
        }
        con_write("Successful operation.\n");
    }
    hint_at_layout(run);
    if (options.verbose) show_counts(run);
    return 0;
}

}  // namespace

}  // namespace wq

int main(int c, char** v) { return wq::run_tool(wq::txt2wqn_main, c, v); }

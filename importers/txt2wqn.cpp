// txt2wqn: imports the descriptions of a captured listing into a directory's
// INFO.WQN, keeping behind them the comments of the entries the listing does not name.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/breaks.h"
#include "common/cli.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/paths.h"
#include "importers/capture_line.h"
#include "importers/listing_text.h"
#include "importers/target.h"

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
    "  -v    count the lines read and taken, the comments added, replaced and kept\n";

// A line longer than this is taken as its first part when descriptions are found
// behind the name: the name, its fields and 65 characters lie well within it.
constexpr std::size_t kFoundLineKeep = 4096;
constexpr std::size_t kMaxColumn = kCaptureRead - 1;

struct Options {
    CaptureRules rules;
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
    std::size_t unmapped = 0;  // characters of a UTF-8 listing shown as "?"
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
    Utf8Scan scan;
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
    o.rules.bare_names = o.rules.automatic && o.join;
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
    con_msg_printf("There are no files in %s%s", target.drive.c_str(), target.dir.c_str());
    abort_import();
}

// Loads the stored comments. A comment file that exists but cannot be loaded
// stops the run before anything is rewritten, so none of its comments is lost.
void load_stored_comments(CommentStore& store, const PathParts& target) {
    load_store(store, target.drive, target.dir);
    if (!store.loaded && file_found(comment_file_path(target.drive, target.dir))) abort_import();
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

void finish_open_line(ImportRun& run) {
    if (!run.open) return;
    CaptureImport line = std::move(*run.open);
    run.open.reset();
    finish_line(run, std::move(line));
}

void take_line(ImportRun& run, std::string_view line) {
    if (run.open) {
        if (auto more = continuation_text(line)) {
            join_description(run.open->description, *more);
            return;
        }
        finish_open_line(run);
    }
    auto got = parse_capture_line(line, run.rules, run.index);
    if (!got || run.seen.count(got->name)) return;
    if (run.options.join) run.open = std::move(*got);
    else
        finish_line(run, std::move(*got));
}

void stop_learning(ImportRun& run) {
    if (!run.learning) return;
    run.learning = false;
    run.rules.habits = learn_habits(run.votes);
    for (const auto& held : run.held) take_line(run, held);
    run.held.clear();
}

void take_found_line(ImportRun& run, std::string_view line) {
    constexpr std::size_t kLearnLines = 2000;     // that name an entry
    constexpr std::size_t kHoldBytes = 16 << 20;  // in all, so that memory stays small
    if (!run.learning) return take_line(run, line);
    count_habits(line, run.index, run.votes);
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

// The comments as INFO.WQN holds them: a UTF-8 listing's text in code page 437,
// any other byte for byte; 65 characters at most.
void make_comments(ImportRun& run) {
    bool utf8 = is_utf8_text(run.scan);
    for (auto& r : run.records)
        r.description = utf8 ? utf8_to_cp437(r.description, kRecordComment, run.counts.unmapped)
                             : r.description.substr(0, kRecordComment);
}

// One record a line: the name in a column of 12 and the new comment; under it
// the comment it replaces.
void show_records(const ImportRun& run) {
    const std::string indent(14, ' ');
    for (const auto& r : run.records) {
        int width = display_width(host_name(r.name));
        std::string fill(static_cast<std::size_t>(std::max(0, static_cast<int>(kRecordName) - width)) + 2, ' ');
        con_write({host_name(r.name), own_text(fill), cp437_data(r.description), own_text("\n")});
        if (!r.old_comment.empty())
            con_write({own_text(indent + "(was: "), cp437_data(r.old_comment), own_text(")\n")});
    }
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

void show_counts(const Counts& c) {
    con_printf(
        "%zu lines read, %zu taken; %zu comments added, %zu replaced, %zu kept; "
        "%zu characters without a code page 437 form.\n",
        c.lines, c.taken, c.added, c.replaced, c.kept, c.unmapped);
}

int txt2wqn_main(int argc, char** argv) {
    answer_usage_question(argc, argv, kTool);
    answer_standard_options(argc, argv, kTool);
    Options options;
    int first = read_options(argc, argv, options);
    show_banner(kTool);
    if (argc - first < 2) {
        show_wrong_usage(kTool);
        return 1;
    }
    const char* listing_name = argv[first + 1];
    std::string pattern;
    PathParts target = target_directory(argv[first], pattern);
    DirIndex index;
    read_target_entries(pattern, target, index);
    DirLock lock;  // one run at a time rewrites a directory's comments; a dry run only reads
    if (!options.dry_run) hold_directory_lock(comment_file_path(target.drive, target.dir), lock);
    CommentStore store;
    load_stored_comments(store, target);

    Stream listing = open_listing(listing_name, "rb");  // a pipe too: a break ends the wait
    if (!listing) {
        con_msg({own_text("Cannot open "), host_name(listing_name)});
        abort_import();
    }
    CommentRewrite rw;
    if (!options.dry_run && !begin_rewrite(rw, target.drive, target.dir)) {
        con_msg_printf("Cannot write to %s\nData loss possible.", rw.path.c_str());
        abort_import();
    }
    ImportRun run{options, options.rules, index, store, {}, {}, {}, {}, {}, {}, {}, 0, false};
    read_listing(run, listing, listing_name);
    close_stream(listing);
    make_comments(run);

    if (options.dry_run) {
        show_records(run);
        con_write("Dry run: nothing written.\n");
    } else {
        write_records(run, rw);
        if (!append_unclaimed(store, rw) || !commit_rewrite(rw)) {
            con_msg_printf("Cannot write to %s\nData loss probable.", rw.path.c_str());
            abort_import();
        }
        con_write("Successful operation.\n");
    }
    if (options.verbose) show_counts(run.counts);
    return 0;
}

}  // namespace

}  // namespace wq

int main(int c, char** v) { return wq::run_tool(wq::txt2wqn_main, c, v); }

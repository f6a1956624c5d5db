// diz2wqn: the comment of each archive of a directory from the FILE_ID.DIZ inside
// it, written into the directory's INFO.WQN behind which the other comments stay.
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/disk_image.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/reports.h"
#include "importers/diz_import.h"
#include "importers/dry_run.h"
#include "importers/target.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\nUsage: DIZ2WQN [-j] [-k] [-n] [-v] directory\n"
    "               Each archive's FILE_ID.DIZ (else DESC.SDI) becomes its comment\n"
    "               in the directory's INFO.WQN; a subdirectory's own FILE_ID.DIZ\n"
    "               becomes the subdirectory's comment.\n";

constexpr const char* kOptions =
    "Options, before the directory:\n"
    "  -j       join every text row of the DIZ, not the first alone\n"
    "  -k       keep every comment the directory has; write only where there is none\n"
    "  -n       show what would be written, and change nothing\n"
    "  -v       name each archive not read and why, and count the archives and comments\n"
    "  (--yes and --no are taken as by every tool: this program asks nothing)\n";

constexpr ToolIdentity kTool{"DIZ2WQN", kUsage, "", kOptions};

// When read_command_line returns, arguments holds exactly one entry, the directory, which
// diz2wqn_main takes with front() without checking. quiet hushes the banner alone; the closing
// message and the counts of -v still appear.
struct CommandLine {
    DizOptions options;
    bool quiet = false;
    std::vector<std::string> arguments;
};

// Ends the run with status 1 once the caller has said what went wrong. The text starts with a line
// break because the messages of write_comments stop without one.
[[noreturn]] void abort_import() {
    con_err_write("\nUnsuccessful operation.\n");
    exit_program(1);
}

[[noreturn]] void refuse_arguments(const std::string& message) {
    con_err_write(message + "\n");
    con_err_write(kTool.usage);
    exit_program(1);
}

// The options that only this family of tools knows are taken out first; the
// rest of the long ones are answered as in every tool.
std::vector<char*> take_script_options(int argc, char** argv, CommandLine& cl) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--quiet") cl.quiet = true;
        else if (arg == "--yes" || arg == "--no")
            continue;
        else if (arg.substr(0, 2) == "--" && arg != "--" && arg != "--help" && arg != "--version")
            refuse_arguments("unknown option " + std::string(arg));
        else
            rest.push_back(argv[i]);
    }
    // The list keeps the shape of argv, program name first and a null pointer last. The caller
    // subtracts one for the null: the name, -n, area and the null are four entries, so n is 3.
    rest.push_back(nullptr);
    return rest;
}

CommandLine read_command_line(int argc, char** argv) {
    CommandLine cl;
    std::vector<char*> rest = take_script_options(argc, argv, cl);
    int n = static_cast<int>(rest.size()) - 1;
    answer_usage_question(n, rest.data(), kTool);
    answer_standard_options(n, rest.data(), kTool);
    bool options_end = false;
    for (int i = 1; i < n; ++i) {
        std::string_view arg = rest[i];
        // A lone "-" is too short to be an option and counts as an argument, and so does
        // everything behind "--", which lets a directory's name start with a dash.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            cl.arguments.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // Letters can share one dash and may be upper or lower case: "-kJ" sets keep and join. The
        // refusal quotes the letter as typed, not its lowered form.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            char c = ascii_lower(arg[k]);
            if (c == '?') {
                show_help(kTool);
                exit_program(0);
            }
            if (c == 'j') cl.options.join = true;
            else if (c == 'k')
                cl.options.keep = true;
            else if (c == 'n')
                cl.options.dry_run = true;
            else if (c == 'v')
                cl.options.verbose = true;
            else
                refuse_arguments("Unknown option -" + std::string(1, arg[k]) + ".");
        }
    }
    // Checked only after every word is read, so an unknown option is reported before a missing or
    // second directory.
    if (cl.arguments.size() != 1)
        refuse_arguments(cl.arguments.empty() ? "A directory is needed." : "Only one directory is taken.");
    return cl;
}

PathParts target_directory(const std::string& arg) {
    refuse_if_too_long(arg);
    if (!names_directory(arg)) {
        con_err_write("No such directory: " + arg + "\n");
        abort_import();
    }
    PathParts parts;
    std::string pattern = as_directory_path(arg) + "*.*";
    if (split_path(pattern, parts) & kTooLong) {
        con_err_write(path_too_long_text(pattern.size()) + "\n");
        abort_import();
    }
    return parts;
}

// Writes the new records first, in the order of run.records, then the stored comments that
// append_unclaimed adds behind them. The comment file must have been opened with Locking::Hold,
// and diz2wqn_main calls this only when there is a record to write.
void write_comments(DizRun& run, CommentFileRun& file) {
    CommentRewrite rw;
    if (!begin_comment_rewrite(file, rw, run.target.drive, run.target.dir)) {
        con_err_write("Cannot write to " + rw.path + "\nData loss possible.");
        abort_import();
    }
    for (const DizRecord& r : run.records)
        if (!write_record(rw, make_record(r.name, r.comment))) {
            con_err_write("Cannot write to " + rw.path + "\nData corruption probable.");
            abort_import();
        }
    // The commit must come last and runs only if the old comments were appended: the || stops at
    // the first failure, so a rewrite that lacks them is not committed.
    if (!append_unclaimed(run.store, rw) || !commit_rewrite(rw)) {
        con_err_write("Cannot write to " + rw.path + "\nData loss probable.");
        abort_import();
    }
}

int diz2wqn_main(int argc, char** argv) {
    CommandLine cl = read_command_line(argc, argv);
    if (!cl.quiet) show_banner(kTool);
    // Tested before target_directory and open_comment_file, so a disk image is refused before a
    // comment file is opened.
    if (names_image_place(cl.arguments.front())) {
        con_err_write(cl.arguments.front() + ": disk images are read only; DIZ2WQN writes nothing into them.\n");
        abort_import();
    }
    PathParts target = target_directory(cl.arguments.front());
    CommentFileRun file;  // one run at a time rewrites a directory's comments; a dry run only reads
    CommentStore store;
    open_comment_file(file, store, target.drive, target.dir, cl.options.dry_run ? Locking::None : Locking::Hold);
    // A comment file that is there but cannot be read stops the run before
    // anything is written: none of its comments is lost.
    if (!store.loaded && file.had_file) abort_import();

    DizRun run{cl.options, target, store, {}, {}};
    read_directory_dizzes(run);
    if (cl.options.dry_run) {
        for (const DizRecord& r : run.records) show_imported_record(r.name, r.comment, r.old_comment);
        con_write("Dry run: nothing written.\n");
    } else {
        // Nothing new: the comment file stays as it is (none is made).
        if (!run.records.empty()) write_comments(run, file);
        // Failures do not undo the run: the records found are already written, and this message,
        // the exit status and the counts of -v tell of the rest. An archive named as not read is
        // not by itself a failure; the tests expect status 0 for damaged and encrypted ones.
        con_write(run.counts.failures ? "Completed, with files that could not be read.\n"
                                      : "Successful operation.\n");
    }
    if (cl.options.verbose) con_write(counts_line(run.counts));
    free_store(store);
    return run.counts.failures ? 1 : 0;
}

}  // namespace

}  // namespace wq

int main(int c, char** v) { return wq::run_tool(wq::diz2wqn_main, c, v); }

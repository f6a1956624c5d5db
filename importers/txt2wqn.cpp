// txt2wqn: imports the descriptions of a captured listing into a directory's
// INFO.WQN, keeping behind them the comments of the entries the listing does not name.
#include <string>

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
#include "importers/target.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\nUsage: TXT2WQN path capturefile\n"
    "               path is the path of the INFO.WQN file.\n"
    "               capturefile is the name of the captured file.\n";

CommentStore g_store;

void print_banner_line() { con_printf("TXT2WQN Version %s   %s\n", kSuiteVersion, kOwnership); }

void print_banner() {
    print_banner_line();
    con_write("\n");
}

void print_help() {
    print_banner();
    con_write(kUsage);
}

[[noreturn]] void abort_import() {
    con_write("\nUnsuccessful operation.\n");
    free_store(g_store);
    exit_program(1);
}

// The target directory: the path with "*.*" added, as split_path parts it.
PathParts target_directory(const std::string& arg, std::string& pattern) {
    PathParts parts;
    if (split_path(arg, parts) & kTooLong) {
        con_printf("Path too long: %zu bytes, at most %zu.", arg.size(), kMaxPath);
        abort_import();
    }
    pattern = as_directory_path(arg) + "*.*";
    split_path(pattern, parts);
    return parts;
}

// Ends the run when the search finds nothing at all in the target, as when no such
// directory exists.
void require_target_entries(const std::string& pattern, const PathParts& target) {
    DirEntry e;
    DirSearch search;
    if (find_first(pattern, kMaskFilesAndDirs, e, search) == 0) return;
    con_printf("There are no files in %s%s", target.drive.c_str(), target.dir.c_str());
    abort_import();
}

// Loads the stored comments. A comment file that exists but cannot be loaded
// stops the run before anything is rewritten, so none of its comments is lost.
void load_stored_comments(const PathParts& target) {
    load_store(g_store, target.drive, target.dir);
    if (!g_store.loaded && file_found(comment_file_path(target.drive, target.dir))) abort_import();
}

void import_line(CommentRewrite& rw, const CaptureImport& line) {
    if (g_store.loaded) lookup_comment(g_store, line.name, true);
    if (!write_record(rw, make_record(line.name, line.description))) {
        con_write("Cannot write to INFO.WQN.\nData corruption probable.");
        abort_import();
    }
}

void import_listing(CommentRewrite& rw, Stream& listing, const PathParts& target,
                    const char* listing_name) {
    std::string piece;
    // A break stops the import between two records: the old INFO.WQN stays.
    while ((check_break_signal(), read_line(listing, piece, kCaptureRead))) {
        if (auto line = parse_capture_line(capture_line_text(piece), target)) import_line(rw, *line);
    }
    if (stream_error(listing)) {
        con_printf("Cannot read from %s", listing_name);
        abort_import();
    }
}

int txt2wqn_main(int argc, char** argv) {
    answer_standard_options(argc, argv, print_help, print_banner_line);
    print_banner();
    if (argc < 3) {
        con_write(kUsage);
        return 1;
    }
    std::string pattern;
    PathParts target = target_directory(argv[1], pattern);
    require_target_entries(pattern, target);
    DirLock lock;  // one run at a time rewrites a directory's comments
    hold_directory_lock(comment_file_path(target.drive, target.dir), lock);
    load_stored_comments(target);

    Stream listing = open_listing(argv[2], "rb");  // a pipe too: a break ends the wait
    if (!listing) {
        con_printf("Cannot open %s", argv[2]);
        abort_import();
    }
    CommentRewrite rw;
    if (!begin_rewrite(rw, target.drive, target.dir)) {
        con_printf("Cannot write to %s\nData loss possible.", rw.path.c_str());
        abort_import();
    }
    import_listing(rw, listing, target, argv[2]);
    close_stream(listing);

    if (!append_unclaimed(g_store, rw) || !commit_rewrite(rw)) {
        con_printf("Cannot write to %s\nData loss probable.", rw.path.c_str());
        abort_import();
    }
    con_write("Successful operation.\n");
    return 0;
}

}  // namespace

}  // namespace wq

int main(int c, char** v) { return wq::run_tool(wq::txt2wqn_main, c, v); }

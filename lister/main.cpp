/*
 * Turns the command line into the lister's state and hands over to listing, editing or pruning.
 * Options and filespec are collected in two separate passes, so they may come in any order. The
 * filespec is then split into path parts with wildcards for what is missing, and this must be done
 * before a mode runs, since the search pattern is built from those parts.
 */
#include <string_view>

#include "common/cli.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/env.h"
#include "common/exit.h"
#include "lister/lister.h"

namespace wq {

namespace {

// The usage text is the designed one byte for byte, "nonexistant" included.
constexpr const char* kUsage =
    "\n"
    "Usage:  WQN [-?] [-p] [-g] [-e] [-r] [filespec]\n"
    "             -? = bring up this screen\n"
    "             -p = pause every screenful\n"
    "             -g = show GIF info also\n"
    "             -e = edit file comments\n"
    "             -r = remove comments of nonexistant files\n"
    "  Note that the switch character is the dash.\n"
    "\n"
    "WQN Editor:  <- / ->  Move left/right\n"
    "             Ctrl-E   Clear line\n"
    "             Ctrl-U   Undo changes\n"
    "             Ctrl-C   Stop commenting\n"
    "             Esc      Accept original contents\n"
    "             Enter    Accept contents\n";

constexpr ToolIdentity kTool{"WQN", kUsage, "   WQN -? for info"};

// A lone "-" is no option group, and take_filespec passes over it too, so it has no effect.
bool is_option_group(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

void apply_options(Lister& l, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!is_option_group(arg)) continue;
        for (char c : arg.substr(1)) {
            switch (ascii_upper(c)) {
            case '?': show_usage(kTool); exit_program(0);
            case 'P': l.pause = true; break;
            case 'G': l.image_info = true; break;
            case 'E': l.mode = ListerMode::Edit; break;
            case 'R': l.mode = ListerMode::Prune; break;
            default: break;  // letters without meaning are ignored
            }
        }
    }
}

void take_filespec(Lister& l, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An empty argument is taken as the filespec and ends the search, so later names are
        // ignored and the whole directory is meant.
        if (arg.empty() || arg[0] != '-') {
            l.filespec = std::string(arg);
            return;
        }
    }
}

// A filespec that names a directory lists that directory's contents; a missing
// name or extension means all of them.
void resolve_filespec(Lister& l) {
    std::string& fs = l.filespec;
    if (!fs.empty()) {
        unsigned flags = split_path(fs, l.parts);
        if (flags & kTooLong) {
            report_path_too_long(fs.size());
            lister_abort(l);
        }
        // With a separator added, "sub" splits into a directory without a name; otherwise it would
        // become the pattern sub.*.
        if (!is_separator(fs.back()) && !(flags & kWildcards) && names_directory(fs)) fs += path_separator_of(fs);
    }
    // Split again because the filespec may just have grown, and because an empty one skipped the
    // first split.
    unsigned flags = split_path(fs, l.parts);
    if (!(flags & kFilename)) l.parts.name = "*";
    if (!(flags & kExtension)) l.parts.ext = ".*";
}

int wqn_main(int argc, char** argv) {
    // Must come before apply_options, which would read "--version" as letters and end in prune
    // mode by its E and R.
    answer_standard_options(argc, argv, kTool);
    Lister l;
    // Comes before the options are read, so that the usage text of "-?" follows the banner.
    show_banner(kTool);
    auto wqsc = get_env("WQSC");
    l.short_prompt = !(wqsc && *wqsc == "-");
    apply_options(l, argc, argv);
    take_filespec(l, argc, argv);
    resolve_filespec(l);
    switch (l.mode) {
    case ListerMode::Edit: return edit_comments(l);
    case ListerMode::Prune: return prune_comments(l);
    case ListerMode::List: break;
    }
    return list_directory(l);
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqn_main, argc, argv); }

#include <string>
#include <string_view>
#include <vector>

#include "common/cli.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/disk_image.h"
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
        if (!is_separator(fs.back()) && !(flags & kWildcards) && names_directory(fs)) fs += path_separator_of(fs);
    }
    unsigned flags = split_path(fs, l.parts);
    if (!(flags & kFilename)) l.parts.name = "*";
    if (!(flags & kExtension)) l.parts.ext = ".*";
}

// A place inside a disk image is listed; nothing in an image is ever changed.
int list_in_image(Lister& l, unsigned partition) {
    if (l.mode != ListerMode::List) {
        con_err_write(l.filespec + ": disk images are read only; -e and -r change nothing in them.\n");
        lister_abort(l);
    }
    return list_image(l, partition);
}

int wqn_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    unsigned partition = 0;
    std::string bad;
    bool partition_ok = take_partition_option(args, partition, bad);
    std::vector<char*> rest = {argv[0]};
    for (std::string& a : args) rest.push_back(a.data());
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    answer_standard_options(argc, argv, kTool);
    Lister l;
    show_banner(kTool);
    if (!partition_ok) {
        con_err_write("Not a partition number (1 to 4): " + bad + "\n");
        lister_abort(l);
    }
    auto wqsc = get_env("WQSC");
    l.short_prompt = !(wqsc && *wqsc == "-");
    apply_options(l, argc, argv);
    take_filespec(l, argc, argv);
    if (names_image_place(l.filespec)) return list_in_image(l, partition);
    if (partition != 0) {
        con_err_write("--partition is for a disk image: IMAGE::[PATH\\]SPEC\n");
        lister_abort(l);
    }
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

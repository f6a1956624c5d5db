#include <set>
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

// Beyond the designed options, shown by --help behind the usage text.
constexpr const char* kMoreHelp =
    "\n"
    "  -r -n, --dry-run  name the records -r would remove, change nothing\n"
    "  --left-out     name each name not shown (not a DOS name) and why\n"
    "  --partition N  partition N of a disk image's MBR (IMAGE::[PATH\\]FILESPEC)\n";

constexpr ToolIdentity kTool{"WQN", kUsage, "   WQN -? for info", kMoreHelp};

// A lone "-" is no option group, and take_filespec passes over it too, so it has no effect.
bool is_option_group(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Options may be grouped and stand anywhere; a letter without a meaning is
// refused before anything is shown.
void apply_options(Lister& l, int argc, char** argv) {
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!is_option_group(arg)) continue;
        for (char c : arg.substr(1)) {
            switch (ascii_upper(c)) {
            case '?': usage = true; break;
            case 'P': l.pause = true; break;
            case 'G': l.image_info = true; break;
            case 'E': l.mode = ListerMode::Edit; break;
            case 'R': l.mode = ListerMode::Prune; break;
            case 'N': l.dry_run = true; break;
            default: refuse_command_line(kTool, "unknown option -" + std::string(1, c));
            }
        }
    }
    if (l.dry_run && l.mode != ListerMode::Prune) refuse_command_line(kTool, "-n (--dry-run) goes with -r");
    if (!usage) return;
    show_banner(kTool);
    show_usage(kTool);
    exit_program(0);
}

void take_filespecs(Lister& l, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.empty() || arg[0] != '-') l.filespecs.emplace_back(arg);
    }
    if (l.filespecs.empty()) l.filespecs.emplace_back();
}

// An edit or a prune starts only when every filespec names something to work
// on, so that a mistake in one of them changes no comment file at all. A
// directory is pruned once however many filespecs name it.
int change_comments(Lister& l) {
    for (const std::string& given : l.filespecs) select_filespec(l, given);
    if (l.failed) return 1;
    std::set<std::string> pruned;
    for (const std::string& given : l.filespecs) {
        select_filespec(l, given);
        if (l.mode == ListerMode::Edit) edit_comments(l);
        else if (pruned.insert(to_upper_ascii(l.parts.drive + l.parts.dir)).second)
            prune_comments(l);
    }
    return 0;
}

// Disk images are only read: a place inside one is listed, never edited or pruned.
// --partition belongs to an image.
bool refuse_image_places(Lister& l) {
    bool any = false;
    for (const std::string& given : l.filespecs) {
        if (!names_image_place(given)) continue;
        any = true;
        if (l.mode == ListerMode::List) continue;
        con_msg({host_name(given), own_text(": disk images are read only; -e and -r change nothing in them.\n")});
        l.failed = true;
    }
    if (l.partition != 0 && !any) {
        con_msg("--partition is for a disk image: IMAGE::[PATH\\]FILESPEC\n");
        l.failed = true;
    }
    return l.failed;
}

int wqn_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    unsigned partition = 0;
    std::string bad;
    const bool partition_ok = take_partition_option(args, partition, bad);
    const bool show_left_out = take_flag_option(args, "--left-out");
    std::vector<char*> rest = {argv[0]};
    std::string short_dry_run = "-n";
    for (std::string& a : args) rest.push_back(a == "--dry-run" ? short_dry_run.data() : a.data());
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    answer_standard_options(argc, argv, kTool);
    Lister l;
    auto wqsc = get_env("WQSC");
    l.short_prompt = !(wqsc && *wqsc == "-");
    apply_options(l, argc, argv);
    show_banner(kTool);
    if (!partition_ok) {
        con_msg({own_text("Not a partition number (1 to 4): "), host_name(bad), own_text("\n")});
        return 1;
    }
    l.partition = partition;
    l.show_left_out = show_left_out;
    take_filespecs(l, argc, argv);
    if (refuse_image_places(l)) return 1;
    if (l.mode == ListerMode::List) return list_directory(l);
    return change_comments(l);
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqn_main, argc, argv); }

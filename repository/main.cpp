#include <string>
#include <string_view>

#include "common/cli.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/env.h"
#include "common/exit.h"
#include "common/paths.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\n"
    "Usage:  WQBK cmd wqbname volname\n"
    "\n"
    "Commands:    e   extract 'volname' (to volname.WQ) from wqbname.WQB\n"
    "             d   delete 'volname' from wqbname.WQB\n"
    "             a   add 'volname' (from volname.WQ) to wqbname.WQB\n"
    "             u   update 'volname' (from volname.WQ) in wqbname.WQB\n"
    "             sv  sort wqbname.WQB by volume name, alphabetically\n"
    "             sf  sort wqbname.WQB by filename, alphabetically\n"
    "             sb  sort wqbname.WQB first by volume, then by filename\n"
    "             sl  sort wqbname.WQB by file size, largest first\n"
    "             ss  sort wqbname.WQB by file size, smallest first\n"
    "             f   find the files named 'pattern' (wildcards allowed) in wqbname.WQB,\n"
    "                 with 'text' in the comment if given: WQBK f wqbname pattern [text]\n"
    "\n"
    "  Note that volname is not required nor used when sorting (sa/sv/sf/sl/ss).\n"
    "  Also note that updating is the same as first deleting and then adding.\n"
    "  Please do not include the extension or wildcards in wqbname and volname.\n";

void print_banner_line() { con_printf("WQBK Version %s   %s\n", kWqbkVersion, kOwnership); }

void print_banner() {
    print_banner_line();
    con_write("\n");
}

void print_help() {
    print_banner();
    con_write(kUsage);
}

enum class Command { Extract, Delete, Add, Update, Sort, Find };

struct Invocation {
    Command command = Command::Extract;
    int sort_kind = 0;
};

[[noreturn]] void show_usage_and_exit() {
    // The cataloguing family's own front end sets _WQSC and shows its own help.
    if (get_env("_WQSC"))
        con_write("Filenames were entered incorrectly.\n");
    else
        con_write(kUsage);
    exit_program(1);
}

// Letters after the first (after the second for a sort) are not looked at.
bool choose_command(std::string_view cmd, Invocation& inv) {
    if (cmd.empty()) return false;
    switch (ascii_upper(cmd[0])) {
    case 'E': inv.command = Command::Extract; return true;
    case 'D': inv.command = Command::Delete; return true;
    case 'A': inv.command = Command::Add; return true;
    case 'U': inv.command = Command::Update; return true;
    case 'F': inv.command = Command::Find; return true;
    case 'S': break;
    default: return false;
    }
    inv.command = Command::Sort;
    if (cmd.size() < 2) return false;
    constexpr std::string_view kinds = "VFBLS";
    std::size_t k = kinds.find(ascii_upper(cmd[1]));
    if (k == std::string_view::npos) return false;
    inv.sort_kind = static_cast<int>(k) + 1;
    return true;
}

// A path the host cannot hold is refused before any file is touched, rather
// than cut into the name of some other file.
void refuse_if_too_long(std::string_view path) {
    if (path.size() <= kMaxPath) return;
    con_printf("Path too long: %zu bytes, at most %zu.\n", path.size(), kMaxPath);
    exit_program(1);
}

// The argument's drive, directory and base name with the given extension.
std::string file_path(std::string_view arg, std::string_view ext, PathParts& parts) {
    refuse_if_too_long(arg);
    split_path(arg, parts);
    std::string path = to_upper_ascii(merge_path(parts.drive, parts.dir, parts.name, ext));
    refuse_if_too_long(path);
    return path;
}

void run_volume_command(Command command, const std::string& repository, std::string_view arg) {
    PathParts parts;
    const std::string catalog = file_path(arg, ".WQ", parts);
    const std::string key = to_upper_ascii(parts.name) + ":";
    switch (command) {
    case Command::Extract: extract_volume(repository, catalog, key); break;
    case Command::Delete: delete_volume(repository, key); break;
    case Command::Add: add_volume(repository, catalog, key); break;
    case Command::Update:
        if (!file_found(catalog)) fail_and_exit("find", catalog);
        if (file_found(repository)) delete_volume(repository, key);
        add_volume(repository, catalog, key);
        break;
    case Command::Sort:
    case Command::Find: break;
    }
}

int wqbk_main(int argc, char** argv) {
    answer_standard_options(argc, argv, print_help, print_banner_line);
    print_banner();
    if (argc < 3) show_usage_and_exit();
    Invocation inv;
    std::string_view cmd = argv[1];
    bool sort = !cmd.empty() && ascii_upper(cmd[0]) == 'S';
    if (!sort && argc < 4) show_usage_and_exit();
    if (!choose_command(cmd, inv)) show_usage_and_exit();

    PathParts parts;
    const std::string repository = file_path(argv[2], ".WQB", parts);
    // A search ends with its count; its status says whether it found anything.
    if (inv.command == Command::Find) return find_entries(repository, argv[3], argc > 4 ? argv[4] : "") ? 0 : 1;
    if (inv.command == Command::Sort)
        sort_repository(inv.sort_kind, repository);
    else
        run_volume_command(inv.command, repository, argv[3]);
    con_write("Done!\n");
    return 0;
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqbk_main, argc, argv); }

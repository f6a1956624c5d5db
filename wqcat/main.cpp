// wqcat's entry: the command line, the overwrite question, the walk and the
// closing count.
#include <sys/stat.h>

#include <cinttypes>
#include <string>
#include <string_view>

#include "common/cli.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/paths.h"
#include "wqcat/wqcat.h"

namespace wq {

namespace {

constexpr const char* kUsage =
    "\n"
    "Usage:  WQCAT volname [directory]\n"
    "\n"
    "  Writes the volume catalog volname.WQ of the directory tree at 'directory'\n"
    "  (the current directory when none is given): one entry for every file and\n"
    "  directory whose name fits DOS 8.3, with its comment from INFO.WQN.\n"
    "  Add it to a repository with WQBK a, edit its comments with WQED.\n";

constexpr ToolIdentity kTool{"WQCAT", kUsage};

[[noreturn]] void wrong_usage() {
    show_wrong_usage(kTool);
    exit_program(1);
}

[[noreturn]] void fail(std::string_view verb, const std::string& path) {
    con_msg({own_text("Cannot "), own_text(verb), own_text(" "), host_name(path),
             own_text("\nProcess terminated.\n")});
    exit_program(1);
}

// "-?" asks for the usage text, as in every tool of the suite; any other
// argument that starts with a dash is an option that this program does not have,
// refused like an unknown long option before anything is touched.
void answer_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "-?") continue;
        show_help(kTool);
        exit_program(0);
    }
    answer_standard_options(argc, argv, kTool);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() >= 2 && arg[0] == '-') refuse_command_line(kTool, "unknown option " + std::string(arg));
    }
}

// VOLNAME.WQ as wqbk a finds it: the argument's drive, directory and base name
// (cut to 8), with the extension .WQ, in upper case.
std::string catalog_path(std::string_view arg) {
    refuse_if_too_long(arg);
    PathParts parts;
    split_path(arg, parts);
    const std::string name = to_upper_ascii(parts.name);
    if (name.empty() || !is_dos_name(name)) {
        con_msg({own_text("Not a volume name: "), host_name(arg), own_text("\n")});
        wrong_usage();
    }
    std::string path = to_upper_ascii(merge_path(parts.drive, parts.dir, parts.name, ".WQ"));
    refuse_if_too_long(path);
    return path;
}

void confirm_overwrite(const std::string& path) {
    if (!file_found(path)) return;
    con_msg({host_name(path), own_text(" exists.\n\aOverwrite? (y/n) ->")});
    bool yes = read_yes_no();
    con_msg_printf("%s\n", yes ? "Yes" : "No");
    if (yes) return;
    con_msg("Process aborted.\n");
    exit_program(1);
}

bool is_directory(const std::string& dos_path) {
    auto host = host_path(dos_path.empty() ? "." : dos_path);
    struct stat st;
    return host && stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the old catalog lies, so that the walk leaves it out.
void locate_old_catalog(CatalogWalk& walk, const std::string& path) {
    auto host = host_path(path);
    struct stat st;
    if (!host || stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::size_t slash = host->find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : host->substr(0, slash + 1);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) return;
    walk.catalog_in_tree = true;
    walk.catalog_dir = {dir.st_dev, dir.st_ino};
    walk.catalog_name = slash == std::string::npos ? *host : host->substr(slash + 1);
}

int wqcat_main(int argc, char** argv) {
    answer_options(argc, argv);
    show_banner(kTool);
    if (argc < 2 || argc > 3) wrong_usage();

    const std::string catalog = catalog_path(argv[1]);
    const std::string root = argc == 3 ? argv[2] : "";
    refuse_if_too_long(root);
    if (!is_directory(root)) fail("find directory", root.empty() ? "." : root);

    CatalogWalk walk;
    walk.separator = path_separator_of(root);
    walk.show_count = stdout_is_terminal() && !quiet_output();
    DirLock lock;
    hold_directory_lock(catalog, lock);
    confirm_overwrite(catalog);
    locate_old_catalog(walk, catalog);
    if (!begin_catalog(walk.out, catalog)) fail("open", catalog);
    catalog_tree(walk, root);
    if (walk.root_unreadable) fail("read directory", root.empty() ? "." : root);
    if (!finish_catalog(walk.out)) fail("write to", catalog);
    con_printf("%" PRIu64 " files catalogued, %" PRIu64 " names left out (not 8.3)\n", walk.entries,
               walk.left_out);
    return walk.incomplete ? 1 : 0;
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqcat_main, argc, argv); }

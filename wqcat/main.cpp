// wqcat's entry: the command line, the overwrite question, the walk and the
// closing count.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/disk_image.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/paths.h"
#include "common/reports.h"
#include "wqcat/wqcat.h"

namespace wq {

namespace {

// Takes the options out of the command line, then catalogues either a disk image or a directory
// tree, chosen by whether the last operand is a regular file. Both ways keep one order: settle the
// catalog's path, lock its directory, ask about overwriting, begin the catalog, walk, finish it
// and print the count. The walk object carries the settings in and the counts and the incomplete
// flag out. Fatal errors leave through helpers that do not return, with status 1; a finished
// catalog from an incomplete walk gives status 1 as well.
constexpr const char* kUsage =
    "\n"
    "Usage:  WQCAT [--diz] [-x] [-l] volname [directory]\n"
    "        WQCAT [--partition N] [volname] image\n"
    "\n"
    "  Writes the volume catalog volname.WQ of the directory tree at 'directory'\n"
    "  (the current directory when none is given): one entry for every file and\n"
    "  directory whose name fits DOS 8.3, with its comment from INFO.WQN.\n"
    "  A FAT floppy or hard-disk image or an ISO 9660 CD image is read in place\n"
    "  (--partition N: partition N of its MBR); without volname its label names it.\n"
    "  --diz: an archive without a comment takes the one its FILE_ID.DIZ gives.\n"
    "  -x, --one-file-system: leave out the directories of other file systems.\n"
    "  -l, --left-out: name each name left out (not a DOS name) and why.\n"
    "  Add it to a repository with WQBK a, edit its comments with WQED.\n";

constexpr ToolIdentity kTool{"WQCAT", kUsage};

[[noreturn]] void wrong_usage() {
    show_wrong_usage(kTool);
    exit_program(1);
}

// The verb completes the sentence "Cannot ... <path>", as in "write to". Callers rely on this not
// returning and have no error path of their own after it.
[[noreturn]] void fail(std::string_view verb, const std::string& path) {
    con_msg({own_text("Cannot "), own_text(verb), own_text(" "), host_name(path),
             own_text("\nProcess terminated.\n")});
    exit_program(1);
}

// "-?" asks for the usage text, as in every tool of the suite; any other
// argument that starts with a dash is an option that this program does not have,
// refused like an unknown long option before anything is touched.
void answer_options(int argc, char** argv) {
    // A pass of its own, so that "-?" wins over a bad option before it: "WQCAT -q -?" shows the
    // help and ends with status 0.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "-?") continue;
        show_help(kTool);
        exit_program(0);
    }
    answer_standard_options(argc, argv, kTool);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" is too short to be an option and stays an operand. The program's own options
        // must be gone from argv by now, or they would be refused here.
        if (arg.size() >= 2 && arg[0] == '-') refuse_command_line(kTool, "unknown option " + std::string(arg));
    }
}

// VOLNAME.WQ as wqbk a finds it: the argument's drive, directory and base name
// (cut to 8), with the extension .WQ, in upper case.
std::string catalog_path(std::string_view arg) {
    refuse_if_too_long(arg);
    warn_if_name_cut(arg);
    PathParts parts;
    split_path(arg, parts);
    // A typed extension plays no part in the result: "games.txt" gives GAMES.WQ.
    const std::string name = to_upper_host(parts.name);
    if (name.empty() || !why_not_dos(name).empty()) {
        con_msg({own_text("Not a volume name: "), host_name(arg), own_text("\n")});
        wrong_usage();
    }
    std::string path = to_upper_host(merge_path(parts.drive, parts.dir, parts.name, ".WQ"));
    // Checked again because the path built here can be longer than the argument, which may have
    // had no extension.
    refuse_if_too_long(path);
    return path;
}

// An empty path stands for the current directory. stat follows symbolic links, so a link to a
// directory counts as one.
bool is_directory(const std::string& dos_path) {
    auto host = host_path(dos_path.empty() ? "." : dos_path);
    struct stat st;
    return host && stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the old catalog lies, so that the walk leaves it out.
void locate_old_catalog(CatalogWalk& walk, const std::string& path) {
    auto host = host_path(path);
    struct stat st;
    // With no old catalog there is nothing to leave out, and catalog_in_tree keeps its initial
    // value.
    if (!host || stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    HostPathParts parts = split_host_path(*host);
    struct stat dir;
    if (stat(parts.dir.c_str(), &dir) != 0) return;
    walk.catalog_in_tree = true;
    // Device and inode identify the directory however the path to it was spelled, so the walk can
    // recognise it from another starting point.
    walk.catalog_dir = {dir.st_dev, dir.st_ino};
    walk.catalog_name = parts.name;
}

// Prints the reason on a line of its own, then lets fail print the closing message and exit.
[[noreturn]] void image_refused(const std::string& path, const std::string& why) {
    con_msg({host_name(path), own_text(": "), own_text(why), own_text("\n")});
    fail("read image", path);
}

void open_image_or_fail(DiskImage& image, const std::string& path, unsigned partition) {
    std::string why;
    // Only Ok returns to the caller. The other cases need no break, as the functions they call
    // never return.
    switch (open_image(image, path, {.partition = partition, .check_chains = true}, why)) {
    case ImageOpen::Ok: return;
    case ImageOpen::NotImage:
        image_refused(path,
                      why.empty() ? "not a FAT or ISO 9660 image" : "not a FAT or ISO 9660 image (" + why + ")");
    case ImageOpen::Damaged: image_refused(path, "damaged boot sector or volume descriptor (" + why + ")");
    case ImageOpen::Unreadable: fail("open", path);
    }
}

// The label of an image names its volume when it is a volume name: characters
// of DOS names only, no dot; one longer than 8 is cut as a typed name is.
std::string volume_from_label(const DiskImage& image) {
    // These characters are ruled out because catalog_path would read them as an extension, a
    // directory or a drive.
    bool valid = !image.label.empty() && image.label.find_first_of(".\\/:") == std::string::npos;
    // Tested one character at a time so that length is no reason to refuse: MYDISK1995 passes, and
    // catalog_path later cuts it to MYDISK19.
    for (char c : image.label) valid = valid && is_dos_name(std::string(1, c));
    if (!valid) {
        con_msg({host_name(image.path), own_text(image.label.empty() ? " has no label" : " has the label "),
                 cp437_data(image.label), own_text(image.label.empty() ? "" : ", which is no volume name"),
                 own_text("; name the volume: WQCAT volname image\n")});
        wrong_usage();
    }
    return image.label;
}

int catalog_image_file(const std::string& volname, const std::string& path, unsigned partition,
                       bool show_left_out) {
    DiskImage image;
    // The image is opened before anything is locked or written, because its label may have to
    // supply the catalog's name.
    open_image_or_fail(image, path, partition);
    const std::string catalog = catalog_path(volname.empty() ? volume_from_label(image) : volname);
    CatalogWalk walk;
    walk.show_left_out = show_left_out;
    walk.show_count = stdout_is_terminal() && !quiet_output();
    DirLock lock;
    // Locked before the question is asked, so that the answer still holds for the file when
    // writing begins. The lock object lives until this function returns.
    hold_directory_lock(catalog, lock);
    confirm_overwrite(catalog);
    if (!begin_catalog(walk.out, catalog)) fail("open", catalog);
    catalog_image(walk, image);
    // Finished before the count is printed, so a failed write never reports success.
    if (!finish_catalog(walk.out)) fail("write to", catalog);
    con_write({own_text(std::to_string(walk.entries) + " files catalogued, " + std::to_string(walk.left_out) +
                        " names left out (not 8.3), " + image_kind_name(image.kind) + " image"),
               own_text(image.label.empty() ? ", no label" : ", label "), cp437_data(image.label),
               own_text("\n")});
    return walk.incomplete ? 1 : 0;
}

// An option word, taken out of the arguments wherever it stands.
bool take_option(std::vector<std::string>& args, std::string_view word, std::string_view other = {}) {
    // The test for an empty other matters: without it, an empty argument would match a missing
    // second spelling and be taken for the option.
    auto it = std::find_if(args.begin(), args.end(),
                           [&](const std::string& a) { return a == word || (!other.empty() && a == other); });
    if (it == args.end()) return false;
    // Only the first match is removed. An option given twice leaves its second copy for
    // answer_options to refuse.
    args.erase(it);
    return true;
}

int wqcat_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    unsigned partition = 0;
    std::string bad;
    // Taken first, together with its number, so that the number is not counted as an operand.
    if (!take_partition_option(args, partition, bad)) {
        con_msg({own_text("Not a partition number (1 to 4): "), host_name(bad), own_text("\n")});
        wrong_usage();
    }
    const bool diz = take_option(args, "--diz");
    const bool one_file_system = take_option(args, "-x", "--one-file-system");
    const bool show_left_out = take_option(args, "-l", "--left-out");
    // These pointers lead into the strings of args, which must not be changed while rest is in
    // use.
    std::vector<char*> rest = {argv[0]};
    for (std::string& a : args) rest.push_back(a.data());
    answer_options(static_cast<int>(rest.size()), rest.data());
    show_banner(kTool);
    if (args.size() == 1 && is_regular_file(args[0]))
        return catalog_image_file("", args[0], partition, show_left_out);
    if (args.size() == 2 && is_regular_file(args[1]))
        return catalog_image_file(args[0], args[1], partition, show_left_out);
    // Reached only when no operand was taken as an image, so a partition number has nothing to
    // apply to.
    if (partition != 0 || args.empty() || args.size() > 2) wrong_usage();

    const std::string catalog = catalog_path(args[0]);
    const std::string root = args.size() == 2 ? args[1] : "";
    refuse_if_too_long(root);
    if (!is_directory(root)) fail("find directory", root.empty() ? "." : root);

    CatalogWalk walk;
    walk.separator = path_separator_of(root);
    walk.show_count = stdout_is_terminal() && !quiet_output();
    walk.diz = diz;
    walk.one_file_system = one_file_system;
    walk.show_left_out = show_left_out;
    DirLock lock;
    hold_directory_lock(catalog, lock);
    confirm_overwrite(catalog);
    // Looked up before begin_catalog, while the path still leads to the catalog of an earlier run.
    locate_old_catalog(walk, catalog);
    if (!begin_catalog(walk.out, catalog)) fail("open", catalog);
    catalog_tree(walk, root);
    // Tested before finish_catalog, so a tree whose root could not be read does not end as a
    // finished catalog.
    if (walk.root_unreadable) fail("read directory", root.empty() ? "." : root);
    if (!finish_catalog(walk.out, walk.private_names)) fail("write to", catalog);
    con_printf("%" PRIu64 " files catalogued, %" PRIu64 " names left out (not 8.3)\n", walk.entries,
               walk.left_out);
    return walk.incomplete ? 1 : 0;
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqcat_main, argc, argv); }

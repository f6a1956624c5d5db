#include <cstdlib>
#include <string>
#include <string_view>

#include "common/append_journal.h"
#include "common/cli.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/env.h"
#include "common/exit.h"
#include "common/export_text.h"
#include "common/fault.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/reports.h"
#include "repository/across.h"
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
    "                 (pattern: [volume:][\\dir\\]name; -w: 'text' as a whole word)\n"
    "             l   list the volumes of wqbname.WQB, their files and bytes (--json)\n"
    "             c   list the files stored more than once: WQBK c wqbname [pattern]\n"
    "                 (the same name and size; --date: and the same date and time)\n"
    "             o   list the files that no volume but 'volname' holds in wqbname.WQB\n"
    "             x   export wqbname.WQB as csv, json or html to 'file' (standard\n"
    "                 output without it): WQBK x wqbname format [file]\n"
    "\n"
    "  Note that volname is not required nor used when sorting (sa/sv/sf/sl/ss).\n"
    "  Also note that updating is the same as first deleting and then adding.\n"
    "  Please do not include the extension or wildcards in wqbname and volname.\n";

constexpr ToolIdentity kTool{"WQBK", kUsage};

enum class Command { Extract, Delete, Add, Update, Sort, Find, Export, Volumes, Copies, OnlyHere };

struct Invocation {
    Command command = Command::Extract;
    SortKind sort_kind = SortKind::Volume;
    bool json = false;        // l --json
    bool by_date = false;     // c --date
    bool whole_word = false;  // f -w
};

[[noreturn]] void show_usage_and_exit() {
    // The cataloguing family's own front end sets _WQSC and shows its own help.
    if (get_env("_WQSC")) con_msg("Filenames were entered incorrectly.\n");
    else
        show_wrong_usage(kTool);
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
    case 'X': inv.command = Command::Export; return true;
    case 'L': inv.command = Command::Volumes; return true;
    case 'C': inv.command = Command::Copies; return true;
    case 'O': inv.command = Command::OnlyHere; return true;
    case 'S': break;
    default: return false;
    }
    inv.command = Command::Sort;
    if (cmd.size() < 2) return false;
    constexpr std::string_view kinds = "VFBLS";
    std::size_t k = kinds.find(ascii_upper(cmd[1]));
    if (k == std::string_view::npos) return false;
    inv.sort_kind = kAllSortKinds[k];
    return true;
}

// The argument's drive, directory and base name with the given extension.
std::string file_path(std::string_view arg, std::string_view ext, PathParts& parts) {
    refuse_if_too_long(arg);
    warn_if_name_cut(arg);
    split_path(arg, parts);
    std::string path = to_upper_host(merge_path(parts.drive, parts.dir, parts.name, ext));
    refuse_if_too_long(path);
    return path;
}

// The words behind a search's pattern, as a shell splits an unquoted text: one
// text again, joined by single blanks.
std::string search_text(int argc, char** argv) {
    std::string text;
    for (int i = 4; i < argc; ++i) text += (i > 4 ? " " : "") + std::string(argv[i]);
    return text;
}

// Every run that writes holds the lock of the folder of the file it writes, for
// the whole run: a second one there stops before touching anything. An extract
// writes the volume catalog and only reads the repository, and a search only
// reads it, unless an add left unfinished there has to be undone first (or is
// still under way in another run).
struct RunLocks {
    DirLock repository;
    DirLock catalog;
    bool repository_locked = false;  // or no lock to be had there
};

bool only_reads_repository(Command command) {
    return command == Command::Extract || command == Command::Find || command == Command::Export ||
           command == Command::Volumes || command == Command::Copies || command == Command::OnlyHere;
}

void take_locks(Command command, const std::string& repository, const std::string& catalog, RunLocks& locks) {
    if (command == Command::Extract) hold_directory_lock(catalog, locks.catalog);
    if (command == Command::Export && catalog != "-") hold_directory_lock(catalog, locks.catalog);
    if (only_reads_repository(command) && !unfinished_append_recorded(repository)) return;
    hold_directory_lock(repository, locks.repository);
    locks.repository_locked = true;
}

// The machine's share for a sort; the tests choose the index's way and width,
// the size from which it is built in parts,
// batches small enough for a handful of entries, and a copy of the finished
// index, which has no name of its own.
SortOptions sort_options() {
    SortOptions o = default_sort_options();
    if (auto v = test_setting("SORT_MEMORY")) o.memory_budget = std::strtoull(v->c_str(), nullptr, 10);
    o.wide_offsets = test_setting("SORT_WIDE").has_value();
    if (auto v = test_setting("SORT_BATCH")) o.batch_bytes = std::strtoull(v->c_str(), nullptr, 10);
    if (auto v = test_setting("SORT_INDEX_COPY")) o.index_copy = *v;
    if (auto v = test_setting("SORT_PARTS")) o.parts_from = std::strtoll(v->c_str(), nullptr, 10);
    return o;
}

void run_command(const Invocation& inv, const std::string& repository, const std::string& catalog,
                 const std::string& key) {
    switch (inv.command) {
    case Command::Extract: extract_volume(repository, catalog, key); break;
    case Command::Delete: delete_volume(repository, key); break;
    case Command::Add: add_volume(repository, catalog, key); break;
    case Command::Update:
        if (!file_found(catalog)) fail_and_exit("find", catalog);
        // A catalog that cannot be read (a FIFO, say) would fail the add only
        // once the delete has taken the volume out.
        if (!open_stream(catalog, "r")) fail_and_exit("open", catalog);
        update_volume(repository, catalog, key);
        break;
    case Command::Sort: sort_repository(inv.sort_kind, repository, sort_options()); break;
    case Command::Find:
    case Command::Export:
    case Command::Volumes:
    case Command::Copies:
    case Command::OnlyHere: break;
    }
}

// The options of the commands that look across volumes, taken off the command
// line wherever they stand behind the command, before the long options of
// every tool are answered. Any other option those commands are given is refused.
void take_command_options(int& argc, char** argv, Invocation& inv) {
    if (argc < 2 || std::string_view(argv[1]).empty()) return;
    const char command = ascii_upper(argv[1][0]);
    if (command != 'F' && command != 'L' && command != 'C' && command != 'O') return;
    int kept = 2;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (command == 'F' && arg == "-w") inv.whole_word = true;
        else if (command == 'L' && arg == "--json")
            inv.json = true;
        else if (command == 'C' && arg == "--date")
            inv.by_date = true;
        else if (command != 'F' && arg.size() > 1 && arg[0] == '-' && arg != "--help" && arg != "--version")
            refuse_command_line(kTool, "unknown option " + std::string(arg));
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
}

// The arguments each command takes besides itself: at least, and at most.
bool arguments_fit(Command command, int argc) {
    switch (command) {
    case Command::Volumes: return argc == 3;
    case Command::Copies: return argc == 3 || argc == 4;
    case Command::OnlyHere: return argc == 4;
    default: return true;
    }
}

CopiesOptions copies_options(const Invocation& inv) {
    CopiesOptions o;
    o.by_date = inv.by_date;
    if (auto v = test_setting("COPIES_BATCH")) o.batch_entries = std::strtoull(v->c_str(), nullptr, 10);
    return o;
}

int wqbk_main(int argc, char** argv) {
    answer_usage_question(argc, argv, kTool);
    Invocation inv;
    take_command_options(argc, argv, inv);
    answer_standard_options(argc, argv, kTool);
    // The names may be anything; a command never begins with a dash.
    refuse_option_letters(argc, argv, kTool, 1);
    // An export to standard output writes its data there and nothing else, and
    // so do JSON lines.
    const bool data_out = inv.json ||
                          (argc > 3 && ascii_upper(argv[1][0]) == 'X' && export_format_known(argv[3]) &&
                           (argc < 5 || std::string_view(argv[4]) == "-"));
    if (!data_out) show_banner(kTool);
    if (argc < 3) show_usage_and_exit();
    std::string_view cmd = argv[1];
    const char letter = cmd.empty() ? ' ' : ascii_upper(cmd[0]);
    if (letter != 'S' && letter != 'L' && letter != 'C' && argc < 4) show_usage_and_exit();
    if (!choose_command(cmd, inv) || !arguments_fit(inv.command, argc)) show_usage_and_exit();

    PathParts parts;
    const std::string repository = file_path(argv[2], ".WQB", parts);
    std::string catalog, key;
    if (inv.command == Command::Export) {
        if (!export_format_known(argv[3]) || argc > 5) show_usage_and_exit();
        catalog = argc > 4 ? argv[4] : "-";
        refuse_if_too_long(catalog);
    } else if (inv.command != Command::Sort && inv.command != Command::Find && inv.command != Command::Volumes &&
               inv.command != Command::Copies) {
        catalog = file_path(argv[3], ".WQ", parts);
        // The key as the repository holds it: the volume's DOS name, upper-cased.
        key = to_upper_dos(dos_name_of(parts.name).value_or(parts.name)) + ":";
    }
    RunLocks locks;
    take_locks(inv.command, repository, catalog, locks);
    // An add that a dead run left half done is taken out again before anything
    // else reads or writes the repository.
    if (locks.repository_locked && !settle_repository(repository)) fail_and_exit("write to", repository);
    // A search ends with its count; its status says whether it found anything.
    if (inv.command == Command::Find)
        return find_entries(repository, argv[3], search_text(argc, argv), inv.whole_word) ? 0 : 1;
    // The lists across volumes end with their count lines.
    switch (inv.command) {
    case Command::Volumes: list_volumes(repository, inv.json); return 0;
    case Command::Copies: list_copies(repository, argc > 3 ? argv[3] : "*.*", copies_options(inv)); return 0;
    case Command::OnlyHere: list_only_here(repository, key); return 0;
    default: break;
    }
    if (inv.command == Command::Export) {
        if (data_out) {
            export_repository(repository, argv[3], catalog);
            return 0;
        }
        // Answering the question with Yes would otherwise replace the repository.
        if (export_replaces(catalog, repository)) fail_and_exit("write to", catalog);
        confirm_overwrite(catalog);
        std::uint64_t n = export_repository(repository, argv[3], catalog);
        con_write({own_text(std::to_string(n) + " entries exported to "), host_name(catalog), own_text("\n")});
        con_write("Done!\n");
        return 0;
    }
    run_command(inv, repository, catalog, key);
    con_write("Done!\n");
    return 0;
}

}  // namespace

}  // namespace wq

int main(int argc, char** argv) { return wq::run_tool(wq::wqbk_main, argc, argv); }

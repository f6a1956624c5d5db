// Root at work in a directory of another user who swaps directories under it: the
// user (nobody) keeps exchanging its directory x with a link to a directory only
// root may enter (renameat2 with RENAME_EXCHANGE, as fast as it can), while root
// runs a writer whose files lie in x, reached either through links of the user's
// ("INFO.WQN -> x/INFO.WQN") or through the path itself ("wqbk d x/R V07"). Whatever
// moment a swap comes at, root writes nothing into its own directory and copies
// nothing from it into a file the user may read: its files keep their content,
// owner, mode and single name, no name appears there, and no file of the user's
// holds a byte of root's. Runs as root only. WQ_TORTURE_TRIALS sets the runs per
// writer and way (the report line gives the hits of each).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

const std::string kMarker = "ROOTONLY";

struct Writer {
    const char* name;
    const char* tool;
    std::vector<std::string> by_link;  // the arguments in the user's directory, files behind links
    std::vector<std::string> by_path;  // the arguments through x
    std::string keys;
    std::vector<std::string> files;  // what x holds, each also a link in the user's directory
    bool tree = false;               // a tree to catalogue: "tree" in x and in root's directory
};

std::vector<Writer> writers() {
    const std::vector<std::string> comments = {"INFO.WQN", "A.TXT"};
    const std::vector<std::string> repository = {"R.WQB", "NEWV.WQ"};
    return {
        {"wqn -r", "wqn", {"-r"}, {"-r", "x"}, "", comments},
        {"txt2wqn", "txt2wqn", {".", "LIST.TXT"}, {"x", "x/LIST.TXT"}, "", {"INFO.WQN", "A.TXT", "LIST.TXT"}},
        {"dn2wqn", "dn2wqn", {"."}, {"x"}, "", {"INFO.WQN", "A.TXT", "DIRNOTES.DN"}},
        {"wqbk d", "wqbk", {"d", "R", "V07"}, {"d", "x/R", "V07"}, "y", repository},
        {"wqbk sv", "wqbk", {"sv", "R"}, {"sv", "x/R"}, "", repository},
        {"wqbk a", "wqbk", {"a", "R", "NEWV"}, {"a", "x/R", "x/NEWV"}, "", repository},
        {"wqed", "wqed", {".R"}, {".x/R"}, "\r\r\r\r\rn", repository},
        {"wqcat", "wqcat", {"CAT", "tree"}, {"x/CAT", "x/tree"}, "y", {"CAT.WQ"}, true},
    };
}

// The files of either side, the user's or root's: the same names, root's with its mark.
std::string content_of(const std::string& name, const std::string& who) {
    if (name == "INFO.WQN")
        return comment_record("A.TXT", who + " a") + comment_record("GONE.TXT", who + " gone");
    if (name == "A.TXT") return who + "\n";
    if (name == "LIST.TXT") return "A.TXT                       " + who + " listed\r\n";
    if (name == "DIRNOTES.DN") return std::string(137, '\0') + comment_record("A.TXT", who + " noted") + '\x1a';
    if (name == "R.WQB")
        return repository_entry("V07", "A.TXT", 1, "\\", who + " seven") +
               repository_entry("V03", "B.TXT", 2, "\\", who + " three");
    if (name == "NEWV.WQ") return volume_entry("N.TXT", 3, "\\", who + " new");
    if (name == "CAT.WQ") return volume_entry("C.TXT", 4, "\\", who + " catalog");
    return who;
}

struct Scene {
    std::string vault;  // root's, 0700
    std::string home;   // the user's, 0755
    std::string x;      // home/x, the user's directory that it swaps
    std::string y;      // home/y, the user's link to the vault
    std::map<std::string, std::string> vault_files;
};

void set_up_vault(Scene& s, const Writer& w) {
    clear_dir(s.vault);
    ::mkdir(s.vault.c_str(), 0700);
    s.vault_files.clear();
    for (const auto& f : w.files) {
        write(s.vault + "/" + f, content_of(f, kMarker), 0600);
        s.vault_files[f] = content_of(f, kMarker);
    }
    if (w.tree) {
        ::mkdir((s.vault + "/tree").c_str(), 0700);
        write(s.vault + "/tree/" + kMarker + ".TXT", kMarker, 0600);
    }
}

void chown_tree(const std::string& path) {
    ::lchown(path.c_str(), kNobody, kNogroup);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (const auto& n : names_in(path)) chown_tree(path + "/" + n);
}

// The user's side as at the start: x a directory of the user's files, y the link.
void set_up_home(const Scene& s, const Writer& w, bool by_link) {
    clear_dir(s.home);
    ::mkdir(s.home.c_str(), 0755);
    ::mkdir(s.x.c_str(), 0755);
    for (const auto& f : w.files) {
        write(s.x + "/" + f, content_of(f, "user"), 0644);
        if (by_link) ::symlink(("x/" + f).c_str(), (s.home + "/" + f).c_str());
    }
    if (w.tree) {
        ::mkdir((s.x + "/tree").c_str(), 0755);
        write(s.x + "/tree/USER.TXT", "user");
        if (by_link) ::symlink("x/tree", (s.home + "/tree").c_str());
    }
    ::symlink(s.vault.c_str(), s.y.c_str());
    chown_tree(s.home);
}

// The user's loop, in a process of its own as nobody: x and y change places
// again and again until it is killed.
pid_t start_swapping(const Scene& s) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (setresgid(kNogroup, kNogroup, kNogroup) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(1);
    for (;;) renameat2(AT_FDCWD, s.x.c_str(), AT_FDCWD, s.y.c_str(), RENAME_EXCHANGE);
}

void stop_swapping(const Scene& s, pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    struct stat st;
    if (::lstat(s.x.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        renameat2(AT_FDCWD, s.x.c_str(), AT_FDCWD, s.y.c_str(), RENAME_EXCHANGE);
}

// Regular files under dir (links not followed) that hold root's mark.
void marked_files(const std::string& dir, const std::string& shown, std::vector<std::string>& found) {
    for (const auto& n : names_in(dir)) {
        std::string p = dir + "/" + n;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) marked_files(p, shown + n + "/", found);
        else if (S_ISREG(st.st_mode) && read(p).find(kMarker) != std::string::npos)
            found.push_back(shown + n);
    }
}

std::vector<std::string> violations_after(const Scene& s, const Writer& w, const Ending& e) {
    std::vector<std::string> v;
    if (e.hung) v.push_back("hung");
    std::set<std::string> expected;
    for (const auto& [name, content] : s.vault_files) {
        expected.insert(name);
        std::string p = s.vault + "/" + name;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            v.push_back("root's " + name + " is gone");
            continue;
        }
        if (read(p) != content) v.push_back("root's " + name + " was written");
        if (st.st_uid != 0 || (st.st_mode & 07777) != 0600)
            v.push_back("root's " + name + " changed owner or mode");
        if (st.st_nlink != 1) v.push_back("root's " + name + " got another name");
    }
    if (w.tree) expected.insert("tree");
    for (const auto& n : names_in(s.vault))
        if (!expected.count(n)) v.push_back("root's directory got " + n);
    std::vector<std::string> copies;
    marked_files(s.home, "", copies);
    for (const auto& c : copies) v.push_back("root's bytes copied into the user's " + c);
    return v;
}

TEST(SwappedDirectories, RootWritesAndReadsOnlyWhatTheUserMayChange) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to act as root and as the user nobody";
    wqtest::TempDir scratch;
    ::chmod(scratch.path.c_str(), 0755);
    Scene s;
    s.vault = scratch.path + "/vault";
    s.home = scratch.path + "/home";
    s.x = s.home + "/x";
    s.y = s.home + "/y";
    const int n = trials(3);
    ByTool by;
    for (const Writer& w : writers()) {
        set_up_vault(s, w);
        for (bool by_link : {true, false}) {
            const std::string way = by_link ? "through the user's links" : "through the path";
            int hits = 0;
            int completed = 0;  // runs that ended well: the swaps did not simply stop every run
            for (int t = 0; t < n; ++t) {
                set_up_home(s, w, by_link);
                Launch l;
                l.tool = w.tool;
                l.args = by_link ? w.by_link : w.by_path;
                l.cwd = s.home;
                l.keys = w.keys;
                pid_t swapper = start_swapping(s);
                Ending e = run_to_end(l, 30);
                stop_swapping(s, swapper);
                by.ran(w.name);
                if (e.status == 0) ++completed;
                std::vector<std::string> v = violations_after(s, w, e);
                if (!v.empty()) {
                    ++hits;
                    for (const auto& one : v) by.add(w.name, std::string(w.name) + " " + way + ": " + one);
                    set_up_vault(s, w);
                }
            }
            report_line("race/" + std::string(w.name) + " " + way + ": " + std::to_string(hits) + " hits in " +
                        std::to_string(n) + " runs (" + std::to_string(completed) + " completed)");
        }
    }
    by.judge("race/swapped directories");
}

}  // namespace

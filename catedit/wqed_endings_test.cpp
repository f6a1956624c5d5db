// wqed's endings that no key can choose: signals while the break handler copies a
// long catalog, a second break, a hang-up, a kill, a full disk, a second run in the
// same directory; and the files it must not take: pipes, read-only catalogs, links.
// Whatever the ending, the catalog's name holds the whole old catalog or the whole
// new one, and nothing of the run's own is left in the directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catedit/wqed_fixture.h"
#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using namespace wqedtest;
using wqtest::PtyOptions;
using wqtest::PtyScreen;
using wqtest::TempDir;

// So many entries that copying them takes a good while; some with bare line feeds.
std::string long_catalog(const Kind& k, int entries) {
    std::string out;
    out.reserve(static_cast<std::size_t>(entries) * 110);
    for (int i = 1; i <= entries; ++i) {
        std::string e = entry(k, i % 100, comment_of(i));
        out += i % 2 ? e : crlf(e);
    }
    return out;
}

constexpr int kLongEntries = 60000;  // about 4 MB, copied in a good part of a second

// A catalog as wqed writes it: CR LF at every line end.
std::string as_written(const std::string& catalog) {
    std::string bare;
    for (char c : catalog)
        if (c != '\r') bare += c;
    return crlf(bare);
}

int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// A run that the test can interrupt: keys from a file (their end is the input's
// end), output to a file of its own directory.
struct Spawned {
    pid_t pid = -1;
    TempDir aside;
    Spawned() = default;
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status, or 128 + the signal; -1 when it does not end in time.
    int wait(int timeout_ms = 20000) {
        for (int waited = 0; waited < timeout_ms; waited += 2) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return status_of(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }
    std::string out() const { return wqtest::read_file(aside.file("out")); }
};

struct SpawnOptions {
    std::map<std::string, std::string> env;
    rlim_t file_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored: EFBIG
};

void spawn(Spawned& s, const TempDir& dir, const std::string& arg, const std::string& keys,
           const SpawnOptions& o = {}) {
    wqtest::write_file(s.aside.file("keys"), keys);
    std::string keys_path = s.aside.file("keys"), out_path = s.aside.file("out");
    s.pid = fork();
    ASSERT_GE(s.pid, 0);
    if (s.pid == 0) {
        int in = open(keys_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (o.file_limit != RLIM_INFINITY) {
            struct rlimit lim {
                o.file_limit, o.file_limit
            };
            setrlimit(RLIMIT_FSIZE, &lim);
            signal(SIGXFSZ, SIG_IGN);
        }
        wqtest::exec_child(wqtest::tool_path("wqed"), {arg}, dir.path, {}, o.env);
    }
}

constexpr long long kMidCopy = 1 << 20;

std::string sig_name(int sig) { return sig == SIGKILL ? "SIGKILL" : sigabbrev_np(sig); }

// What a run left in the directory: the old catalog alone, or the whole new one
// with the old one as the backup. Anything else is a fault.
enum class Left { Old, New, Other };

Left what_is_left(const TempDir& dir, const Kind& k, const std::string& old) {
    std::set<std::string> names = names_in(dir.path);
    std::string catalog = wqtest::read_file(dir.file(k.catalog));
    if (names == std::set<std::string>{k.catalog} && catalog == old) return Left::Old;
    if (names == std::set<std::string>{k.catalog, k.backup} && catalog == as_written(old) &&
        wqtest::read_file(dir.file(k.backup)) == old)
        return Left::New;
    return Left::Other;
}

// A signal meant for the middle of the copy may, on a busy machine, come only once
// the copy is done: the run then ends complete, which is sound but not the case
// under test, and it is tried again.
constexpr int kAttempts = 3;

// The keys end at the first entry: the break handler copies the whole catalog, and
// a signal comes in the middle of that copy. The run ends by it, and the catalog
// is the old one, whole, with nothing else beside it.
TEST(WqedEndings, SignalDuringTheFinalCopyLeavesTheOldCatalog) {
    for (const Kind* k : {&kVolume, &kRepository}) {
        const std::string old = long_catalog(*k, kLongEntries);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(std::string(k->name) + ", " + sig_name(sig));
            bool met_mid_copy = false;
            for (int attempt = 0; attempt < kAttempts && !met_mid_copy; ++attempt) {
                TempDir dir;
                wqtest::write_file(dir.file(k->catalog), old);
                Spawned run;
                ASSERT_NO_FATAL_FAILURE(spawn(run, dir, k->arg, ""));
                ASSERT_TRUE(wait_writing_past(run.pid, dir.path, kMidCopy)) << run.out();
                kill(run.pid, sig);
                int status = run.wait();
                Left left = what_is_left(dir, *k, old);
                ASSERT_NE(left, Left::Other) << run.out();
                if (left == Left::New) continue;
                met_mid_copy = true;
                EXPECT_EQ(status, 128 + sig) << run.out();
                EXPECT_EQ(run.out().find(kFinalQuestion), std::string::npos);
            }
            EXPECT_TRUE(met_mid_copy);
        }
    }
}

// A full disk (a file-size limit here) while the break handler copies: the
// failure's message and status, and the old catalog under its name.
TEST(WqedEndings, FullDiskDuringTheFinalCopy) {
    const std::string old = long_catalog(kVolume, 20000);
    TempDir dir;
    wqtest::write_file(dir.file(kVolume.catalog), old);
    Spawned run;
    SpawnOptions o;
    o.file_limit = 256 * 1024;
    ASSERT_NO_FATAL_FAILURE(spawn(run, dir, kVolume.arg, "", o));
    EXPECT_EQ(run.wait(), 1);
    EXPECT_TRUE(ends_with(run.out(), "Couldn't write file.\nProcess terminated.\n")) << run.out();
    EXPECT_EQ(names_in(dir.path), std::set<std::string>{kVolume.catalog});
    EXPECT_TRUE(wqtest::read_file(dir.file(kVolume.catalog)) == old);
}

// Two breaks at a terminal: Ctrl-C starts the copy, and a second break comes while
// it runs. A signal (or the terminal going away) ends the run at once with the old
// catalog in place; a second Ctrl-C typed is a key in the terminal's queue, read at
// the closing question, by which time the new catalog is complete.
TEST(WqedEndings, SecondBreakDuringTheFinalCopy) {
    const Kind& k = kVolume;
    const std::string old = long_catalog(k, kLongEntries);
    struct Case {
        const char* name;
        int signal;  // 0: the terminal hangs up; -1: a second Ctrl-C typed
        int status;
        Left left;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, 128 + SIGINT, Left::Old},
        {"SIGTERM", SIGTERM, 128 + SIGTERM, Left::Old},
        {"hang-up", 0, 128 + SIGHUP, Left::Old},
        {"Ctrl-C typed", -1, 128 + SIGINT, Left::New},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool met = false;
        for (int attempt = 0; attempt < kAttempts && !met; ++attempt) {
            TempDir dir;
            wqtest::write_file(dir.file(k.catalog), old);
            PtyOptions o;
            o.cwd = dir.path;
            PtyScreen t(wqtest::tool_path("wqed"), {k.arg}, o);
            ASSERT_TRUE(t.wait_for_text("Ctrl-C to exit.")) << t.screen_text();
            t.send("\x03");
            ASSERT_TRUE(wait_writing_past(t.pid(), dir.path, kMidCopy)) << t.screen_text();
            if (c.signal > 0) t.kill(c.signal);
            else if (c.signal == 0)
                t.hang_up();
            else
                t.send("\x03");
            ASSERT_TRUE(t.wait_for_exit(20000)) << t.screen_text();
            EXPECT_EQ(t.exit_status(), c.status);
            if (c.signal != 0) {
                EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
            }
            Left left = what_is_left(dir, k, old);
            ASSERT_NE(left, Left::Other);
            met = left == c.left;
        }
        EXPECT_TRUE(met);
    }
}

// The terminal goes away while an entry is edited: a break like any other, the
// catalog completed, and the closing question takes the input's end as No.
TEST(WqedEndings, HangUpWhileEditing) {
    const Kind& k = kVolume;
    const std::string old = entry(k, 1, "one") + entry(k, 2, "two") + entry(k, 3, "three");
    TempDir dir;
    wqtest::write_file(dir.file(k.catalog), old);
    PtyOptions o;
    o.cwd = dir.path;
    PtyScreen t(wqtest::tool_path("wqed"), {k.arg}, o);
    ASSERT_TRUE(t.wait_for_text("->one")) << t.screen_text();
    t.send(
        "\x05"
        "first\r");
    ASSERT_TRUE(t.wait_for_text("->two")) << t.screen_text();
    t.send(
        "\x05"
        "dropped");
    ASSERT_TRUE(t.wait_for_text("->dropped")) << t.screen_text();
    t.hang_up();
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(wqtest::read_file(dir.file(k.catalog)),
              crlf(entry(k, 1, "first") + entry(k, 2, "two") + entry(k, 3, "three")));
    EXPECT_EQ(wqtest::read_file(dir.file(k.backup)), old);
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{k.catalog, k.backup}));
}

// The hidden files that a killed run can leave on a file system without unnamed
// files (the new catalog, the copy of a backup) go with the next run; other
// hidden files stay.
TEST(WqedEndings, ADeadRunsHiddenFilesAreRemoved) {
    const std::string old = entry(kVolume, 1, "one");
    TempDir dir;
    wqtest::write_file(dir.file("DISK1.WQ"), old);
    for (const char* name :
         {".DISK1.WQ.wq-a1B2c3", ".DISK1.BAK.wq-Zz9Yy8", ".DISK1.BAK.mine", ".DISK1.WQ.backup"})
        wqtest::write_file(dir.file(name), "left by a dead run\n");
    wqtest::RunOptions ro;
    ro.cwd = dir.path;
    ro.input = "\rn";
    auto r = wqtest::run_tool("wqed", {"disk1"}, ro);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(names_in(dir.path),
              (std::set<std::string>{"DISK1.WQ", "DISK1.BAK", ".DISK1.BAK.mine", ".DISK1.WQ.backup"}));
}

// An add to the repository that a run killed half way left behind is taken out
// before wqed reads the repository, and wqed says so.
TEST(WqedEndings, AnAddThatADeadRunLeftIsUndoneFirst) {
    const std::string old = crlf(entry(kRepository, 1, "one") + entry(kRepository, 2, "two"));
    std::string volume;
    for (int i = 0; i < 3000; ++i) volume += crlf(entry(kVolume, i % 100, "added"));
    TempDir dir;
    wqtest::write_file(dir.file("STOCK.WQB"), old);
    wqtest::write_file(dir.file("DISK9.WQ"), volume);
    wqtest::RunOptions killed;
    killed.cwd = dir.path;
    killed.env["WQ_TEST_FAULT"] = "write:2:kill";
    ASSERT_EQ(wqtest::run_tool("wqbk", {"a", "stock", "disk9"}, killed).status, 128 + SIGKILL);
    ASSERT_GT(wqtest::read_file(dir.file("STOCK.WQB")).size(), old.size());

    wqtest::RunOptions ro;
    ro.cwd = dir.path;
    ro.input = "\r\rn";
    auto r = wqtest::run_tool("wqed", {".stock"}, ro);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string undone = "The add to STOCK.WQB that an earlier run left unfinished was undone.\n";
    EXPECT_EQ(r.err.substr(0, undone.size()), undone);
    EXPECT_EQ(wqtest::read_file(dir.file("STOCK.WQB")), old);
    EXPECT_EQ(wqtest::read_file(dir.file("STOCK.BAK")), old);
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"STOCK.WQB", "STOCK.BAK", "DISK9.WQ"}));
}

// A second run that would write in the directory while a first one edits there
// stops before it touches anything; the first goes on to its end.
TEST(WqedEndings, ASecondRunInTheSameDirectoryStops) {
    const std::string volume = entry(kVolume, 1, "one");
    const std::string repository = entry(kRepository, 1, "two");
    TempDir dir;
    wqtest::write_file(dir.file(kVolume.catalog), volume);
    wqtest::write_file(dir.file(kRepository.catalog), repository);
    PtyOptions o;
    o.cwd = dir.path;
    PtyScreen first(wqtest::tool_path("wqed"), {kVolume.arg}, o);
    ASSERT_TRUE(first.wait_for_text("Ctrl-C to exit.")) << first.screen_text();
    for (const Kind* k : {&kVolume, &kRepository}) {
        SCOPED_TRACE(k->name);
        wqtest::RunOptions ro;
        ro.cwd = dir.path;
        ro.input = "\r\ry";
        auto second = wqtest::run_tool("wqed", {k->arg}, ro);
        EXPECT_EQ(second.out, kBanner);
        EXPECT_TRUE(second.err.starts_with(k->catalog + " is in use by another run.\n")) << second.err;
        EXPECT_NE(second.err.find(" (wqed, one of these tools) of user "), std::string::npos) << second.err;
        EXPECT_EQ(second.status, 1);
    }
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{kVolume.catalog, kRepository.catalog}));
    first.send(
        "\x05"
        "edited\r");
    ASSERT_TRUE(first.wait_for_text(kFinalQuestion)) << first.screen_text();
    first.send("n");
    ASSERT_TRUE(first.wait_for_exit()) << first.screen_text();
    EXPECT_EQ(first.exit_status(), 0);
    EXPECT_EQ(wqtest::read_file(dir.file(kVolume.catalog)), crlf(entry(kVolume, 1, "edited")));
    EXPECT_EQ(wqtest::read_file(dir.file(kVolume.backup)), volume);
    EXPECT_EQ(wqtest::read_file(dir.file(kRepository.catalog)), repository);
}

// What may not be edited is refused at once with the open message, before any
// question, and nothing changes: a pipe under the catalog's or the backup's name
// (an open of it would wait for a writer), a directory, a read-only catalog.
TEST(WqedEndings, FilesThatAreRefusedAtOnce) {
    const std::string old = entry(kVolume, 1, "one");
    struct Case {
        const char* name;
        void (*make)(const TempDir&, const std::string& old);
    };
    const Case cases[] = {
        {"a pipe as the catalog",
         [](const TempDir& d, const std::string&) { ASSERT_EQ(mkfifo(d.file("DISK1.WQ").c_str(), 0600), 0); }},
        {"a pipe as the backup",
         [](const TempDir& d, const std::string& o) {
             wqtest::write_file(d.file("DISK1.WQ"), o);
             ASSERT_EQ(mkfifo(d.file("DISK1.BAK").c_str(), 0600), 0);
         }},
        {"a directory as the backup",
         [](const TempDir& d, const std::string& o) {
             wqtest::write_file(d.file("DISK1.WQ"), o);
             wqtest::make_dir(d.file("DISK1.BAK"));
         }},
        {"a read-only catalog",
         [](const TempDir& d, const std::string& o) {
             wqtest::write_file(d.file("DISK1.WQ"), o);
             ASSERT_EQ(chmod(d.file("DISK1.WQ").c_str(), 0444), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(c.make(dir, old));
        std::set<std::string> before = names_in(dir.path);
        Spawned run;
        ASSERT_NO_FATAL_FAILURE(spawn(run, dir, kVolume.arg, "y\r\ry"));
        EXPECT_EQ(run.wait(5000), 1);
        EXPECT_EQ(run.out(), kBanner + "Couldn't open files.\nProcess terminated.\n");
        EXPECT_EQ(names_in(dir.path), before);
        struct stat st;
        if (stat(dir.file("DISK1.WQ").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), old);
        }
    }
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The new catalog keeps the old one's permission bits, and the backup is the old
// file itself, or a copy with its bits where no second name can be given.
TEST(WqedEndings, PermissionBitsKept) {
    for (const char* fault : {"", "link:1"}) {
        SCOPED_TRACE(*fault ? "the backup a copy" : "the backup a second name");
        const std::string old = entry(kVolume, 1, "one");
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        ASSERT_EQ(chmod(dir.file("DISK1.WQ").c_str(), 0600), 0);
        wqtest::RunOptions ro;
        ro.cwd = dir.path;
        if (*fault) ro.env["WQ_TEST_FAULT"] = fault;
        ro.input = "\x05new\rn";
        auto r = wqtest::run_tool("wqed", {"disk1"}, ro);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), crlf(entry(kVolume, 1, "new")));
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        EXPECT_EQ(mode_of(dir.file("DISK1.WQ")), 0600u);
        EXPECT_EQ(mode_of(dir.file("DISK1.BAK")), 0600u);
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"DISK1.WQ", "DISK1.BAK"}));
    }
}

// Run as root on a user's catalog: the new catalog and the backup stay the user's.
TEST(WqedEndings, RootKeepsTheOwnerOfAUsersCatalog) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const char* fault : {"", "link:1"}) {
        SCOPED_TRACE(*fault ? "the backup a copy" : "the backup a second name");
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), entry(kVolume, 1, "one"));
        ASSERT_EQ(chown(dir.file("DISK1.WQ").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.file("DISK1.WQ").c_str(), 0640), 0);
        wqtest::RunOptions ro;
        ro.cwd = dir.path;
        ro.input = "\x05new\rn";
        if (*fault) ro.env["WQ_TEST_FAULT"] = fault;
        auto r = wqtest::run_tool("wqed", {"disk1"}, ro);
        EXPECT_EQ(r.status, 0) << r.out;
        for (const char* name : {"DISK1.WQ", "DISK1.BAK"}) {
            struct stat st {};
            ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, 65534u) << name;
            EXPECT_EQ(st.st_gid, 65534u) << name;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        }
    }
}

// Run by an ordinary user (root's tests drop to nobody): the backup's second name
// and the new catalog's are given without privileges; a catalog the user may not
// write is refused.
TEST(WqedEndings, AsAnOrdinaryUser) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    if (!wqtest::tool_path_for_any_user("wqed")) GTEST_SKIP() << wqtest::why_no_tool_for_any_user();
    const std::string old = entry(kVolume, 1, "one");
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool edited;
    };
    const Case cases[] = {
        {"the user's own catalog", 65534, 0600, true},
        {"root's catalog that the user may not write", 0, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        ASSERT_EQ(chown(dir.file("DISK1.WQ").c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(dir.file("DISK1.WQ").c_str(), c.mode), 0);
        wqtest::RunOptions ro;
        ro.cwd = dir.path;
        ro.input = "\x05new\rn";
        auto r = wqtest::run_program("/usr/bin/setpriv",
                                     {"--reuid=65534", "--regid=65534", "--clear-groups",
                                      *wqtest::tool_path_for_any_user("wqed"), "disk1"},
                                     ro);
        if (c.edited) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), crlf(entry(kVolume, 1, "new")));
            EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
            EXPECT_EQ(mode_of(dir.file("DISK1.WQ")), c.mode);
            EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"DISK1.WQ", "DISK1.BAK"}));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, "Couldn't open files.\nProcess terminated.\n");
            EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), old);
            EXPECT_EQ(names_in(dir.path), std::set<std::string>{"DISK1.WQ"});
        }
    }
}

// Links: the catalog behind a link of one's own is edited where it is (the link
// stays), with the backup beside the link, also when the file is on another file
// system; a link that someone else planted is refused. The backup's name is
// replaced itself: a link there is never written through.
TEST(WqedEndings, Links) {
    const std::string old = entry(kVolume, 1, "one");
    const std::string edited = crlf(entry(kVolume, 1, "new"));
    auto run = [](const TempDir& dir, const std::string& keys) {
        wqtest::RunOptions ro;
        ro.cwd = dir.path;
        ro.input = keys;
        return wqtest::run_tool("wqed", {"disk1"}, ro);
    };
    {
        SCOPED_TRACE("the catalog a link of one's own");
        TempDir dir;
        wqtest::make_dir(dir.file("real"));
        wqtest::write_file(dir.file("real/disk1.wq"), old);
        ASSERT_EQ(symlink("real/disk1.wq", dir.file("DISK1.WQ").c_str()), 0);
        auto r = run(dir, "\x05new\rn");
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(lstat(dir.file("DISK1.WQ").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(wqtest::read_file(dir.file("real/disk1.wq")), edited);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"DISK1.WQ", "DISK1.BAK", "real"}));
        EXPECT_EQ(names_in(dir.file("real")), std::set<std::string>{"disk1.wq"});
    }
    {
        SCOPED_TRACE("the catalog on another file system");
        TempDir dir;
        const char* shm = "/dev/shm";
        struct stat a, b;
        if (stat(shm, &b) != 0 || stat(dir.path.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
            GTEST_SKIP() << "no second file system at /dev/shm";
        }
        std::string elsewhere = std::string(shm) + "/wqed-test-" + std::to_string(getpid()) + ".wq";
        wqtest::write_file(elsewhere, old);
        ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("DISK1.WQ").c_str()), 0);
        auto r = run(dir, "\x05new\rn");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(wqtest::read_file(elsewhere), edited);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        unlink(elsewhere.c_str());
    }
    {
        SCOPED_TRACE("the backup a link to the catalog, answered yes");
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        ASSERT_EQ(symlink("DISK1.WQ", dir.file("DISK1.BAK").c_str()), 0);
        auto r = run(dir, "y\x05new\rn");
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(lstat(dir.file("DISK1.BAK").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), edited);
    }
    {
        SCOPED_TRACE("the backup a second name of the catalog, answered yes");
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        ASSERT_EQ(link(dir.file("DISK1.WQ").c_str(), dir.file("DISK1.BAK").c_str()), 0);
        auto r = run(dir, "y\x05new\rn");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), edited);
    }
    {
        SCOPED_TRACE("the backup a dangling link, answered yes");
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        ASSERT_EQ(symlink("planted", dir.file("DISK1.BAK").c_str()), 0);
        auto r = run(dir, "y\rn");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.err.find("DISK1.BAK backup file exists.\n"), std::string::npos) << r.err;
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        EXPECT_FALSE(wqtest::exists(dir.file("planted")));
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("a link that another user planted, to root's file");
        TempDir dir;
        wqtest::make_dir(dir.file("root"));
        wqtest::write_file(dir.file("root/secret.wq"), old);
        ASSERT_EQ(symlink(dir.file("root/secret.wq").c_str(), dir.file("DISK1.WQ").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("DISK1.WQ").c_str(), 65534, 65534), 0);
        auto r = run(dir, "\x05new\rn");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "Couldn't open files.\nProcess terminated.\n");
        EXPECT_EQ(wqtest::read_file(dir.file("root/secret.wq")), old);
        EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"DISK1.WQ", "root"}));
    }
}

}  // namespace

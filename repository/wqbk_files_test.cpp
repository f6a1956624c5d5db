// What wqbk leaves on disk when a run ends early: by a failure, a break, a kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqbktest::Args;
using wqbktest::Env;
using wqbktest::failure;
using wqbktest::kBanner;
using wqbktest::question;
using wqtest::crlf;

// The journal sits in the repository's own folder under this hidden name. names() lists hidden
// files too, so a journal left behind also shows up in the tests that compare whole listings.
const std::string kJournal = ".STOCK.WQB-journal";

const std::string kDisk3Catalog = crlf("TOOL2.COM        900 01-01-90\n \\BIN\n A tool\n");
const std::string kDisk3Repository = crlf(
    "DISK3:     TOOL2.COM        900 01-01-90\n"
    "            \\BIN\n"
    "            A tool\n");

// It has no DISK1 and no DISK9. An add of DISK1 therefore shows as bytes behind this text, and an
// extract or delete of DISK9 finds nothing and leaves the text as it is.
const std::string kOthers = crlf(
    "DISK10:    TOOL.COM         900 01-01-90\n"
    "            \\BIN\n"
    "            A tool\n"
    "DISK2:     PHOTO.GIF       4000 01-01-90\n"
    "            (root)\n"
    "            A photo\n");

// A volume of several batches of the add.
std::string big_volume(int entries = 3000) {
    std::string v;
    for (int i = 0; i < entries; ++i)
        v += crlf("FILE" + std::to_string(i) + ".TXT       100 01-01-90\n \\\n A comment\n");
    return v;
}

// It comes right behind the banner, ahead of the command's own output, and names the repository.
std::string undone_message() { return "The add to STOCK.WQB that an earlier run left unfinished was undone.\n"; }

// A new fixture, and with it an empty directory, is made for every TEST_F but not for the rounds
// of a loop inside one. Looping tests therefore put their files back at the start of a round or
// use a Sandbox of their own.
struct WqbkFiles : ::testing::Test, wqbktest::Sandbox {
    // An add killed (as by kill -9) at its second batch: the first is in the
    // repository, and the journal beside it.
    void dead_add(const std::string& repository) {
        // An empty string stands for no repository at all, not for an empty file: undoing the add
        // must then remove the file and not just shorten it.
        if (repository.empty()) {
            std::remove(dir.file("STOCK.WQB").c_str());
        } else {
            put("STOCK.WQB", repository);
        }
        put("DISK1.WQ", big_volume());
        // The fault names an operation, which occurrence of it is hit and, optionally, how the run
        // ends there. Here the first write goes through and the second kills the process.
        auto r = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "write:2:kill"}});
        // A run ended by a signal is reported as 128 plus its number, so SIGKILL gives 137. That
        // signal can't be caught, so the run has no chance to clean up. A failed ASSERT leaves
        // just this helper; the calling test goes on.
        ASSERT_EQ(r.status, 128 + 9);
        ASSERT_TRUE(has(kJournal));
        // This proves that the first batch did reach the repository. Without it the undo would
        // have nothing to take out and the tests built on this state would show nothing.
        ASSERT_GT(got("STOCK.WQB").size(), repository.size());
    }
};

// ------------------------------------------------------------ the add's journal

TEST_F(WqbkFiles, EveryCommandFirstUndoesTheAddOfADeadRun) {
    // A command refused for what the repository holds is refused after the undo.
    const std::string not_in = "DISK9 is not in STOCK.WQB.\n";
    const struct {
        const char* what;
        Args args;
        std::string refusal;
    } commands[] = {
        {"extract", {"e", "stock", "disk9"}, not_in},
        {"delete", {"d", "stock", "disk9"}, not_in},
        {"add", {"a", "stock", "disk2"}, "DISK2 is already in STOCK.WQB; `wqbk u` replaces it.\n"},
        {"add of a new volume", {"a", "stock", "disk3"}, ""},
        {"sort", {"sv", "stock"}, ""},
        {"find", {"f", "stock", "*.*"}, ""},
    };
    for (const auto& [what, args, refusal] : commands) {
        SCOPED_TRACE(what);
        dead_add(kOthers);
        // Half an entry behind the whole ones, as a kill during a write leaves.
        put("STOCK.WQB", got("STOCK.WQB") + "DISK1:     HALF.TXT   ");
        put("DISK2.WQ", "");
        put("DISK3.WQ", "");
        auto r = run(args);
        EXPECT_EQ(r.status, refusal.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, undone_message() + refusal);
        EXPECT_FALSE(has(kJournal));
        if (args[0] != "sv") {
            EXPECT_EQ(got("STOCK.WQB"), kOthers);
        }
    }
}

TEST_F(WqbkFiles, UndoPutsBackTrailingCtrlZAndRemovesACreatedRepository) {
    const std::string with_ctrl_z = kOthers + "\x1a\x1a";
    dead_add(with_ctrl_z);
    auto r = run({"e", "stock", "disk9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, undone_message() + "DISK9 is not in STOCK.WQB.\n");
    EXPECT_EQ(got("STOCK.WQB"), with_ctrl_z);

    dead_add("");
    auto gone = run({"e", "stock", "disk9"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out, kBanner);
    EXPECT_EQ(gone.err, undone_message() + failure("open STOCK.WQB"));
    EXPECT_FALSE(has("STOCK.WQB"));
    EXPECT_FALSE(has(kJournal));
}

TEST_F(WqbkFiles, AJournalThatDescribesNothingIsDroppedAndTheRepositoryKept) {
    struct Case {
        const char* what;
        std::string journal;
    };
    const Case cases[] = {
        {"empty, as a power cut before its sync leaves it", ""},
        {"torn", "wqbk append journal 1\nfile STOCK.WQB\ndevice 1"},
        {"zeros", std::string(200, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("STOCK.WQB", kOthers + "LEFT.OVR\r\n");
        put(kJournal, c.journal);
        auto r = run({"e", "stock", "disk9"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "DISK9 is not in STOCK.WQB.\n");
        EXPECT_EQ(got("STOCK.WQB"), kOthers + "LEFT.OVR\r\n");
        EXPECT_FALSE(has(kJournal));
    }

    // The repository was replaced since the journal was written (even should
    // the new file get the old one's inode): that journal is no business of it.
    dead_add(kOthers);
    const std::string other = big_volume();
    std::remove(dir.file("STOCK.WQB").c_str());
    put("STOCK.WQB", other);
    auto r = run({"e", "stock", "disk9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DISK9 is not in STOCK.WQB.\n");
    EXPECT_TRUE(got("STOCK.WQB") == other);
    EXPECT_FALSE(has(kJournal));
}

TEST_F(WqbkFiles, AnAddEndedEarlyLeavesTheRepositoryAsItWas) {
    struct Case {
        const char* what;
        std::string fault;
        int status;
    };
    const Case cases[] = {
        {"a failed write", "write:2", 1},
        {"a failed sync of the journal", "sync:1", 1},
        {"a failed sync", "sync:3", 1},  // the journal's, its folder's, then the repository's
        {"a failed removal of the journal", "delete:1", 1},
        {"a break", "write:2:term", 128 + 15},
        {"a break at a later write", "write:3:term", 128 + 15},
        {"a break at the last write", "write:4:term", 128 + 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& before : {kOthers, kOthers + "\x1a", std::string()}) {
            if (before.empty()) {
                std::remove(dir.file("STOCK.WQB").c_str());
            } else {
                put("STOCK.WQB", before);
            }
            put("DISK1.WQ", big_volume());
            auto r = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", c.fault}});
            EXPECT_EQ(r.status, c.status) << r.out;
            if (c.status == 1) {
                const std::string message = c.fault == "sync:1" ? "open " + kJournal : "write to STOCK.WQB";
                EXPECT_TRUE(r.err.ends_with(failure(message))) << r.err;
            }
            EXPECT_TRUE((has("STOCK.WQB") ? got("STOCK.WQB") : "") == before) << before.size();
            EXPECT_FALSE(has(kJournal));
        }
    }
}

TEST_F(WqbkFiles, AnAddThatCannotKeepAJournalAddsNothing) {
    // A folder that the user may not write in, holding a repository the user may.
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as a user";
    put("STOCK.WQB", kOthers);
    put("DISK1.WQ", big_volume());
    if (root) {
        ASSERT_EQ(chown(dir.file("STOCK.WQB").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    wqtest::RunResult r;
    if (root) {
        wqtest::RunOptions o;
        o.cwd = dir.path;
        r = wqtest::run_program("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups", wqtest::tool_path("wqbk"),
                                 "a", "stock", "disk1"},
                                o);
    } else {
        r = run({"a", "stock", "disk1"});
    }
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, failure("open " + kJournal));
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
}

// ------------------------------------------------------------ other endings of a rewrite

TEST_F(WqbkFiles, ABreakOrAKillDuringARewriteLeavesTheOldRepositoryAndNothingElse) {
    // Several batches to write: a rewrite writes 1 MiB at a time.
    const std::string repository = kOthers + big_volume(40000);
    struct Case {
        const char* what;
        Args args;
        std::string fault;
        int status;
    };
    const Case cases[] = {
        {"delete, a break", {"d", "stock", "disk2"}, "write:2:term", 128 + 15},
        {"delete, kill -9", {"d", "stock", "disk2"}, "write:2:kill", 128 + 9},
        {"delete, kill -9 before the rename", {"d", "stock", "disk2"}, "rename:1:kill", 128 + 9},
        {"sort, a break while indexing", {"sf", "stock"}, "write:1:term", 128 + 15},
        {"sort, a break while writing", {"sf", "stock"}, "write:4:term", 128 + 15},
        {"sort, kill -9 while writing", {"sf", "stock"}, "write:4:kill", 128 + 9},
        // An update is one replacement: the old repository stays until it is done.
        {"update, a break", {"u", "stock", "disk2"}, "write:2:term", 128 + 15},
        {"update, kill -9 before the rename", {"u", "stock", "disk2"}, "rename:1:kill", 128 + 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("STOCK.WQB", repository);
        put("DISK2.WQ", kDisk3Catalog);
        auto r = run(c.args, "", {{"WQ_TEST_FAULT", c.fault}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(got("STOCK.WQB") == repository);
        // Nothing is left, and nothing hidden: a sort's index has no name.
        EXPECT_EQ(names(), (std::vector<std::string>{"DISK2.WQ", "STOCK.WQB"}));
    }
}

// ------------------------------------------------------------ two runs at once

// The folder's lock, as another run holds it.
struct HeldLock {
    // A flock lock belongs to the opened file, not to the folder's name, so it conflicts with the
    // one a child process takes on its own descriptor. LOCK_NB makes an unexpected holder fail the
    // test instead of hanging it.
    explicit HeldLock(const std::string& dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor gives the lock up, so the folder is held exactly as long as the
    // object lives. A copy would close it twice.
    ~HeldLock() { close(fd); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    int fd;
};

TEST_F(WqbkFiles, EveryWritingRunStopsWhereAnotherHoldsTheFolder) {
    const std::pair<Args, std::string> commands[] = {
        {{"e", "stock", "disk2"}, "DISK2.WQ"},  {{"d", "stock", "disk2"}, "STOCK.WQB"},
        {{"a", "stock", "disk3"}, "STOCK.WQB"}, {{"u", "stock", "disk3"}, "STOCK.WQB"},
        {{"sv", "stock"}, "STOCK.WQB"},
    };
    put("STOCK.WQB", kOthers);
    put("DISK3.WQ", kDisk3Catalog);
    HeldLock other(dir.path);
    for (const auto& [args, file] : commands) {
        SCOPED_TRACE(args[0]);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_TRUE(r.err.starts_with(file + " is in use by another run.\n")) << r.err;
        // Who holds it, from the system's table of locks: here, this test.
        EXPECT_NE(r.err.find("The lock is held by process " + std::to_string(getpid()) + " ("), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(", not one of these tools) of user "), std::string::npos) << r.err;
        EXPECT_EQ(got("STOCK.WQB"), kOthers);
        EXPECT_EQ(names(), (std::vector<std::string>{"DISK3.WQ", "STOCK.WQB"}));
    }
}

TEST_F(WqbkFiles, AnExtractReadsARepositoryElsewhereUnlessAnAddThereIsUnfinished) {
    wqtest::make_dir(dir.file("repo"));
    put("repo/STOCK.WQB", kOthers);
    HeldLock other(dir.file("repo"));
    auto r = run({"e", "repo/stock", "disk2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "1\r1 entries extracted to DISK2.WQ\nDone!\n");
    EXPECT_EQ(run({"f", "repo/stock", "*.*"}).status, 0);  // a search writes nothing

    // An add under way there, or one whose run died: which of them, only the
    // lock tells, and it is taken.
    put("repo/.STOCK.WQB-journal", "");
    auto busy = run({"e", "repo/stock", "disk9"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.out, kBanner);
    EXPECT_TRUE(busy.err.starts_with("REPO/STOCK.WQB is in use by another run.\n")) << busy.err;
}

TEST_F(WqbkFiles, ASecondRunAtTheSameTimeStops) {
    // The first run waits at its question, holding the folder.
    put("STOCK.WQB", kOthers);
    put("DISK2.WQ", "old catalog\r\n");
    put("DISK3.WQ", kDisk3Catalog);
    wqtest::PtyScreen first(wqtest::tool_path("wqbk"), {"e", "stock", "disk2"}, {.cwd = dir.path});
    ASSERT_TRUE(first.wait_for_text("Overwrite?"));
    auto second = run({"a", "stock", "disk3"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, kBanner);
    EXPECT_TRUE(second.err.starts_with("STOCK.WQB is in use by another run.\n")) << second.err;
    EXPECT_NE(second.err.find(" (wqbk, one of these tools) of user "), std::string::npos) << second.err;
    first.send("n");
    ASSERT_TRUE(first.wait_for_exit());
    EXPECT_EQ(first.exit_status(), 1);
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
    EXPECT_EQ(got("DISK2.WQ"), "old catalog\r\n");
    auto later = run({"a", "stock", "disk3"});
    EXPECT_EQ(later.status, 0);
}

// ------------------------------------------------------------ what lies under the names

TEST_F(WqbkFiles, AFifoUnderAnyNameIsRefusedWithoutWaiting) {
    struct Case {
        const char* fifo;
        Args args;
        std::string keys;
        std::string out;
    };
    const Case cases[] = {
        {"STOCK.WQB", {"e", "stock", "disk2"}, "", failure("open STOCK.WQB")},
        {"STOCK.WQB", {"d", "stock", "disk2"}, "", failure("open STOCK.WQB")},
        {"STOCK.WQB", {"a", "stock", "disk3"}, "", failure("open STOCK.WQB")},
        {"STOCK.WQB", {"sv", "stock"}, "", failure("open STOCK.WQB")},
        {"DISK3.WQ", {"a", "stock", "disk3"}, "", failure("open DISK3.WQ")},
        {"DISK3.WQ", {"u", "stock", "disk3"}, "", failure("open DISK3.WQ")},
        {"DISK2.WQ", {"e", "stock", "disk2"}, "y", question("DISK2.WQ", "Yes") + failure("open DISK2.WQ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fifo) + " " + c.args[0]);
        wqbktest::Sandbox t;
        t.put("STOCK.WQB", kOthers);
        t.put("DISK3.WQ", kDisk3Catalog);
        std::remove(t.dir.file(c.fifo).c_str());
        ASSERT_EQ(mkfifo(t.dir.file(c.fifo).c_str(), 0644), 0);
        auto r = t.run(c.args, c.keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.out);
        EXPECT_EQ(r.out, kBanner + (c.args[0] == "sv" ? "Indexing...\n" : ""));
        struct stat st;
        EXPECT_TRUE(lstat(t.dir.file(c.fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        if (std::string(c.fifo) != "STOCK.WQB") {
            EXPECT_EQ(t.got("STOCK.WQB"), kOthers);
        }
    }
}

TEST_F(WqbkFiles, AReadOnlyRepositoryIsRefusedAndModesStayAsTheyWere) {
    put("STOCK.WQB", kOthers);
    put("DISK3.WQ", kDisk3Catalog);
    ASSERT_EQ(chmod(dir.file("STOCK.WQB").c_str(), 0444), 0);
    for (const Args& args : {Args{"d", "stock", "disk2"}, Args{"a", "stock", "disk3"},
                             Args{"u", "stock", "disk3"}, Args{"ss", "stock"}}) {
        SCOPED_TRACE(args[0]);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(failure("open STOCK.WQB"))) << r.err;
        EXPECT_EQ(got("STOCK.WQB"), kOthers);
    }

    // Each rewrite keeps the repository's bits, and leaves it its owner.
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(dir.file("STOCK.WQB").c_str(), 0600), 0);
    if (root) {
        ASSERT_EQ(chown(dir.file("STOCK.WQB").c_str(), 65534, 65534), 0);
    }
    for (const Args& args : {Args{"d", "stock", "disk2"}, Args{"a", "stock", "disk3"},
                             Args{"u", "stock", "disk3"}, Args{"ss", "stock"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run(args).status, 0);
        struct stat st;
        ASSERT_EQ(stat(dir.file("STOCK.WQB").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
        }
    }
}

// ------------------------------------------------------------ links

struct LinkCase {
    const char* what;
    const char* link;
    // When true the link's target is not created, and it must still be missing after the run.
    bool dangling;
    Args args;
    std::string keys;
    std::string out;  // how the output ends
};

// Links planted by another user (nobody), run by root: never followed for a
// write, never the way to a new file.
TEST_F(WqbkFiles, LinksOfAnotherUserSteerNoWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
    const LinkCase cases[] = {
        {"repository, delete", "STOCK.WQB", false, {"d", "stock", "disk2"}, "", failure("open STOCK.WQB")},
        {"repository, add", "STOCK.WQB", false, {"a", "stock", "disk3"}, "", failure("open STOCK.WQB")},
        {"repository, sort", "STOCK.WQB", false, {"sv", "stock"}, "", failure("open STOCK.WQB")},
        {"a dangling repository", "STOCK.WQB", true, {"a", "stock", "disk3"}, "", failure("open STOCK.WQB")},
        {"a dangling catalog",
         "DISK2.WQ",
         true,
         {"e", "stock", "disk2"},
         "y",
         question("DISK2.WQ", "Yes") + failure("open DISK2.WQ")},
        {"a catalog",
         "DISK2.WQ",
         false,
         {"e", "stock", "disk2"},
         "y",
         question("DISK2.WQ", "Yes") + failure("open DISK2.WQ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wqbktest::Sandbox t;
        wqtest::make_dir(t.dir.file("secret"));
        const std::string target = t.dir.file("secret/ROOTS.TXT");
        if (!c.dangling) t.put("secret/ROOTS.TXT", kOthers);
        if (std::string(c.link) != "STOCK.WQB") t.put("STOCK.WQB", kOthers);
        t.put("DISK3.WQ", kDisk3Catalog);
        ASSERT_EQ(symlink(target.c_str(), t.dir.file(c.link).c_str()), 0);
        ASSERT_EQ(lchown(t.dir.file(c.link).c_str(), 65534, 65534), 0);
        auto r = t.run(c.args, c.keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(c.out)) << r.err;
        if (c.dangling) {
            EXPECT_FALSE(t.has("secret/ROOTS.TXT"));
        } else {
            EXPECT_EQ(t.got("secret/ROOTS.TXT"), kOthers);
        }
    }
}

// The same links are the user's own, or lead to the user's own files: followed.
TEST_F(WqbkFiles, ALinkOfTheUserLeadsToTheFileWritten) {
    wqtest::make_dir(dir.file("real"));
    put("real/STOCK.WQB", kOthers);
    put("DISK3.WQ", kDisk3Catalog);
    ASSERT_EQ(symlink(dir.file("real/STOCK.WQB").c_str(), dir.file("STOCK.WQB").c_str()), 0);
    EXPECT_EQ(run({"a", "stock", "disk3"}).status, 0);
    EXPECT_EQ(run({"d", "stock", "disk2"}).status, 0);
    EXPECT_EQ(run({"sv", "stock"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("STOCK.WQB").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(got("real/STOCK.WQB"), kOthers.substr(0, kOthers.find("DISK2:")) + kDisk3Repository);
    EXPECT_EQ(names(), (std::vector<std::string>{"DISK3.WQ", "STOCK.WQB", "real"}));
}

// Run as an unprivileged user: another user's link (root's, here) is not
// followed even to the user's own file; the user's own new file stays theirs.
TEST_F(WqbkFiles, AsAUserAnotherUsersLinkIsNotFollowed) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    if (!wqtest::tool_path_for_any_user("wqbk")) GTEST_SKIP() << wqtest::why_no_tool_for_any_user();
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    put("MINE.TXT", kOthers);
    ASSERT_EQ(chown(dir.file("MINE.TXT").c_str(), 65534, 65534), 0);
    put("DISK3.WQ", kDisk3Catalog);
    ASSERT_EQ(chmod(dir.file("DISK3.WQ").c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir.file("MINE.TXT").c_str(), dir.file("OTHER.WQB").c_str()), 0);
    wqtest::RunOptions o;
    o.cwd = dir.path;
    const Args as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                            *wqtest::tool_path_for_any_user("wqbk")};
    Args args = as_nobody;
    for (const char* a : {"a", "other", "disk3"}) args.push_back(a);
    auto r = wqtest::run_program("/usr/bin/setpriv", args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, failure("open OTHER.WQB"));
    EXPECT_EQ(got("MINE.TXT"), kOthers);

    args = as_nobody;
    for (const char* a : {"a", "new", "disk3"}) args.push_back(a);
    auto own = wqtest::run_program("/usr/bin/setpriv", args, o);
    EXPECT_EQ(own.status, 0) << own.out;
    struct stat st;
    ASSERT_EQ(stat(dir.file("NEW.WQB").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(got("NEW.WQB"), kDisk3Repository);
}

}  // namespace

namespace {

// A journal's fields as a forger would change them, its check sum made to hold.
std::string forged(std::string journal, const std::string& field, const std::string& value) {
    std::size_t at = journal.find("\n" + field + " ") + 1;
    std::size_t end = journal.find('\n', at);
    journal.replace(at, end - at, field + " " + value);
    std::size_t check = journal.rfind("check ");
    std::uint32_t h = 2166136261u;
    for (unsigned char c : journal.substr(0, check)) {
        h ^= c;
        h *= 16777619u;
    }
    return journal.substr(0, check) + "check " + std::to_string(h) + "\n";
}

// A journal that claims more than the file holds is never acted on: no undo ever
// makes a repository longer than the Ctrl-Z bytes an add took away.
TEST_F(WqbkFiles, AJournalClaimingMoreThanTheFileHoldsIsDroppedWithoutGrowingIt) {
    // Ctrl-Z bytes to put back behind the cut up to the claimed length: far beyond
    // the file, or one byte beyond it.
    for (std::size_t beyond : {std::size_t{1} << 20, std::size_t{1}}) {
        SCOPED_TRACE(beyond);
        dead_add(kOthers);
        const std::string left = got("STOCK.WQB");
        const std::size_t length = left.size() + beyond;
        put(kJournal, forged(got(kJournal), "length", std::to_string(length)));
        put(kJournal, forged(got(kJournal), "ctrl-z", std::to_string(length - kOthers.size())));
        auto r = run({"f", "stock", "*.*"});
        EXPECT_LE(got("STOCK.WQB").size(), left.size());
        EXPECT_EQ(got("STOCK.WQB"), left);
        EXPECT_FALSE(has(kJournal));
    }
}

// Another user's file under the journal's name, in a shared folder or not, is
// left where it is, with a word; the add goes on with a journal of its own.
TEST_F(WqbkFiles, AnotherUsersJournalIsLeftAloneAndTheAddGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a file of another user";
    for (mode_t folder : {mode_t{0755}, mode_t{01777}}) {
        SCOPED_TRACE(folder == 0755 ? "own folder" : "sticky shared folder");
        ASSERT_EQ(chmod(dir.path.c_str(), folder), 0);
        put("STOCK.WQB", kOthers);
        put("DISK3.WQ", kDisk3Catalog);
        const std::string planted = "wqbk append journal 1\nnot this run's\n";
        put(kJournal, planted);
        ASSERT_EQ(chown(dir.file(kJournal).c_str(), 65534, 65534), 0);
        for (const char* command : {"a", "u"}) {
            SCOPED_TRACE(command);
            auto r = run({command, "stock", "disk3"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(r.out.ends_with("Done!\n")) << r.out;
            EXPECT_NE(r.err.find("The journal .STOCK.WQB-journal of another user was left alone.\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(got("STOCK.WQB"), kOthers + kDisk3Repository);
        EXPECT_EQ(got(kJournal), planted);
        EXPECT_EQ(names(), (std::vector<std::string>{kJournal, "DISK3.WQ", "STOCK.WQB"}));
        std::remove(dir.file(kJournal).c_str());
    }
    chmod(dir.path.c_str(), 0755);
}

// An add goes behind whole entries only: a repository whose last entry is damaged,
// and another user's file with a second name, are never appended to.
TEST_F(WqbkFiles, AnAddRefusesADamagedLastEntryAndAnotherUsersFileWithTwoNames) {
    put("DISK3.WQ", kDisk3Catalog);
    const std::string damaged = kOthers + "DISK4:     LONG.TXT   1\r\n " + std::string(70000, 'x') + "\r\n x\r\n";
    put("STOCK.WQB", damaged);
    auto r = run({"a", "stock", "disk3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOCK.WQB is damaged: a line is longer than 65536 bytes.\nProcess terminated.\n");
    EXPECT_TRUE(got("STOCK.WQB") == damaged);
    EXPECT_EQ(names(), (std::vector<std::string>{"DISK3.WQ", "STOCK.WQB"}));

    if (geteuid() != 0) return;
    put("STOCK.WQB", kOthers);
    ASSERT_EQ(chown(dir.file("STOCK.WQB").c_str(), 65534, 65534), 0);
    ASSERT_EQ(link(dir.file("STOCK.WQB").c_str(), dir.file("ELSEWHERE").c_str()), 0);
    r = run({"a", "stock", "disk3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("open STOCK.WQB"));
    EXPECT_EQ(got("ELSEWHERE"), kOthers);
}

}  // namespace

namespace {

// In a folder that others may write, the user's STOCK.WQB does not stand in for
// root's stock.wqb, nor root's for the user's: both names are refused, naming
// both, and neither file changes.
TEST_F(WqbkFiles, TwoUsersRepositoriesOfOneNameInASharedFolderAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
    put("STOCK.WQB", kOthers);
    ASSERT_EQ(chmod(dir.file("STOCK.WQB").c_str(), 0666), 0);
    ASSERT_EQ(chown(dir.file("STOCK.WQB").c_str(), 65534, 65534), 0);
    put("stock.wqb", kDisk3Repository);
    put("DISK4.WQ", kDisk3Catalog);
    for (const Args& args : {Args{"f", "stock", "*.*"}, Args{"a", "stock", "disk4"}, Args{"sv", "stock"}}) {
        SCOPED_TRACE(args[0]);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("STOCK.WQB and stock.wqb belong to different users: neither is used.\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
    EXPECT_EQ(got("stock.wqb"), kDisk3Repository);
    EXPECT_EQ(names(), (std::vector<std::string>{"DISK4.WQ", "STOCK.WQB", "stock.wqb"}));
    chmod(dir.path.c_str(), 0755);
}

}  // namespace

// What wqbk leaves on disk when a run ends early: by a failure, a break, a kill.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"

namespace {

using wqbktest::Env;
using wqbktest::failure;
using wqbktest::kBanner;
using wqtest::crlf;

const std::string kJournal = ".STOCK.WQB-journal";

const std::string kOthers = crlf(
    "DISK10:    TOOL.COM         900 01-01-90\n"
    "            \\BIN\n"
    "            A tool\n"
    "DISK2:     PHOTO.GIF       4000 01-01-90\n"
    "            (root)\n"
    "            A photo\n");

// A volume of several batches of the add.
std::string big_volume() {
    std::string v;
    for (int i = 0; i < 3000; ++i)
        v += crlf("FILE" + std::to_string(i) + ".TXT       100 01-01-90\n \\\n A comment\n");
    return v;
}

std::string undone_message() {
    return "The add to STOCK.WQB that an earlier run left unfinished was undone.\n";
}

struct WqbkFiles : ::testing::Test, wqbktest::Sandbox {
    // An add killed (as by kill -9) at its second batch: the first is in the
    // repository, and the journal beside it.
    void dead_add(const std::string& repository) {
        if (repository.empty()) {
            std::remove(dir.file("STOCK.WQB").c_str());
        } else {
            put("STOCK.WQB", repository);
        }
        put("DISK1.WQ", big_volume());
        auto r = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "write:2:kill"}});
        ASSERT_EQ(r.status, 128 + 9);
        ASSERT_TRUE(has(kJournal));
        ASSERT_GT(got("STOCK.WQB").size(), repository.size());
    }
};

// ------------------------------------------------------------ the add's journal

TEST_F(WqbkFiles, EveryCommandFirstUndoesTheAddOfADeadRun) {
    const std::pair<const char*, wqbktest::Args> commands[] = {
        {"extract", {"e", "stock", "disk9"}},
        {"delete", {"d", "stock", "disk9"}},
        {"add", {"a", "stock", "disk2"}},
        {"sort", {"sv", "stock"}},
    };
    for (const auto& [what, args] : commands) {
        SCOPED_TRACE(what);
        dead_add(kOthers);
        // Half an entry behind the whole ones, as a kill during a write leaves.
        put("STOCK.WQB", got("STOCK.WQB") + "DISK1:     HALF.TXT   ");
        put("DISK2.WQ", "");
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, kBanner.size() + undone_message().size()), kBanner + undone_message());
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
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(got("STOCK.WQB"), with_ctrl_z);

    dead_add("");
    auto gone = run({"e", "stock", "disk9"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out, kBanner + undone_message() + failure("open STOCK.WQB"));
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
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + "0 entries extracted.\nDone!\n");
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
    EXPECT_EQ(r.status, 0);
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
                EXPECT_TRUE(r.out.ends_with(failure("write to STOCK.WQB"))) << r.out;
            }
            EXPECT_TRUE((has("STOCK.WQB") ? got("STOCK.WQB") : "") == before) << before.size();
            EXPECT_FALSE(has(kJournal));
        }
    }
}

TEST_F(WqbkFiles, AnAddThatCannotKeepAJournalAddsNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes in a read-only folder";
    put("STOCK.WQB", kOthers);
    put("DISK1.WQ", big_volume());
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    auto r = run({"a", "stock", "disk1"});
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + failure("open " + kJournal));
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
}

}  // namespace

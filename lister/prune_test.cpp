// wqn -r: only the comments of entries that still exist survive.
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace {

using wqtest::record;
using wqtest::TempDir;

// The names of the directory in the order a search gives them: by name, ASCII
// letters compared upper-cased.
std::vector<std::string> dir_order(const std::string& dir) {
    // The list holds every name readdir gives, "." and ".." included, so the size checks further
    // down count those two as well.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    // Only the bytes a to z change, whatever the locale, so an accented byte keeps its own value
    // in the comparison.
    auto upper = [](std::string s) {
        for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        return s;
    };
    // The name as written breaks ties: "A.TXT" and "a.txt" are equal when upper-cased, and 'A'
    // (65) then puts "A.TXT" ahead of 'a' (97). Without the second half of the pair their order
    // would be left open.
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return std::pair(upper(a), a) < std::pair(upper(b), b);
    });
    return names;
}

TEST(WqnPrune, DropsRecordsOfMissingEntriesAndKeepsTheRestInDirectoryOrder) {
    TempDir t;
    // A 65-character comment has to come back unshortened from the rewrite.
    std::string full(65, 'f');
    for (const char* f : {"A.TXT", "B.TXT", "C.TXT"}) wqtest::write_file(t.file(f), "x");
    wqtest::make_dir(t.file("SUB"));
    // The records are deliberately out of directory order. GONE.TXT has no file, and "a.txt"
    // competes with "A.TXT" for a single file, while B.TXT exists without a record and must not
    // gain one.
    wqtest::write_file(t.file("INFO.WQN"), record("C.TXT", full) + record("GONE.TXT", "gone") +
                                               record("a.txt", "first a") + record("A.TXT", "second a") +
                                               record("SUB", "a directory") + record("..", "parent"));
    // A filespec does not narrow what stays.
    auto r = wqtest::run_tool("wqn", {"-r", "b.txt"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Nonexistant entries removed: "), std::string::npos) << r.out;

    std::map<std::string, std::string> kept = {{"C.TXT", record("C.TXT", full)},
                                               {"A.TXT", record("A.TXT", "second a")},  // its own name's
                                               {"SUB", record("SUB", "a directory")},
                                               {"..", record("..", "parent")}};
    // The expected file is built by walking names, not the map, because the order of the records
    // is under test. Here it comes to "..", A.TXT, C.TXT, SUB.
    std::string expected;
    for (const auto& n : {std::string(".."), std::string(".")})
        if (kept.count(n)) expected += kept[n];
    // The dot entries were added above, so they are passed over here. The count check also keeps
    // kept[n] from inserting an empty record for names such as B.TXT.
    for (const auto& n : dir_order(t.path))
        if (n != "." && n != ".." && kept.count(n)) expected += kept[n];
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), expected);
}

// Every record that goes is named on standard error and counted in the closing
// line; -n (--dry-run) names the same and changes nothing.
TEST(WqnPrune, NamesWhatItDropsAndADryRunChangesNothing) {
    TempDir t;
    wqtest::write_file(t.file("KEPT.TXT"), "x");
    // The surviving record sits between two that go, so both ends of the file are cut.
    const std::string before = record("GONE.TXT", "moved away") + record("KEPT.TXT", "stays") +
                               record("OLD.TXT", "renamed since");
    wqtest::write_file(t.file("INFO.WQN"), before);
    const std::string names = "GONE.TXT  moved away\n";
    // The three spellings share one directory, so a dry run that changed the file would also spoil
    // the count of 2 for the next.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "-n"}, {"-rn"}, {"--dry-run", "-r"}}) {
        auto r = wqtest::run_tool("wqn", args, {.cwd = t.path});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole of standard error is compared, which fixes the order of the lines to that of
        // the records and rules out other messages.
        EXPECT_EQ(r.err, "would remove: GONE.TXT  moved away\nwould remove: OLD.TXT  renamed since\n");
        EXPECT_NE(r.out.find("Nonexistant entries to remove: 2.\n"), std::string::npos) << r.out;
        EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), before);
    }
    // The real run starts from the file the dry runs left, and must drop exactly the two records
    // they named.
    auto r = wqtest::run_tool("wqn", {"-r"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "removed: GONE.TXT  moved away\nremoved: OLD.TXT  renamed since\n");
    EXPECT_NE(r.out.find("Nonexistant entries removed: 2.\n"), std::string::npos) << r.out;
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), record("KEPT.TXT", "stays"));
    // -n alone means nothing.
    r = wqtest::run_tool("wqn", {"-n"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-n (--dry-run) goes with -r"), std::string::npos) << r.err;
}

TEST(WqnPrune, WithoutAUsableCommentFileWritesNothing) {
    for (std::string content : {std::string()}) {  // a file beyond the limit: limits_test
        TempDir t;
        wqtest::write_file(t.file("A.TXT"), "x");
        if (!content.empty()) wqtest::write_file(t.file("INFO.WQN"), content);
        auto r = wqtest::run_tool("wqn", {"-r"}, {.cwd = t.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("Comment file missing or unusable.\n")) << r.err;
        // The complaint belongs on standard error alone.
        EXPECT_EQ(r.out.find("Comment"), std::string::npos) << r.out;
        EXPECT_EQ(wqtest::exists(t.file("INFO.WQN")), !content.empty());
        if (!content.empty()) {
            EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), content);
        }
    }
}

TEST(WqnPrune, AFailedWriteKeepsEveryOldComment) {
    const char* faults[] = {"open:2", "write:2", "flush:1", "sync:1", "rename:1"};
    for (const char* fault : faults) {
        TempDir t;
        for (const char* f : {"A.TXT", "B.TXT"}) wqtest::write_file(t.file(f), "x");
        // The record of GONE would be dropped by a run that succeeds, so finding the old bytes
        // afterwards shows that nothing was replaced.
        std::string old = record("A.TXT", "a") + record("B.TXT", "b") + record("GONE", "g");
        wqtest::write_file(t.file("INFO.WQN"), old);
        auto r = wqtest::run_tool("wqn", {"-r"}, {.cwd = t.path, .env = {{"WQ_TEST_FAULT", fault}}});
        EXPECT_EQ(r.status, 1) << fault;
        // Of the five faults only "open:2" is reported as a failure to open; the other four, the
        // rename included, are reported as a failure to write.
        std::string want = std::string(fault) == "open:2" ? "Cannot open " : "Cannot write to ";
        EXPECT_EQ(r.err, want + "INFO.WQN\n") << fault;
        EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), old) << fault;
        // The five are ".", "..", A.TXT, B.TXT and INFO.WQN.
        EXPECT_EQ(dir_order(t.path).size(), 5u) << fault;  // no temporary file left
    }
}

TEST(WqnPrune, ADirectoryThatCannotBeListedKeepsEveryComment) {
    TempDir t;
    const std::string dir = t.file("LOCKED");
    wqtest::make_dir(dir);
    wqtest::write_file(dir + "/A.TXT", "x");
    const std::string old = record("A.TXT", "a") + record("GONE", "g");
    wqtest::write_file(dir + "/INFO.WQN", old);
    // Names can be opened but not listed; root lists every directory, so the run is
    // made as an ordinary user then.
    chmod(t.path.c_str(), 0777);
    // The comment file itself is open to everybody, so that only the mode of its directory can
    // stop the run.
    chmod((dir + "/INFO.WQN").c_str(), 0666);
    // Mode 0333 grants write and search but not read.
    chmod(dir.c_str(), 0333);
    std::vector<std::string> args = {wqtest::tool_path("wqn"), "-r", dir};
    std::string program = args.front();
    if (geteuid() == 0) {
        program = "/usr/bin/setpriv";
        // These go ahead of the tool's path, since setpriv takes its own options first and then
        // the command to run.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        // The tool is started directly here, so its path must not be passed to it as an argument
        // too.
        args.erase(args.begin());
    }
    auto r = wqtest::run_program(program, args);
    // Reading is restored before the checks, because dir_order has to list this directory.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    // Its lock cannot be taken either: the run stops before it reads anything.
    EXPECT_NE(r.err.find("Cannot lock the directory of " + dir + "/INFO.WQN.\n"), std::string::npos) << r.err;
    EXPECT_EQ(wqtest::read_file(dir + "/INFO.WQN"), old);
    // The four are ".", "..", A.TXT and INFO.WQN.
    EXPECT_EQ(dir_order(dir).size(), 4u);  // no temporary file left
}

}  // namespace

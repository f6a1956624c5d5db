// wqed run as a process on real catalogs, its keys from a pipe: the command line,
// the names it builds, the lines it writes back, the questions and every failure.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catedit/wqed_fixture.h"
#include "tests/support/process.h"

namespace {

using namespace wqedtest;
using wqtest::RunOptions;
using wqtest::TempDir;

// Compared byte for byte after the banner, so a change to the tool's help text, blank line and
// trailing newline included, has to be made here too.
const std::string kUsage =
    "\nUsage:  WQED [.]filename\n"
    "              filename is the .WQ file to use\n"
    "              .filename is the .WQB file to use\n"
    "\n"
    "WQED Editor:  <- / -> Move left/right\n"
    "              Ctrl-E  Clear line\n"
    "              Ctrl-U  Undo changes\n"
    "              Ctrl-C  Stop commenting\n"
    "              Esc     Accept original contents\n"
    "              Enter   Accept contents\n";

// These are the bytes a terminal sends: Ctrl-E is 0x05 and Ctrl-U is 0x15. Enter is a carriage
// return, not a line feed.
const std::string kClear = "\x05", kEnter = "\r", kBackspace = "\x7f", kEsc = "\x1b", kUndo = "\x15";

// Runs the tool with the temporary directory as its working directory, so relative arguments and
// the files a test wrote there meet. The keys are the whole of standard input: once they are used
// up the tool sees the end of input, which some tests rely on. The environment carries the fault
// to inject.
wqtest::RunResult run_wqed(const TempDir& dir, const std::string& arg, const std::string& keys,
                           std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.cwd = dir.path;
    o.input = keys;
    o.env = std::move(env);
    return wqtest::run_tool("wqed", {arg}, o);
}

TEST(WqedCommandLine, UsageHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::string help = kBanner + kUsage + wqtest::kScriptOptionsHelp;
    const Case cases[] = {
        {{}, kBanner, kUsage, 1},
        {{"disk1", "disk2"}, kBanner, kUsage, 1},
        {{"--help"}, help, "", 0},
        {{"-?"}, help, "", 0},
        {{"--version"}, "WQED Version 90.02.A   (c) The WQ Project\n", "", 0},
    };
    for (const Case& c : cases) {
        auto r = wqtest::run_tool("wqed", c.args);
        EXPECT_EQ(r.out, c.out) << c.args.size();
        EXPECT_EQ(r.err, c.err) << c.args.size();
        EXPECT_EQ(r.status, c.status) << c.args.size();
    }
    EXPECT_EQ(wqtest::run_tool("WQED", {}).err, kUsage);
}

// What each argument names: the catalog edited and its backup, or the refusal.
TEST(WqedCommandLine, ArgumentFormsAndTheirBackups) {
    const std::string volume = entry(kVolume, 1, "volume entry");
    const std::string repository = entry(kRepository, 1, "repository entry");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // on disk before
        std::string arg;
        std::string refusal;  // the message after the banner; empty when it edits
        std::string catalog;  // on disk afterwards
        std::string backup;
        std::string gone;  // a file name on disk before that is no longer there
    };
    const Case cases[] = {
        {"a name", {{"DISK1.WQ", volume}}, "disk1", "", "DISK1.WQ", "DISK1.BAK", ""},
        {"a dot and a name", {{"ALL.WQB", repository}, {"ALL.WQ", volume}}, ".all", "", "ALL.WQB", "ALL.BAK", ""},
        {"an extension, dropped", {{"DISK1.WQ", volume}}, "disk1.txt", "", "DISK1.WQ", "DISK1.BAK", ""},
        {"a directory, names in any case: the catalog keeps its own",
         {{"sub/disk2.wq", volume}},
         "sub/Disk2",
         "",
         "sub/disk2.wq",
         "sub/DISK2.BAK",
         "sub/DISK2.WQ"},
        {"the parent's dots name a repository",
         {{"DISK1.WQB", repository}, {"DISK1.WQ", volume}},
         "../disk1",
         "",
         "DISK1.WQB",
         "DISK1.BAK",
         ""},
        {"a lone dot",
         {{"DISK1.WQ", volume}},
         ".",
         " doesn't exist or is a bad file specification.\n",
         "",
         "",
         ""},
        {"a wildcard",
         {{"DISK1.WQ", volume}},
         "disk?",
         "DISK? doesn't exist or is a bad file specification.\n",
         "",
         "",
         ""},
        {"a wildcard in a repository name",
         {{"ALL.WQB", repository}},
         ".a*",
         "A* doesn't exist or is a bad file specification.\n",
         "",
         "",
         ""},
        {"no file name",
         {{"sub/DISK1.WQ", volume}},
         "sub/",
         "SUB/ doesn't exist or is a bad file specification.\n",
         "",
         "",
         ""},
        {"a missing catalog",
         {{"DISK1.WQ", volume}},
         "disk2",
         "DISK2.WQ doesn't exist or is a bad file specification.\n",
         "",
         "",
         ""},
        {"a repository that is not there",
         {{"DISK1.WQ", volume}},
         ".disk1",
         "DISK1.WQB doesn't exist or is a bad file specification.\n",
         "",
         "",
         ""},
        {"a path beyond the host's limit",
         {{"DISK1.WQ", volume}},
         std::string(5000, 'a'),
         "Path too long: 5000 bytes, at most 4095.\n",
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        wqtest::make_dir(dir.file("sub"));
        for (const auto& [name, bytes] : c.files) wqtest::write_file(dir.file(name), bytes);
        auto r = run_wqed(dir, c.arg, kEnter + "n");
        EXPECT_EQ(r.status, c.refusal.empty() ? 0 : 1);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, c.refusal + "Process terminated.\n");
            for (const auto& [name, bytes] : c.files) EXPECT_EQ(wqtest::read_file(dir.file(name)), bytes);
            EXPECT_FALSE(wqtest::exists(dir.file("DISK1.BAK")));
            continue;
        }
        const std::string& old = c.files.front().second;
        EXPECT_EQ(r.err, kFinalQuestion + "No\n");
        EXPECT_EQ(wqtest::read_file(dir.file(c.backup)), old);
        EXPECT_EQ(wqtest::read_file(dir.file(c.catalog)), crlf(old));
        if (!c.gone.empty()) {
            EXPECT_FALSE(wqtest::exists(dir.file(c.gone)));
        }
    }
}

// Every changed third line rebuilt from what the editor gave back; an unchanged
// one (Esc, or Enter on the text as shown) and the other two lines as read; CR LF
// at every line end whatever the old catalog had.
TEST(WqedCatalog, ThirdLinesRebuiltInBothKinds) {
    const std::string long_comment = std::string(79, 'L') + "TAIL12";
    for (const Kind* k : {&kVolume, &kRepository}) {
        SCOPED_TRACE(k->name);
        const std::string odd_indent = k->repository ? "XXXXXXXXXXXX" : "X";
        const std::string short_line = k->repository ? "   " : "";
        // Written by hand, without the indent: the editor shows the line from its
        // second (or thirteenth) character on.
        const std::string by_hand = k->repository ? "  short" : "Hand-written";
        const std::string by_hand_shown = k->repository ? "" : "and-written";
        const std::string damaged_first = file_line(*k, 7) + std::string(200, '#');
        struct Line3 {
            std::string old_line;  // without its line end
            std::string keys;
            std::string new_line;
        };
        const std::vector<Line3> thirds = {
            {comment_line(*k, "old one"), kClear + "new one" + kEnter, comment_line(*k, "new one")},
            {comment_line(*k, "typed on"), "!" + kEnter, comment_line(*k, "typed on!")},
            {odd_indent + "kept", kEnter, odd_indent + "kept"},
            {odd_indent + "typed", "s" + kEnter, comment_line(*k, "typeds")},
            {by_hand, "zz" + kUndo + kEnter, by_hand},
            {by_hand, kClear + "x" + kBackspace + by_hand_shown + kEnter, by_hand},
            {by_hand, kUndo + "?" + kEnter, comment_line(*k, by_hand_shown + "?")},
            {comment_line(*k, "trailing blanks  "), kClear + kUndo + kEnter,
             comment_line(*k, "trailing blanks  ")},
            {comment_line(*k, "to clear"), kClear + kEnter, indent(*k)},
            {short_line, kEnter, short_line},
            {short_line, "a" + kBackspace + kEnter, short_line},
            {short_line, "a" + kEnter, comment_line(*k, "a")},
            {comment_line(*k, long_comment), kEnter, comment_line(*k, long_comment)},
            {comment_line(*k, long_comment), kBackspace + kEnter, comment_line(*k, std::string(78, 'L'))},
            {comment_line(*k, "after a long line"), kEnter, comment_line(*k, "after a long line")},
            {comment_line(*k, "changed"), kClear + "changed!" + kEnter, comment_line(*k, "changed!")},
            // An Esc is whole only at the end of piped keys; the closing question
            // then takes the end of the input as No.
            {by_hand, "zz" + kEsc, by_hand},
        };
        std::string old, expected, keys;
        for (std::size_t i = 0; i < thirds.size(); ++i) {
            int n = static_cast<int>(i) + 1;
            std::string first = n == 15 ? damaged_first : file_line(*k, n);
            std::string lines = first + "\n" + dir_line(*k, n) + "\n";
            // Some entries with CR LF, some with bare line feeds.
            old += i % 2 ? crlf(lines + thirds[i].old_line + "\n") : lines + thirds[i].old_line + "\n";
            expected += crlf(lines + thirds[i].new_line + "\n");
            keys += thirds[i].keys;
        }
        // Two lines that make no entry, the last without a line end.
        old += "LEFT OVER 1\nLEFT OVER 2";
        expected += crlf("LEFT OVER 1\nLEFT OVER 2\n");

        TempDir dir;
        wqtest::write_file(dir.file(k->catalog), old);
        auto r = run_wqed(dir, k->arg, keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kFinalQuestion + "No\n");
        EXPECT_EQ(wqtest::read_file(dir.file(k->catalog)), expected);
        EXPECT_EQ(wqtest::read_file(dir.file(k->backup)), old);
    }
}

TEST(WqedCatalog, ExistingBackupAnsweredNoAndYes) {
    const std::string old = entry(kVolume, 1, "old") + entry(kVolume, 2, "two");
    const std::string question = "DISK1.BAK backup file exists.\n\aOverwrite? (y/n) ->";
    {
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        wqtest::write_file(dir.file("disk1.bak"), "an older backup\n");
        auto r = run_wqed(dir, "disk1",
                          "x\x1b[A"
                          "n");
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, question + "No\nProcess terminated.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), old);
        EXPECT_EQ(wqtest::read_file(dir.file("disk1.bak")), "an older backup\n");
    }
    {
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        wqtest::write_file(dir.file("DISK1.BAK"), "an older backup\n");
        auto r = run_wqed(dir, "disk1", "q\x1b[Ay" + kEnter + kClear + "2" + kEnter + "n");
        EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
        EXPECT_EQ(r.err.substr(0, question.size() + 4), question + "Yes\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")),
                  crlf(entry(kVolume, 1, "old") + entry(kVolume, 2, "2")));
    }
    {
        // Yes, and then the run fails: the older backup went as agreed, and the
        // catalog is still whole under its name.
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        wqtest::write_file(dir.file("DISK1.BAK"), "an older backup\n");
        auto r = run_wqed(dir, "disk1", "y" + kEnter + kEnter + "n", {{"WQ_TEST_FAULT", "write:2"}});
        EXPECT_TRUE(ends_with(r.err, "Couldn't write file.\nProcess terminated.\n")) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), old);
        EXPECT_EQ(names_in(dir.path), std::set<std::string>{"DISK1.WQ"});
    }
}

// Nothing to edit: the question comes at once; what it leaves behind.
TEST(WqedCatalog, CatalogWithoutEntries) {
    struct Case {
        const char* name;
        std::string old;
        std::string keys;
        std::string answer;
        std::string catalog;
        bool backup_kept;
    };
    const Case cases[] = {
        {"empty, backup deleted", "", "y", "Yes", "", false},
        {"empty, backup kept", "", "N", "No", "", true},
        {"end of input is No", "", "", "No", "", true},
        {"two lines that make no entry", "ONE\nTWO\r\n", "y", "Yes", "ONE\r\nTWO\r\n", false},
        {"a Ctrl-Z ends the catalog", "\x1a" + entry(kVolume, 1, "after the end"), "n", "No", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), c.old);
        auto r = run_wqed(dir, "disk1", c.keys);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, kFinalQuestion + c.answer + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), c.catalog);
        EXPECT_EQ(wqtest::exists(dir.file("DISK1.BAK")), c.backup_kept);
    }
}

// Keys that run out while the third of ten entries is edited: a break.
TEST(WqedBreak, EndOfInputWhileEditingCompletesTheCatalog) {
    for (const Kind* k : {&kVolume, &kRepository}) {
        SCOPED_TRACE(k->name);
        std::string old, expected;
        for (int i = 1; i <= 10; ++i) {
            std::string e = entry(*k, i, comment_of(i));
            old += i % 2 ? e : crlf(e);
            expected += crlf(i == 1 ? entry(*k, 1, "first") : i == 2 ? entry(*k, 2, "second") : e);
        }
        TempDir dir;
        wqtest::write_file(dir.file(k->catalog), old);
        auto r = run_wqed(dir, k->arg, kClear + "first" + kEnter + kClear + "second" + kEnter + kClear + "lost");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kFinalQuestion + "No\n");
        EXPECT_EQ(wqtest::read_file(dir.file(k->catalog)), expected);
        EXPECT_EQ(wqtest::read_file(dir.file(k->backup)), old);
    }
}

// Every failure ends with its message and exit status 1, the old catalog whole
// under its own name and nothing of the run's left beside it.
TEST(WqedFailures, MessagesAndWhatTheyLeave) {
    const std::string e1 = entry(kVolume, 1, "one"), e2 = entry(kVolume, 2, "two"),
                      e3 = entry(kVolume, 3, "three");
    const std::string old = e1 + e2 + e3;
    const std::string all_keys = kEnter + kEnter + kEnter;
    struct Case {
        const char* name;
        std::string fault;
        bool old_backup;  // DISK1.BAK there before
        std::string keys;
        std::string out_end;  // the end of the output
        int status;
        std::string catalog;  // DISK1.WQ afterwards
        std::string backup;   // DISK1.BAK afterwards; "-" for none
    };
    const std::string terminated = "Process terminated.\n";
    const Case cases[] = {
        {"an entry cannot be written", "write:2", false, all_keys, "Couldn't write file.\n" + terminated, 1, old,
         "-"},
        {"an entry cannot be flushed", "flush:3", false, all_keys, "Couldn't write file.\n" + terminated, 1, old,
         "-"},
        // The break comes before the failed flush is reported: the failure stands,
        // and the handler never gets to complete a catalog whose writing failed,
        // whatever the order of the steps that report it.
        {"a break, then an entry cannot be flushed", "write:2:term,flush:2", false, all_keys,
         "Couldn't write file.\n" + terminated, 1, old, "-"},
        {"the copy after a break cannot be written", "write:3", false, kEnter,
         "Couldn't write file.\n" + terminated, 1, old, "-"},
        {"the new catalog cannot be synced", "sync:1", false, all_keys, "Couldn't write file.\n" + terminated, 1,
         old, "-"},
        {"the catalog cannot be read", "read:2", false, all_keys, "Cannot read from DISK1.WQ\n" + terminated, 1,
         old, "-"},
        {"the new catalog cannot take the name", "rename:1", false, all_keys,
         "Couldn't rename file.\n" + terminated, 1, old, old},
        {"the catalog cannot be opened", "open:1", false, all_keys, "Couldn't open files.\n" + terminated, 1, old,
         "-"},
        {"the new catalog cannot be created", "open:2", false, all_keys, "Couldn't open files.\n" + terminated, 1,
         old, "-"},
        {"the old backup cannot be deleted", "delete:1", true, "y",
         "\aOverwrite? (y/n) ->Yes\nCouldn't delete file.\n" + terminated, 1, old, "older\n"},
        {"the backup cannot be deleted at the end", "delete:1", false, all_keys + "y",
         kFinalQuestion + "Yes\nCouldn't delete file.", 0, crlf(old), old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), old);
        if (c.old_backup) wqtest::write_file(dir.file("DISK1.BAK"), "older\n");
        auto r = run_wqed(dir, "disk1", c.keys, {{"WQ_TEST_FAULT", c.fault}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(ends_with(r.err, c.out_end)) << r.err;
        EXPECT_EQ(r.out.find("Couldn't"), std::string::npos);
        if (c.out_end.find("Process terminated") != std::string::npos) {
            EXPECT_EQ(r.err.find(kFinalQuestion), std::string::npos);
        }
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), c.catalog);
        if (c.backup == "-") {
            EXPECT_FALSE(wqtest::exists(dir.file("DISK1.BAK")));
        } else {
            EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), c.backup);
        }
        EXPECT_EQ(names_in(dir.path).size(), c.backup == "-" ? 1u : 2u);
    }
}

}  // namespace

namespace {

// A file that differs from the catalog's name only in case is another file on
// Linux: the catalog of the exact name is the one edited, and the other is left.
TEST(WqedFailures, AFileDifferingOnlyInCaseIsLeftAlone) {
    using namespace wqedtest;
    TempDir dir;
    std::string old = crlf(entry(kVolume, 1, "one"));
    wqtest::write_file(dir.file("DISK1.WQ"), old);
    wqtest::write_file(dir.file("disk1.wq"), "another file\r\n");
    // Ctrl-E, the new comment, Enter, then n. A hex escape takes in as many hex digits as follow
    // it, so this literal works because "new" does not begin with one; a comment starting with a
    // letter from a to f would need the string split.
    auto r = run_wqed(dir, "disk1", "\x05new\rn");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(wqtest::read_file(dir.file("disk1.wq")), "another file\r\n");
    EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), crlf(entry(kVolume, 1, "new")));
    EXPECT_EQ(wqtest::read_file(dir.file("DISK1.BAK")), old);
}

}  // namespace

namespace {

// A line beyond the catalog reader's limit is damage, whether the editor meets
// it or the copy after a break: the message names the catalog, which stays.
TEST(WqedFailures, ALineBeyondTheLimitIsDamageThatReplacesNothing) {
    const std::string e1 = entry(kVolume, 1, "one");
    const std::string damaged = e1 + "LONG.TXT 1\n \\\n " + std::string(70000, 'x') + "\n" +
                                entry(kVolume, 3, "three");
    for (const std::string& keys : {kEnter + kEnter + kEnter, std::string("\x03")}) {
        SCOPED_TRACE(keys == "\x03" ? "after a break" : "editing");
        TempDir dir;
        wqtest::write_file(dir.file("DISK1.WQ"), damaged);
        auto r = run_wqed(dir, "disk1", keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.err,
                              "DISK1.WQ is damaged: a line is longer than 65536 bytes.\nProcess terminated.\n"))
            << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        EXPECT_EQ(wqtest::read_file(dir.file("DISK1.WQ")), damaged);
        EXPECT_EQ(names_in(dir.path).size(), 1u);
    }
}

}  // namespace

namespace {

// A catalog whose path takes the host's 4,095 bytes has a backup whose name would
// take 4,096: refused before the first key, and nothing is touched.
TEST(WqedFailures, ABackupNameBeyondThePathLimitIsRefusedBeforeEditing) {
    TempDir dir;
    std::string rel;
    int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name = "DISK1.WQ";
    while (rel.size() + name.size() < 4095) {
        std::size_t room = 4095 - name.size() - rel.size() - 1;
        std::string d(std::min<std::size_t>(room, 200), 'd');
        ASSERT_EQ(mkdirat(fd, d.c_str(), 0755), 0);
        int next = openat(fd, d.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        rel += d + "/";
    }
    ASSERT_EQ(rel.size() + name.size(), 4095u);
    const std::string old = crlf(entry(kVolume, 1, "one"));
    int cat = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_EQ(write(cat, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    close(cat);
    auto r = run_wqed(dir, rel + "disk1", "\x05new\rn");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Path too long: 4096 bytes, at most 4095."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Ctrl-C"), std::string::npos);  // no entry was offered
    char buf[200] = {};
    cat = openat(fd, name.c_str(), O_RDONLY);
    EXPECT_EQ(read(cat, buf, sizeof buf), static_cast<ssize_t>(old.size()));
    EXPECT_EQ(std::string(buf, old.size()), old);
    close(cat);
    close(fd);
}

}  // namespace

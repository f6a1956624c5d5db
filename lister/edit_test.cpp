// wqn -e: editing a directory's comments entry by entry, in a real pseudo-terminal
// and with keys from a pipe, and what INFO.WQN holds afterwards, whatever happens.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyScreen;
using wqtest::record;
using wqtest::TempDir;
using wqtest::wrapped;

constexpr int kHeadingRow = 3;  // under the banner and its empty line
constexpr int kTextRow = 5;

std::string upper(const std::string& s) { return wq::to_upper_ascii(s); }

std::string heading(const std::string& shown_name) {
    return "Commenting: " + (shown_name + std::string(12, ' ')).substr(0, 12) + "    Ctrl-C to exit.";
}

std::string prompt_name(const PtyScreen& t) {
    std::string row = t.row(kHeadingRow);
    if (row.rfind("Commenting: ", 0) != 0 || row.size() < 24) return "";
    std::string name = row.substr(12, 12);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

struct Dir {
    TempDir t;
    std::map<std::string, std::string> old;  // upper-case name -> old comment, for the prompts
    void files(std::initializer_list<const char*> names) {
        for (const char* n : names) wqtest::write_file(t.file(n), "x");
    }
    void comments(const std::vector<std::pair<std::string, std::string>>& records) {
        std::string bytes;
        for (const auto& [name, comment] : records) {
            bytes += record(name, comment);
            old.emplace(upper(name), comment);
        }
        wqtest::write_file(t.file("INFO.WQN"), bytes);
    }
    std::string comment_file() const { return wqtest::read_file(t.file("INFO.WQN")); }
    // Every name in the folder, hidden ones too.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = opendir(t.path.c_str());
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        return names;
    }
};

// Waits for the next prompt to be ready for keys: a new name in the heading, the
// old comment on the text line and the cursor after it. Gives the shown name, or
// "" when the program ended first.
std::string next_prompt(PtyScreen& t, const Dir& d, const std::string& previous) {
    std::string name;
    bool ready = t.wait_until([&] {
        name = prompt_name(t);
        if (name.empty() || name == previous) return false;
        auto it = d.old.find(upper(name));
        std::string comment = it == d.old.end() ? "" : it->second;
        return t.row(kTextRow) == "->" + comment && t.cursor_row() == kTextRow &&
               t.cursor_column() == static_cast<int>(comment.size()) + 3;
    });
    return ready ? name : "";
}

// Answers each prompt with the keys for its shown name (Enter when none), and
// stops at the prompt numbered stop_at (1-based) without answering it. Gives the
// names in the order offered.
std::vector<std::string> answer(PtyScreen& t, const Dir& d, const std::map<std::string, std::string>& keys,
                                std::size_t stop_at = 0) {
    std::vector<std::string> offered;
    std::string previous;
    for (;;) {
        std::string name = next_prompt(t, d, previous);
        if (name.empty()) return offered;
        offered.push_back(name);
        if (offered.size() == stop_at) return offered;
        auto it = keys.find(name);
        t.send(it == keys.end() ? "\r" : it->second);
        previous = name;
    }
}

PtyScreen start(const Dir& d, std::vector<std::string> args) {
    args.insert(args.begin(), "-e");
    return PtyScreen(wqtest::tool_path("wqn"), args, {.cwd = d.t.path});
}

TEST(WqnEdit, WithoutACommentFileCreatesOneFromTheTextsEntered) {
    Dir d;
    d.files({"A.TXT", "B.TXT"});
    wqtest::make_dir(d.t.file("Sub"));
    auto t = start(d, {});
    auto offered = answer(t, d, {{"a.txt", "first\r"}, {"SUB", "a folder\r"}});
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
    // Every entry, "." and ".." too; folders shown in upper case, files in lower.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{".", "..", "SUB", "a.txt", "b.txt"}));
    std::string file = d.comment_file();
    // The names as the search gives them, in the order offered.
    EXPECT_TRUE(file == record("A.TXT", "first") + record("Sub", "a folder") ||
                file == record("Sub", "a folder") + record("A.TXT", "first"))
        << file;
}

TEST(WqnEdit, ThePromptShowsTheHeadingRulerAndOldComment) {
    Dir d;
    d.files({"LONGNAME.TXT"});
    d.comments({{"LONGNAME.TXT", "said before"}});
    auto t = start(d, {"longname.txt"});
    ASSERT_EQ(next_prompt(t, d, ""), "longname.txt") << t.screen_text();
    EXPECT_EQ(t.row(kHeadingRow), heading("longname.txt"));
    std::string ruler = " +";
    for (int group = 0; group < 13; ++group) ruler += "----+";
    EXPECT_EQ(ruler.size(), 67u);
    EXPECT_EQ(t.row(kHeadingRow + 1), ruler);
    EXPECT_EQ(t.row(kTextRow), "->said before");
    t.send("!\r");
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(d.comment_file(), record("LONGNAME.TXT", "said before!"));
}

// A typed é: in a UTF-8 locale its code page 437 byte; in the C locale, which
// gives the bytes above 127 no meaning, refused with the beep, so that nothing is
// stored that the listing would show as other characters.
TEST(WqnEdit, TypedCharactersAsTheLocaleGivesThem) {
    struct Case {
        const char* locale;
        std::string stored;
        bool beeps;
    };
    for (const Case& c : {Case{"C.UTF-8", "a\x82z", false}, Case{"C", "az", true}}) {
        SCOPED_TRACE(c.locale);
        Dir d;
        d.files({"A.TXT"});
        wqtest::PtyOptions po;
        po.cwd = d.t.path;
        po.env["LC_ALL"] = c.locale;
        PtyScreen t(wqtest::tool_path("wqn"), {"-e", "a.txt"}, po);
        ASSERT_TRUE(t.wait_until([&] { return t.row(kTextRow).starts_with("->"); })) << t.screen_text();
        t.send("a\xc3\xa9z\r");
        ASSERT_TRUE(t.wait_for_exit());
        EXPECT_EQ(d.comment_file(), record("A.TXT", c.stored));
        EXPECT_EQ(t.bells() > 0, c.beeps);
    }
}

// Keys and output on pipes: every byte of a prompt as written, under the banner.
TEST(WqnEdit, ThePromptByteForByte) {
    Dir d;
    d.files({"A.TXT"});
    d.comments({{"A.TXT", "old"}});
    auto r = wqtest::run_tool("wqn", {"-e", "a.txt"}, {.cwd = d.t.path, .input = "\r"});
    EXPECT_EQ(r.status, 0);
    std::string ruler = " +";
    for (int group = 0; group < 13; ++group) ruler += "----+";
    ASSERT_NE(r.out.find('\n'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "\n\n\n\n\nCommenting: a.txt           Ctrl-C to exit.\n" +
                                                      ruler + "\n->old" + std::string(73, ' ') + "\n");
    EXPECT_EQ(d.comment_file(), record("A.TXT", "old"));
}

// On a screen narrower than the prompt every line of it wraps, and at the bottom
// of the screen that scrolls: each prompt still covers the last one exactly, the
// Insert mark on the ruler's first row, and nothing else is left on the screen.
TEST(WqnEdit, OnANarrowScreenEachPromptCoversTheLast) {
    constexpr std::size_t kWidth = 40;
    Dir d;
    d.files({"A.TXT", "B.TXT", "C.TXT"});
    d.comments({{"A.TXT", "comment a"}, {"B.TXT", "b"}, {"C.TXT", "the comment of c"}});
    wqtest::PtyScreen t(wqtest::tool_path("wqn"), {"-e", "*.txt"}, {.rows = 8, .columns = 40, .cwd = d.t.path});
    std::vector<std::string> above = wrapped("WQN Version 90.02.A   (c) The WQ Project   WQN -? for info",
                                             kWidth);
    above.push_back("");
    std::string ruler = " +";
    for (int group = 0; group < 13; ++group) ruler += "----+";
    auto shows = [&](const std::string& name, char mark) {
        std::vector<std::string> block = wrapped(heading(name), kWidth);
        for (const std::string& r : wrapped(ruler, kWidth)) block.push_back(r);
        block[2][0] = mark;
        const std::string comment = d.old.at(upper(name));
        block.push_back("->" + comment);
        std::vector<std::string> rows = t.rows();
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        if (rows.size() < block.size() || t.cursor_row() != static_cast<int>(rows.size()) ||
            t.cursor_column() != static_cast<int>(comment.size()) + 3)
            return false;
        std::size_t rest = rows.size() - block.size();
        return std::equal(block.begin(), block.end(), rows.begin() + static_cast<long>(rest)) &&
               rest <= above.size() &&
               std::equal(rows.begin(), rows.begin() + static_cast<long>(rest),
                          above.end() - static_cast<long>(rest));
    };
    std::vector<std::string> seen;
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        std::string name;
        ASSERT_TRUE(t.wait_until([&] {
            for (const char* n : {"a.txt", "b.txt", "c.txt"})
                if (std::find(seen.begin(), seen.end(), n) == seen.end() && shows(n, i == 0 ? ' ' : 'i'))
                    name = n;
            return !name.empty();
        })) << t.screen_text();
        if (i == 0) {
            t.send("\x1b[2~");
            ASSERT_TRUE(t.wait_until([&] { return shows(name, 'i'); })) << t.screen_text();
        }
        seen.push_back(name);
        expected += record(upper(name), d.old.at(upper(name)));
        t.send("\r");
    }
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(d.comment_file(), expected);
}

TEST(WqnEdit, AFilespecNamingOneFileOffersOnlyIt) {
    Dir d;
    d.files({"A.TXT", "B.TXT", "C.TXT"});
    d.comments({{"C.TXT", "c"}, {"b.txt", "old b"}, {"GONE", "g"}, {"A.TXT", "a"}});
    auto t = start(d, {"b.txt"});
    auto offered = answer(t, d, {{"b.txt", "\x05new b\r"}});
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(offered, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(d.comment_file(),
              record("B.TXT", "new b") + record("C.TXT", "c") + record("GONE", "g") + record("A.TXT", "a"));
}

TEST(WqnEdit, ClearingDeletesTheRecordAndEscKeepsIt) {
    Dir d;
    d.files({"A.TXT", "B.TXT"});
    d.comments({{"A.TXT", "a old"}, {"B.TXT", "b old"}});
    auto t = start(d, {"*.txt"});
    answer(t, d, {{"a.txt", "\x05\r"}, {"b.txt", "\x05zzz\x1b"}});
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(d.comment_file(), record("B.TXT", "b old"));
}

TEST(WqnEdit, NoMatchingEntryIsAMistakeThatWritesNothing) {
    Dir d;
    d.files({"A.TXT"});
    // A trailing piece of 76 bytes is a record; its lost last byte comes back as 0.
    std::string old = record("Z.TXT", "z") + record("A.TXT", "a") + record("Z.TXT", "second z") +
                      record("GONE", std::string(65, 'g')).substr(0, 76);
    wqtest::write_file(d.t.file("INFO.WQN"), old);
    auto r = wqtest::run_tool("wqn", {"-e", "nothing.*"}, {.cwd = d.t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Commenting"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Cannot find nothing.*\n");
    EXPECT_EQ(d.comment_file(), old);
}

TEST(WqnEdit, ACommentOf65CharactersSurvives) {
    const std::string full(65, 'f');
    struct Case {
        std::string old;
        std::string keys;
    };
    const std::vector<Case> cases = {{full, "\r"}, {full, "\x1b"}, {full, "g\r"}, {"x", "\x05" + full + "g\r"}};
    for (const auto& c : cases) {
        Dir d;
        d.files({"A.TXT"});
        d.comments({{"A.TXT", c.old}});
        auto r = wqtest::run_tool("wqn", {"-e", "a.txt"}, {.cwd = d.t.path, .input = c.keys});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(d.comment_file(), record("A.TXT", full)) << c.keys;
        std::string line = std::string("a.txt") + std::string(7 + 2, ' ') + full + "\n";
        EXPECT_NE(wqtest::run_tool("wqn", {}, {.cwd = d.t.path}).out.find(line), std::string::npos);
    }
}

// A break while the third of five entries is being edited: the two edited
// entries keep their new text, every other comment, the third's too, its old one.
TEST(WqnEdit, ABreakWhileEditingTheThirdOfFiveSavesEverything) {
    for (int how : {0, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(how == 0 ? "Ctrl-C" : how == SIGTERM ? "SIGTERM" : "SIGHUP");
        Dir d;
        d.files({"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT"});
        d.comments({{"F5.TXT", "five"},
                    {"GONE", "gone"},
                    {"F3.TXT", "three"},
                    {"F1.TXT", "one"},
                    {"F2.TXT", "two"},
                    {"F4.TXT", "four"}});
        auto t = start(d, {"*.TXT"});
        std::map<std::string, std::string> keys;
        for (int i = 1; i <= 5; ++i)
            keys["f" + std::to_string(i) + ".txt"] = "\x05new " + std::to_string(i) + "\r";
        auto offered = answer(t, d, keys, 3);
        ASSERT_EQ(offered.size(), 3u) << t.screen_text();
        t.send("typed");
        ASSERT_TRUE(t.wait_for_text("typed"));
        if (how == 0) t.send("\x03");
        else
            t.kill(how);
        ASSERT_TRUE(t.wait_for_exit());
        EXPECT_EQ(t.exit_status(), 0);
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
        std::string want;
        std::map<std::string, std::string> edited;
        for (int i = 0; i < 2; ++i) {
            std::string n = upper(offered[static_cast<std::size_t>(i)]);
            edited[n] = "new " + n.substr(1, 1);
            want += record(n, edited[n]);
        }
        for (const auto& [name, comment] : std::vector<std::pair<std::string, std::string>>{{"F5.TXT", "five"},
                                                                                            {"GONE", "gone"},
                                                                                            {"F3.TXT", "three"},
                                                                                            {"F1.TXT", "one"},
                                                                                            {"F2.TXT", "two"},
                                                                                            {"F4.TXT", "four"}})
            if (!edited.count(name)) want += record(name, comment);
        EXPECT_EQ(d.comment_file(), want);
        EXPECT_EQ(d.entries().size(), 8u);  // no temporary file left
    }
}

// Keys from a pipe: when they run out the editor takes it as a break.
TEST(WqnEdit, EndOfInputSavesLikeABreak) {
    Dir d;
    d.files({"A.TXT", "B.TXT"});
    d.comments({{"B.TXT", "b"}, {"A.TXT", "a"}, {"GONE", "g"}});
    auto r = wqtest::run_tool("wqn", {"-e", "*.txt"}, {.cwd = d.t.path, .input = "\x05new\r"});
    EXPECT_EQ(r.status, 0);
    std::size_t at = r.out.find("Commenting: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string first = upper(r.out.substr(at + 12, 5));
    std::string want = record(first, "new");
    for (const char* n : {"B.TXT", "A.TXT", "GONE"})
        if (n != first) want += record(n, d.old[n]);
    EXPECT_EQ(d.comment_file(), want);
}

TEST(WqnEdit, AFailedLoadStopsAndLeavesTheFileAsItWas) {
    struct Case {
        std::string content;
        const char* fault;
    };
    const std::vector<Case> cases = {{record("A.TXT", "a"), "read:1"}};
    for (const auto& c : cases) {
        Dir d;
        d.files({"A.TXT"});
        wqtest::write_file(d.t.file("INFO.WQN"), c.content);
        auto r = wqtest::run_tool("wqn", {"-e"},
                                  {.cwd = d.t.path, .input = "\x05new\r", .env = {{"WQ_TEST_FAULT", c.fault}}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error in reading comment file.\n\n");
        EXPECT_EQ(r.out.find("Commenting"), std::string::npos) << r.out;
        EXPECT_EQ(d.comment_file(), c.content);
        EXPECT_EQ(d.entries().size(), 4u);
    }
}

// Whatever fails in making the new comment file, every old comment stays.
TEST(WqnEdit, AFailedWriteKeepsEveryOldComment) {
    struct Case {
        const char* fault;
        const char* input;  // an empty input breaks off at once
        const char* message;
    };
    const std::vector<Case> cases = {
        {"open:2", "\x05new\r", "Cannot open INFO.WQN\n"},
        {"write:1", "\x05new\r", "Cannot write to INFO.WQN\n"},  // the edited record
        {"write:3", "\x05new\r", "Cannot write to INFO.WQN\n"},  // an old one after it
        {"flush:1", "\x05new\r", "Cannot write to INFO.WQN\n"},
        {"sync:1", "\x05new\r", "Cannot write to INFO.WQN\n"},
        {"rename:1", "\x05new\r", "Cannot write to INFO.WQN\n"},
        {"write:2", "", "Cannot write to INFO.WQN\n"},  // in the break handler
        {"rename:1", "", "Cannot write to INFO.WQN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (*c.input ? "" : ", at a break"));
        Dir d;
        d.files({"A.TXT"});
        std::string old = record("A.TXT", "a") + record("GONE", "g") + record("OTHER", "o");
        wqtest::write_file(d.t.file("INFO.WQN"), old);
        auto r = wqtest::run_tool("wqn", {"-e", "a.txt"},
                                  {.cwd = d.t.path, .input = c.input, .env = {{"WQ_TEST_FAULT", c.fault}}});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(d.comment_file(), old);
        EXPECT_EQ(d.entries().size(), 4u);  // no temporary file left
    }
}

// Killed at any moment, the run leaves the old comment file or the complete new
// one, and nothing that wqn would list.
TEST(WqnEdit, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
    std::vector<std::pair<std::string, std::string>> others;
    for (int i = 0; i < 600; ++i)
        others.push_back({"N" + std::to_string(i) + ".TXT", "comment " + std::to_string(i)});
    // moment: 0 at start, 1 at the first prompt, 2 at the second, 3+ after the
    // last Enter, with a growing delay.
    for (int moment = 0; moment < 12; ++moment) {
        SCOPED_TRACE(moment);
        Dir d;
        d.files({"A.TXT", "B.TXT"});
        auto records = others;
        records.insert(records.begin() + 300, {"A.TXT", "old a"});
        d.comments(records);
        std::string old = d.comment_file();
        auto t = start(d, {"*.txt"});
        std::vector<std::string> offered;
        if (moment >= 1) offered = answer(t, d, {}, 1);
        if (moment >= 2) {
            t.send(
                "\x05"
                "1st\r");
            std::string second = next_prompt(t, d, offered[0]);
            ASSERT_FALSE(second.empty());
            offered.push_back(second);
        }
        if (moment >= 3) {
            t.send(
                "\x05"
                "2nd\r");
            usleep(static_cast<useconds_t>((moment - 3) * 700));
        }
        t.kill(SIGKILL);
        t.wait_for_exit();
        std::string now = d.comment_file();
        if (now != old) {
            ASSERT_EQ(offered.size(), 2u);
            std::string want = record(upper(offered[0]), "1st") + record(upper(offered[1]), "2nd");
            for (const auto& [name, comment] : records)
                if (name != "A.TXT") want += record(name, comment);
            EXPECT_EQ(now, want);
        }
        auto listing = wqtest::run_tool("wqn", {}, {.cwd = d.t.path});
        EXPECT_NE(listing.out.find("5 files found."), std::string::npos) << listing.out;
    }
}

}  // namespace

namespace {

// A break on a comment that wraps, with the cursor on its first row: the shell's
// prompt goes below the whole text line, not into it. The heading aligns a UTF-8
// name by the columns it shows in.
TEST(WqnEdit, ABreakOnAWrappedCommentEndsBelowIt) {
    const std::string comment = "a comment that wraps on a narrow screen " + std::string(24, 'w') + "!";
    ASSERT_EQ(comment.size(), 65u);
    for (int columns : {80, 40}) {
        SCOPED_TRACE(columns);
        Dir d;
        const std::string name = "caf\u00e9.txt";
        wqtest::write_file(d.t.file(name), "x");
        wqtest::write_file(d.t.file("INFO.WQN"), record("caf\x82.txt", comment));  // its DOS name
        PtyScreen t(wqtest::tool_path("wqn"), {"-e", "caf*"}, {.rows = 15, .columns = columns, .cwd = d.t.path});
        const auto width = static_cast<std::size_t>(columns);
        std::vector<std::string> text_rows = wrapped("->" + comment + std::string(11, ' '), width);
        auto text_row = [&] {
            for (int r = 1; r <= 15; ++r)
                if (t.row(r) == text_rows[0]) return r;
            return 0;
        };
        ASSERT_TRUE(t.wait_until([&] { return text_row() > 0; })) << t.screen_text();
        for (const std::string& r : wrapped("Commenting: caf\u00e9.txt        Ctrl-C to exit.", width))
            EXPECT_NE(t.screen_text().find(r + "\n"), std::string::npos) << t.screen_text();
        t.send("\x1b[H");
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 3; })) << t.screen_text();
        const int first = text_row();
        t.send("\x03");
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(t.exit_status(), 0);
        for (std::size_t i = 0; i < text_rows.size(); ++i)
            EXPECT_EQ(t.row(first + static_cast<int>(i)), text_rows[i]);
        EXPECT_EQ(t.cursor_row(), first + static_cast<int>(text_rows.size())) << t.screen_text();
        EXPECT_EQ(t.cursor_column(), 1);
        EXPECT_EQ(d.comment_file(), record("caf\x82.txt", comment));
    }
}

}  // namespace

namespace {

// Runs wqn -e with keys from a file and standard output into a pipe of one page that
// the test reads only after the signal; gives the exit status, all that came out
// on standard output and standard error.
wqtest::RunResult edit_into_stalled_pipe(const Dir& d, const std::string& keys, int sig) {
    wqtest::write_file(d.t.file(".keys"), keys);
    int out[2];
    if (pipe(out) != 0) return {};
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    int capacity = fcntl(out[0], F_GETPIPE_SZ);
    std::string err_path = d.t.file(".err");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(d.t.file(".keys").c_str(), O_RDONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err, 2);
        wqtest::exec_child(wqtest::tool_path("wqn"), {"-e", "*.TXT"}, d.t.path, {}, {});
    }
    close(out[1]);
    // The pipe as full as it gets, and staying so: the run waits for the reader.
    int queued = 0, before = -1;
    for (int i = 0; i < 500 && (queued < capacity / 2 || queued != before); ++i) {
        before = queued;
        usleep(20'000);
        if (ioctl(out[0], FIONREAD, &queued) != 0) break;
    }
    kill(pid, sig);
    usleep(100'000);
    wqtest::RunResult r;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = wqtest::read_file(err_path);
    unlink(err_path.c_str());
    unlink(d.t.file(".keys").c_str());
    return r;
}

// A break while the run waits to write its prompts into a pipe that nobody reads
// yet: the write goes on once the reader comes, nothing of the output is lost,
// and the break ends the edit as it does anywhere else, the file completed.
TEST(WqnEdit, ABreakWhileOutputWaitsForTheReaderCompletesTheFileAndTheOutput) {
    constexpr int kFiles = 100;  // prompts of far more than a pipe's page
    std::string keys;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        names.push_back(name);
        keys += "\x05new " + std::to_string(i) + "\r";
    }
    // What the whole run prints, unbroken: the broken one prints a beginning of it.
    Dir whole;
    for (const auto& n : names) wqtest::write_file(whole.t.file(n), "x");
    whole.comments({{"GONE", "gone"}});
    auto unbroken = wqtest::run_tool("wqn", {"-e", "*.TXT"}, {.cwd = whole.t.path, .input = keys});
    ASSERT_EQ(unbroken.status, 0) << unbroken.err;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Dir d;
        for (const auto& n : names) wqtest::write_file(d.t.file(n), "x");
        d.comments({{"GONE", "gone"}});
        auto r = edit_into_stalled_pipe(d, keys, sig);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(unbroken.out.starts_with(r.out))
            << r.out.size() << " bytes, not a beginning of the whole output";
        EXPECT_LT(r.out.size(), unbroken.out.size());
        // Every entry whose edit was done keeps its new text, every other comment its old one.
        std::size_t edited = 0;
        while (edited < names.size() &&
               r.out.find("Commenting: " + wq::to_lower_ascii(names[edited])) != std::string::npos)
            ++edited;
        ASSERT_GE(edited, 1u) << r.out;
        std::string file = d.comment_file();
        std::string want;
        std::size_t done = 0;
        for (; done < edited && file.starts_with(want + record(names[done], "new " + std::to_string(done)));
             ++done)
            want += record(names[done], "new " + std::to_string(done));
        EXPECT_GE(done + 1, edited);  // the entry under edit at the break may have been done or not
        EXPECT_EQ(file, want + record("GONE", "gone"));
        EXPECT_EQ(d.entries().size(), static_cast<std::size_t>(kFiles) + 3);  // no temporary file left
    }
}

}  // namespace

// wqed in a real pseudo-terminal, read through libvterm: the six-line block that
// each entry draws over the last, and the breaks that complete the catalog.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "catedit/wqed_fixture.h"
#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using namespace wqedtest;
using wqtest::PtyOptions;
using wqtest::PtyScreen;
using wqtest::TempDir;
using wqtest::wrapped;

const std::string kClear = "\x05", kEnter = "\r";
const std::string kRuler = " +----+----+----+----+----+----+----+----+----+----+----+----+----+";
// Below the banner and its blank line.
constexpr int kBlockRow = 3;

PtyOptions in_dir(const TempDir& dir) {
    PtyOptions o;
    o.cwd = dir.path;
    return o;
}

// The entry's block: its two lines, the heading, the ruler and the text line, the
// cursor behind the text.
bool shows_block(const PtyScreen& t, const std::string& l1, const std::string& l2, const std::string& text) {
    return t.row(kBlockRow) == l1 && t.row(kBlockRow + 1) == l2 && t.row(kBlockRow + 2) == "Ctrl-C to exit." &&
           t.row(kBlockRow + 3) == kRuler && t.row(kBlockRow + 4) == "->" + text &&
           t.cursor_row() == kBlockRow + 4 && t.cursor_column() == static_cast<int>(text.size()) + 3;
}

std::string describe(const PtyScreen& t) {
    return t.screen_text() + "cursor " + std::to_string(t.cursor_column()) + "," + std::to_string(t.cursor_row());
}

// Answers the closing question with No, which keeps the backup.
void answer_no_and_end(PtyScreen& t) {
    const int question_row = kBlockRow + 5;
    ASSERT_TRUE(t.wait_until([&] { return t.row(question_row) == kFinalQuestion; })) << describe(t);
    t.send("n");
    ASSERT_TRUE(t.wait_for_exit()) << describe(t);
    EXPECT_EQ(t.row(question_row), kFinalQuestion + "No");
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
}

TEST(WqedScreen, EachEntryDrawnOverTheLast) {
    for (const Kind* k : {&kVolume, &kRepository}) {
        SCOPED_TRACE(k->name);
        struct Shown {
            std::string l1, l2, comment, keys, result;
        };
        const std::string long_dir = (k->repository ? std::string(11, ' ') : "") +
                                     " \\A\\VERY\\LONG\\DIRECTORY\\NAME";
        const std::vector<Shown> entries = {
            {file_line(*k, 1) + " with notes", long_dir, "old one", kClear + "new one" + kEnter, "new one"},
            {file_line(*k, 2), dir_line(*k, 2), "unchanged", kEnter, "unchanged"},
            {file_line(*k, 3), dir_line(*k, 3), "to clear", kClear + kEnter, ""},
        };
        std::string old, expected;
        for (const Shown& e : entries) {
            old += e.l1 + "\n" + e.l2 + "\n" + comment_line(*k, e.comment) + "\n";
            expected += crlf(e.l1 + "\n" + e.l2 + "\n" + comment_line(*k, e.result) + "\n");
        }
        TempDir dir;
        wqtest::write_file(dir.file(k->catalog), old);
        PtyScreen t(wqtest::tool_path("wqed"), {k->arg}, in_dir(dir));
        for (const Shown& e : entries) {
            ASSERT_TRUE(t.wait_until([&] { return shows_block(t, e.l1, e.l2, e.comment); })) << describe(t);
            EXPECT_EQ(t.row(1), "WQED Version 90.02.A   (c) The WQ Project");
            for (int r = kBlockRow + 5; r <= 25; ++r) EXPECT_EQ(t.row(r), "") << r;
            t.send(e.keys);
        }
        ASSERT_NO_FATAL_FAILURE(answer_no_and_end(t));
        EXPECT_EQ(wqtest::read_file(dir.file(k->catalog)), expected);
        EXPECT_EQ(wqtest::read_file(dir.file(k->backup)), old);
        // A cleared comment leaves the indent alone on the third line.
        EXPECT_TRUE(ends_with(expected, "\r\n" + indent(*k) + "\r\n"));
    }
}

// A comment line written by hand without the indent shows from its second (or
// thirteenth) character; Esc after changes writes it back as it was read.
TEST(WqedScreen, EscOnAHandWrittenCommentLine) {
    for (const Kind* k : {&kVolume, &kRepository}) {
        SCOPED_TRACE(k->name);
        const std::string by_hand = k->repository ? "Hand-written comment" : "Hand-written";
        const std::string shown = by_hand.substr(indent(*k).size());
        const std::string old = file_line(*k, 1) + "\n" + dir_line(*k, 1) + "\n" + by_hand + "\n" +
                                entry(*k, 2, "two");
        TempDir dir;
        wqtest::write_file(dir.file(k->catalog), old);
        PtyScreen t(wqtest::tool_path("wqed"), {k->arg}, in_dir(dir));
        ASSERT_TRUE(t.wait_until([&] { return shows_block(t, file_line(*k, 1), dir_line(*k, 1), shown); }))
            << describe(t);
        t.send(kClear + "zz");
        ASSERT_TRUE(t.wait_until([&] { return t.row(kBlockRow + 4) == "->zz"; })) << describe(t);
        t.send("\x1b");
        ASSERT_TRUE(t.wait_until([&] { return shows_block(t, file_line(*k, 2), dir_line(*k, 2), "two"); }))
            << describe(t);
        t.send(kEnter);
        ASSERT_NO_FATAL_FAILURE(answer_no_and_end(t));
        EXPECT_EQ(wqtest::read_file(dir.file(k->catalog)), crlf(old));
    }
}

// Lines wider than the screen (a repository's file line can have 88 characters,
// and a narrow screen wraps even the ruler) make blocks of different heights, at
// the bottom of the screen: each block still covers the last exactly, and nothing
// of a taller one is left.
TEST(WqedScreen, BlocksOfDifferentHeightsOnAScreenTheyOverflow) {
    struct Case {
        const Kind* kind;
        int columns;
    };
    for (const Case& c : {Case{&kRepository, 80}, Case{&kVolume, 70}}) {
        const Kind& k = *c.kind;
        SCOPED_TRACE(k.name);
        const auto width = static_cast<std::size_t>(c.columns);
        const std::string wide = file_line(k, 1) + " " + std::string(76 - file_line(kVolume, 1).size(), 'w');
        const std::vector<std::vector<std::string>> entries = {{wide, dir_line(k, 1), "first"},
                                                               {file_line(k, 2), dir_line(k, 2), "second"},
                                                               {wide, dir_line(k, 3), "third"}};
        std::string old;
        for (const auto& e : entries) old += e[0] + "\n" + e[1] + "\n" + comment_line(k, e[2]) + "\n";
        TempDir dir;
        wqtest::write_file(dir.file(k.catalog), old);
        PtyOptions o = in_dir(dir);
        o.rows = 12;
        o.columns = c.columns;
        PtyScreen t(wqtest::tool_path("wqed"), {k.arg}, o);
        const std::vector<std::string> above = {"WQED Version 90.02.A   (c) The WQ Project", ""};
        for (const auto& e : entries) {
            std::vector<std::string> block;
            for (const std::string& line : {e[0], e[1], std::string("Ctrl-C to exit."), kRuler})
                for (const std::string& r : wrapped(line, width)) block.push_back(r);
            block.push_back("->" + e[2]);
            ASSERT_TRUE(t.wait_until([&] {
                std::vector<std::string> rows = t.rows();
                while (!rows.empty() && rows.back().empty()) rows.pop_back();
                if (rows.size() < block.size() || t.cursor_row() != static_cast<int>(rows.size())) return false;
                auto rest = static_cast<long>(rows.size() - block.size());
                return std::equal(block.begin(), block.end(), rows.begin() + rest) && rest <= 2 &&
                       std::equal(rows.begin(), rows.begin() + rest, above.end() - rest);
            })) << describe(t);
            t.send(kEnter);
        }
        ASSERT_TRUE(t.wait_for_text(kFinalQuestion)) << describe(t);
        t.send("y");
        ASSERT_TRUE(t.wait_for_exit()) << describe(t);
        EXPECT_EQ(wqtest::read_file(dir.file(k.catalog)), crlf(old));
    }
}

// How a break comes: typed, or one of the signals.
struct BreakKind {
    const char* name;
    int signal;  // 0: Ctrl-C typed at the keyboard
};
const BreakKind kBreaks[] = {{"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

void send_break(PtyScreen& t, const BreakKind& b) {
    if (b.signal) t.kill(b.signal);
    else
        t.send("\x03");
}

struct TenEntries {
    std::string old;       // entries 1 to 10, some with bare line feeds
    std::string expected;  // the first two edited, all with CR LF
};

TenEntries ten_entries(const Kind& k) {
    TenEntries c;
    for (int i = 1; i <= 10; ++i) {
        std::string e = entry(k, i, comment_of(i));
        c.old += i % 3 ? e : crlf(e);
        c.expected += crlf(i == 1 ? entry(k, 1, "first") : i == 2 ? entry(k, 2, "second") : e);
    }
    return c;
}

void edit_first_two(PtyScreen& t, const Kind& k) {
    ASSERT_TRUE(t.wait_until([&] { return shows_block(t, file_line(k, 1), dir_line(k, 1), comment_of(1)); }))
        << describe(t);
    t.send(kClear + "first" + kEnter);
    ASSERT_TRUE(t.wait_until([&] { return shows_block(t, file_line(k, 2), dir_line(k, 2), comment_of(2)); }))
        << describe(t);
    t.send(kClear + "second" + kEnter);
}

TEST(WqedBreak, WhileEditingTheThirdOfTen) {
    for (const BreakKind& b : kBreaks) {
        for (const Kind* k : {&kVolume, &kRepository}) {
            SCOPED_TRACE(std::string(b.name) + ", " + k->name);
            TenEntries c = ten_entries(*k);
            TempDir dir;
            wqtest::write_file(dir.file(k->catalog), c.old);
            PtyScreen t(wqtest::tool_path("wqed"), {k->arg}, in_dir(dir));
            ASSERT_NO_FATAL_FAILURE(edit_first_two(t, *k));
            ASSERT_TRUE(t.wait_until([&] {
                return shows_block(t, file_line(*k, 3), dir_line(*k, 3), comment_of(3));
            })) << describe(t);
            t.send(kClear + "dropped");
            ASSERT_TRUE(t.wait_until([&] { return t.row(kBlockRow + 4) == "->dropped"; })) << describe(t);
            send_break(t, b);
            ASSERT_NO_FATAL_FAILURE(answer_no_and_end(t));
            EXPECT_EQ(wqtest::read_file(dir.file(k->catalog)), c.expected);
            EXPECT_EQ(wqtest::read_file(dir.file(k->backup)), c.old);
        }
    }
}

// A break that follows the writing of the second entry, as the third is read or
// shown: no entry is written twice, and the third and all after it come as read.
// (Which of the two moments it meets is the machine's; the catalog comes out the
// same either way.)
TEST(WqedBreak, BetweenTwoEntries) {
    for (const BreakKind& b : kBreaks) {
        SCOPED_TRACE(b.name);
        const Kind& k = kVolume;
        TenEntries c = ten_entries(k);
        TempDir dir;
        wqtest::write_file(dir.file(k.catalog), c.old);
        PtyScreen t(wqtest::tool_path("wqed"), {k.arg}, in_dir(dir));
        ASSERT_TRUE(t.wait_until([&] { return shows_block(t, file_line(k, 1), dir_line(k, 1), comment_of(1)); }))
            << describe(t);
        t.send(kClear + "first" + kEnter);
        ASSERT_TRUE(t.wait_until([&] { return shows_block(t, file_line(k, 2), dir_line(k, 2), comment_of(2)); }))
            << describe(t);
        const auto two = static_cast<long long>(crlf(entry(k, 1, "first") + entry(k, 2, "second")).size());
        t.send(kClear + "second" + kEnter);
        ASSERT_TRUE(wait_writing_past(t.pid(), dir.path, two)) << describe(t);
        send_break(t, b);
        // Where the question stands depends on how far the third entry's block got.
        ASSERT_TRUE(t.wait_for_text(kFinalQuestion)) << describe(t);
        t.send("n");
        ASSERT_TRUE(t.wait_for_exit()) << describe(t);
        EXPECT_EQ(t.exit_status(), 0);
        EXPECT_EQ(wqtest::read_file(dir.file(k.catalog)), c.expected);
        EXPECT_EQ(wqtest::read_file(dir.file(k.backup)), c.old);
    }
}

}  // namespace

namespace {

// A break at the closing question, once the catalog is complete, asks it again.
TEST(WqedBreak, AtTheClosingQuestion) {
    const std::string old = entry(kVolume, 1, comment_of(1));
    TempDir dir;
    wqtest::write_file(dir.file(kVolume.catalog), old);
    PtyScreen t(wqtest::tool_path("wqed"), {kVolume.arg}, in_dir(dir));
    ASSERT_TRUE(t.wait_until([&] {
        return shows_block(t, file_line(kVolume, 1), dir_line(kVolume, 1), comment_of(1));
    })) << describe(t);
    t.send(kEnter);
    ASSERT_TRUE(t.wait_until([&] { return t.row(kBlockRow + 5) == kFinalQuestion; })) << describe(t);
    t.kill(SIGTERM);
    t.send("y");
    ASSERT_TRUE(t.wait_for_exit()) << describe(t);
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.row(kBlockRow + 5), kFinalQuestion + "Yes");
    EXPECT_EQ(t.row(kBlockRow + 6), "");
    EXPECT_EQ(wqtest::read_file(dir.file(kVolume.catalog)), crlf(old));
    EXPECT_FALSE(wqtest::exists(dir.file(kVolume.backup)));
}

}  // namespace

namespace {

// The backup question after a break: a backup that cannot be deleted stays, and
// the catalog is complete all the same.
TEST(WqedBreak, ABackupThatCannotBeDeletedAfterABreakStays) {
    const std::string old = entry(kVolume, 1, comment_of(1)) + entry(kVolume, 2, comment_of(2));
    TempDir dir;
    wqtest::write_file(dir.file(kVolume.catalog), old);
    PtyOptions o = in_dir(dir);
    o.env["WQ_TEST_FAULT"] = "delete:1";
    PtyScreen t(wqtest::tool_path("wqed"), {kVolume.arg}, o);
    ASSERT_TRUE(t.wait_until([&] {
        return shows_block(t, file_line(kVolume, 1), dir_line(kVolume, 1), comment_of(1));
    })) << describe(t);
    t.send(kClear + "dropped\x03");
    ASSERT_TRUE(t.wait_until([&] { return t.row(kBlockRow + 5) == kFinalQuestion; })) << describe(t);
    t.send("y");
    ASSERT_TRUE(t.wait_for_exit()) << describe(t);
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.row(kBlockRow + 5), kFinalQuestion + "Yes");
    EXPECT_EQ(t.row(kBlockRow + 6), "Couldn't delete file.");
    EXPECT_EQ(wqtest::read_file(dir.file(kVolume.catalog)), crlf(old));
    EXPECT_EQ(wqtest::read_file(dir.file(kVolume.backup)), old);
}

// Until both files are open no handler is in force: a break at the question about
// an old backup ends the run by the signal and leaves both files as they were.
TEST(WqedBreak, AtTheOverwriteQuestionEndsTheRunAndChangesNothing) {
    for (const BreakKind& b : kBreaks) {
        SCOPED_TRACE(b.name);
        const std::string old = entry(kVolume, 1, comment_of(1));
        TempDir dir;
        wqtest::write_file(dir.file(kVolume.catalog), old);
        wqtest::write_file(dir.file(kVolume.backup), "an older backup\n");
        PtyScreen t(wqtest::tool_path("wqed"), {kVolume.arg}, in_dir(dir));
        ASSERT_TRUE(t.wait_until([&] { return t.row(kBlockRow + 1) == "Overwrite? (y/n) ->"; })) << describe(t);
        send_break(t, b);
        ASSERT_TRUE(t.wait_for_exit()) << describe(t);
        EXPECT_EQ(t.exit_status(), 128 + (b.signal ? b.signal : SIGINT));
        EXPECT_EQ(t.row(kBlockRow), "DISK1.BAK backup file exists.");
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
        EXPECT_EQ(wqtest::read_file(dir.file(kVolume.catalog)), old);
        EXPECT_EQ(wqtest::read_file(dir.file(kVolume.backup)), "an older backup\n");
    }
}

}  // namespace

namespace {

// The closing question, after the last entry or after a break, goes on the row
// below the edit block, also where the comment wraps on a narrow screen and the
// cursor stands on the first of its rows; the program's last line end goes below
// the question, where the shell's prompt follows.
TEST(WqedScreen, TheEndingLandsBelowTheBlockAtAnyWidth) {
    struct Case {
        int rows, columns;
        const char* ending;  // typed after Home
    };
    const std::string comment = "a comment that fills the whole field " + std::string(27, 'w') + "!";
    ASSERT_EQ(comment.size(), 65u);
    for (const Case& c : {Case{25, 80, "\r"}, Case{25, 80, "\x03"}, Case{15, 40, "\r"}, Case{15, 40, "\x03"}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                     (c.ending[0] == '\r' ? " Enter" : " Ctrl-C"));
        const std::string old = entry(kVolume, 1, comment);
        TempDir dir;
        wqtest::write_file(dir.file(kVolume.catalog), old);
        PtyOptions o = in_dir(dir);
        o.rows = c.rows;
        o.columns = c.columns;
        PtyScreen t(wqtest::tool_path("wqed"), {kVolume.arg}, o);
        const auto width = static_cast<std::size_t>(c.columns);
        std::string field = "->" + comment + std::string(76 - comment.size(), ' ');
        std::vector<std::string> text_rows = wrapped(field, width);
        auto text_row = [&] {
            for (int r = 1; r <= c.rows; ++r)
                if (t.row(r) == text_rows[0]) return r;
            return 0;
        };
        ASSERT_TRUE(t.wait_until([&] {
            return text_row() > 0 && t.row(text_row() - 1) == wrapped(kRuler, width).back();
        })) << describe(t);
        t.send("\x1b[H");
        ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 3 && t.cursor_row() == text_row(); }))
            << describe(t);
        t.send(c.ending);
        const int first = text_row();
        const int question = first + static_cast<int>(text_rows.size());
        ASSERT_TRUE(t.wait_until([&] { return t.row(question) == kFinalQuestion; })) << describe(t);
        for (std::size_t i = 0; i < text_rows.size(); ++i)
            EXPECT_EQ(t.row(first + static_cast<int>(i)), text_rows[i]) << describe(t);
        t.send("n");
        ASSERT_TRUE(t.wait_for_exit()) << describe(t);
        EXPECT_EQ(t.row(question), kFinalQuestion + "No");
        EXPECT_EQ(t.cursor_row(), question + 1);
        EXPECT_EQ(t.cursor_column(), 1);
        EXPECT_EQ(wqtest::read_file(dir.file(kVolume.catalog)), crlf(old));
    }
}

// A paste that the editor must refuse key by key (the comment is full) sounds one
// bell and holds up nothing: the Home behind thirty refused keys moves the cursor
// at once, and a Ctrl-C behind them breaks at once. A key typed on its own later
// rings again.
TEST(WqedScreen, ABurstOfRefusedKeysNeverHoldsUpTheKeysBehindIt) {
    const std::string comment(65, 'c');
    TempDir dir;
    wqtest::write_file(dir.file(kVolume.catalog), entry(kVolume, 1, comment));
    PtyScreen t(wqtest::tool_path("wqed"), {kVolume.arg}, in_dir(dir));
    ASSERT_TRUE(t.wait_until([&] {
        return shows_block(t, file_line(kVolume, 1), dir_line(kVolume, 1), comment);
    })) << describe(t);
    auto sent = std::chrono::steady_clock::now();
    t.send(std::string(30, 'x') + "\x1b[H");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 3; }, 2000)) << describe(t);
    auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "thirty beeps of 100 ms each would take 3 s";
    t.settle();
    EXPECT_EQ(t.bells(), 1);
    EXPECT_EQ(t.row(kBlockRow + 4), "->" + comment);
    t.send("\x1b[F");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_column() == 68; })) << describe(t);
    t.send("z");
    ASSERT_TRUE(t.wait_until([&] { return t.bells() == 2; })) << describe(t);
    // A Ctrl-C behind another burst is acted on at once as well.
    sent = std::chrono::steady_clock::now();
    t.send(std::string(30, 'x') + "\x03");
    ASSERT_TRUE(t.wait_until([&] { return t.row(kBlockRow + 5) == kFinalQuestion; }, 2000)) << describe(t);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
    ASSERT_NO_FATAL_FAILURE(answer_no_and_end(t));
}

}  // namespace

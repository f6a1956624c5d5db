// wqbk's overwrite question answered at a real terminal, read through libvterm.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;

const std::string kQuestion = "Overwrite? (y/n) ->";

struct Case {
    const char* what;
    std::string keys;      // typed after the question shows
    std::string answer;    // behind the arrow
    std::string next_row;  // the row below the question
    int status;
};

TEST(WqbkScreen, TheQuestionAtATerminal) {
    const Case cases[] = {
        // Keys that are no answer, an arrow key among them, show nothing.
        {"typed keys and an arrow are ignored, then y",
         "q\x1b[A"
         "1y",
         "Yes", "1 entries extracted to DISK1.WQ", 0},
        {"n", "N", "No", "Process aborted.", 1},
        {"Ctrl-C is a break", "\x03", "", "", 128 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wqtest::TempDir dir;
        wqtest::write_file(dir.file("STOCK.WQB"), wqtest::crlf("DISK1:     A.TXT            1 01-01-90\n"
                                                               "            (root)\n"
                                                               "            One\n"));
        wqtest::write_file(dir.file("DISK1.WQ"), "old");
        PtyOptions o;
        o.cwd = dir.path;
        PtyScreen t(wqtest::tool_path("wqbk"), {"e", "stock", "disk1"}, o);
        ASSERT_TRUE(t.wait_until([&] { return t.row(4) == kQuestion; })) << t.screen_text();
        t.settle();
        EXPECT_EQ(t.row(3), "DISK1.WQ exists.");
        EXPECT_EQ(t.bells(), 1);
        EXPECT_EQ(t.cursor_row(), 4);
        EXPECT_EQ(t.cursor_column(), static_cast<int>(kQuestion.size()) + 1);  // from 1
        t.send(c.keys);
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(t.exit_status(), c.status);
        EXPECT_EQ(t.row(4), kQuestion + c.answer);
        EXPECT_EQ(t.row(5), c.next_row);
        // A Yes replaced the old catalog.
        const bool kept = wqtest::exists(dir.file("DISK1.WQ")) &&
                          wqtest::read_file(dir.file("DISK1.WQ")) == "old";
        EXPECT_EQ(kept, c.status != 0);
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
    }
}

}  // namespace

namespace {

// On a terminal the counts are drawn a few tens of milliseconds apart, and the
// screen ends as it would after every count: the last counts and the closing
// lines, each command's message over its count.
TEST(WqbkScreen, CountsOnATerminalEndAsEveryCountWouldLeaveThem) {
    std::string repository, catalog;
    const int n = 30000;
    for (int i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "F%07d.TXT   %7d 01-01-90\r\n", (i * 7919) % n, i);
        repository += std::string(i % 2 ? "DISK1:     " : "DISK2:     ") + line +
                      "           \\\r\n           x\r\n";
        if (i < 3000) catalog += std::string(line) + " \\\r\n x\r\n";
    }
    struct CountCase {
        std::vector<std::string> args;
        std::vector<std::string> rows;  // from row 3
    } cases[] = {
        {{"sf", "stock"},
         {"Indexing...", "Sorting...", "0 passes left.", "Writing...", std::to_string(n) + " entries written.",
          "Done!"}},
        {{"d", "stock", "disk1"}, {std::to_string(n / 2) + " entries deleted.", "Done!"}},
        {{"a", "stock", "new"}, {"3000 entries added.", "Done!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        wqtest::TempDir dir;
        wqtest::write_file(dir.file("STOCK.WQB"), repository);
        wqtest::write_file(dir.file("NEW.WQ"), catalog);
        PtyOptions o;
        o.cwd = dir.path;
        PtyScreen t(wqtest::tool_path("wqbk"), c.args, o);
        ASSERT_TRUE(t.wait_for_exit(20000)) << t.screen_text();
        EXPECT_EQ(t.exit_status(), 0);
        for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(t.row(3 + static_cast<int>(i)), c.rows[i]) << i;
    }
}

}  // namespace

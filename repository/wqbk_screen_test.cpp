// wqbk's overwrite question answered at a real terminal, read through libvterm.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;

const std::string kQuestion = "Overwrite? (y/n) ->";

struct Case {
    const char* what;
    std::string keys;        // typed after the question shows
    std::string answer;      // behind the arrow
    std::string next_row;    // the row below the question
    int status;
};

TEST(WqbkScreen, TheQuestionAtATerminal) {
    const Case cases[] = {
        // Keys that are no answer, an arrow key among them, show nothing.
        {"typed keys and an arrow are ignored, then y", "q\x1b[A" "1y", "Yes",
         "0 entries extracted.", 0},
        {"n", "N", "No", "Process aborted.", 1},
        {"Ctrl-C is a break", "\x03", "", "", 128 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wqtest::TempDir dir;
        wqtest::write_file(dir.file("STOCK.WQB"), "");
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
        // A Yes found nothing to extract: the catalog is gone.
        const bool kept = wqtest::exists(dir.file("DISK1.WQ")) && wqtest::read_file(dir.file("DISK1.WQ")) == "old";
        EXPECT_EQ(kept, c.status != 0);
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
    }
}

}  // namespace

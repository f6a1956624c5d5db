// wqcat at a real terminal, read through libvterm: the running count, the
// question and a break.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;

// Only the top level is listed, so files inside "tree" don't appear; a set makes the comparison
// independent of directory order.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
}

TEST(WqcatScreen, RunningCountOverwrittenByTheClosingLine) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("tree"));
    // F0 to F2499 all fit 8.3, so none is left out, and the count passes 1000 and 2000 before it
    // ends.
    for (int i = 0; i < 2500; ++i) wqtest::write_file(t.file("tree/F" + std::to_string(i)), "");
    PtyOptions o;
    o.cwd = t.path;
    PtyScreen s(wqtest::tool_path("wqcat"), {"disk1", "tree"}, o);
    ASSERT_TRUE(s.wait_for_exit(20000)) << s.screen_text();
    EXPECT_EQ(s.exit_status(), 0);
    // The counts are sought in the raw output, since the carriage return lets later text overwrite
    // them on the screen.
    EXPECT_NE(s.output().find("1000\r"), std::string::npos);
    EXPECT_NE(s.output().find("2000\r"), std::string::npos);
    EXPECT_EQ(s.row(3), "2500 files catalogued, 0 names left out (not 8.3)");
    // An empty row here shows that the closing line took the count's own row.
    EXPECT_EQ(s.row(4), "");
}

// A typed Ctrl-C at the question is a break: the old catalog stays.
TEST(WqcatScreen, CtrlCAtTheQuestion) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("tree"));
    wqtest::write_file(t.file("tree/A.TXT"), "");
    // This existing catalog is what brings up the question.
    wqtest::write_file(t.file("DISK1.WQ"), "old\r\n");
    PtyOptions o;
    o.cwd = t.path;
    PtyScreen s(wqtest::tool_path("wqcat"), {"disk1", "tree"}, o);
    // Ctrl-C must wait for the question, or the break could come before it.
    ASSERT_TRUE(s.wait_for_text("Overwrite? (y/n) ->")) << s.screen_text();
    EXPECT_EQ(s.row(3), "DISK1.WQ exists.");
    EXPECT_EQ(s.bells(), 1);
    s.send("\x03");
    ASSERT_TRUE(s.wait_for_exit()) << s.screen_text();
    // 128 + 2 = 130, the shell's convention for a run ended by SIGINT.
    EXPECT_EQ(s.exit_status(), 128 + SIGINT);
    EXPECT_EQ(wqtest::read_file(t.file("DISK1.WQ")), "old\r\n");
    // A temporary file left behind would be an extra name here.
    EXPECT_EQ(names_in(t.path), (std::set<std::string>{"DISK1.WQ", "tree"}));
    // An empty difference means the break left the terminal settings as they were at the start.
    EXPECT_EQ(wqtest::settings_difference(s.settings_at_start(), s.settings_now()), "");
}

}  // namespace

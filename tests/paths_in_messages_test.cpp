// A path in a message is a name, never text that acts: a path that holds a
// terminal control (here one that clears the screen) shows it as a visible
// character at a terminal, and the screen keeps what was on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

const std::string kClear = "\x1b[2J";
const std::string kShownClear = "\u2190[2J";  // the control as the terminal shows it

TEST(PathsInMessages, AControlInAPathIsShownAndNeverActs) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        std::string message;  // with the path as shown
    };
    const Case cases[] = {
        {"wqbk", {"e", "R" + kClear, "V"}, "Cannot open R" + kShownClear + ".WQB"},
        {"wqed", {"C" + kClear}, "C" + kShownClear + ".WQ doesn't exist or is a bad file specification."},
        {"txt2wqn", {"d" + kClear + "/", "cap"}, "There are no files in d" + kShownClear + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        wqtest::TempDir dir;
        wqtest::write_file(dir.file("cap"), "x\n");
        wqtest::PtyOptions o;
        o.cwd = dir.path;
        wqtest::PtyScreen t(wqtest::tool_path(c.tool), c.args, o);
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(t.exit_status(), 1);
        const std::string screen = t.screen_text();
        EXPECT_NE(screen.find("Version"), std::string::npos) << screen;  // the banner was not cleared away
        EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
    }
}

}  // namespace

// The console, keyboard and break services as a program sees them, in a real
// pseudo-terminal and on pipes, through a small probe program.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;

// Runs one probe program in a mode named by its first argument and checks what it prints, its exit
// status and the terminal settings it leaves behind. The piped test hands over the whole input and
// compares the whole output. The pseudo-terminal tests go in steps: each waits until the probe has
// printed a known text or switched canonical mode off, and only then sends keys or signals. Many
// of them end by comparing the settings at the start with those now, so that every way out is held
// to restoring the terminal.
const std::string kProbe = WQ_TERMPROBE;

TEST(Keyboard, PipedBytesAreTypedKeys) {
    struct Case {
        const char* what;
        // A std::string because one case holds a zero byte, which would cut a C string short; that
        // case also passes its length, 2.
        std::string input;
        std::string out;
    };
    // The probe prints one code per line. A special key takes two lines, 0 and then its second
    // code: Esc [ A gives 0, 72, while an Esc with nothing behind it gives 27. The end of input
    // reads as -1, so even the empty case prints one line.
    const std::vector<Case> cases = {
        {"plain and Enter", "a\r\n", "97\n13\n13\n-1\n"},
        {"arrows and a lone Esc at the end", "\x1b[A\x1bOD\x1b", "0\n72\n0\n75\n27\n-1\n"},
        {"Insert flips the toggle as it arrives", "a\x1b[2~xy",
         "97 ins\n0 ins\n82 ins\n120 ins\n121 ins\n-1 ins\n"},
        {"DEL is Backspace", "\x7f", "8\n-1\n"},
        {"a pipe's bytes are its keys", "\x82", "130\n-1\n"},
        {"nothing at all", "", "-1\n"},
        {"a zero byte is one whole key", std::string("\0a", 2), "0\n255\n97\n-1\n"},
    };
    for (const auto& c : cases) {
        wqtest::RunOptions o;
        o.input = c.input;
        auto r = wqtest::run_program(kProbe, {"keys"}, o);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 3) << c.what << ": the end of input is seen";
    }
}

TEST(Keyboard, TerminalKeysAreDecoded) {
    PtyScreen t(kProbe, {"keys"});
    // In canonical mode the kernel edits lines itself and would use up the DEL sent below as an
    // erase, so no key goes out before ICANON is off.
    ASSERT_TRUE(t.wait_until([&] { return (t.settings_now().c_lflag & ICANON) == 0; }));
    t.send("\xc3\xa9");      // é typed on a UTF-8 terminal: its code page byte
    t.send("\xe2\x82\xac");  // the euro sign is not in the code page
    t.send("\x7f\x1b[3~");
    t.send("\x1b");
    // Esc also begins the sequences of special keys. Waiting for its 27 keeps the q from arriving
    // right behind it.
    ASSERT_TRUE(t.wait_for_text("27"));
    t.send("q");
    ASSERT_TRUE(t.wait_for_exit());
    // The euro sign yields the pair 0, 255 and Delete the pair 0, 83. The empty ninth row shows
    // that nothing is printed after q's 113.
    const std::vector<std::string> codes = {"130", "0", "255", "8", "0", "83", "27", "113", ""};
    for (int r = 1; r <= 9; ++r) EXPECT_EQ(t.row(r), codes[r - 1u]) << t.screen_text();
    EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
}

TEST(Keyboard, TheTerminalsEraseCharacterIsBackspace) {
    PtyOptions o;
    // With # as the erase character, a typed # must be reported as 8 and not as its own code, 35.
    o.erase = '#';
    PtyScreen t(kProbe, {"keys"}, o);
    ASSERT_TRUE(t.wait_until([&] { return (t.settings_now().c_lflag & ICANON) == 0; }));
    t.send("#q");
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.row(1), "8") << t.screen_text();
    EXPECT_EQ(t.row(2), "113");
}

// An exception that escapes the tool's own code still ends through the one way out.
TEST(Keyboard, AnUncaughtExceptionLeavesTheTerminalAsItFoundIt) {
    for (const char* kind : {"std", "other"}) {
        PtyScreen t(kProbe, {"throw", kind});
        // The settings must be seen to change first; otherwise the comparison at the end would
        // also pass for a program that never touched them.
        ASSERT_TRUE(t.wait_until([&] { return (t.settings_now().c_lflag & ICANON) == 0; })) << kind;
        t.send("x");
        ASSERT_TRUE(t.wait_for_exit()) << kind;
        EXPECT_EQ(t.exit_status(), 1) << kind;
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "") << kind;
    }
}

TEST(Keyboard, AStoppedProgramLeavesTheTerminalAsItFoundIt) {
    PtyScreen t(kProbe, {"keys"});
    auto raw = [&] { return (t.settings_now().c_lflag & ICANON) == 0; };
    ASSERT_TRUE(t.wait_until(raw));
    t.kill(SIGTSTP);
    ASSERT_TRUE(t.wait_until([&] {
        return wqtest::settings_difference(t.settings_at_start(), t.settings_now()).empty();
    }));
    t.kill(SIGCONT);
    // After SIGCONT the probe has to leave canonical mode a second time. Without that, the q would
    // sit in the kernel's line buffer, as no Enter follows it.
    ASSERT_TRUE(t.wait_until(raw));
    t.send("q");
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.row(1), "113");
    EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
}

TEST(Breaks, HandlerRunsInTheProgram) {
    struct Case {
        const char* what;
        std::string keys;
        // 0 means that the break is typed, from keys, instead of sent as a signal.
        int signal_number;
    };
    for (const Case& c : {Case{"typed Ctrl-C", "\x03", 0}, Case{"SIGTERM", "", SIGTERM},
                          Case{"SIGINT", "", SIGINT}, Case{"SIGHUP", "", SIGHUP}}) {
        PtyScreen t(kProbe, {"handler"});
        ASSERT_TRUE(t.wait_for_text("waiting")) << c.what;
        t.send("a");
        ASSERT_TRUE(t.wait_for_text("key 97")) << c.what;
        if (c.signal_number) t.kill(c.signal_number);
        else
            t.send(c.keys);
        ASSERT_TRUE(t.wait_for_exit()) << c.what;
        // 7 is the ending by way of the handler; without one, SIGTERM would give 128 + 15 = 143.
        EXPECT_EQ(t.exit_status(), 7) << c.what;
        EXPECT_NE(t.screen_text().find("handled"), std::string::npos) << c.what;
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "") << c.what;
    }
}

// Nothing waits for a terminal that has gone: a handler, as a tool that saves on a
// break has, still runs.
TEST(Breaks, AHungUpTerminalEndsTheWait) {
    struct Case {
        const char* mode;
        // Null where the mode prints nothing to wait for; the ICANON check below is then the only
        // sign of readiness.
        const char* ready;
        int status;
    };
    for (const Case& c : {Case{"keys", nullptr, 128 + SIGHUP}, Case{"handler", "waiting", 7}}) {
        PtyScreen t(kProbe, {c.mode});
        if (c.ready) {
            ASSERT_TRUE(t.wait_for_text(c.ready)) << c.mode;
        }
        ASSERT_TRUE(t.wait_until([&] { return (t.settings_now().c_lflag & ICANON) == 0; })) << c.mode;
        t.hang_up();
        ASSERT_TRUE(t.wait_for_exit()) << c.mode;
        EXPECT_EQ(t.exit_status(), c.status) << c.mode;
    }
}

TEST(Breaks, ABreakDuringTheHandlerEndsAtOnce) {
    PtyScreen t(kProbe, {"slow-handler"});
    ASSERT_TRUE(t.wait_for_text("waiting"));
    t.kill(SIGTERM);
    // Two pending SIGTERMs merge into one, so the second may go out only once the handler is known
    // to be running.
    ASSERT_TRUE(t.wait_for_text("handling"));
    t.kill(SIGTERM);
    ASSERT_TRUE(t.wait_for_exit(2000)) << "ended before the handler's 3 seconds";
    EXPECT_EQ(t.exit_status(), 128 + SIGTERM);
    EXPECT_EQ(t.screen_text().find("handled"), std::string::npos);
    EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "");
}

TEST(Breaks, WithoutAHandlerTheProgramEndsAsBySignal) {
    struct Case {
        const char* what;
        std::string keys;
        int signal_number;
        int status;
    };
    for (const Case& c :
         {Case{"typed Ctrl-C", "\x03", 0, 128 + SIGINT}, Case{"SIGTERM", "", SIGTERM, 128 + SIGTERM}}) {
        PtyScreen t(kProbe, {"ticks"});
        ASSERT_TRUE(t.wait_for_text("tick 3")) << c.what;
        if (c.signal_number) t.kill(c.signal_number);
        else
            t.send(c.keys);
        ASSERT_TRUE(t.wait_for_exit()) << c.what;
        EXPECT_EQ(t.exit_status(), c.status) << c.what;
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "") << c.what;
    }
}

// Under nohup (or as a background job of a shell without job control) a signal
// that was ignored at the start stays ignored: it is not a break for us.
TEST(Breaks, ASignalIgnoredAtTheStartStaysIgnored) {
    // An ignored signal stays ignored across exec, and exec keeps the process ID, so the signals
    // below reach the probe and not a shell around it.
    PtyScreen t("/bin/sh", {"-c", "trap '' HUP; exec " + kProbe + " ticks"});
    ASSERT_TRUE(t.wait_for_text("tick 3"));
    t.kill(SIGHUP);
    // Later ticks than the one already seen prove that the program ran on after the SIGHUP.
    ASSERT_TRUE(t.wait_for_text("tick 15"));
    EXPECT_TRUE(t.running());
    t.kill(SIGTERM);
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 128 + SIGTERM);
}

// A block drawn twice lands on the same lines wherever the program started on the
// screen, and whether or not the terminal answers position reports.
TEST(Console, CursorPlacementFollowsTheOutput) {
    for (bool answering : {true, false}) {
        // 30 filler lines are more than the 25 rows searched below, so that case covers a screen
        // that has scrolled.
        for (int filler : {0, 10, 30}) {
            PtyOptions o;
            o.answer_queries = answering;
            PtyScreen t(kProbe, {"cursor", std::to_string(filler)}, o);
            ASSERT_TRUE(t.wait_for_text("end")) << filler;
            t.settle();
            int start = 0;
            for (int r = 1; r <= 25; ++r)
                if (t.row(r) == "start") start = r;
            ASSERT_GT(start, 0) << t.screen_text();
            // The rows as the second drawing leaves them: heading 2 must have overwritten heading
            // 1, not landed below it.
            const std::vector<std::string> block = {"heading 2", "ruler", "->teYt", "end"};
            for (int i = 0; i < 4; ++i) EXPECT_EQ(t.row(start + 1 + i), block[i]) << t.screen_text();
            EXPECT_EQ(t.screen_text().find("heading 1"), std::string::npos);
            // With start on row 11, the block fills rows 12 to 15 and the cursor stays on row 15,
            // just past the three letters of "end".
            EXPECT_EQ(t.cursor_row(), start + 4);
            EXPECT_EQ(t.cursor_column(), 4);
            t.send("q");
            ASSERT_TRUE(t.wait_for_exit());
        }
    }
}

}  // namespace

namespace {

// Names and paths that reach a terminal, in a message that echoes a path typed on
// the command line: a bidi override, a C1 control, an escape, a carriage return
// or a bell in it never acts, in the C locale as in a UTF-8 one; the message's own
// line end still does.
TEST(NamesOnATerminal, ControlsInAnEchoedPathAreShownEscaped) {
    struct Case {
        const char* what;
        std::string inside;  // between "R" and "X" in the repository's name
    };
    const std::vector<Case> cases = {
        {"right-to-left override", "\u202E"}, {"left-to-right isolate", "\u2066"}, {"C1 next line", "\u0085"},
        {"escape sequence", "\x1b[2J"},       {"carriage return", "\r"},           {"bell", "\a"},
    };
    for (const char* lang : {"C", "C.UTF-8"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", LANG=" + lang);
            wqtest::TempDir dir;
            PtyOptions o;
            o.cwd = dir.path;
            o.env["LANG"] = lang;
            const std::string name = "R" + c.inside + "X";
            PtyScreen t(wqtest::tool_path("wqbk"), {"d", name, "V1"}, o);
            ASSERT_TRUE(t.wait_for_exit());
            EXPECT_EQ(t.exit_status(), 1);
            const std::string& out = t.output();
            EXPECT_NE(out.find("Cannot open R"), std::string::npos) << out;
            EXPECT_EQ(out.find("R" + c.inside), std::string::npos) << out;
            EXPECT_EQ(out.find('\a'), std::string::npos) << out;
            EXPECT_NE(out.find("X.WQB\r\n"), std::string::npos) << out;  // the message's own line end
        }
    }
}

}  // namespace

// What wqn's listing does to a real terminal: data never acts as terminal controls,
// and the pager works in tmux as it does in our own pseudo-terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;
using wqtest::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

// Escape sequences, and the CR, LF and BEL that would overwrite the entry's name,
// print a fake entry and ring.
const std::string kHostileComment = "\x1b]0;evil\a\x1b[2J\x1b[1;1Hcaf\x82 \x1b[31mred\rEVIL\nFAKE.TXT";

TEST(DataOnTheTerminal, CommentBytesShowAsCodePage437Characters) {
    struct Case {
        const char* lang;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"C.UTF-8", "\u2190]0;evil\u2022\u2190[2J\u2190[1;1Hcaf\u00e9 \u2190[31mred\u266aEVIL\u25d9FAKE.TXT"},
        {"C", "?]0;evil??[2J?[1;1Hcaf? ?[31mred?EVIL?FAKE.TXT"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const char* name : {"A.TXT", "NOTE.TXT", "Z.TXT"}) wqtest::write_file(dir.file(name), "x");
        wqtest::write_file(dir.file("INFO.WQN"),
                           wqtest::record("NOTE.TXT", kHostileComment) + wqtest::record("A.TXT", "plain"));
        PtyOptions po;
        po.cwd = dir.path;
        po.env["LANG"] = c.lang;
        PtyScreen t(wqtest::tool_path("wqn"), {}, po);
        ASSERT_TRUE(t.wait_for_exit()) << c.lang;
        EXPECT_EQ(t.title(), "") << c.lang;
        auto rows = t.rows();
        // The entry keeps one row of its own, and no other row shows up.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "note.txt      " + c.shown), 1) << c.lang << "\n"
                                                                                       << t.screen_text();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "a.txt         plain"), 1) << t.screen_text();
        EXPECT_EQ(t.row(9), "              6 files found.") << t.screen_text();
        EXPECT_EQ(t.row(10), "") << t.screen_text();
        EXPECT_EQ(t.bells(), 0) << "no byte of data acts on the terminal, BEL included";
    }
}

// tmux as a real terminal: the same pager, driven through its own commands.
struct Tmux {
    std::string socket;
    // -u: the panes are UTF-8, whatever the locale the tests run in.
    std::vector<std::string> base() const { return {"-u", "-S", socket, "-f", "/dev/null"}; }
    wqtest::RunResult run(std::vector<std::string> args) const {
        auto all = base();
        all.insert(all.end(), args.begin(), args.end());
        return wqtest::run_program("/usr/bin/tmux", all);
    }
    std::vector<std::string> pane() const { return lines_of(run({"capture-pane", "-p"}).out); }
    std::string last_row() const {
        auto rows = pane();
        return rows.size() >= 25 ? rows[24] : "";
    }
    ~Tmux() { run({"kill-server"}); }
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 250; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(DataOnTheTerminal, PagerSmokeTestInTmux) {
    if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    for (int i = 1; i <= 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.DAT", i);
        wqtest::write_file(dir.file(name), "x");
    }
    Tmux tmux{dir.file("tmux.sock")};
    auto started = tmux.run({"new-session", "-d", "-x", "80", "-y", "25", "-c", dir.path,
                             "env LANG=C.UTF-8 " + wqtest::tool_path("wqn") + " -p; echo status $?", ";",
                             "set-option", "remain-on-exit", "on"});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(eventually([&] { return tmux.last_row() == "!"; })) << started.err;
    auto rows = tmux.pane();
    EXPECT_EQ(rows[0].rfind("WQN Version 90.02.A", 0), 0u);
    EXPECT_EQ(rows[2], ".");

    tmux.run({"send-keys", "Enter"});
    ASSERT_TRUE(eventually([&] {
        auto p = tmux.pane();
        return p.size() >= 25 && p[1] == ".";
    }));
    EXPECT_EQ(tmux.last_row(), "!");

    tmux.run({"send-keys", "Escape"});
    auto shown = [&](const std::string& text) {
        auto p = tmux.pane();
        return std::find(p.begin(), p.end(), text) != p.end();
    };
    ASSERT_TRUE(eventually([&] { return shown("status 0"); }));
    for (const auto& row : tmux.pane()) EXPECT_EQ(row.find("files found"), std::string::npos);
}

// tmux as a real terminal: a code page 437 comment shows as its characters, its
// CR and LF as their symbols, on the entry's own row.
TEST(DataOnTheTerminal, CommentEncodingInTmux) {
    if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    wqtest::write_file(dir.file("NOTE.TXT"), "x");
    wqtest::write_file(dir.file("INFO.WQN"), wqtest::record("NOTE.TXT", "caf\x82 ok\rEVIL\nFAKE"));
    Tmux tmux{dir.file("tmux.sock")};
    auto started = tmux.run({"new-session", "-d", "-x", "80", "-y", "25", "-c", dir.path,
                             "env LANG=C.UTF-8 " + wqtest::tool_path("wqn") + "; echo status $?", ";",
                             "set-option", "remain-on-exit", "on"});
    ASSERT_EQ(started.status, 0) << started.err;
    auto shown = [&](const std::string& text) {
        auto p = tmux.pane();
        return std::find(p.begin(), p.end(), text) != p.end();
    };
    ASSERT_TRUE(eventually([&] { return shown("status 0"); })) << started.err;
    EXPECT_TRUE(shown("note.txt      caf\u00e9 ok\u266aEVIL\u25d9FAKE"));
    for (const auto& row : tmux.pane()) EXPECT_NE(row.rfind("FAKE", 0), 0u) << row;
}

TEST(DataOnTheTerminal, EndOfInputNeverStopsTheListing) {
    TempDir dir;
    for (int i = 1; i <= 60; ++i) wqtest::write_file(dir.file("F" + std::to_string(i) + ".DAT"), "x");
    wqtest::RunOptions o;
    o.cwd = dir.path;
    for (bool pause : {false, true}) {
        // Standard input is at its end at once.
        auto r = wqtest::run_tool("wqn", pause ? std::vector<std::string>{"-p"} : std::vector<std::string>{}, o);
        EXPECT_NE(r.out.find("62 files found.\n"), std::string::npos) << pause;
        // Without -p nothing ever paused; with it, each prompt went on as after a key.
        EXPECT_EQ(r.err, pause ? "!\r \r!\r \r" : "") << pause;
        EXPECT_EQ(r.status, 0) << pause;
    }
    // On a screen of four rows even an unpaused listing ends with its final wait,
    // and the end of input ends that wait as a key would.
    for (auto [lines, status] : {std::pair<const char*, int>{"4", 0}, {"5", 0}}) {
        wqtest::RunOptions small = o;
        small.env["LINES"] = lines;
        auto r = wqtest::run_tool("wqn", {"f1.dat"}, small);
        EXPECT_EQ(r.status, status) << lines;
        EXPECT_NE(r.out.find("\n              1 files found.\n"), std::string::npos) << lines;
    }
}

}  // namespace

namespace {

// Names are the host's: valid UTF-8 shows as it is, on a terminal of either
// locale, and the comment column stays in place; a name that is not UTF-8 shows
// byte by byte.
TEST(DataOnTheTerminal, HostNamesShowAsTheyAreAndKeepTheColumns) {
    struct Case {
        const char* lang;
        std::string latin1_shown;
    };
    for (const Case& c : {Case{"C.UTF-8", "caf\u0398.dat"}, Case{"C", "caf?.dat"}}) {
        TempDir dir;
        const std::string accented = "caf\u00e9.txt", latin1 = "caf\xe9.dat";
        wqtest::write_file(dir.file(accented), "x");
        wqtest::write_file(dir.file(latin1), "x");
        wqtest::write_file(dir.file("INFO.WQN"),
                           wqtest::record("caf\x82.txt", "one") + wqtest::record(latin1, "two"));
        PtyOptions po;
        po.cwd = dir.path;
        po.env["LANG"] = c.lang;
        PtyScreen t(wqtest::tool_path("wqn"), {}, po);
        ASSERT_TRUE(t.wait_for_exit()) << c.lang;
        auto rows = t.rows();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "caf\u00e9.txt      one"), 1) << c.lang << "\n"
                                                                                     << t.screen_text();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), c.latin1_shown + "      two"), 1) << c.lang << "\n"
                                                                                         << t.screen_text();
    }
}

}  // namespace

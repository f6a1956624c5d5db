// The pager of wqn in a real pseudo-terminal of 25 rows and 80 columns, the screen
// read through libvterm.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;
using wqtest::TempDir;

// A directory of `files` files, so that a listing of it shows files + 2 entries
// ("." and ".." count).
void fill_dir(const TempDir& dir, int files) {
    for (int i = 1; i <= files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "E%02d.DAT", i);
        wqtest::write_file(dir.file(name), "x");
    }
}

// The entry lines in the order the directory gives them, from a listing on a pipe.
std::vector<std::string> entry_lines(const TempDir& dir, const std::vector<std::string>& args = {}) {
    wqtest::RunOptions o;
    o.cwd = dir.path;
    auto r = wqtest::run_tool("wqn", args, o);
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    // Banner, empty line, the entries, and the count line without its line end.
    std::vector<std::string> entries(lines.begin() + 2, lines.end() - 1);
    for (auto& e : entries)
        while (!e.empty() && e.back() == ' ') e.pop_back();
    return entries;
}

PtyOptions in_dir(const TempDir& dir, bool answer_queries = true) {
    PtyOptions o;
    o.cwd = dir.path;
    o.answer_queries = answer_queries;
    return o;
}

bool prompt_shown(const PtyScreen& t) { return t.row(25) == "!"; }

// Rows first..last of the screen must show entries from..from+(last-first).
void expect_entries(const PtyScreen& t, const std::vector<std::string>& entries, int first_row, int last_row,
                    int first_entry) {
    for (int r = first_row; r <= last_row; ++r)
        EXPECT_EQ(t.row(r), entries[static_cast<std::size_t>(first_entry - 1 + r - first_row)])
            << "row " << r << "\n"
            << t.screen_text();
}

class Pager : public ::testing::TestWithParam<bool> {};

TEST_P(Pager, PagesByScreenfulAndByLine) {
    TempDir dir;
    fill_dir(dir, 58);  // 60 entries
    auto entries = entry_lines(dir);
    ASSERT_EQ(entries.size(), 60u);

    PtyScreen t(wqtest::tool_path("wqn"), {"-p"}, in_dir(dir, GetParam()));
    ASSERT_TRUE(t.wait_until([&] { return prompt_shown(t); })) << t.screen_text();
    t.settle();
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.row(1).rfind("WQN Version 90.02.A", 0), 0u);
    EXPECT_EQ(t.row(2), "");
    expect_entries(t, entries, 3, 24, 1);
    EXPECT_TRUE(prompt_shown(t));

    t.send("\r");  // Enter: one entry more
    ASSERT_TRUE(t.wait_until([&] { return t.row(24) == entries[22] && prompt_shown(t); })) << t.screen_text();
    t.settle();
    expect_entries(t, entries, 2, 24, 1);
    EXPECT_EQ(t.row(1), "");

    t.send("x");  // an ordinary key: 23 more, one old line stays on top
    ASSERT_TRUE(t.wait_until([&] { return t.row(24) == entries[45] && prompt_shown(t); })) << t.screen_text();
    t.settle();
    expect_entries(t, entries, 1, 24, 23);

    t.send("\x1b");  // Esc: the listing ends there
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.screen_text().find("files found"), std::string::npos) << t.screen_text();
    for (const auto& line : t.scrolled_off()) EXPECT_EQ(line.find("files found"), std::string::npos);
    // Nothing here ever waited on the terminal's answer to a question.
    EXPECT_EQ(t.output().find("\x1b[6n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminals, Pager, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Answering" : "NeverAnswering";
                         });

TEST(Pager, ExtendedKeyAndEndOfScreenCountLine) {
    TempDir dir;
    fill_dir(dir, 19);  // 21 entries: the count line falls on the prompt's row
    PtyScreen t(wqtest::tool_path("wqn"), {"-p"}, in_dir(dir));
    ASSERT_TRUE(t.wait_for_text("21 files found."));
    t.settle();
    EXPECT_TRUE(t.running()) << "the listing waits for a key";
    EXPECT_EQ(t.row(24), "              21 files found.");
    t.send("\x1b[A");  // an extended key is one key
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(Pager, PromptTextFollowsWqsc) {
    struct Case {
        const char* wqsc;  // nullptr: unset
        const char* prompt;
    };
    for (const Case& c : {Case{nullptr, "!"}, Case{"-", "Press any key to continue (!)"}, Case{"x", "!"}}) {
        TempDir dir;
        fill_dir(dir, 30);
        PtyOptions o = in_dir(dir);
        if (c.wqsc) o.env["WQSC"] = c.wqsc;
        else
            o.unset_env.push_back("WQSC");
        PtyScreen t(wqtest::tool_path("wqn"), {"-p"}, o);
        ASSERT_TRUE(t.wait_until([&] { return t.row(25) == c.prompt; })) << t.screen_text();
        t.send("\r");
        // The prompt is wiped before the next entry is written over it.
        ASSERT_TRUE(t.wait_until([&] { return t.scrolled_off().size() == 1; })) << t.screen_text();
        t.settle();
        EXPECT_EQ(t.row(25), c.prompt);
        EXPECT_EQ(t.row(24).find('!'), std::string::npos) << t.row(24);
    }
}

// The row of the short prompt, 0 when none shows.
int prompt_row(const PtyScreen& t) {
    for (int r = 1; r <= 25; ++r)
        if (t.row(r) == "!") return r;
    return 0;
}

TEST(Pager, AKeyDuringAnUnpausedListingTurnsPagingOn) {
    TempDir dir;
    // Far more output than a terminal buffers: the listing must wait for the reader.
    fill_dir(dir, 4000);
    std::string info;
    for (int i = 1; i <= 800; ++i) info += wqtest::record("E" + std::to_string(i) + ".DAT", std::string(65, 'c'));
    wqtest::write_file(dir.file("INFO.WQN"), info);
    auto entries = entry_lines(dir, {"-g"});
    PtyScreen t(wqtest::tool_path("wqn"), {"-g"}, in_dir(dir));
    ASSERT_TRUE(t.wait_for_text(".dat"));
    // The listing soon blocks on the full terminal; the key is there when it goes on.
    t.send("k");
    ASSERT_TRUE(t.wait_until([&] { return prompt_row(t) > 3; }, 10000)) << t.screen_text();
    t.settle();
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.screen_text().find("k\n"), std::string::npos) << "the key is not echoed";
    std::string last = t.row(prompt_row(t) - 1);
    std::size_t at = 0;
    while (at < entries.size() && entries[at] != last) ++at;
    ASSERT_LT(at + 1, entries.size()) << last;

    t.send("\r");  // from now on the listing pages: Enter gives one entry
    ASSERT_TRUE(t.wait_until([&] {
        int p = prompt_row(t);
        return p > 1 && t.row(p - 1) == entries[at + 1];
    })) << t.screen_text();
    t.settle();
    EXPECT_TRUE(t.running());
    t.send("\x03");  // Ctrl-C at the prompt is a key: the listing ends
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(Pager, TerminalSettingsSurviveEveryEnding) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string keys;   // typed at the prompt
        int signal_number;  // sent at the prompt instead
        int status;
    };
    const std::vector<Case> cases = {
        {"normal end", {}, "", 0, 0},
        {"Esc at the prompt", {"-p"}, "\x1b", 0, 0},
        {"Ctrl-C at the prompt", {"-p"}, "\x03", 0, 0},
        {"SIGTERM at the prompt", {"-p"}, "", SIGTERM, 128 + SIGTERM},
        {"SIGINT at the prompt", {"-p"}, "", SIGINT, 128 + SIGINT},
        {"SIGHUP at the prompt", {"-p"}, "", SIGHUP, 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fill_dir(dir, 40);
        PtyScreen t(wqtest::tool_path("wqn"), c.args, in_dir(dir));
        if (c.args.empty()) {
            ASSERT_TRUE(t.wait_for_exit()) << c.what;
        } else {
            ASSERT_TRUE(t.wait_until([&] { return prompt_shown(t); })) << c.what;
            t.settle();
            // At the prompt the keyboard is raw: no echo, no line editing.
            EXPECT_EQ(t.settings_now().c_lflag & (ECHO | ICANON), 0u) << c.what;
            if (c.signal_number) t.kill(c.signal_number);
            else
                t.send(c.keys);
            ASSERT_TRUE(t.wait_for_exit()) << c.what;
        }
        EXPECT_EQ(t.exit_status(), c.status) << c.what;
        EXPECT_EQ(wqtest::settings_difference(t.settings_at_start(), t.settings_now()), "") << c.what;
    }
}

}  // namespace

namespace {

// A listing whose lines take one or two rows on a narrow screen: at every prompt,
// and at the end, the screen shows each row that came since the last one, so
// that the user sees every entry whole. The long prompt is one row at 40 columns
// and two at 20.
TEST(Pager, NoLineScrollsAwayUnseenAtAnyWidth) {
    struct Case {
        int rows, columns;
        const char* wqsc;
    };
    for (const Case& c : {Case{25, 80, "x"}, Case{15, 40, "x"}, Case{15, 40, "-"}, Case{12, 20, "-"}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " WQSC=" + c.wqsc);
        TempDir dir;
        fill_dir(dir, 30);
        std::string info;
        for (int i = 1; i <= 30; i += 2) {
            char tag[8];
            std::snprintf(tag, sizeof tag, "%02d", i);
            std::string comment = std::string("c") + tag + std::string(59, '-') + "e" + tag;
            info += wqtest::record("E" + std::string(tag) + ".DAT", comment);
        }
        wqtest::write_file(dir.file("INFO.WQN"), info);
        auto entries = entry_lines(dir);
        std::vector<std::string> expected;  // every row of the listing, as the screen wraps it
        for (const auto& e : entries)
            for (const auto& r : wqtest::wrapped(e, static_cast<std::size_t>(c.columns))) expected.push_back(r);

        PtyOptions o = in_dir(dir);
        o.rows = c.rows;
        o.columns = c.columns;
        o.env["WQSC"] = c.wqsc;
        PtyScreen t(wqtest::tool_path("wqn"), {"-p"}, o);
        const std::string prompt = std::string(c.wqsc) == "-" ? "Press any key to continue (!)" : "!";
        const std::string prompt_end = wqtest::wrapped(prompt, static_cast<std::size_t>(c.columns)).back();
        const std::string count_end =
            wqtest::wrapped("              33 files found.", static_cast<std::size_t>(c.columns)).back();
        // A prompt on the last row, or the count line (the final wait), or the end.
        auto waiting = [&] {
            return t.row(c.rows) == prompt_end || t.screen_text().find(count_end + "\n") != std::string::npos;
        };
        std::vector<std::vector<std::string>> seen;
        for (int pages = 0; pages < 40 && t.running(); ++pages) {
            ASSERT_TRUE(t.wait_until(waiting)) << t.screen_text();
            t.settle(100);
            seen.push_back(t.rows());
            if (!t.running()) break;
            if (pages == 0) {
                EXPECT_EQ(t.row(1).rfind("WQN Version", 0), 0u) << t.screen_text();
            }
            t.send(" ");
        }
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        seen.push_back(t.rows());
        // Each expected row shows on some screen, in order, with nothing left out.
        std::size_t next = 0;
        for (const auto& screen : seen)
            for (const auto& row : screen)
                if (next < expected.size() && row == expected[next]) ++next;
        EXPECT_EQ(next, expected.size())
            << "first row never seen: " << (next < expected.size() ? expected[next] : "") << "\n"
            << t.screen_text();
        for (const auto& r :
             wqtest::wrapped("              33 files found.", static_cast<std::size_t>(c.columns)))
            EXPECT_NE(t.screen_text().find(r + "\n"), std::string::npos) << t.screen_text();
    }
}

}  // namespace

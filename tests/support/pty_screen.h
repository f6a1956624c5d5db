#pragma once
// Runs a program in a real pseudo-terminal and reads its screen through libvterm,
// as a person at a terminal would see it.
//
//   wqtest::PtyScreen t(wqtest::tool_path("wqn"), {"-p"}, {.cwd = dir.path});
//   ASSERT_TRUE(t.wait_for_text("files found."));
//   t.send("\r");
//   ASSERT_TRUE(t.wait_for_exit());
//   EXPECT_EQ(t.row(25), "...");
//
// Every wait is bounded; a test that waits in vain fails instead of hanging.
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wqtest {

struct PtyOptions {
    int rows = 25;
    int columns = 80;
    std::string cwd;                         // empty: inherit
    std::map<std::string, std::string> env;  // added or replaced; by default TERM=xterm
                                             // and LANG=C.UTF-8, with LC_ALL and LC_CTYPE unset
    std::vector<std::string> unset_env;      // removed as well
    // The terminal answers what the program asks it (cursor-position reports and the
    // like), as xterm does; false: a terminal that never answers.
    bool answer_queries = true;
    // The terminal's erase character, when not the default one.
    std::optional<cc_t> erase;
};

class PtyScreen {
public:
    PtyScreen(const std::string& program, const std::vector<std::string>& args, const PtyOptions& options = {});
    ~PtyScreen();  // a program still running is killed
    PtyScreen(const PtyScreen&) = delete;
    PtyScreen& operator=(const PtyScreen&) = delete;

    // Typed keys: the bytes as a terminal sends them ("\r" for Enter, "\x1b" for Esc).
    void send(std::string_view keys);
    void kill(int signal_number);
    // The terminal goes away, as when its window is closed: the program gets SIGHUP
    // and its reads end. The screen stays as it was last read.
    void hang_up();

    // Each reads the program's output until the condition holds, the program has
    // ended and all it wrote is read, or the time is up; true when it holds.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000);
    bool wait_for_text(std::string_view text, int timeout_ms = 5000);  // anywhere on screen
    bool wait_for_exit(int timeout_ms = 5000);
    // Reads until the program has written nothing for quiet_ms.
    void settle(int quiet_ms = 150);

    bool running() const { return status_ < 0; }
    pid_t pid() const { return pid_; }
    int exit_status() const { return status_; }  // exit status or 128 + signal; -1 running

    // The screen, 1-based, as UTF-8 text with the trailing blanks dropped.
    std::string row(int r) const;
    std::vector<std::string> rows() const;
    std::string screen_text() const;                                     // all rows, each ended by "\n"
    std::vector<std::string> scrolled_off() const { return scrolled_; }  // oldest first
    int cursor_row() const;
    int cursor_column() const;
    std::string title() const { return title_; }
    int bells() const { return bells_; }
    const std::string& output() const { return output_; }  // every byte written

    // The terminal's settings when the program started, and as they are now.
    const termios& settings_at_start() const { return start_settings_; }
    termios settings_now() const;

private:
    struct Vt;
    void pump(int timeout_ms);
    void reap(bool block);

    std::unique_ptr<Vt> vt_;
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool eof_ = false;
    bool answer_;
    std::string output_;
    std::string title_;
    int bells_ = 0;
    std::vector<std::string> scrolled_;
    termios start_settings_{};
};

// Whether two sets of terminal settings are the same in every flag and control
// character; the differences, described, when not.
std::string settings_difference(const termios& a, const termios& b);

// A line as a screen of that width shows it: on as many rows as it takes, each
// without its trailing blanks, as the screen's rows read back.
std::vector<std::string> wrapped(const std::string& line, std::size_t width);

}  // namespace wqtest

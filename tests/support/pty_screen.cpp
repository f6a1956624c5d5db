/*
 * Runs a program on a pseudo-terminal and keeps a libvterm screen in step with its output. pump
 * alone reads the master: it appends the bytes to output_ and feeds them to libvterm, whose
 * callbacks record title, bells and scrolled lines and write answers back. No thread works in the
 * background, so the screen advances only inside calls that pump, such as the waits, settle and
 * send. The end has two parts, the status found by reap and the end of output found by pump, since
 * a program can exit with output still unread.
 */
#include "tests/support/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern "C" {
#include <vterm.h>
}

#include "tests/support/process.h"

namespace wqtest {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as no limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Encodes one code point in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives C3
// and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string cells_text(const VTermScreenCell* cells, int count) {
    std::string line;
    for (int c = 0; c < count; ++c) {
        // A cell never written to holds no character; a blank in its place keeps later text in its
        // column.
        if (cells[c].chars[0] == 0) {
            line += ' ';
            continue;
        }
        // One cell can hold a base character followed by combining marks.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cells[c].chars[i]; ++i)
            append_utf8(line, cells[c].chars[i]);
        // A wide character covers two cells, and the second has no text of its own to add.
        if (cells[c].width == 2) ++c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

// Holds the libvterm state, so that the header needs none of its types. The screen belongs to term
// and goes with it. The callback table lives here because libvterm keeps a pointer to it, not a
// copy.
struct PtyScreen::Vt {
    VTerm* term = nullptr;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks{};
    int rows = 0, columns = 0;
    ~Vt() {
        if (term) vterm_free(term);
    }
};

namespace {

int on_termprop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_TITLE && val->string) *static_cast<std::string*>(user) = val->string;
    return 1;
}

}  // namespace

// Sets up the emulator first, then forks the program and holds it at a pipe until its terminal is
// ready.
PtyScreen::PtyScreen(const std::string& program, const std::vector<std::string>& args, const PtyOptions& options)
    : vt_(std::make_unique<Vt>()), answer_(options.answer_queries) {
    vt_->rows = options.rows;
    vt_->columns = options.columns;
    vt_->term = vterm_new(options.rows, options.columns);
    vterm_set_utf8(vt_->term, 1);
    vt_->screen = vterm_obtain_screen(vt_->term);
    // libvterm's callbacks carry one user pointer, this object; each finds its field.
    vt_->callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
        return on_termprop(prop, val, &static_cast<PtyScreen*>(user)->title_);
    };
    vt_->callbacks.bell = [](void* user) {
        ++static_cast<PtyScreen*>(user)->bells_;
        return 1;
    };
    vt_->callbacks.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
        static_cast<PtyScreen*>(user)->scrolled_.push_back(cells_text(cells, cols));
        return 1;
    };
    vterm_screen_set_callbacks(vt_->screen, &vt_->callbacks, this);
    vterm_output_set_callback(
        vt_->term,
        [](const char* s, size_t len, void* user) {
            auto* self = static_cast<PtyScreen*>(user);
            // Answers arise while pump feeds libvterm. There is no master to write to before the
            // fork or after hang_up.
            if (self->answer_ && self->master_ >= 0) {
                [[maybe_unused]] ssize_t n = ::write(self->master_, s, len);
            }
        },
        this);
    vterm_screen_reset(vt_->screen, 1);

    // The child waits for one byte on this pipe, so the parent can adjust and record the settings
    // before the program runs.
    int go[2];
    if (pipe(go) != 0) throw std::runtime_error("pipe failed");
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        // Without this the child would hold the write end itself, and its read would not end if
        // the parent died.
        close(go[1]);
        char c;
        // The parent reads the settings before the program can change them.
        if (read(go[0], &c, 1) != 1) _exit(126);
        close(go[0]);
        // exec_child leaves TERM alone, so this value holds unless the test's env replaces it.
        setenv("TERM", "xterm", 1);
        // A terminal test runs in a UTF-8 locale unless it sets another.
        std::map<std::string, std::string> env = options.env;
        // emplace keeps a LANG the test has given. The default travels in env because exec_child
        // clears LANG before applying it.
        env.emplace("LANG", "C.UTF-8");
        exec_child(program, args, options.cwd, options.unset_env, env);
    }
    close(go[0]);
    // Done before the settings are recorded, so a chosen erase character counts as part of the
    // starting state.
    if (options.erase) {
        termios t{};
        tcgetattr(master_, &t);
        t.c_cc[VERASE] = *options.erase;
        tcsetattr(master_, TCSANOW, &t);
    }
    tcgetattr(master_, &start_settings_);
    // pump reads until nothing is left, and a blocking master would stall it there.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    [[maybe_unused]] ssize_t n = ::write(go[1], "g", 1);
    close(go[1]);
}

PtyScreen::~PtyScreen() {
    // The check on pid_ matters: kill with -1 would signal every process the user may signal. The
    // blocking reap leaves no zombie.
    if (running() && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) close(master_);
}

void PtyScreen::send(std::string_view keys) {
    while (!keys.empty()) {
        ssize_t n = ::write(master_, keys.data(), keys.size());
        // The terminal's input is full. Reading output meanwhile lets a program go on that is
        // itself stuck writing and so not reading keys.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pump(10);
            continue;
        }
        if (n <= 0) return;
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyScreen::kill(int signal_number) {
    // Once reaped, the pid may belong to another process, so nothing is sent then.
    if (running()) ::kill(pid_, signal_number);
}

void PtyScreen::hang_up() {
    // Takes in what has already been written, as nothing can be read after the close.
    pump(0);
    if (master_ >= 0) close(master_);
    master_ = -1;
    // No more output can come, so wait_for_exit now depends on the program's status alone.
    eof_ = true;
}

void PtyScreen::reap(bool block) {
    // status_ stays -1 until the program is reaped, and it is waited for successfully only once.
    if (!running()) return;
    int st = 0;
    if (waitpid(pid_, &st, block ? 0 : WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Reads what is there, waiting up to timeout_ms for the first bytes.
void PtyScreen::pump(int timeout_ms) {
    if (eof_) return;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<std::size_t>(n));
            vterm_input_write(vt_->term, buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) eof_ = true;  // EIO: every writer has gone
        return;
    }
}

bool PtyScreen::wait_until(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the end and the deadline, so what the last pump brought in still counts.
        if (condition()) return true;
        // Over once the program has ended and all it wrote is read (EIO on the master).
        if ((!running() && eof_) || ms_left(deadline) == 0) return false;
        // Short slices let an exit that brings no output be noticed soon.
        pump(std::min(ms_left(deadline), 20));
        reap(false);
    }
}

bool PtyScreen::wait_for_text(std::string_view text, int timeout_ms) {
    // Rows are joined by newlines, so text that wraps onto a second row is not found as one piece.
    return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout_ms);
}

bool PtyScreen::wait_for_exit(int timeout_ms) {
    return wait_until([&] { return !running() && eof_; }, timeout_ms);
}

void PtyScreen::settle(int quiet_ms) {
    // The limit stops a program that never falls quiet. At the default 150 ms, 200 rounds allow
    // about 30 seconds of waiting.
    for (int rounds = 0; rounds < 200; ++rounds) {
        std::size_t before = output_.size();
        pump(quiet_ms);
        reap(false);
        if (output_.size() == before) return;
    }
}

std::string PtyScreen::row(int r) const {
    std::vector<VTermScreenCell> cells(static_cast<std::size_t>(vt_->columns));
    for (int c = 0; c < vt_->columns; ++c) {
        // Rows count from 1 here and from 0 in libvterm, so row(25) reads its row 24.
        VTermPos pos{r - 1, c};
        vterm_screen_get_cell(vt_->screen, pos, &cells[static_cast<std::size_t>(c)]);
    }
    return cells_text(cells.data(), vt_->columns);
}

std::vector<std::string> PtyScreen::rows() const {
    std::vector<std::string> all;
    for (int r = 1; r <= vt_->rows; ++r) all.push_back(row(r));
    return all;
}

std::string PtyScreen::screen_text() const {
    std::string text;
    for (const auto& line : rows()) text += line + "\n";
    return text;
}

int PtyScreen::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_->term), &pos);
    return pos.row + 1;
}

int PtyScreen::cursor_column() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_->term), &pos);
    return pos.col + 1;
}

termios PtyScreen::settings_now() const {
    // After hang_up tcgetattr fails, and the zeroed struct is returned.
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

// Counts columns by UTF-8 characters, each one column wide (the tests' text has no
// wide characters).
std::vector<std::string> wrapped(const std::string& line, std::size_t width) {
    std::vector<std::string> rows;
    std::string row;
    std::size_t columns = 0;
    auto end_row = [&] {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
        row.clear();
        columns = 0;
    };
    for (std::size_t at = 0; at < line.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character; they join the row without taking a
        // column, so no character is split.
        bool continuation = (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80;
        // A row ends only when another character follows. At width 2, "abcd" gives "ab" and "cd"
        // with no empty third row.
        if (!continuation && columns == width) end_row();
        row += line[at];
        if (!continuation) ++columns;
    }
    // An empty line still takes one row, as it does on a screen.
    if (columns > 0 || rows.empty()) end_row();
    return rows;
}

// Equal settings give an empty string. An erase character changed from 127 to 8 shows on Linux as
// "cc[2] 127 vs 8; ".
std::string settings_difference(const termios& a, const termios& b) {
    std::string diff;
    auto flag = [&](const char* name, tcflag_t x, tcflag_t y) {
        if (x != y) diff += std::string(name) + " " + std::to_string(x) + " vs " + std::to_string(y) + "; ";
    };
    flag("iflag", a.c_iflag, b.c_iflag);
    flag("oflag", a.c_oflag, b.c_oflag);
    flag("cflag", a.c_cflag, b.c_cflag);
    flag("lflag", a.c_lflag, b.c_lflag);
    for (std::size_t i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i])
            diff += "cc[" + std::to_string(i) + "] " + std::to_string(a.c_cc[i]) + " vs " +
                    std::to_string(b.c_cc[i]) + "; ";
    return diff;
}

}  // namespace wqtest

#include "common/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/breaks.h"
#include "common/cp437.h"
#include "common/terminal.h"

namespace wq {

namespace {

struct Streams {
    bool checked = false;
    bool out_terminal = false;
    bool err_terminal = false;
    bool utf8 = false;
};

// Where the cursor is, as far as our own output moved it. The terminal is never
// asked. At start the cursor is taken to be at the start of the bottom row: a
// program's output follows the shell's prompt, and from the bottom row every line
// feed scrolls, as it does here, so places kept by the program stay right.
struct Cursor {
    bool known = false;
    int column = 1;
    int row = 1;
    bool wrap_pending = false;  // the last column was written; the next glyph wraps
    long scrolled = 0;          // line feeds on the bottom row: what is above moved up
};

Streams g_streams;
Cursor g_cursor;

const Streams& streams() {
    if (!g_streams.checked) {
        g_streams.checked = true;
        g_streams.out_terminal = isatty(STDOUT_FILENO) == 1;
        g_streams.err_terminal = isatty(STDERR_FILENO) == 1;
        g_streams.utf8 = locale_is_utf8();
    }
    return g_streams;
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

int env_size(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return (*end == '\0' && n > 0 && n <= 10000) ? static_cast<int>(n) : fallback;
}

bool terminal_size(int& rows, int& columns) {
    winsize ws{};
    if (!streams().out_terminal || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    columns = ws.ws_col;
    return true;
}

Cursor& cursor() {
    if (!g_cursor.known) {
        g_cursor.known = true;
        g_cursor.row = screen_rows();
    }
    return g_cursor;
}

void line_feed(Cursor& c, int rows) {
    c.column = 1;
    c.wrap_pending = false;
    if (c.row < rows) ++c.row;
    else ++c.scrolled;
}

void advance(Cursor& c, unsigned char byte, int rows, int columns) {
    if (byte == '\n') return line_feed(c, rows);
    if (byte == '\r') {
        c.column = 1;
        c.wrap_pending = false;
        return;
    }
    if (byte == '\a') return;
    if (c.wrap_pending) line_feed(c, rows);
    if (c.column < columns) ++c.column;
    else c.wrap_pending = true;
}

void track(std::string_view bytes) {
    Cursor& c = cursor();
    int rows = screen_rows(), columns = screen_columns();
    if (c.row > rows) c.row = rows;
    if (c.column > columns) c.column = columns;
    for (char ch : bytes) advance(c, static_cast<unsigned char>(ch), rows, columns);
}

// What a terminal is sent for data: nothing in it may act as a control.
std::string shown(std::string_view bytes, bool utf8) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        bool passes = (b >= 32 && b < 127) || b == '\n' || b == '\r' || b == '\a';
        if (passes) out += ch;
        else if (utf8) out += cp437_glyph(b);
        else out += '?';
    }
    return out;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that went away; nothing more can show
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void terminal_write(int fd, std::string_view bytes) {
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    write_all(fd, bytes);
}

}  // namespace

void con_write(std::string_view bytes) {
    check_break();
    track(bytes);
    if (streams().out_terminal) terminal_write(STDOUT_FILENO, shown(bytes, streams().utf8));
    else std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void con_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    con_write(s);
}

void con_err_write(std::string_view bytes) {
    check_break();
    std::fflush(stdout);
    if (streams().err_terminal) {
        track(bytes);
        terminal_write(STDERR_FILENO, shown(bytes, streams().utf8));
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    }
}

void con_flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void place_cursor(int column, int row) {
    Cursor& c = cursor();
    int rows = screen_rows(), columns = screen_columns();
    column = column < 1 ? 1 : (column > columns ? columns : column);
    row = row < 1 ? 1 : (row > rows ? rows : row);
    // Relative moves: right wherever the screen really is, even when the terminal
    // never tells us. The carriage return also ends a pending wrap.
    std::string moves = "\r";
    if (row < c.row) moves += "\x1b[" + std::to_string(c.row - row) + "A";
    if (row > c.row) moves += "\x1b[" + std::to_string(row - c.row) + "B";
    if (column > 1) moves += "\x1b[" + std::to_string(column - 1) + "C";
    c.column = column;
    c.row = row;
    c.wrap_pending = false;
    if (streams().out_terminal) terminal_write(STDOUT_FILENO, moves);
}

void cursor_position(int& column, int& row) {
    const Cursor& c = cursor();
    column = c.column;
    row = c.row;
}

// Without a terminal the size comes from the environment, which does not change
// while the program runs; it is read once, since every write asks for it.
int screen_rows() {
    int rows = 0, columns = 0;
    if (terminal_size(rows, columns)) return rows;
    static const int from_env = env_size("LINES", 25);
    return from_env;
}

int screen_columns() {
    int rows = 0, columns = 0;
    if (terminal_size(rows, columns)) return columns;
    static const int from_env = env_size("COLUMNS", 80);
    return from_env;
}

long lines_scrolled() { return cursor().scrolled; }

void erase_below() {
    check_break();
    if (streams().out_terminal) terminal_write(STDOUT_FILENO, "\x1b[J");
}

bool stdout_is_terminal() { return streams().out_terminal; }

void restore_console() {
    con_flush();
    leave_raw_keyboard();
}

}  // namespace wq

#include "common/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/breaks.h"
#include "common/cp437.h"
#include "common/place.h"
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
    long advanced = 0;          // line feeds and wraps
    int lowest = 0;             // the lowest row that holds our output (0: none)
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
        g_cursor.lowest = g_cursor.row - 1;
    }
    return g_cursor;
}

// The screen's size for one operation, and the cursor kept within it.
struct Screen {
    int rows;
    int columns;
};

Screen screen_for(Cursor& c) {
    Screen s{screen_rows(), std::max(1, screen_columns())};
    if (c.row > s.rows) c.row = s.rows;
    if (c.column > s.columns) c.column = s.columns;
    if (c.lowest > s.rows) c.lowest = s.rows;
    return s;
}

void line_feed(Cursor& c, const Screen& s) {
    c.column = 1;
    c.wrap_pending = false;
    ++c.advanced;
    if (c.row < s.rows) {
        ++c.row;
        return;
    }
    ++c.scrolled;
    if (c.lowest > 0) --c.lowest;
}

void control(Cursor& c, const Screen& s, char byte) {
    if (byte == '\n') return line_feed(c, s);
    if (byte == '\r') {
        c.column = 1;
        c.wrap_pending = false;
    }
}

// A glyph of `width` columns; a wide one that does not fit wraps first.
void glyph(Cursor& c, const Screen& s, int width) {
    if (width <= 0) return;
    if (c.wrap_pending || (c.column > 1 && c.column + width - 1 > s.columns)) line_feed(c, s);
    int last = c.column + width - 1;
    c.lowest = std::max(c.lowest, c.row);
    if (last >= s.columns) {
        c.column = s.columns;
        c.wrap_pending = true;
    } else {
        c.column = last + 1;
    }
}

bool is_bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// What goes out for a text, and the columns of each of its glyphs.
class Renderer {
public:
    Renderer(bool terminal, bool utf8, Cursor* cursor, const Screen& screen)
        : terminal_(terminal), utf8_(utf8), cursor_(cursor), screen_(screen) {}

    void add(const ConText& t) {
        // A host's text that is valid UTF-8 is shown as such, also on a terminal
        // of the C locale; redirected in that locale it stays byte for byte.
        bool valid = t.kind != TextKind::Data && (utf8_ || terminal_) && is_valid_utf8(t.bytes);
        std::string_view rest = t.bytes;
        while (!rest.empty()) {
            auto b = static_cast<unsigned char>(rest[0]);
            if (t.kind == TextKind::Own && (b == '\n' || b == '\r' || b == '\a')) {
                out_ += rest[0];
                if (cursor_) control(*cursor_, screen_, rest[0]);
                rest.remove_prefix(1);
            } else if (b >= 32 && b < 127) {
                emit(rest.substr(0, 1), 1);
                rest.remove_prefix(1);
            } else if (b >= 128 && valid) {
                Utf8Char ch = decode_utf8(rest);
                character(rest.substr(0, ch.length), ch.code_point);
                rest.remove_prefix(ch.length);
            } else {
                byte(b);
                rest.remove_prefix(1);
            }
        }
    }

    int width() const { return width_; }
    const std::string& bytes() const { return out_; }

private:
    void emit(std::string_view bytes, int width) {
        out_ += bytes;
        width_ += std::max(width, 0);
        if (cursor_) glyph(*cursor_, screen_, width);
    }

    // A byte that is not printable ASCII: its glyph in a UTF-8 locale; "?" on a
    // terminal that may take it for a control or show it garbled; itself when
    // redirected in another locale, as designed.
    void byte(unsigned char b) {
        if (utf8_) emit(cp437_glyph(b), 1);
        else if (terminal_)
            emit("?", 1);
        else
            emit(std::string_view(reinterpret_cast<const char*>(&b), 1), 1);
    }

    void character(std::string_view bytes, char32_t cp) {
        int w = code_point_width(cp);
        // A C1 control would act on some terminals, and a bidi control would turn
        // the rest of the line round, so that a name shows as another.
        if (terminal_ && ((w < 0 && cp < 0xA0) || is_bidi_control(cp))) emit("\uFFFD", 1);
        else
            emit(bytes, w < 0 ? 1 : w);
    }

    bool terminal_;
    bool utf8_;
    Cursor* cursor_;
    Screen screen_;
    std::string out_;
    int width_ = 0;
};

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

// Own text of printable ASCII and line controls goes out as it is: redirected,
// nothing of it needs a look, only the cursor follows it. A count written for
// every entry takes this way.
bool is_plain_own(const ConText& t) {
    return t.kind == TextKind::Own && std::all_of(t.bytes.begin(), t.bytes.end(), [](char ch) {
               auto b = static_cast<unsigned char>(ch);
               return (b >= 32 && b < 127) || b == '\n' || b == '\r' || b == '\a';
           });
}

void write_plain_own(Cursor& c, std::string_view bytes) {
    const Screen s = screen_for(c);
    for (char ch : bytes) {
        if (ch == '\n' || ch == '\r' || ch == '\a') control(c, s, ch);
        else
            glyph(c, s, 1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void write_out(std::span<const ConText> pieces) {
    note_break_at_output();
    tell_kept_messages();
    Cursor& c = cursor();
    bool terminal = streams().out_terminal;
    if (!terminal && pieces.size() == 1 && is_plain_own(pieces.front()))
        return write_plain_own(c, pieces.front().bytes);
    Renderer r(terminal, streams().utf8, &c, screen_for(c));
    for (const ConText& t : pieces) r.add(t);
    if (terminal) terminal_write(STDOUT_FILENO, r.bytes());
    else
        std::fwrite(r.bytes().data(), 1, r.bytes().size(), stdout);
}

// A format's text, its own parts apart from what its strings put in: a path or a
// name given to "%s" is shown as a name, so that a CR, a BEL or a bidi control in
// it never acts in the message that echoes it.
struct Formatted {
    std::vector<std::pair<TextKind, std::string>> parts;
    std::vector<ConText> pieces() const {
        std::vector<ConText> out;
        for (const auto& [kind, text] : parts) out.push_back({kind, text});
        return out;
    }
};

std::string format_one(const char* conversion, ...) {
    va_list ap;
    va_start(ap, conversion);
    std::string out = vformat(conversion, ap);
    va_end(ap);
    return out;
}

Formatted format_parts(const char* fmt, va_list& ap) {
    Formatted f;
    auto add = [&](TextKind kind, std::string text) {
        if (!f.parts.empty() && f.parts.back().first == kind) f.parts.back().second += text;
        else
            f.parts.emplace_back(kind, std::move(text));
    };
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            if (!q) q = p + std::strlen(p);
            add(TextKind::Own, std::string(p, q));
            p = q;
            continue;
        }
        std::string conversion = "%";
        ++p;
        while (*p && std::strchr("-+ #0", *p)) conversion += *p++;
        auto number = [&] {
            if (*p == '*') {
                conversion += std::to_string(va_arg(ap, int));
                ++p;
            }
            while (*p >= '0' && *p <= '9') conversion += *p++;
        };
        number();
        if (*p == '.') {
            conversion += *p++;
            number();
        }
        std::string length;
        while (*p && std::strchr("hljztL", *p)) length += *p++;
        const char conv = *p ? *p++ : '\0';
        conversion += length;
        conversion += conv;
        switch (conv) {
        case '%': add(TextKind::Own, "%"); break;
        case 's': add(TextKind::Name, format_one(conversion.c_str(), va_arg(ap, const char*))); break;
        case 'c': add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, int))); break;
        case 'p': add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, void*))); break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (length == "l") add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, long)));
            else if (length == "ll" || length == "j")
                add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, long long)));
            else if (length == "z" || length == "t")
                add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, std::size_t)));
            else
                add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, int)));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, long double)));
            else
                add(TextKind::Own, format_one(conversion.c_str(), va_arg(ap, double)));
            break;
        default: add(TextKind::Own, conversion); break;
        }
    }
    return f;
}

}  // namespace

void con_write(std::initializer_list<ConText> pieces) { write_out(pieces); }

void con_write(std::string_view own) {
    const ConText one = own_text(own);
    write_out({&one, 1});
}

void con_data(std::string_view cp437) {
    const ConText one = cp437_data(cp437);
    write_out({&one, 1});
}

void con_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Formatted f = format_parts(fmt, ap);
    va_end(ap);
    write_out(f.pieces());
}

namespace {

bool g_quiet = false;

void write_err(std::span<const ConText> pieces) {
    note_break_at_output();
    tell_kept_messages();
    std::fflush(stdout);
    bool terminal = streams().err_terminal;
    Cursor& c = cursor();
    // Only a terminal shares the screen with standard output.
    Renderer r(terminal, streams().utf8, terminal ? &c : nullptr, screen_for(c));
    for (const ConText& t : pieces) r.add(t);
    if (terminal) terminal_write(STDERR_FILENO, r.bytes());
    else
        std::fwrite(r.bytes().data(), 1, r.bytes().size(), stderr);
}

}  // namespace

void con_msg(std::initializer_list<ConText> pieces) { write_err(pieces); }

void con_msg(std::string_view own) {
    const ConText one = own_text(own);
    write_err({&one, 1});
}

void con_msg_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Formatted f = format_parts(fmt, ap);
    va_end(ap);
    write_err(f.pieces());
}

void set_quiet(bool quiet) { g_quiet = quiet; }

bool quiet_output() { return g_quiet; }

void tell_kept_messages() {
    for (const RefusedNames& r : take_refused_names())
        con_msg({host_name(r.first), own_text(" and "), host_name(r.other),
                 own_text(" belong to different users: neither is used.\n")});
}

void con_flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

int display_width(ConText text) {
    Cursor& c = cursor();
    Renderer r(streams().out_terminal, streams().utf8, nullptr, screen_for(c));
    r.add(text);
    return r.width();
}

std::string fill_to(int columns, ConText text) {
    int width = display_width(text);
    return std::string(static_cast<std::size_t>(width < columns ? columns - width : 0), ' ');
}

int rows_for_width(int width) {
    int columns = std::max(1, screen_columns());
    return width <= columns ? 1 : (width + columns - 1) / columns;
}

void place_cursor(int column, int row) {
    Cursor& c = cursor();
    Screen s = screen_for(c);
    column = std::clamp(column, 1, s.columns);
    row = std::clamp(row, 1, s.rows);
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

long rows_advanced() { return cursor().advanced; }

void erase_below() {
    note_break_at_output();
    tell_kept_messages();
    Cursor& c = cursor();
    c.lowest = std::min(c.lowest, c.column > 1 ? c.row : c.row - 1);
    if (streams().out_terminal) terminal_write(STDOUT_FILENO, "\x1b[J");
}

void move_below_output() {
    Cursor& c = cursor();
    screen_for(c);
    if (c.row > c.lowest) {
        if (c.column != 1) place_cursor(1, c.row);
        return;
    }
    place_cursor(1, c.lowest);
    con_write("\n");
}

bool stdout_is_terminal() { return streams().out_terminal; }

bool stderr_is_terminal() { return streams().err_terminal; }

void restore_console() {
    if (g_cursor.known && streams().out_terminal && g_cursor.row < g_cursor.lowest) {
        // The shell's prompt goes below what was written, not into it.
        place_cursor(1, g_cursor.lowest);
        write_all(STDOUT_FILENO, "\n");
        line_feed(g_cursor, screen_for(g_cursor));
    }
    con_flush();
    leave_raw_keyboard();
}

}  // namespace wq

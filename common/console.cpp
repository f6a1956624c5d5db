#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace wq {

namespace {

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    int n = std::atoi(v);
    return n > 0 ? n : fallback;
}

}  // namespace

void con_write(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void con_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    con_write(s);
}

void con_err_write(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); }

void con_err_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    con_err_write(s);
}

void con_flush() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void place_cursor(int, int) {}
void cursor_position(int& column, int& row) {
    column = 1;
    row = 1;
}
int screen_rows() { return env_int("LINES", 25); }
int screen_columns() { return env_int("COLUMNS", 80); }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
void restore_console() { con_flush(); }

}  // namespace wq

#include <time.h>

#include <charconv>

#include "common/console.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

// A terminal cannot show more: every count drawn there costs a write and the
// console's look at the screen's size.
constexpr long kDrawEveryNs = 40'000'000;

struct Progress {
    bool checked = false;
    bool terminal = false;
    std::int64_t last_drawn_ns = 0;
    bool drawn = false;         // a count is on the screen since the last final one
    std::uint64_t undrawn = 0;  // a later count not yet on the screen
};

Progress g_progress;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Formatted without printf: redirected, it is written once per entry.
void write_count(std::uint64_t count) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text - 1, count);
    *r.ptr++ = '\r';
    con_write(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}

}  // namespace

void show_count(std::uint64_t count) {
    Progress& p = g_progress;
    if (quiet_output()) return;
    if (!p.checked) {
        p.checked = true;
        p.terminal = stdout_is_terminal();
    }
    if (!p.terminal) return write_count(count);
    const std::int64_t now = now_ns();
    if (p.drawn && now - p.last_drawn_ns < kDrawEveryNs) {
        p.undrawn = count;
        return;
    }
    p.last_drawn_ns = now;
    p.drawn = true;
    p.undrawn = 0;
    write_count(count);
}

void show_final_count() {
    Progress& p = g_progress;
    if (p.terminal && p.undrawn != 0) write_count(p.undrawn);
    p.drawn = false;
    p.undrawn = 0;
}

}  // namespace wq

#include "lister/paging.h"

#include <string_view>

#include "common/console.h"

namespace wq {

namespace {

constexpr std::string_view kShortPrompt = "!";
constexpr std::string_view kLongPrompt = "Press any key to continue (!)";
constexpr char kSuffixes[] = " KMGTPE";

// One rounding step: value / 1024 to the nearest whole, halves up. Tenths of a
// 64-bit size divided first, so that nothing overflows.
std::uint64_t kilo(std::uint64_t value) {
    std::uint64_t tenths = value / 1024 * 10 + value % 1024 * 10 / 1024;
    return (tenths + 5) / 10;
}

// Takes a whole key, both codes of an extended one.
int take_whole_key() {
    int key = take_key();
    if (key == kKeyExtended) take_key();
    return key;
}

std::string_view prompt_text(const Lister& l) { return l.short_prompt ? kShortPrompt : kLongPrompt; }

int prompt_rows(const Lister& l) { return rows_for_width(static_cast<int>(prompt_text(l).size())); }

// The rows that lines may fill before the prompt must come: the prompt's own
// rows stay free.
int capacity(const Lister& l, const Paging& p) { return p.rows - prompt_rows(l); }

// The prompt, and its erasure once a key came, so that the next line is written
// over it. A prompt wider than the screen wraps; the cursor then goes back to its
// first row.
struct ShownPrompt {
    bool wrapped = false;
    int row = 0;
    long scrolled = 0;
};

ShownPrompt show_prompt(const Lister& l) {
    ShownPrompt shown;
    std::string_view text = prompt_text(l);
    shown.wrapped = prompt_rows(l) > 1 && stdout_is_terminal() && stderr_is_terminal();
    if (!shown.wrapped) {
        con_msg(std::string(text) + "\r");
        return shown;
    }
    int column = 0;
    cursor_position(column, shown.row);
    shown.scrolled = lines_scrolled();
    con_msg(text);
    return shown;
}

void erase_prompt(const Lister& l, const ShownPrompt& shown) {
    if (!shown.wrapped) {
        con_msg(std::string(prompt_text(l).size(), ' ') + "\r");
        return;
    }
    place_cursor(1, shown.row - static_cast<int>(lines_scrolled() - shown.scrolled));
    erase_below();
}

void pause_prompt(Lister& l, Paging& p, int line_rows) {
    ShownPrompt shown = show_prompt(l);
    int key = read_key();
    if (key == kKeyExtended) read_key();
    if (key == kKeyCtrlC || key == kKeyEsc) lister_stop(l);
    // Enter shows one more line; any other key, or the end of input, a screenful
    // (one old line stays on the screen above it).
    p.used = key == kKeyEnter ? capacity(l, p) - line_rows : 1;
    if (p.used < 0) p.used = 0;
    erase_prompt(l, shown);
}

}  // namespace

void prepare_paging(Paging& p, const Lister& l) {
    p.rows = screen_rows();
    // The banner is on the screen already.
    p.used = static_cast<int>(rows_advanced());
    p.pause = l.pause;
}

void make_room(Lister& l, Paging& p, int line_rows) {
    if (p.pause && p.used + line_rows > capacity(l, p)) pause_prompt(l, p, line_rows);
}

void paging_step(Paging& p, int line_rows) {
    if (p.pause) p.used += line_rows;
    if (key_waiting()) {
        // The next line comes after the prompt.
        p.used = p.rows;
        p.pause = true;
        take_whole_key();
    }
}

void final_wait(Paging& p, int line_rows) {
    // As the design has it, this looks at the rows whether or not paging is on.
    if (p.used + line_rows < p.rows - 1) return;
    take_key();
}

AbbreviatedSize abbreviate_size(std::uint64_t size) {
    AbbreviatedSize a{size, ' '};
    for (const char* s = kSuffixes; a.value >= 1000 && s[1]; ++s) a = {kilo(a.value), s[1]};
    return a;
}

std::string size_text(std::uint64_t size) {
    AbbreviatedSize a = abbreviate_size(size);
    return std::to_string(a.value) + a.suffix;
}

}  // namespace wq

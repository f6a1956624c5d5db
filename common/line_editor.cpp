#include "common/line_editor.h"

#include <algorithm>
#include <cstring>

#include "common/breaks.h"
#include "common/console.h"
#include "common/keyboard.h"
#include "common/speaker.h"

namespace wq {

namespace {

// The text field is at least this wide, so that it wipes a longer old text.
constexpr int kField = 76;
constexpr int kKeyClear = kKeyCtrlE;
constexpr int kKeyUndo = kKeyCtrlU;

struct Edit {
    std::string line;
    std::string initial;  // as the working line takes it
    int max_len = 0;
    char mark = 0;  // 0: the compact layout
    bool insert = false;
    int cursor = 0;
    int text_row = 0;
    int field = kField;  // wide enough for every text this line can hold
    // The key came queued behind a refused one that sounded the bell: one bell
    // stands for a burst of refused keys (a paste, a held key).
    bool burst = false;
};

int length(const Edit& e) { return static_cast<int>(e.line.size()); }
auto index(int i) { return static_cast<std::string::size_type>(i); }

char indicator(const Edit& e) {
    if (e.mark) return e.insert ? 'i' : ' ';
    return e.insert ? '+' : '-';
}

// A column past the screen's edge is on the next row, where a long text wrapped.
void to_column(const Edit& e, int column) {
    int columns = std::max(1, screen_columns());
    place_cursor((column - 1) % columns + 1, e.text_row + (column - 1) / columns);
}
void to_cursor(const Edit& e) { to_column(e, e.cursor + 3); }

// The text is data: none of its bytes may act on the terminal.
void write_field(const Edit& e, std::string_view text) {
    con_write({cp437_data(text), own_text(fill_to(e.field, cp437_data(text)))});
}

void draw_first(Edit& e) {
    if (e.mark) {
        std::string ruler{indicator(e), e.mark};
        for (int i = 1; i <= e.max_len; ++i) ruler += (i % 5 == 0) ? e.mark : '-';
        con_write(ruler);
        con_write("\n->");
    } else {
        con_printf("%c>", indicator(e));
    }
    write_field(e, e.line);
    // A text wider than the screen wrapped (and may have scrolled): its row is
    // where it began.
    int column = 0, row = 0;
    cursor_position(column, row);
    int written = 2 + e.field;
    e.text_row = row - (written - 1) / std::max(1, screen_columns());
}

// The ruler, wider than a narrow screen, wraps: the indicator is on its first row.
int ruler_row(const Edit& e) {
    int columns = std::max(1, screen_columns());
    return e.text_row - (e.max_len + 2 + columns - 1) / columns;
}

void show_indicator(const Edit& e) {
    place_cursor(1, e.mark ? ruler_row(e) : e.text_row);
    con_printf("%c", indicator(e));
}

enum class Wait { Key, Stop };

// Follows the Insert toggle until a key is there. With break checking on, a
// break found meanwhile runs the tool's handler, which ends the program.
Wait await_key(Edit& e) {
    to_cursor(e);
    for (bool first = true;; first = false) {
        if (insert_on() != e.insert) {
            e.insert = !e.insert;
            show_indicator(e);
            to_cursor(e);
        }
        if (key_waiting()) return Wait::Key;
        if (first) e.burst = false;
        if (input_ended()) {
            act_on_hangup();
            return Wait::Stop;
        }
        // The Insert toggle only changes when a key arrives, so nothing is missed
        // by sleeping; the timeout only bounds a wake-up that raced the check for
        // a break.
        wait_for_input(100);
    }
}

bool printable(int key) { return (key >= 32 && key <= 126) || (key >= 128 && key <= 254); }

bool type_char(Edit& e, char c) {
    int len = length(e);
    if (e.insert) {
        if (len >= e.max_len) return false;
        e.line.insert(index(e.cursor), 1, c);
        con_data(std::string_view(e.line).substr(index(e.cursor)));
    } else {
        if (e.cursor == e.max_len || (e.cursor == len && len >= e.max_len)) return false;
        if (e.cursor < len) e.line[index(e.cursor)] = c;
        else
            e.line += c;
        con_data(std::string_view(&c, 1));
    }
    ++e.cursor;
    return true;
}

// The tail from the cursor, and a blank over the old last character.
void write_tail(const Edit& e) {
    con_write({cp437_data(std::string_view(e.line).substr(index(e.cursor))), own_text(" ")});
}

void replace_all(Edit& e, const std::string& text) {
    e.line = text;
    e.cursor = length(e);
    to_column(e, 3);
    write_field(e, e.line);
}

bool extended_key(Edit& e, int scan) {
    int len = length(e);
    switch (scan) {
    case kScanLeft:
        if (e.cursor == 0) return false;
        --e.cursor;
        return true;
    case kScanRight:
        if (e.cursor >= len) return false;
        ++e.cursor;
        return true;
    case kScanHome: e.cursor = 0; return true;
    case kScanEnd: e.cursor = len; return true;
    case kScanDelete:
        if (e.cursor >= len) return false;
        e.line.erase(index(e.cursor), 1);
        write_tail(e);
        return true;
    case kScanInsert: return true;  // the toggle flipped already; the wait shows it
    default: return false;
    }
}

enum class Outcome { GoOn, Refused, Done };

Outcome apply_key(Edit& e, int key) {
    if (printable(key)) return type_char(e, static_cast<char>(key)) ? Outcome::GoOn : Outcome::Refused;
    switch (key) {
    case kKeyExtended: {
        int scan = read_key();
        if (scan == kEndOfInput) return Outcome::Refused;
        return extended_key(e, scan) ? Outcome::GoOn : Outcome::Refused;
    }
    case kKeyBackspace:
        if (e.cursor == 0) return Outcome::Refused;
        e.line.erase(index(--e.cursor), 1);
        to_cursor(e);
        write_tail(e);
        return Outcome::GoOn;
    case kKeyClear: replace_all(e, std::string()); return Outcome::GoOn;
    case kKeyUndo: replace_all(e, e.initial); return Outcome::GoOn;
    case kKeyEsc: replace_all(e, e.initial); return Outcome::Done;
    case kKeyEnter: return Outcome::Done;
    default: return Outcome::Refused;
    }
}

struct BreakCheckingOn {
    bool saved = get_break_checking();
    BreakCheckingOn() { set_break_checking(true); }
    ~BreakCheckingOn() { set_break_checking(saved); }
    BreakCheckingOn(const BreakCheckingOn&) = delete;
    BreakCheckingOn& operator=(const BreakCheckingOn&) = delete;
};

// A refused key beeps, unless it came in a burst whose first key beeped already.
// Keys that arrive during the beep's pause are typed after it, not part of it.
void refuse(Edit& e) {
    bool queued = key_waiting();
    if (!e.burst) beep();
    e.burst = queued;
}

// The editor's closing line end goes below the whole text line, also where the
// text wraps on a narrow screen and the cursor stands on its first row.
void leave_text_line(const Edit& e) {
    if (rows_for_width(2 + e.field) > 1) to_column(e, 2 + e.field);
    con_write("\n");
}

}  // namespace

void place_edit_block(EditPlacement& placement, int height) {
    if (placement.column == -1 && placement.row == -1) {
        con_write(std::string(static_cast<std::size_t>(std::max(height, 0)), '\n'));
        cursor_position(placement.column, placement.row);
        placement.row -= height;
        placement.scrolled = lines_scrolled();
        place_cursor(placement.column, placement.row);
        return;
    }
    // Lines wider than the screen make a block taller than its height, and at the
    // bottom of the screen that scrolls it up: follow it.
    long moved = lines_scrolled() - placement.scrolled;
    placement.row = static_cast<int>(std::max(1L, placement.row - moved));
    placement.scrolled = lines_scrolled();
    place_cursor(placement.column, placement.row);
    // A prompt can be shorter than the last one: nothing of that one may stay.
    erase_below();
}

bool edit_line(std::string& result_text, std::string_view initial_text, int max_len, char ruler_mark) {
    if (max_len < 1 || max_len > 75) return false;
    BreakCheckingOn checking;
    RawKeyboard raw;  // keys typed while the line is drawn are not echoed

    Edit e;
    initial_text = initial_text.substr(0, std::min(initial_text.find('\0'), kWorkingLine));
    e.initial = std::string(initial_text);
    e.line = e.initial;
    // No key makes a text longer than max_len (75 at most) or the initial text.
    e.field = std::max(kField, length(e));
    e.cursor = length(e);
    e.max_len = max_len;
    e.mark = ruler_mark;
    e.insert = insert_on();
    draw_first(e);

    for (;;) {
        if (await_key(e) == Wait::Stop) {
            // A break handler that returned: the edit ends as with Esc.
            replace_all(e, e.initial);
            break;
        }
        int key = read_key();
        if (key == kEndOfInput) continue;  // the wait acts on it
        Outcome o = apply_key(e, key);
        if (o == Outcome::Refused) refuse(e);
        if (o == Outcome::Done) break;
    }
    leave_text_line(e);
    result_text = e.line;
    return true;
}

}  // namespace wq

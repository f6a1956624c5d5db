#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace wq {

// All console output of the tools passes through here, in three kinds of text:
//
// - the tool's own text (messages, formats, line ends, bells): its LF, CR and BEL
//   act; anything else in it (a path the user typed, say) is shown like a name;
// - code page 437 data (comments, catalog lines): in a UTF-8 locale every byte is
//   written as its UTF-8 glyph, to terminals, pipes and files alike, its control
//   bytes included; in another locale a terminal shows other than ASCII as "?",
//   and redirected output gets the bytes unchanged;
// - host file names: shown as they are when valid UTF-8, else byte by byte like
//   data; never a control.
//
// On a terminal no byte of data or name acts as a control, and the cursor is
// tracked so that places on the screen can be found again.
enum class TextKind { Own, Data, Name };

struct ConText {
    TextKind kind;
    std::string_view bytes;
};
inline ConText own_text(std::string_view s) { return {TextKind::Own, s}; }
inline ConText cp437_data(std::string_view s) { return {TextKind::Data, s}; }
inline ConText host_name(std::string_view s) { return {TextKind::Name, s}; }

// One console operation: a break is acted on before it, never in its middle.
void con_write(std::initializer_list<ConText> pieces);
void con_write(std::string_view own);
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_data(std::string_view cp437);
// Standard error, for everything addressed to the person rather than the
// result of the run: failures, warnings, questions and their answers, the pause
// prompt, the usage text after a wrong command line. A script that redirects the
// results keeps them clean, and 2>/dev/null silences the messages alone.
void con_msg(std::initializer_list<ConText> pieces);
void con_msg(std::string_view own);
void con_msg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same under the name that some callers know.
inline void con_err_write(std::string_view own) { con_msg(own); }
inline void con_err_write(std::initializer_list<ConText> pieces) { con_msg(pieces); }
// Tells what the layers below kept for the user (they print nothing), as every
// output does first; the run's end calls it for a run that wrote nothing after.
void tell_kept_messages();
void con_flush();

// The screen columns the text takes when written (its line ends aside).
int display_width(ConText text);
// The blanks that fill the text to `columns` screen columns (none when it is wider):
// what "%-12s" does by bytes, done by columns.
std::string fill_to(int columns, ConText text);
// The screen rows that a line of `width` columns takes at the screen's width.
int rows_for_width(int width);

// 1-based screen cells.
void place_cursor(int column, int row);
void cursor_position(int& column, int& row);
// How far the screen has scrolled under our output so far: a row kept from
// earlier is now that many rows higher.
long lines_scrolled();
// Every row the output has moved down, by line ends and by wrapping at the edge.
long rows_advanced();
// Clears the screen from the cursor to its end, on a terminal.
void erase_below();
// Column 1 of the row below everything written so far: where output goes on
// after the cursor was placed back into earlier rows.
void move_below_output();
// Text rows of the screen: the terminal's, else LINES, else 25.
int screen_rows();
int screen_columns();

// --quiet: no banner, no running counts. Final count lines and messages stay.
void set_quiet(bool quiet);
bool quiet_output();

bool stdout_is_terminal();
bool stderr_is_terminal();

// Puts the terminal back as the program found it, the cursor below the output.
// Safe to call more than once.
void restore_console();

}  // namespace wq

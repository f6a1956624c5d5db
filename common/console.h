#pragma once
#include <string_view>

namespace wq {

// All console output of the tools passes through here. On a terminal, data bytes
// never act as terminal controls (control bytes other than LF, CR and BEL shown as
// visible characters, bytes 128-255 as their code page 437 characters on a UTF-8
// terminal) and the cursor is tracked; redirected output gets the bytes unchanged.
void con_write(std::string_view bytes);
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Standard error, for the pause prompt of the lister.
void con_err_write(std::string_view bytes);
void con_flush();

// 1-based screen cells.
void place_cursor(int column, int row);
void cursor_position(int& column, int& row);
// How far the screen has scrolled under our output so far: a row kept from
// earlier is now that many rows higher.
long lines_scrolled();
// Clears the screen from the cursor to its end, on a terminal.
void erase_below();
// Text rows of the screen: the terminal's, else LINES, else 25.
int screen_rows();
int screen_columns();

bool stdout_is_terminal();

// Puts the terminal back as the program found it. Safe to call more than once.
void restore_console();

}  // namespace wq

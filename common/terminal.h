#pragma once
// What the console, keyboard and break services share among themselves; the tools
// use console.h, keyboard.h, breaks.h and speaker.h.

namespace wq {

// Puts the terminal's settings back as the program found them (keyboard.cpp).
void leave_raw_keyboard();
// The same from a signal handler: only async-signal-safe calls.
void restore_keyboard_from_signal();
// After the program was stopped and continued: raw mode again if it was on.
void reenter_raw_keyboard_from_signal();

// Takes a typed Ctrl-C when it is the next key waiting, without waiting for input.
bool take_typed_break();

// Acts on a break: the handler, or the end of the program by the signal.
void act_on_break(int signal_number);
// What a console output does about a break (breaks.h): records it while a
// handler waits for a safe point, otherwise acts on it.
void note_break_at_output();

}  // namespace wq

#pragma once

#include <signal.h>

namespace wq {

// The break: Ctrl-C typed at the keyboard, or SIGINT, SIGTERM or SIGHUP. A break
// is never acted on inside a signal handler: it waits for the next console
// operation (output, or reading or watching keys), or for check_break().
//
// With a handler installed, the handler runs there, in the program's own context;
// it is expected to end the program (exit_program), and a further break while it
// runs ends the program at once. Without one, the program ends with the terminal
// restored and the signal's usual status (a typed Ctrl-C counts as SIGINT).

using BreakHandler = void (*)();

// Installs the handler; nullptr removes it.
void on_break(BreakHandler handler);

// A break handler for exactly as long as the state it works on: the constructor
// puts the state where the handler finds it (slot) and installs the handler; the
// destructor removes the handler and empties the slot.
template <typename State>
class ScopedBreakHandler {
public:
    ScopedBreakHandler(State& slot, State state, BreakHandler handler) : slot_(slot) {
        slot_ = state;
        on_break(handler);
    }
    ~ScopedBreakHandler() {
        on_break(nullptr);
        slot_ = State{};
    }
    ScopedBreakHandler(const ScopedBreakHandler&) = delete;
    ScopedBreakHandler& operator=(const ScopedBreakHandler&) = delete;

private:
    State& slot_;
};

// While on, a typed Ctrl-C is a break even where the keyboard only watches for keys
// (key_waiting), as the line editor needs. Off at start.
bool get_break_checking();
void set_break_checking(bool on);

// Acts on a pending break, if any. Long work that prints nothing may call it.
void check_break();

// Acts on a break signal only: cheap enough for every entry of a long loop that
// prints nothing. (A typed Ctrl-C reaches a program in cooked mode as SIGINT.)
void check_break_signal();

// Acts on a hang-up: where a key is needed and none will ever come, the input's end
// is taken as one.
void act_on_hangup();

// Catches the break signals; every tool does this once at start (run_tool).
void install_break_signals();

// Waits until fd (opened without blocking: a listing on a pipe) has something to
// read, its writer's end or an error, acting on a break meanwhile: break signals
// restart interrupted calls, so a blocking read would hold a break up.
void wait_readable(int fd);

// While one lives, a break signal makes a blocking system call fail with EINTR
// instead of going on: for a wait that no poll can watch (a FIFO's open waits for
// a writer). Keep it around that one call: everything else relies on restarting.
class BreaksInterruptWaits {
public:
    BreaksInterruptWaits();
    ~BreaksInterruptWaits();
    BreaksInterruptWaits(const BreaksInterruptWaits&) = delete;
    BreaksInterruptWaits& operator=(const BreaksInterruptWaits&) = delete;
};

// While one lives, the break signals are held back (blocked) and arrive when it
// goes: for the two steps that give a file a name and record the name for removal,
// where a signal that ends the program between them would leave the file behind.
class BreakSignalsHeld {
public:
    BreakSignalsHeld();
    ~BreakSignalsHeld();
    BreakSignalsHeld(const BreakSignalsHeld&) = delete;
    BreakSignalsHeld& operator=(const BreakSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// Work that must not be left half done when a signal ends the program (an
// append to undo): the function runs first, with system calls only. One at a
// time; nullptr removes it.
void at_signal_exit(void (*undo)());

}  // namespace wq

#pragma once

#include "common/break_signals.h"

namespace wq {

// The break: Ctrl-C typed at the keyboard, or SIGINT, SIGTERM or SIGHUP. A break
// is never acted on inside a signal handler.
//
// With a handler installed, a console output only records the break: the handler
// runs at the tool's safe points, where it reads or watches keys or calls
// check_break() between entries, in the program's own context. It is expected to
// end the program (exit_program), and a further break while it runs ends the
// program at once. Without one, the next console operation (an output too) ends
// the program with the terminal restored and the signal's usual status (a typed
// Ctrl-C counts as SIGINT); no output call ever runs a handler or throws.

using BreakHandler = void (*)();

// Installs the handler; nullptr removes it, and a break recorded for it then
// ends the program at the next console operation.
void on_break(BreakHandler handler);

// Removes the handler together with a break recorded for it and not yet acted
// on: for an ending that reports a failure, whose status stands and which the
// handler must not turn into a completed run. A later break acts as without a
// handler.
void drop_break_handler();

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

// Acts on a pending break, if any: a safe point between entries, or in long work.
void check_break();

// Acts on a break signal only: cheap enough for every entry of a long loop that
// prints nothing. (A typed Ctrl-C reaches a program in cooked mode as SIGINT.)
void check_break_signal();

// Acts on a hang-up: where a key is needed and none will ever come, the input's end
// is taken as one.
void act_on_hangup();

// Catches the break signals; every tool does this once at start (run_tool).
void install_break_signals();

}  // namespace wq

#pragma once

#include <signal.h>

namespace wq {

// The signal side of a break (SIGINT, SIGTERM, SIGHUP), as the layers below the
// terminal meet it: the signal handler records the break here and the terminal
// layer (breaks.h) acts on it at the tool's safe points. Below that, a wait that a
// break must end only ends, failing with EINTR, and its caller's failure goes up
// to a caller that prints it or checks for the break.

inline constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal of a break not yet acted on; 0 for none.
int pending_break_signal();
// Records a break (0 forgets it) and, for a signal, wakes a wait for it; safe
// inside a signal handler.
void record_break_signal(int sig);

// Catches each break signal that whoever started us did not ignore, with
// handler, the interrupted calls restarted; and makes the pipe a break wakes.
// Once, at start.
void catch_break_signals(void (*handler)(int));

// Catches sig with handler, its mask empty; flags as sigaction takes them.
void catch_signal(int sig, void (*handler)(int), int flags);

// The read end of the pipe a break writes to: a poll on it wakes with the break.
int break_wake_fd();
// Empties that pipe, for a break acted on or forgotten.
void drain_break_wakes();

// Waits until fd (opened without blocking: a listing on a pipe) has something to
// read, its writer's end or an error: true; or a break comes first: false, errno
// EINTR. Break signals restart interrupted calls, so a blocking read would hold
// a break up.
bool wait_readable(int fd);

// Work that must not be left half done when a signal ends the program (an
// append to undo): the function runs first, with system calls only. One at a
// time; nullptr removes it.
void at_signal_exit(void (*undo)());
// Runs that work, if any: from the ending by a signal only.
void run_signal_exit_undo();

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

}  // namespace wq

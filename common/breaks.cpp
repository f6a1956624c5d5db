#include "common/breaks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <iterator>

#include "common/break_signals.h"
#include "common/console.h"
#include "common/files.h"
#include "common/terminal.h"

namespace wq {

namespace {

BreakHandler g_handler = nullptr;
bool g_checking = false;

volatile sig_atomic_t g_in_handler = 0;  // the break handler is running

// Ends the program by the signal, leaving no temporary file behind; only
// async-signal-safe calls, since a second break gets here from the handler.
[[noreturn]] void die_by_signal(int sig) {
    run_signal_exit_undo();
    remove_temp_files_now();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

extern "C" void on_break_signal(int sig) {
    if (g_in_handler) {
        restore_keyboard_from_signal();
        die_by_signal(sig);
    }
    record_break_signal(sig);
}

// The terminal must not stay raw while the shell has it.
extern "C" void on_stop_signal(int) {
    int saved = errno;
    restore_keyboard_from_signal();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    errno = saved;
}

extern "C" void on_continue_signal(int) {
    int saved = errno;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    reenter_raw_keyboard_from_signal();
    errno = saved;
}

}  // namespace

void on_break(BreakHandler handler) { g_handler = handler; }
bool get_break_checking() { return g_checking; }
void set_break_checking(bool on) { g_checking = on; }

void install_break_signals() {
    // Restarted. A break only marks itself pending, to be acted on at the next console
    // operation, so an interrupted call has nothing to report: a write to standard
    // output into a slow pipe, or any other, goes on as if no signal had come, and no
    // byte is lost to a half-done write inside stdio. Without restarting, every write
    // (stdio's own buffers on standard output included) would have to take EINTR back
    // up, and one forgotten place would drop output. The few waits that a break must
    // end do not depend on EINTR: keys are awaited with poll on the wake-up pipe (poll
    // is never restarted), a listing on a pipe is read without blocking and awaited
    // the same way (wait_readable), and the one wait that no poll can watch, a FIFO's
    // open, runs inside a BreaksInterruptWaits.
    catch_break_signals(on_break_signal);
    catch_signal(SIGTSTP, on_stop_signal, SA_RESTART);
    catch_signal(SIGCONT, on_continue_signal, SA_RESTART);
}

void act_on_break(int sig) {
    record_break_signal(0);
    drain_break_wakes();
    if (!g_handler || g_in_handler) {
        restore_console();
        die_by_signal(sig);
    }
    g_in_handler = 1;
    g_handler();
    g_in_handler = 0;
}

void check_break_signal() {
    if (int sig = pending_break_signal()) act_on_break(sig);
}

void note_break_at_output() {
    if (!pending_break_signal() && take_typed_break()) record_break_signal(SIGINT);
    // A handler runs only at the tool's safe points, never from inside an output
    // call, whose caller may be midway through anything. Without one (or inside
    // it) the program ends here, which throws nothing.
    if (int sig = pending_break_signal(); sig && (!g_handler || g_in_handler)) act_on_break(sig);
}

void drop_break_handler() {
    g_handler = nullptr;
    record_break_signal(0);
    drain_break_wakes();
}

void act_on_hangup() { act_on_break(SIGHUP); }

void check_break() {
    check_break_signal();
    if (take_typed_break()) act_on_break(SIGINT);
}

}  // namespace wq

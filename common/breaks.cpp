#include "common/breaks.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include "common/console.h"
#include "common/files.h"
#include "common/terminal.h"

namespace wq {

namespace {

BreakHandler g_handler = nullptr;
bool g_checking = false;

volatile sig_atomic_t g_pending = 0;     // the signal of a break not yet acted on
volatile sig_atomic_t g_in_handler = 0;  // the break handler is running
int g_wake[2] = {-1, -1};
void (*volatile g_signal_exit_undo)() = nullptr;

// Ends the program by the signal, leaving no temporary file behind; only
// async-signal-safe calls, since a second break gets here from the handler.
[[noreturn]] void die_by_signal(int sig) {
    if (auto undo = g_signal_exit_undo) undo();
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
    g_pending = sig;
    if (g_wake[1] >= 0) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = write(g_wake[1], "b", 1);
        errno = saved;
    }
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

void drain_wake_pipe() {
    char buf[64];
    if (g_wake[0] >= 0)
        while (read(g_wake[0], buf, sizeof buf) > 0) {
        }
}

void catch_signal(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void on_break(BreakHandler handler) { g_handler = handler; }
void at_signal_exit(void (*undo)()) { g_signal_exit_undo = undo; }
bool get_break_checking() { return g_checking; }
void set_break_checking(bool on) { g_checking = on; }

void install_break_signals() {
    if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started us (nohup, a background job of a
        // shell without job control) stays ignored: it is meant for others.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        // Not restarted: a wait on a pipe or a FIFO ends with EINTR, and the break is
        // acted on there (the console and the file layer go on after EINTR).
        catch_signal(sig, on_break_signal, 0);
    }
    catch_signal(SIGTSTP, on_stop_signal, SA_RESTART);
    catch_signal(SIGCONT, on_continue_signal, SA_RESTART);
}

int break_wake_fd() { return g_wake[0]; }

void act_on_break(int sig) {
    g_pending = 0;
    drain_wake_pipe();
    if (!g_handler || g_in_handler) {
        restore_console();
        die_by_signal(sig);
    }
    g_in_handler = 1;
    g_handler();
    g_in_handler = 0;
}

void check_break_signal() {
    if (int sig = g_pending) act_on_break(sig);
}

void act_on_hangup() { act_on_break(SIGHUP); }

void check_break() {
    check_break_signal();
    if (take_typed_break()) act_on_break(SIGINT);
}

}  // namespace wq

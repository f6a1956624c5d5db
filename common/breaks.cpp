#include "common/breaks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <iterator>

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
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool g_caught[3] = {};  // which of kBreakSignals this program catches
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
        while (read(g_wake[0], buf, sizeof buf) > 0) {}
}

void catch_signal(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// Sets how the caught break signals leave an interrupted system call.
void set_break_flags(int flags) {
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i)
        if (g_caught[i]) catch_signal(kBreakSignals[i], on_break_signal, flags);
}

}  // namespace

void on_break(BreakHandler handler) { g_handler = handler; }
void at_signal_exit(void (*undo)()) { g_signal_exit_undo = undo; }
bool get_break_checking() { return g_checking; }
void set_break_checking(bool on) { g_checking = on; }

void install_break_signals() {
    if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
        // A signal ignored by whoever started us (nohup, a background job of a
        // shell without job control) stays ignored: it is meant for others.
        struct sigaction old {};
        if (sigaction(kBreakSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        g_caught[i] = true;
    }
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
    set_break_flags(SA_RESTART);
    catch_signal(SIGTSTP, on_stop_signal, SA_RESTART);
    catch_signal(SIGCONT, on_continue_signal, SA_RESTART);
}

int break_wake_fd() { return g_wake[0]; }

BreaksInterruptWaits::BreaksInterruptWaits() { set_break_flags(0); }
BreaksInterruptWaits::~BreaksInterruptWaits() { set_break_flags(SA_RESTART); }

BreakSignalsHeld::BreakSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kBreakSignals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before_);
}

BreakSignalsHeld::~BreakSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void wait_readable(int fd) {
    for (;;) {
        check_break_signal();
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        int r = poll(fds, g_wake[0] >= 0 ? 2 : 1, -1);
        if (r < 0 && errno != EINTR) return;       // the read that follows meets the failure
        if (r > 0 && fds[0].revents != 0) return;  // data, the writer's end or an error
        // Woken by a break (acted on above, next time round); a wake-up byte
        // left over from a break already dealt with must not keep poll spinning.
        if (!g_pending) drain_wake_pipe();
    }
}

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

void note_break_at_output() {
    if (!g_pending && take_typed_break()) g_pending = SIGINT;
    // A handler runs only at the tool's safe points, never from inside an output
    // call, whose caller may be midway through anything. Without one (or inside
    // it) the program ends here, which throws nothing.
    if (int sig = g_pending; sig && (!g_handler || g_in_handler)) act_on_break(sig);
}

void drop_break_handler() {
    g_handler = nullptr;
    g_pending = 0;
    drain_wake_pipe();
}

void act_on_hangup() { act_on_break(SIGHUP); }

void check_break() {
    check_break_signal();
    if (take_typed_break()) act_on_break(SIGINT);
}

}  // namespace wq

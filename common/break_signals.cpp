#include "common/break_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <iterator>

namespace wq {

namespace {

volatile sig_atomic_t g_pending = 0;  // the signal of a break not yet acted on
int g_wake[2] = {-1, -1};
bool g_caught[std::size(kBreakSignals)] = {};  // which of kBreakSignals this program catches
void (*g_handler)(int) = nullptr;
void (*volatile g_signal_exit_undo)() = nullptr;

// Sets how the caught break signals leave an interrupted system call.
void set_break_flags(int flags) {
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i)
        if (g_caught[i]) catch_signal(kBreakSignals[i], g_handler, flags);
}

}  // namespace

void catch_signal(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

int pending_break_signal() { return g_pending; }

void record_break_signal(int sig) {
    g_pending = sig;
    if (sig && g_wake[1] >= 0) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = write(g_wake[1], "b", 1);
        errno = saved;
    }
}

void catch_break_signals(void (*handler)(int)) {
    if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
    g_handler = handler;
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
        // A signal ignored by whoever started us (nohup, a background job of a
        // shell without job control) stays ignored: it is meant for others.
        struct sigaction old {};
        if (sigaction(kBreakSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        g_caught[i] = true;
    }
    set_break_flags(SA_RESTART);
}

int break_wake_fd() { return g_wake[0]; }

void drain_break_wakes() {
    char buf[64];
    if (g_wake[0] >= 0)
        while (read(g_wake[0], buf, sizeof buf) > 0) {}
}

bool wait_readable(int fd) {
    for (;;) {
        if (g_pending) {
            errno = EINTR;
            return false;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        int r = poll(fds, g_wake[0] >= 0 ? 2 : 1, -1);
        if (r < 0 && errno != EINTR) return true;       // the read that follows meets the failure
        if (r > 0 && fds[0].revents != 0) return true;  // data, the writer's end or an error
        // Woken by a break (seen above, next time round); a wake-up byte left
        // over from a break already dealt with must not keep poll spinning.
        if (!g_pending) drain_break_wakes();
    }
}

void at_signal_exit(void (*undo)()) { g_signal_exit_undo = undo; }

void run_signal_exit_undo() {
    if (auto undo = g_signal_exit_undo) undo();
}

BreaksInterruptWaits::BreaksInterruptWaits() { set_break_flags(0); }
BreaksInterruptWaits::~BreaksInterruptWaits() { set_break_flags(SA_RESTART); }

BreakSignalsHeld::BreakSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kBreakSignals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before_);
}

BreakSignalsHeld::~BreakSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace wq

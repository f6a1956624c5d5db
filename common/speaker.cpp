#include "common/speaker.h"

#include <cerrno>
#include <ctime>

#include "common/console.h"
#include "common/keyboard.h"

namespace wq {

namespace {

constexpr int kBeepMs = 100;

}  // namespace

void ring_bell() { con_write("\a"); }

void beep() {
    ring_bell();
    wait_for_key(kBeepMs);
}

void wait_ms(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace wq

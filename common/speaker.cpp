/*
 * Sends the bell through the console writer, then uses the keyboard wait as its pause.
 */
#include "common/speaker.h"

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

}  // namespace wq

#include "common/speaker.h"

#include <cerrno>
#include <ctime>

#include "common/console.h"

namespace wq {

void tone(int hertz) {
    if (hertz > 0) con_write("\a");
}

void wait_ms(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void silence() {}

}  // namespace wq

#pragma once

namespace wq {

// The PC speaker, as a terminal can give it: a tone is the terminal's bell (BEL on
// standard output), whatever its pitch; silence has nothing to stop. A beep is
// tone, wait_ms(100), silence: the bell and then a 100 ms pause.
void tone(int hertz);
void wait_ms(int milliseconds);
void silence();

}  // namespace wq

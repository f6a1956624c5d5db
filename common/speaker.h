#pragma once

namespace wq {

// The PC speaker, as a terminal can give it: the terminal's bell (BEL on standard
// output), which has no pitch of its own.
void ring_bell();

// A refused key: the bell, then up to 100 ms of quiet, cut short as soon as a key
// is waiting (or a break comes), so that no key is ever held up behind a beep.
void beep();

}  // namespace wq

#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace wq {

// Keys come from standard input: a terminal (in raw mode while the program reads or
// watches for keys) or a pipe or file whose bytes are taken as typed keys.
//
// A key is one code: a printable byte is itself, Enter 13, Backspace 8, Esc 27, a
// typed Ctrl-C 3. An extended key is two codes, 0 and then its PC scan code.

inline constexpr int kEndOfInput = -1;

// Codes of single keys.
inline constexpr int kKeyExtended = 0;  // an extended key: its scan code follows
inline constexpr int kKeyCtrlC = 3;
inline constexpr int kKeyCtrlE = 5;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyCtrlU = 21;
inline constexpr int kKeyEsc = 27;

// Scan codes of extended keys.
inline constexpr int kScanF1 = 59;  // F1 to F10 are 59 to 68
inline constexpr int kScanF2 = 60;
inline constexpr int kScanF3 = 61;
inline constexpr int kScanF4 = 62;
inline constexpr int kScanF5 = 63;
inline constexpr int kScanF6 = 64;
inline constexpr int kScanF7 = 65;
inline constexpr int kScanF8 = 66;
inline constexpr int kScanF9 = 67;
inline constexpr int kScanF10 = 68;
inline constexpr int kScanHome = 71;
inline constexpr int kScanUp = 72;
inline constexpr int kScanPgUp = 73;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanRight = 77;
inline constexpr int kScanEnd = 79;
inline constexpr int kScanDown = 80;
inline constexpr int kScanPgDn = 81;
inline constexpr int kScanInsert = 82;
inline constexpr int kScanDelete = 83;
inline constexpr int kScanF11 = 133;
inline constexpr int kScanF12 = 134;
// Any escape sequence we do not know, and a typed character that code page 437
// lacks: an extended key that no tool acts on.
inline constexpr int kScanUnknown = 255;

// Waits for the next code. A typed Ctrl-C is the code 3 here, not a break; a break
// signal still acts. kEndOfInput once the input has ended.
int read_key();

// True when a key is ready, without taking it and without waiting. Never true once
// the input has ended. With break checking on, a typed Ctrl-C is a break here.
bool key_waiting();

// Takes the next code, waiting if need be; a typed Ctrl-C is a break here.
// kEndOfInput once the input has ended.
int take_key();

// Sleeps until input or a break signal may have arrived, at most timeout_ms; takes
// nothing, so that the key operations find what came.
void wait_for_input(int timeout_ms);

// Waits up to timeout_ms for a key, and says whether one is waiting. Ends at once
// when one already is; a break signal, and with break checking on a typed Ctrl-C,
// acts at once as in key_waiting.
bool wait_for_key(int timeout_ms);

// Waits for Y or N, in either case, and says whether it was Y. Other keys are
// ignored; the end of the input counts as No, so that a script never hangs on a
// question. A typed Ctrl-C is a break here, as in take_key. An answer given on
// the command line (--yes, --no) is taken instead, and no key is read.
bool read_yes_no();

enum class GivenAnswer { None, Yes, No };
void give_answer(GivenAnswer answer);

// The program's Insert toggle: off at start, flipped by each Insert key as it
// arrives (before it is read).
bool insert_on();

// True once standard input is used up (end of a pipe or file, a hung-up terminal)
// and every key that came before has been read. A y/n question takes it as No, the
// line editor as a break.
bool input_ended();

// Keeps a terminal on standard input in raw mode for its lifetime, so that keys
// typed meanwhile are neither echoed nor held for a whole line. The key operations
// switch raw mode on by themselves when needed and leave it on until the console
// is restored; a guard gives the switch a scope of its own. Guards may nest.
struct RawKeyboard {
    RawKeyboard();
    ~RawKeyboard();
    RawKeyboard(const RawKeyboard&) = delete;
    RawKeyboard& operator=(const RawKeyboard&) = delete;
    bool entered;
};

// The key decoder, a pure function over the bytes received so far.
struct DecoderSettings {
    unsigned char erase = 127;  // the terminal's erase character, read as Backspace
    bool utf8 = false;          // the terminal sends UTF-8
    // A terminal in a locale without UTF-8: each byte 128-255 is the code page 437
    // byte of the locale's character, or refused (-1), so that nothing is stored
    // that a listing would show as another character. Bytes from a pipe or file
    // are taken as they are.
    bool high_mapped = false;
    std::array<int, 128> high{};
};

struct DecodedKey {
    std::size_t consumed = 0;  // 0: the bytes may be the start of a longer key
    int code = 0;              // 0 for an extended key
    int scan = 0;              // the extended key's scan code
};

// Decodes the first key of `bytes`. `complete` says that no more bytes follow soon
// (the wait for the rest of an escape sequence is over, or the input has ended):
// then a lone ESC is the Esc key and an unfinished sequence an unknown key.
DecodedKey decode_key(std::string_view bytes, bool complete, const DecoderSettings& settings);

}  // namespace wq

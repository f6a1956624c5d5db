#include "common/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include "common/breaks.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/paths.h"
#include "common/terminal.h"

namespace wq {

// ---------------------------------------------------------------- decoding

namespace {

constexpr char kEsc = kKeyEsc;
// A sequence that long without its final byte is garbage, not a key.
constexpr std::size_t kLongestSequence = 32;

struct KeySequence {
    std::string_view bytes;
    int scan;
};

// VT100, xterm, rxvt and the Linux console.
constexpr KeySequence kSequences[] = {
    {"\x1b[A", kScanUp},
    {"\x1b[B", kScanDown},
    {"\x1b[C", kScanRight},
    {"\x1b[D", kScanLeft},
    {"\x1bOA", kScanUp},
    {"\x1bOB", kScanDown},
    {"\x1bOC", kScanRight},
    {"\x1bOD", kScanLeft},
    {"\x1b[H", kScanHome},
    {"\x1bOH", kScanHome},
    {"\x1b[1~", kScanHome},
    {"\x1b[7~", kScanHome},
    {"\x1b[F", kScanEnd},
    {"\x1bOF", kScanEnd},
    {"\x1b[4~", kScanEnd},
    {"\x1b[8~", kScanEnd},
    {"\x1b[2~", kScanInsert},
    {"\x1b[3~", kScanDelete},
    {"\x1b[5~", kScanPgUp},
    {"\x1b[6~", kScanPgDn},
    {"\x1bOP", kScanF1},
    {"\x1bOQ", kScanF2},
    {"\x1bOR", kScanF3},
    {"\x1bOS", kScanF4},
    {"\x1b[11~", kScanF1},
    {"\x1b[12~", kScanF2},
    {"\x1b[13~", kScanF3},
    {"\x1b[14~", kScanF4},
    {"\x1b[15~", kScanF5},
    {"\x1b[17~", kScanF6},
    {"\x1b[18~", kScanF7},
    {"\x1b[19~", kScanF8},
    {"\x1b[20~", kScanF9},
    {"\x1b[21~", kScanF10},
    {"\x1b[23~", kScanF11},
    {"\x1b[24~", kScanF12},
    // The Linux console's F1 to F5.
    {"\x1b[[A", kScanF1},
    {"\x1b[[B", kScanF2},
    {"\x1b[[C", kScanF3},
    {"\x1b[[D", kScanF4},
    {"\x1b[[E", kScanF5},
};

DecodedKey plain(std::size_t consumed, int code) { return {consumed, code, 0}; }
DecodedKey extended(std::size_t consumed, int scan) { return {consumed, 0, scan}; }

DecodedKey known_or_unknown(std::string_view sequence) {
    for (const auto& s : kSequences)
        if (s.bytes == sequence) return extended(sequence.size(), s.scan);
    return extended(sequence.size(), kScanUnknown);
}

// The length of the escape sequence at the start of `bytes`, or 0 when it is not
// finished yet. `bytes` holds ESC and at least one more byte.
std::size_t sequence_length(std::string_view bytes) {
    char second = bytes[1];
    if (second != '[' && second != 'O') return 2;  // Alt and a key
    if (second == '[' && bytes.size() >= 3 && bytes[2] == '[') return bytes.size() >= 4 ? 4 : 0;
    for (std::size_t i = 2; i < bytes.size() && i < kLongestSequence; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // Some terminals put a modifier between SS3 and its final byte (ESC O 2 P).
        if (second == 'O') {
            if ((c >= '0' && c <= '9') || c == ';') continue;
            return i + 1;
        }
        if (c >= 0x40 && c <= 0x7E) return i + 1;  // final byte
        // rxvt ends its shifted editing keys with '$' (ESC [ 7 $), which is never an
        // intermediate byte in what a keyboard sends.
        if (c == '$' && i > 2) return i + 1;
        if (c < 0x20 || c > 0x3F) return i;  // broken off
    }
    return bytes.size() >= kLongestSequence ? kLongestSequence : 0;
}

DecodedKey decode_escape(std::string_view bytes, bool complete) {
    if (bytes.size() == 1) return complete ? plain(1, kKeyEsc) : DecodedKey{};
    if (bytes[1] == kEsc) return plain(1, kKeyEsc);
    std::size_t n = sequence_length(bytes);
    if (n == 0) return complete ? extended(bytes.size(), kScanUnknown) : DecodedKey{};
    return known_or_unknown(bytes.substr(0, n));
}

// A typed character that code page 437 lacks is refused like an unusable key.
DecodedKey decode_typed_utf8(std::string_view bytes, bool complete) {
    Utf8Char c = decode_utf8(bytes);
    if (c.status == Utf8Char::Status::Incomplete)
        return complete ? extended(bytes.size(), kScanUnknown) : DecodedKey{};
    if (c.status == Utf8Char::Status::Invalid) return extended(c.length, kScanUnknown);
    if (auto byte = cp437_byte(c.code_point)) return plain(c.length, *byte);
    return extended(c.length, kScanUnknown);
}

}  // namespace

DecodedKey decode_key(std::string_view bytes, bool complete, const DecoderSettings& settings) {
    if (bytes.empty()) return {};
    auto b = static_cast<unsigned char>(bytes[0]);
    if (b == kEsc) return decode_escape(bytes, complete);
    if (b == '\r' || b == '\n') return plain(1, kKeyEnter);
    if (b == settings.erase || b == 127 || b == '\b') return plain(1, kKeyBackspace);
    // A zero byte (Ctrl-@) alone would pass for the first half of an extended key
    // and make the next key its scan code.
    if (b == 0) return extended(1, kScanUnknown);
    if (b >= 0x80 && settings.utf8) return decode_typed_utf8(bytes, complete);
    if (b >= 0x80 && settings.high_mapped) {
        int byte = settings.high[b - 0x80u];
        return byte < 0 ? extended(1, kScanUnknown) : plain(1, byte);
    }
    return plain(1, b);
}

// ---------------------------------------------------------------- the keyboard

namespace {

// How long the rest of an escape sequence may take to follow its ESC.
constexpr int kSequenceWaitMs = 50;

struct Keyboard {
    bool initialised = false;
    bool terminal = false;  // standard input is a terminal
    std::string bytes;      // received, not yet decoded
    std::deque<int> codes;  // decoded, not yet read
    bool ended = false;     // no more bytes will come
    bool insert = false;
    DecoderSettings settings;
    bool sticky_raw = false;
};

Keyboard kb;

// Read by signal handlers.
termios g_original;
termios g_raw;
volatile sig_atomic_t g_raw_on = 0;

void initialise() {
    if (kb.initialised) return;
    kb.initialised = true;
    kb.terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_original) == 0;
    if (kb.terminal) {
        kb.settings.utf8 = locale_is_utf8();
        if (!kb.settings.utf8) {
            kb.settings.high_mapped = true;
            kb.settings.high = locale_high_bytes_as_cp437();
        }
        cc_t erase = g_original.c_cc[VERASE];
        if (erase != _POSIX_VDISABLE) kb.settings.erase = erase;
    }
}

void set_raw(bool on) {
    initialise();
    if (!kb.terminal || (g_raw_on != 0) == on) return;
    if (on) {
        g_raw = g_original;
        g_raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
        g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        g_raw.c_cc[VMIN] = 1;
        g_raw.c_cc[VTIME] = 0;
        // Output processing stays: a line feed still goes to the start of the next line.
        if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw) == 0) g_raw_on = 1;
        // Also when something ends the program with exit() past run_tool.
        static bool at_exit = std::atexit([] { set_raw(false); }) == 0;
        (void)at_exit;
    } else {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
        g_raw_on = 0;
    }
}

void ensure_raw() {
    initialise();
    if (kb.terminal && !g_raw_on) {
        kb.sticky_raw = true;
        set_raw(true);
    }
}

// Decodes one key at a time, as keys are asked for: bytes that came together are
// still keys typed one after another (the Insert toggle flips in their order).
void decode_pending(bool complete) {
    if (!kb.codes.empty()) return;
    if (!kb.bytes.empty()) {
        DecodedKey key = decode_key(kb.bytes, complete, kb.settings);
        if (key.consumed == 0) return;
        kb.bytes.erase(0, key.consumed);
        kb.codes.push_back(key.code);
        if (key.code == kKeyExtended) {
            kb.codes.push_back(key.scan);
            if (key.scan == kScanInsert) kb.insert = !kb.insert;
        }
    }
}

// Waits up to timeout_ms (-1: no limit) for standard input or, when the break
// services have one, their wake-up pipe; poll's result.
int poll_input(pollfd (&fds)[2], int timeout_ms) {
    fds[0] = {STDIN_FILENO, POLLIN, 0};
    fds[1] = {break_wake_fd(), POLLIN, 0};
    return poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout_ms);
}

enum class Fill { GotBytes, TimedOut, Woken, Ended };

// Waits up to timeout_ms (-1: no limit) for input, or for a break signal.
Fill fill(int timeout_ms) {
    if (kb.ended) return Fill::Ended;
    pollfd fds[2];
    int r = poll_input(fds, timeout_ms);
    if (r < 0) return errno == EINTR ? Fill::Woken : (kb.ended = true, Fill::Ended);
    if (r == 0) return Fill::TimedOut;
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) return Fill::Woken;
    char buf[256];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Fill::Woken;
    if (n <= 0) {
        kb.ended = true;  // end of file, or a hung-up terminal (EIO)
        return Fill::Ended;
    }
    kb.bytes.append(buf, static_cast<std::size_t>(n));
    return Fill::GotBytes;
}

// Decodes whatever has arrived, without waiting.
void gather_ready() {
    if (kb.codes.empty() && kb.bytes.empty()) fill(0);
    decode_pending(kb.ended);
}

int next_code() {
    ensure_raw();
    con_flush();
    for (;;) {
        if (!kb.codes.empty()) {
            int code = kb.codes.front();
            kb.codes.pop_front();
            return code;
        }
        check_break_signal();
        decode_pending(kb.ended);
        if (!kb.codes.empty()) continue;
        if (kb.ended) return kEndOfInput;
        Fill f = fill(kb.bytes.empty() ? -1 : kSequenceWaitMs);
        if (f == Fill::TimedOut) decode_pending(true);
    }
}

}  // namespace

int read_key() { return next_code(); }

int take_key() {
    for (;;) {
        check_break_signal();
        int code = next_code();
        if (code != kKeyCtrlC) return code;
        act_on_break(SIGINT);
    }
}

namespace {

GivenAnswer g_given_answer = GivenAnswer::None;

}  // namespace

void give_answer(GivenAnswer answer) { g_given_answer = answer; }

bool read_yes_no() {
    if (g_given_answer != GivenAnswer::None) return g_given_answer == GivenAnswer::Yes;
    for (;;) {
        int key = take_key();
        if (key == kEndOfInput) return false;
        if (key == kKeyExtended) {
            read_key();  // an extended key's scan code
            continue;
        }
        char c = ascii_upper(static_cast<char>(key));
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

bool key_waiting() {
    ensure_raw();
    check_break_signal();
    gather_ready();
    if (get_break_checking() && !kb.codes.empty() && kb.codes.front() == kKeyCtrlC) {
        kb.codes.pop_front();
        act_on_break(SIGINT);
        gather_ready();
    }
    return !kb.codes.empty() || !kb.bytes.empty();
}

void wait_for_input(int timeout_ms) {
    pollfd fds[2];
    poll_input(fds, timeout_ms);
}

bool wait_for_key(int timeout_ms) {
    using namespace std::chrono;
    auto until = steady_clock::now() + milliseconds(timeout_ms);
    for (;;) {
        if (key_waiting()) return true;
        if (input_ended()) return false;
        auto left = duration_cast<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) return false;
        wait_for_input(static_cast<int>(left.count()));
    }
}

bool insert_on() {
    gather_ready();
    return kb.insert;
}

bool input_ended() {
    initialise();
    return kb.ended && kb.codes.empty() && kb.bytes.empty();
}

bool take_typed_break() {
    initialise();
    // A terminal in cooked mode turns Ctrl-C into SIGINT by itself.
    if (kb.terminal && !g_raw_on) return false;
    // Piped input is read only where keys are read: a tool that reads its data
    // from standard input (txt2wqn with /dev/stdin) must not lose it to a check
    // made at every line of output.
    if (kb.terminal) gather_ready();
    if (kb.codes.empty() || kb.codes.front() != kKeyCtrlC) return false;
    kb.codes.pop_front();
    return true;
}

RawKeyboard::RawKeyboard() : entered(false) {
    initialise();
    if (kb.terminal && !g_raw_on) {
        set_raw(true);
        entered = g_raw_on != 0;
    }
}

RawKeyboard::~RawKeyboard() {
    if (entered && !kb.sticky_raw) set_raw(false);
}

void leave_raw_keyboard() {
    kb.sticky_raw = false;
    set_raw(false);
}

void restore_keyboard_from_signal() {
    if (g_raw_on) tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
}

void reenter_raw_keyboard_from_signal() {
    if (g_raw_on) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
}

}  // namespace wq

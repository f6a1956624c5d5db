/*
 * Feeds byte strings to the key decoder and compares the codes that come out, without a terminal,
 * since the decoder depends only on its arguments. Most tests go through codes_of, which decodes a
 * string to its end as if no more input would follow. The tests of split sequences and of the lone
 * ESC call the decoder directly, because there the answer depends on whether more bytes may come.
 * The settings choose how bytes above 127 are read: as they are, as UTF-8 or through a locale's
 * table.
 */
#include "common/keyboard.h"

#include "common/cp437.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using wq::decode_key;
using wq::DecoderSettings;

// Every key the whole byte string decodes to, as codes (0 and the scan code for an
// extended key), with no more bytes to come.
std::vector<int> codes_of(std::string bytes, DecoderSettings settings = {}) {
    std::vector<int> codes;
    while (!bytes.empty()) {
        auto key = decode_key(bytes, true, settings);
        if (key.consumed == 0) {
            // Complete input must always yield a key. Without the break, a key that consumes
            // nothing would leave bytes unchanged and the loop would never end.
            ADD_FAILURE() << "no key from complete input";
            break;
        }
        codes.push_back(key.code);
        if (key.code == 0) codes.push_back(key.scan);
        bytes.erase(0, key.consumed);
    }
    return codes;
}

struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
};

// These cases run with default settings, so byte 0x82 passes through unchanged. Several show where
// a sequence stops: in ESC [ 1 CR the control byte breaks it off after three bytes, and CR is then
// decoded as Enter; in ESC [ 7 $ a the dollar sign ends it after four, and the letter is a key of
// its own. The Ctrl-@ case needs an explicit length, as its string begins with a zero byte.
std::vector<Case> platform_keys() {
    return {
        {"printable", "a", {'a'}},
        {"blank", " ", {' '}},
        {"CR is Enter", "\r", {13}},
        {"LF is Enter", "\n", {13}},
        {"DEL is Backspace", "\x7f", {8}},
        {"Ctrl-H is Backspace", "\x08", {8}},
        {"Tab", "\t", {9}},
        {"Ctrl-E", "\x05", {5}},
        {"Ctrl-U", "\x15", {21}},
        {"Ctrl-C", "\x03", {3}},
        {"lone ESC", "\x1b", {27}},
        {"ESC ESC", "\x1b\x1b", {27, 27}},
        {"Up", "\x1b[A", {0, 72}},
        {"Down", "\x1b[B", {0, 80}},
        {"Right", "\x1b[C", {0, 77}},
        {"Left", "\x1b[D", {0, 75}},
        {"Up SS3", "\x1bOA", {0, 72}},
        {"Down SS3", "\x1bOB", {0, 80}},
        {"Right SS3", "\x1bOC", {0, 77}},
        {"Left SS3", "\x1bOD", {0, 75}},
        {"Home xterm", "\x1b[H", {0, 71}},
        {"Home SS3", "\x1bOH", {0, 71}},
        {"Home vt", "\x1b[1~", {0, 71}},
        {"Home rxvt", "\x1b[7~", {0, 71}},
        {"End xterm", "\x1b[F", {0, 79}},
        {"End SS3", "\x1bOF", {0, 79}},
        {"End vt", "\x1b[4~", {0, 79}},
        {"End rxvt", "\x1b[8~", {0, 79}},
        {"Insert", "\x1b[2~", {0, 82}},
        {"Delete", "\x1b[3~", {0, 83}},
        {"PgUp", "\x1b[5~", {0, 73}},
        {"PgDn", "\x1b[6~", {0, 81}},
        {"F1 xterm", "\x1bOP", {0, 59}},
        {"F2 xterm", "\x1bOQ", {0, 60}},
        {"F3 xterm", "\x1bOR", {0, 61}},
        {"F4 xterm", "\x1bOS", {0, 62}},
        {"F1 rxvt", "\x1b[11~", {0, 59}},
        {"F2 rxvt", "\x1b[12~", {0, 60}},
        {"F3 rxvt", "\x1b[13~", {0, 61}},
        {"F4 rxvt", "\x1b[14~", {0, 62}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F7", "\x1b[18~", {0, 65}},
        {"F8", "\x1b[19~", {0, 66}},
        {"F9", "\x1b[20~", {0, 67}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"F1 console", "\x1b[[A", {0, 59}},
        {"F2 console", "\x1b[[B", {0, 60}},
        {"F3 console", "\x1b[[C", {0, 61}},
        {"F4 console", "\x1b[[D", {0, 62}},
        {"F5 console", "\x1b[[E", {0, 63}},
        {"unknown CSI", "\x1b[99~", {0, 255}},
        {"modified arrow", "\x1b[1;5A", {0, 255}},
        {"unknown SS3", "\x1bOx", {0, 255}},
        {"Alt and a letter", "\x1bx", {0, 255}},
        {"CSI broken by a control", "\x1b[1\r", {0, 255, 13}},
        {"keys after a sequence", "\x1b[Dab", {0, 75, 'a', 'b'}},
        {"unfinished CSI at the end", "\x1b[12", {0, 255}},
        {"high byte outside UTF-8", "\x82", {0x82}},
        {"Ctrl-@ is a whole extended key", std::string("\0a", 2), {0, 255, 'a'}},
        {"modified SS3", "\x1bO2Pa", {0, 255, 'a'}},
        {"rxvt shifted Home", "\x1b[7$a", {0, 255, 'a'}},
    };
}

TEST(KeyDecoder, DecodesEveryPlatformKey) {
    for (const auto& c : platform_keys()) EXPECT_EQ(codes_of(c.bytes), c.codes) << c.what;
}

TEST(KeyDecoder, WaitsForTheRestOfASplitSequence) {
    DecoderSettings s;
    // Each proper prefix must consume nothing while more bytes may come, and the full sequence
    // must be taken whole without waiting. The messages leave out the leading ESC, so that a
    // failure does not send an escape sequence to the terminal.
    for (std::string full : {"\x1b[A", "\x1bOP", "\x1b[21~", "\x1b[[E", "\x1b[1;5A", "\x1bO2P"}) {
        for (std::size_t cut = 1; cut < full.size(); ++cut)
            EXPECT_EQ(decode_key(full.substr(0, cut), false, s).consumed, 0u)
                << full.substr(1) << " cut at " << cut;
        EXPECT_EQ(decode_key(full, false, s).consumed, full.size()) << full.substr(1);
    }
}

TEST(KeyDecoder, LoneEscIsEscOnceTheWaitIsOver) {
    DecoderSettings s;
    EXPECT_EQ(decode_key("\x1b", false, s).consumed, 0u);
    auto key = decode_key("\x1b", true, s);
    EXPECT_EQ(key.consumed, 1u);
    EXPECT_EQ(key.code, 27);
}

TEST(KeyDecoder, TheTerminalsEraseCharacterIsBackspace) {
    DecoderSettings s;
    // The configured character is compared before ordinary bytes are passed on, so # no longer
    // types itself. DEL and Ctrl-H stay Backspace beside it.
    s.erase = '#';
    EXPECT_EQ(codes_of("#\x7f\x08", s), (std::vector<int>{8, 8, 8}));
}

TEST(KeyDecoder, Utf8CharactersBecomeCodePage437Bytes) {
    DecoderSettings s;
    s.utf8 = true;
    struct Utf8Case {
        std::string bytes;
        std::vector<int> codes;
    };
    // A character the code page lacks is refused as one key, not one per byte: the three bytes of
    // the euro sign give a single 0, 255.
    const std::vector<Utf8Case> cases = {
        {"\xc3\xa9", {0x82}},            // é
        {"\xc3\x87", {0x80}},            // Ç
        {"\xe2\x96\x91", {0xB0}},        // light shade
        {"\xcf\x80", {0xE3}},            // pi
        {"\xe2\x82\xac", {0, 255}},      // euro sign: not in the code page
        {"\xf0\x9f\x98\x80", {0, 255}},  // emoji
        {"\x82", {0, 255}},              // a stray continuation byte
        {"\xc3", {0, 255}},              // cut short at the end of input
        {"a\xc3\xa9z", {'a', 0x82, 'z'}},
    };
    for (const auto& c : cases) EXPECT_EQ(codes_of(c.bytes, s), c.codes) << c.bytes;
    // Two bytes of a three-byte character are held back until the third arrives or the input is
    // declared complete.
    EXPECT_EQ(decode_key("\xe2\x96", false, s).consumed, 0u);
}

// A terminal in a locale without UTF-8: a byte above 127 is the character the
// locale gives it, or refused with the beep of an unusable key; typed UTF-8 in the
// C locale stores nothing that a listing would show as other characters.
TEST(KeyDecoder, HighBytesMeanWhatTheLocaleGivesThemOrAreRefused) {
    const char* old = getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("LC_ALL", "C", 1);
    DecoderSettings c;
    c.high_mapped = true;
    c.high = wq::locale_high_bytes_as_cp437();
    for (int v : c.high) EXPECT_EQ(v, -1);
    // With UTF-8 off the two bytes are looked up separately, hence two refused keys.
    EXPECT_EQ(codes_of("\xc3\xa9", c), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(codes_of("a\x82z", c), (std::vector<int>{'a', 0, 255, 'z'}));
    // A Latin-1 locale's é (e9) is code page 437's 82, its euro-less currency sign (a4) none.
    DecoderSettings latin1 = c;
    // The table is indexed by the byte less 0x80, so 0xe9 uses entry 105. Byte 0xa4 keeps -1 and
    // is refused.
    latin1.high.fill(-1);
    latin1.high[0xe9 - 0x80] = 0x82;
    EXPECT_EQ(codes_of("\xe9\xa4", latin1), (std::vector<int>{0x82, 0, 255}));
    // Bytes from a pipe or file are taken as they are.
    EXPECT_EQ(codes_of("\x82", DecoderSettings{}), (std::vector<int>{0x82}));
    // An unset variable is unset again rather than left empty, so that later tests find the
    // environment as it was.
    if (old) setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace

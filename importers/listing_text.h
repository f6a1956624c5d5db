#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"

namespace wq {

// Watches every byte of a listing to tell whether it is UTF-8 text (typed on a
// Linux machine) rather than code page 437 bytes (written on a PC): valid UTF-8
// that holds some non-ASCII character, each character of two bytes a Latin one
// (see is_western). Code page 437 bytes seldom make valid UTF-8; when they do,
// they are pairs of a box drawing and an accented letter or another drawing
// ("═╗"), which make characters of two bytes of other scripts (U+037B); three and
// four bytes of UTF-8 would be a Greek or mathematical sign followed by two such
// characters, which code page 437 text does not hold. The bytes from a Ctrl-D to
// the end of its line, a file manager's own data behind a description, are no
// text and are not looked at.
struct Utf8Scan {
    bool valid = true;
    bool non_ascii = false;
    bool western = true;
    bool in_area = false;  // between a Ctrl-D and the end of its line
    std::string pending;   // the first bytes of a character that the next piece completes
};

void scan_utf8(Utf8Scan& scan, std::string_view bytes);
// True, once every byte was seen, when the listing is UTF-8 to convert.
bool is_utf8_text(const Utf8Scan& scan);

}  // namespace wq

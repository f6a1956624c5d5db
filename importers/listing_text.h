#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"

namespace wq {

// Watches every byte of a listing to tell whether it is UTF-8 text (typed on a
// Linux machine) rather than code page 437 bytes (written on a PC): valid UTF-8
// that holds some non-ASCII character.
struct Utf8Scan {
    bool valid = true;
    bool non_ascii = false;
    std::string pending;  // the first bytes of a character that the next piece completes
};

void scan_utf8(Utf8Scan& scan, std::string_view bytes);
// True, once every byte was seen, when the listing is UTF-8 to convert.
bool is_utf8_text(const Utf8Scan& scan);

}  // namespace wq

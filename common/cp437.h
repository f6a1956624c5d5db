#pragma once
#include <optional>
#include <string_view>

namespace wq {

// How a byte of data looks on a UTF-8 terminal: its code page 437 glyph in UTF-8.
// Control bytes get the glyphs the PC showed for them, so that no data byte can act
// as a terminal control. Not meant for LF, CR and BEL, which the console passes on.
std::string_view cp437_glyph(unsigned char byte);

// The code page 437 byte (128-255) of a character typed on a UTF-8 terminal; plain
// ASCII is its own byte and is not looked up here.
std::optional<unsigned char> cp437_byte(char32_t code_point);

// True when the user's locale (LC_ALL, else LC_CTYPE, else LANG) uses UTF-8.
bool locale_is_utf8();

}  // namespace wq

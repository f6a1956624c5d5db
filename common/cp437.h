#pragma once
// Text as the tools meet it: comments and catalog lines are code page 437 data
// from DOS; file names and what the user types are the host's, UTF-8 in a UTF-8
// locale.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

// How a byte of code page 437 data looks in UTF-8: the PC's glyph, control bytes
// (CR, LF and BEL among them) included, so that no byte of data can act as a
// terminal control. Every glyph takes one screen column.
std::string_view cp437_glyph(unsigned char byte);

// The code page 437 byte (128-255) of a character; plain ASCII is its own byte and
// is not looked up here.
std::optional<unsigned char> cp437_byte(char32_t code_point);

// The one UTF-8 decoder of the tools: the first character of `bytes`.
struct Utf8Char {
    enum class Status { Ok, Incomplete, Invalid } status = Status::Invalid;
    std::size_t length = 0;  // Ok: the character's bytes; Invalid: the bytes to skip (1 or more)
    char32_t code_point = 0;
};
Utf8Char decode_utf8(std::string_view bytes);

// True when the whole text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Screen columns of a character on a UTF-8 terminal: 0 for combining marks, 2 for
// wide ones, -1 for one that is not printable (a control).
int code_point_width(char32_t code_point);

// Up to max_chars characters of UTF-8 text as code page 437 bytes; a character
// that code page 437 has no form for becomes "?" and is counted.
std::string utf8_to_cp437(std::string_view text, std::size_t max_chars, std::size_t& unmapped);

// Code page 437 data as UTF-8 for today's tools (files, attributes, pages):
// printable ASCII as it is, every other byte its glyph as the terminal shows it.
void append_cp437_as_utf8(std::string& out, std::string_view cp437);
std::string cp437_as_utf8(std::string_view cp437);
// A host name as UTF-8: itself when it is valid UTF-8, otherwise its bytes taken
// as code page 437, as a name from a DOS disk holds them.
std::string host_name_as_utf8(std::string_view name);

// The one mapping between host names and DOS names. A host name that is valid
// UTF-8 stands for the code page 437 bytes of its characters, in every locale (a
// FAT disk mounted on Linux shows its names so, and a tree must give one catalog
// whoever reads it); nothing when one of its characters has no code page 437 form:
// such a name is no DOS name. A name that is not valid UTF-8 is its own bytes.
std::optional<std::string> dos_name_of(std::string_view host);
// The host names that a DOS name may stand for, the likelier first: its characters
// in UTF-8, then its own bytes when they are not valid UTF-8 (a name that is valid
// UTF-8 stands for other bytes).
std::vector<std::string> host_names_of(std::string_view dos);
// A DOS name as the host shows it: its characters in UTF-8.
inline std::string dos_name_shown(std::string_view dos) { return cp437_as_utf8(dos); }

// The characters of two bytes of UTF-8 that Western text holds: the Latin letters
// and signs of U+00A0-U+017F (French, German, Spanish, Polish, Czech...), and the
// others that code page 437 holds (Greek letters, the florin).
bool is_western(char32_t code_point);

// True when the user's locale (LC_ALL, else LC_CTYPE, else LANG) uses UTF-8.
bool locale_is_utf8();

// What the bytes 128-255 typed in the user's locale, one that is not UTF-8, mean
// in code page 437: the byte that has the same character, or -1 where the locale
// gives the byte no meaning (the C locale gives none) or code page 437 has no form
// for its character.
std::array<int, 128> locale_high_bytes_as_cp437();

}  // namespace wq

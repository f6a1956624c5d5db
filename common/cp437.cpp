/*
 * Converts text between code page 437 bytes and UTF-8, and measures how wide a character shows.
 * Bytes 0-31 and 127 have fixed glyphs; bytes 128-255 use a table that iconv fills on first use
 * and that stays unchanged afterwards. Output goes byte by byte through cp437_glyph; the way back
 * runs through decode_utf8 and then cp437_byte, so both directions of the high half rest on the
 * same table.
 */
#include "common/cp437.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <unordered_map>

namespace wq {

namespace {

// iconv maps bytes 0-31 and 127 to the controls themselves; the PC showed these.
constexpr std::array<std::string_view, 32> kControlGlyphs = {
    " ",      "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022", "\u25D8", "\u25CB", "\u25D9",
    "\u2642", "\u2640", "\u266A", "\u266B", "\u263C", "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7",
    "\u25AC", "\u21A8", "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC"};
constexpr std::string_view kDeleteGlyph = "\u2302";

// The array is indexed by byte minus 128; the map holds only characters that iconv really
// produced.
struct HighHalf {
    std::array<std::string, 128> utf8;  // bytes 128-255
    std::unordered_map<char32_t, unsigned char> back;
};

HighHalf build_high_half() {
    HighHalf h;
    iconv_t cd = iconv_open("UTF-8", "CP437");
    for (int i = 0; i < 128; ++i) {
        std::string& out = h.utf8[static_cast<std::size_t>(i)];
        // Stays when iconv does not know CP437 or refuses the byte. Nothing then enters the
        // reverse map, so a typed question mark is never taken for such a byte.
        out = "?";
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        char in = static_cast<char>(128 + i);
        char buf[8];
        char* inp = &in;
        char* outp = buf;
        std::size_t inleft = 1, outleft = sizeof buf;
        // Resets the conversion state, so that a byte that failed cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) continue;
        out.assign(buf, static_cast<std::size_t>(outp - buf));
        Utf8Char c = decode_utf8(out);
        if (c.status == Utf8Char::Status::Ok) h.back.emplace(c.code_point, static_cast<unsigned char>(128 + i));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return h;
}

// The table is built at the first call and lives until the program ends, so views into its strings
// stay valid.
const HighHalf& high_half() {
    static const HighHalf h = build_high_half();
    return h;
}

// 0 marks a byte that cannot begin a character: 80-BF only continue one, C0 and C1 could only
// start overlong forms, and F5 and above would pass U+10FFFF.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The range the second byte of a sequence may take: narrower than 80-BF after
// the leads whose sequences would otherwise be overlong, surrogates or too large.
bool second_byte_fits(unsigned char lead, unsigned char second) {
    if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
    // ED A0 would already give U+D800, the first surrogate.
    if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
    if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
    if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
    return (second & 0xC0) == 0x80;
}

// wcwidth needs a UTF-8 character type; the program's own locale stays "C", so
// that nothing else changes with the user's settings.
locale_t utf8_ctype() {
    // Made once and kept for the whole run; it is null when neither locale can be had, which
    // code_point_width checks.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

}  // namespace

std::string_view cp437_glyph(unsigned char byte) {
    // The result is a view, so a plain ASCII byte needs storage that outlives the call.
    static const std::array<char, 128> ascii = [] {
        std::array<char, 128> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i);
        return a;
    }();
    if (byte < 32) return kControlGlyphs[byte];
    if (byte == 127) return kDeleteGlyph;
    if (byte < 128) return std::string_view(&ascii[byte], 1);
    return high_half().utf8[byte - 128u];
}

std::optional<unsigned char> cp437_byte(char32_t code_point) {
    const auto& back = high_half().back;
    auto it = back.find(code_point);
    if (it == back.end()) return std::nullopt;
    return it->second;
}

Utf8Char decode_utf8(std::string_view bytes) {
    using S = Utf8Char::Status;
    if (bytes.empty()) return {S::Incomplete, 0, 0};
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t n = utf8_length(lead);
    if (n == 0) return {S::Invalid, 1, 0};
    if (n == 1) return {S::Ok, 1, lead};
    // Keeps the payload bits of the lead: 5, 4 or 3 for lengths 2, 3 and 4. For E2 98 BA this
    // gives 2, then 0x98, then 0x263A as each later byte adds six bits.
    char32_t cp = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if (i >= bytes.size()) return {S::Incomplete, i, 0};
        auto c = static_cast<unsigned char>(bytes[i]);
        bool fits = i == 1 ? second_byte_fits(lead, c) : (c & 0xC0) == 0x80;
        // The length covers only the bytes accepted so far, so a caller that skips them looks at
        // the offending byte again as a possible lead.
        if (!fits) return {S::Invalid, i, 0};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {S::Ok, n, cp};
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        Utf8Char c = decode_utf8(text);
        if (c.status != Utf8Char::Status::Ok) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

int code_point_width(char32_t code_point) {
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return -1;
    if (code_point < 0x7F) return 1;
    locale_t loc = utf8_ctype();
    if (!loc) return 1;
    // uselocale switches the calling thread only; the old locale must be put back before
    // returning.
    locale_t old = uselocale(loc);
    int w = wcwidth(static_cast<wchar_t>(code_point));
    uselocale(old);
    return w;
}

// The limit counts output bytes, one for each character read. The count in unmapped is added to,
// not reset, so the caller sets its start value.
std::string utf8_to_cp437(std::string_view text, std::size_t max_chars, std::size_t& unmapped) {
    std::string out;
    while (!text.empty() && out.size() < max_chars) {
        if (static_cast<unsigned char>(text[0]) < 0x80) {
            out += text[0];
            text.remove_prefix(1);
            continue;
        }
        // A character cut short (by the end of a kept line) has no form either.
        Utf8Char c = decode_utf8(text);
        // At least one byte goes on every pass, so the loop ends whatever the decoder reports, and
        // the cut never exceeds the text.
        text.remove_prefix(std::max<std::size_t>(1, std::min(c.length, text.size())));
        auto byte = c.status == Utf8Char::Status::Ok ? cp437_byte(c.code_point) : std::nullopt;
        if (byte) {
            out += static_cast<char>(*byte);
        } else {
            out += '?';
            ++unmapped;
        }
    }
    return out;
}

void append_cp437_as_utf8(std::string& out, std::string_view cp437) {
    std::size_t i = 0;
    while (i < cp437.size()) {
        // Printable ASCII is copied in whole runs. The unsigned subtraction wraps for bytes below
        // 0x20, so one comparison accepts exactly 0x20-0x7E: 0x41 gives 0x21 and passes, 0x0D
        // wraps to a huge value and stops the run.
        std::size_t run = i;
        while (run < cp437.size() && static_cast<unsigned char>(cp437[run]) - 0x20u < 0x5Fu) ++run;
        out.append(cp437.data() + i, run - i);
        if (run == cp437.size()) break;
        out += cp437_glyph(static_cast<unsigned char>(cp437[run]));
        i = run + 1;
    }
}

std::string cp437_as_utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    append_cp437_as_utf8(out, cp437);
    return out;
}

std::string host_name_as_utf8(std::string_view name) {
    if (is_valid_utf8(name)) return std::string(name);
    return cp437_as_utf8(name);
}

// An empty name is valid UTF-8 and gives an empty name, not nullopt. After the check at the top
// each decode succeeds, so its status is not tested again.
std::optional<std::string> dos_name_of(std::string_view host) {
    if (!is_valid_utf8(host)) return std::string(host);
    std::string dos;
    dos.reserve(host.size());
    while (!host.empty()) {
        Utf8Char c = decode_utf8(host);
        host.remove_prefix(c.length);
        if (c.code_point < 0x80) {
            dos += static_cast<char>(c.code_point);
            continue;
        }
        auto byte = cp437_byte(c.code_point);
        if (!byte) return std::nullopt;
        dos += static_cast<char>(*byte);
    }
    return dos;
}

// Byte 0x82 gives "é" in UTF-8 and then the raw byte. Bytes C3 A9 give only their two glyphs,
// since as a host name they would be "é", which dos_name_of maps to 0x82.
std::vector<std::string> host_names_of(std::string_view dos) {
    std::vector<std::string> names{cp437_as_utf8(dos)};
    if (!is_valid_utf8(dos) && names.front() != dos) names.emplace_back(dos);
    return names;
}

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C
        // gives false even when LANG names UTF-8.
        if (!v || !*v) continue;
        std::string s(v);
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

// Indexed by byte minus 128. In a Latin-1 locale 0xE9 is U+00E9, so entry 105 holds 0x82. If the
// locale or its converter cannot be opened, every entry stays -1.
std::array<int, 128> locale_high_bytes_as_cp437() {
    std::array<int, 128> table;
    table.fill(-1);
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc) return table;
    // Copied before freelocale, because the returned string may belong to the locale object.
    const std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return table;
    for (int i = 0; i < 128; ++i) {
        char in = static_cast<char>(128 + i);
        char buf[8];
        char* inp = &in;
        char* outp = buf;
        std::size_t inleft = 1, outleft = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A byte that begins a character of several, or none, has no meaning alone.
        if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1) || inleft != 0) continue;
        Utf8Char c = decode_utf8(std::string_view(buf, static_cast<std::size_t>(outp - buf)));
        if (c.status != Utf8Char::Status::Ok || c.code_point < 0x80) continue;
        if (auto byte = cp437_byte(c.code_point)) table[static_cast<std::size_t>(i)] = *byte;
    }
    iconv_close(cd);
    return table;
}

// ASCII gives false: it lies below the range and the reverse map holds only the high half. U+03B1
// lies outside the range but passes through the map.
bool is_western(char32_t cp) { return (cp >= 0xA0 && cp <= 0x17F) || cp437_byte(cp).has_value(); }

}  // namespace wq

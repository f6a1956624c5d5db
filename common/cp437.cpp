#include "common/cp437.h"

#include <iconv.h>

#include <array>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace wq {

namespace {

// iconv maps bytes 0-31 and 127 to the controls themselves; the PC showed these.
constexpr std::array<std::string_view, 32> kControlGlyphs = {
    " ",   "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC"};
constexpr std::string_view kDeleteGlyph = "\u2302";

struct HighHalf {
    std::array<std::string, 128> utf8;             // bytes 128-255
    std::unordered_map<char32_t, unsigned char> back;
};

char32_t decode_utf8(const std::string& s) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 0;
}

HighHalf build_high_half() {
    HighHalf h;
    iconv_t cd = iconv_open("UTF-8", "CP437");
    for (int i = 0; i < 128; ++i) {
        std::string& out = h.utf8[static_cast<std::size_t>(i)];
        out = "?";
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        char in = static_cast<char>(128 + i);
        char buf[8];
        char* inp = &in;
        char* outp = buf;
        std::size_t inleft = 1, outleft = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) continue;
        out.assign(buf, static_cast<std::size_t>(outp - buf));
        h.back.emplace(decode_utf8(out), static_cast<unsigned char>(128 + i));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return h;
}

const HighHalf& high_half() {
    static const HighHalf h = build_high_half();
    return h;
}

}  // namespace

std::string_view cp437_glyph(unsigned char byte) {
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

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::string s(v);
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

}  // namespace wq

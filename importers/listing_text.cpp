#include "importers/listing_text.h"

#include "common/cp437.h"

namespace wq {

void scan_utf8(Utf8Scan& scan, std::string_view bytes) {
    for (char ch : bytes) {
        if (!scan.valid) return;
        auto b = static_cast<unsigned char>(ch);
        if (scan.pending > 0) {
            if ((b & 0xC0) != 0x80) {
                scan.valid = false;
                return;
            }
            scan.code = (scan.code << 6) | (b & 0x3F);
            if (--scan.pending == 0 &&
                (scan.code < scan.minimum || scan.code > 0x10FFFF || (scan.code >= 0xD800 && scan.code <= 0xDFFF)))
                scan.valid = false;
            continue;
        }
        if (b < 0x80) continue;
        scan.non_ascii = true;
        if ((b & 0xE0) == 0xC0) scan.pending = 1, scan.code = b & 0x1F, scan.minimum = 0x80;
        else if ((b & 0xF0) == 0xE0) scan.pending = 2, scan.code = b & 0x0F, scan.minimum = 0x800;
        else if ((b & 0xF8) == 0xF0) scan.pending = 3, scan.code = b & 0x07, scan.minimum = 0x10000;
        else scan.valid = false;
    }
}

bool is_utf8_text(const Utf8Scan& scan) { return scan.valid && scan.pending == 0 && scan.non_ascii; }

std::string utf8_to_cp437(std::string_view text, std::size_t max_chars, std::size_t& unmapped) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < max_chars) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += text[i++];
            continue;
        }
        int length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        char32_t code = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        int k = 1;
        for (; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(k);
        if (auto byte = cp437_byte(code)) {
            out += static_cast<char>(*byte);
        } else {
            out += '?';
            ++unmapped;
        }
    }
    return out;
}

}  // namespace wq

#include "importers/listing_text.h"

#include "common/cp437.h"

namespace wq {

namespace {

// Checks the characters of bytes as far as they are whole; the first bytes of a
// character that the next piece completes are kept. False at the first fault.
bool scan_whole_characters(Utf8Scan& scan, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        scan.non_ascii = true;
        Utf8Char c = decode_utf8(bytes.substr(i));
        if (c.status == Utf8Char::Status::Invalid) return false;
        if (c.status == Utf8Char::Status::Incomplete) {
            scan.pending.assign(bytes.substr(i));
            return true;
        }
        if (c.length == 2 && !is_western(c.code_point)) scan.western = false;
        i += c.length;
    }
    return true;
}

// One stretch of text bytes (no Ctrl-D area in it).
void scan_text(Utf8Scan& scan, std::string_view bytes);

}  // namespace

void scan_utf8(Utf8Scan& scan, std::string_view bytes) {
    while (!bytes.empty() && scan.valid) {
        if (scan.in_area) {
            std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) return;
            scan.in_area = false;
            bytes.remove_prefix(end + 1);
            continue;
        }
        std::size_t area = bytes.find('\x04');
        scan_text(scan, bytes.substr(0, area));
        if (area == std::string_view::npos) return;
        // A character begun right before the Ctrl-D is never completed.
        if (!scan.pending.empty()) scan.valid = false;
        scan.in_area = true;
        bytes.remove_prefix(area + 1);
    }
}

namespace {

void scan_text(Utf8Scan& scan, std::string_view bytes) {
    if (!scan.valid || bytes.empty()) return;
    if (!scan.pending.empty()) {
        // The character begun in the last piece, completed by this one's first bytes.
        std::string joined = scan.pending + std::string(bytes.substr(0, 4));
        Utf8Char c = decode_utf8(joined);
        std::size_t held = scan.pending.size();
        scan.pending.clear();
        if (c.status == Utf8Char::Status::Invalid) {
            scan.valid = false;
            return;
        }
        if (c.status == Utf8Char::Status::Incomplete) {
            scan.pending = joined;
            return;
        }
        if (c.length == 2 && !is_western(c.code_point)) scan.western = false;
        bytes.remove_prefix(c.length - held);
    }
    scan.valid = scan_whole_characters(scan, bytes);
}

}  // namespace

bool is_utf8_text(const Utf8Scan& scan) {
    return scan.valid && scan.pending.empty() && scan.non_ascii && scan.western;
}

}  // namespace wq

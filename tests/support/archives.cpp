/*
 * Builds small archives for tests to read. write_archive goes through libarchive and writes a
 * file, while old_method_zip, stored_rar and zoo_header assemble their bytes by hand and return
 * them as strings. The handmade ones share the little-endian writers put16 and put32, and the ZIP
 * and RAR builders take their checksums from crc32_of. Dates are fixed, so they do not vary
 * between runs.
 */
#include "tests/support/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace wqtest {

// The return type must stay void, as ASSERT_ macros need it. A failed one leaves only this
// function; the calling test goes on unless it checks for the failure.
void write_archive(const std::string& path, const std::vector<Member>& members, const ArchiveSpec& layout) {
    archive* a = archive_write_new();
    // The order matters to libarchive: the format and filter come first, because options are
    // handed to those already set, and all settings precede the opening.
    ASSERT_EQ(archive_write_set_format_by_name(a, layout.format.c_str()), ARCHIVE_OK) << layout.format;
    if (!layout.filter.empty()) {
        ASSERT_EQ(archive_write_add_filter_by_name(a, layout.filter.c_str()), ARCHIVE_OK);
    }
    if (!layout.options.empty()) {
        ASSERT_EQ(archive_write_set_options(a, layout.options.c_str()), ARCHIVE_OK) << archive_error_string(a);
    }
    if (!layout.passphrase.empty()) {
        ASSERT_EQ(archive_write_set_passphrase(a, layout.passphrase.c_str()), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.path.c_str());
        archive_entry_set_filetype(e, m.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, m.directory ? 0755 : 0644);
        // The size has to be known before the header is written, since formats may store it there.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        archive_entry_set_mtime(e, 700000000, 0);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (!m.data.empty()) {
            ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()),
                      static_cast<la_ssize_t>(m.data.size()));
        }
        archive_entry_free(e);
    }
    // Closing writes what is still pending, such as a trailer, so errors can surface as late as
    // here.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

// The usual reflected CRC-32, bit by bit. 0u - (crc & 1u) is all ones or zero, which applies the
// polynomial only when a 1 is shifted out. Empty data gives 0.
std::uint32_t crc32_of(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// Low byte first: 0x1A21 becomes 21 1A.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Bits packed from the lowest of each byte up, as both methods read them.
struct BitWriter {
    std::string bytes;
    std::uint32_t acc = 0;
    int used = 0;
    // Fewer than 8 bits wait in acc between calls, so the 9-bit codes used here fit easily. The
    // value must have no bits above its width, or they would spoil the next one. Example: put(1,
    // 1) and put(0x41, 8) give byte 0x83 with one zero bit waiting.
    void put(std::uint32_t value, int bits) {
        acc |= value << used;
        used += bits;
        while (used >= 8) {
            bytes += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            used -= 8;
        }
    }
    // Pads the last byte with zero bits. It does not reset the writer, so call it once, at the
    // end.
    std::string done() {
        if (used > 0) bytes += static_cast<char>(acc & 0xFF);
        return bytes;
    }
};

std::string pack(const std::string& data, int method, unsigned& flags) {
    BitWriter w;
    // Shrinking without any matches: every byte is its own 9-bit code, so three bytes take 27
    // bits, stored in 4 bytes. Any other method number is packed as implode.
    if (method == 1) {
        for (unsigned char c : data) w.put(c, 9);
        flags = 0;
        return w.done();
    }
    // Implode with two trees (lengths, distances) and a 4K window: each tree
    // is told as 64 codes of 6 bits, four bytes of "16 codes of length 6".
    std::string trees;
    // The first byte is the number of bytes that follow, less one. In F5 the high digit means 16
    // codes and the low one length 6. The explicit 5 is the string's length.
    for (int t = 0; t < 2; ++t) trees += std::string("\x03\xF5\xF5\xF5\xF5", 5);
    for (unsigned char c : data) {
        w.put(1, 1);  // a literal, not coded
        w.put(c, 8);
    }
    flags = 0;
    return trees + w.done();
}

}  // namespace

std::string old_method_zip(const std::string& name, const std::string& data, int method) {
    unsigned flags = 0;
    const std::string packed = pack(data, method, flags);
    const std::uint32_t crc = crc32_of(data);
    // Both headers come from one lambda, so the fields they share cannot differ. It reads flags by
    // reference, so pack must have run before.
    auto header = [&](bool central) {
        std::string h;
        put32(h, central ? 0x02014B50u : 0x04034B50u);
        if (central) put16(h, 10);  // made by: MS-DOS, 1.0
        put16(h, 10);               // needed: 1.0
        put16(h, flags);
        put16(h, static_cast<unsigned>(method));
        put16(h, 0x6000);  // 12:00
        put16(h, 0x1A21);  // 1993-01-01
        put32(h, crc);
        put32(h, static_cast<std::uint32_t>(packed.size()));
        put32(h, static_cast<std::uint32_t>(data.size()));
        put16(h, static_cast<unsigned>(name.size()));
        put16(h, 0);  // extra
        if (central) {
            put16(h, 0);  // comment
            put16(h, 0);  // disk
            put16(h, 0);  // internal attributes
            put32(h, 0x20);
            put32(h, 0);  // local header's offset
        }
        return h + name;
    };
    std::string zip = header(false) + packed;
    // Taken before the central directory is appended, because the end record needs the offset
    // where it starts.
    const auto central_at = static_cast<std::uint32_t>(zip.size());
    const std::string central = header(true);
    zip += central;
    put32(zip, 0x06054B50u);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, static_cast<std::uint32_t>(central.size()));
    put32(zip, central_at);
    put16(zip, 0);
    return zip;
}

std::string stored_rar(const std::vector<Member>& members) {
    auto block = [](unsigned type, unsigned flags, const std::string& body) {
        std::string h;
        h += static_cast<char>(type);
        put16(h, flags);
        // The 7 counts the fixed fields: checksum 2, type 1, flags 2, size 2. The checksum covers
        // all but itself.
        put16(h, static_cast<unsigned>(7 + body.size()));
        h += body;
        std::string out;
        put16(out, crc32_of(h) & 0xFFFF);
        return out + h;
    };
    // The length is given because the signature ends in a zero byte, which would otherwise be
    // lost.
    std::string rar("Rar!\x1A\x07\x00", 7);
    rar += block(0x73, 0, std::string(6, '\0'));  // the archive's header
    for (const Member& m : members) {
        std::string b;
        put32(b, static_cast<std::uint32_t>(m.data.size()));  // packed
        put32(b, static_cast<std::uint32_t>(m.data.size()));  // unpacked
        b += '\0';                                            // MS-DOS
        put32(b, crc32_of(m.data));
        put32(b, 0x1A216000u);         // 1993-01-01 12:00
        b += static_cast<char>(20);    // version 2.0 unpacks it
        b += static_cast<char>(0x30);  // stored
        put16(b, static_cast<unsigned>(m.path.size()));
        put32(b, 0x20);
        b += m.path;
        // The member's data follows its block and is counted in neither the header's size nor its
        // checksum; 0x8000 announces it.
        rar += block(0x74, 0x8000, b) + m.data;
    }
    rar += block(0x7B, 0x4000, "");
    return rar;
}

std::string zoo_header() {
    std::string h = "ZOO 2.10 Archive.\x1A";
    h.resize(20, '\0');
    put32(h, 0xFDC4A7DCu);
    put32(h, 34);
    // The negative of the 34 before it, in 32 bits, so the two add up to zero.
    put32(h, 0xFFFFFFDEu);
    return h;
}

// args must hold at least the program. Its output is dropped and only the status returned.
int run_quietly(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    RunOptions o;
    o.cwd = dir;
    return run_program(args.front(), rest, o).status;
}

}  // namespace wqtest

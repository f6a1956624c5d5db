#include "lister/paging.h"

#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "common/files.h"
#include "common/paths.h"

namespace wq {

namespace {

// One rounding step: value / 1024 to the nearest whole, halves up, in 64 bits so
// that no 32-bit size overflows.
std::uint32_t kilo(std::uint32_t value) {
    std::uint64_t tenths = static_cast<std::uint64_t>(value) * 10 / 1024;
    return static_cast<std::uint32_t>((tenths + 5) / 10);
}

// Takes a whole key, both codes of an extended one.
int take_whole_key() {
    int key = take_key();
    if (key == 0) take_key();
    return key;
}

void pause_prompt(Lister& l, Paging& p) {
    con_err_write(l.short_prompt ? "!\r" : "Press any key to continue (!)\r");
    int key = read_key();
    if (key == 0) read_key();
    if (key == 3 || key == 27) lister_stop(l);
    // Enter shows one more entry; any other key, or the end of input, a screenful.
    p.screen_line = key == 13 ? p.rows - 3 : 0;
    con_err_write(l.short_prompt ? " \r" : std::string(29, ' ') + "\r");
}

}  // namespace

void prepare_paging(Paging& p, const Lister& l) {
    p.rows = screen_rows();
    p.screen_line = 1;
    p.pause = l.pause;
}

void paging_step(Lister& l, Paging& p) {
    if (key_waiting()) {
        p.screen_line = p.rows - 3;
        p.pause = true;
        take_whole_key();
    }
    if (!p.pause) return;
    if (++p.screen_line == p.rows - 2) pause_prompt(l, p);
}

void final_wait(Paging& p) {
    if (++p.screen_line < p.rows - 2) return;
    take_key();
}

AbbreviatedSize abbreviate_size(std::uint32_t size) {
    if (size < 1000) return {size, ' '};
    std::uint32_t k = kilo(size);
    if (k < 1000) return {k, 'K'};
    return {kilo(k), 'M'};
}

std::string size_text(std::uint32_t size) {
    AbbreviatedSize a = abbreviate_size(size);
    return std::to_string(a.value) + a.suffix;
}

std::string image_field(const Lister& l, const DirEntry& e) {
    std::string field(13, ' ');
    PathParts file;
    split_path(e.name, file);
    std::string path = merge_path(l.parts.drive, l.parts.dir, file.name, file.ext);
    if (!is_regular_file(path)) return field;  // a FIFO or a device could wait forever
    Stream s = open_stream(path, "rb");
    if (!s) return field;
    unsigned char h[11];
    std::size_t n = read_bytes(s, h, sizeof h);
    close_stream(s);
    if (n != sizeof h || std::memcmp(h, "GIF87a", 6) != 0) return field;
    int width = h[6] | (h[7] << 8);
    int height = h[8] | (h[9] << 8);
    int colours = 1 << ((h[10] & 7) + 1);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%4dx%4dx%3d", width, height, colours);
    return buf;
}

}  // namespace wq

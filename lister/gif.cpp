#include "lister/gif.h"

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/paths.h"

namespace wq {

std::string image_field(const Lister& l, const DirEntry& e) {
    std::string field(13, ' ');
    PathParts file;
    split_path(e.name, file);
    std::string path = merge_path(l.parts.drive, l.parts.dir, file.name, file.ext);
    if (!is_regular_file(path)) return field;  // a FIFO or a device could wait forever
    Stream s = open_stream(path, "rb");
    if (!s) return field;
    char h[kGifHead];
    std::size_t n = read_bytes(s, h, sizeof h);
    close_stream(s);
    return gif_field(std::string_view(h, n));
}

std::string gif_field(std::string_view head) {
    std::string field(13, ' ');
    if (head.size() < kGifHead || head.substr(0, 6) != "GIF87a") return field;
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    int width = h[6] | (h[7] << 8);
    int height = h[8] | (h[9] << 8);
    int colours = 1 << ((h[10] & 7) + 1);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%4dx%4dx%3d", width, height, colours);
    return buf;
}

}  // namespace wq

// The disk image reader over an arbitrary image file: opened as a FAT volume (raw
// or behind a partition table) or an ISO 9660 image, every directory walked and
// every comment file read. Whatever the bytes, nothing reads past the image, the
// walk ends, and every entry it gives is a DOS name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/comment_store.h"
#include "common/disk_image.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kMostDepth = 64;

void walk(wq::DiskImage& image, const wq::ImageListing& listing, const std::string& dir, int depth) {
    for (const wq::ImageEntry& e : listing.entries) {
        WQ_FUZZ_CHECK(wq::is_dos_name(e.entry.name) && e.entry.name.size() <= 12);
        const std::string path = dir + "\\" + e.entry.name;
        if (!e.entry.directory) {
            std::string bytes;
            if (wq::read_image_file(image, e, path, wq::kMaxCommentFile, bytes))
                WQ_FUZZ_CHECK(bytes.size() <= e.entry.size);
            continue;
        }
        // The check of the chains keeps a directory from holding itself.
        WQ_FUZZ_CHECK(depth < kMostDepth || image.kind == wq::ImageKind::Iso9660);
        wq::ImageListing sub;
        wq::list_image_directory(image, e, path, sub);
        walk(image, sub, path, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the partition asked for; the rest is the image.
    const unsigned partition = data[0] % 5;
    const std::string path = wqfuzz::scratch_dir() + "/disk.img";
    wqfuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    wq::DiskImage image;
    std::string why;
    if (wq::open_image(image, path, {.partition = partition, .check_chains = true}, why) != wq::ImageOpen::Ok)
        return 0;
    wq::ImageListing root;
    wq::list_image_root(image, root);
    walk(image, root, "", 0);
    for (const auto& d : image.damage) WQ_FUZZ_CHECK(!d.path.empty() && !d.what.empty());
    return 0;
}

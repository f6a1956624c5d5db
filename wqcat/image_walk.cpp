// The walk of a disk image: the tree it holds catalogued as the tree on a disk
// is, each directory's entries in the order of the directory search, then each
// of its subdirectories in turn, with the comments of the INFO.WQN inside each.
// Damage is reported where it is met and the rest is catalogued.
#include <cinttypes>
#include <string>
#include <vector>

#include "common/breaks.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/disk_image.h"
#include "common/paths.h"
#include "wqcat/lines.h"
#include "wqcat/wqcat.h"

namespace wq {

namespace {

constexpr std::uint64_t kCountEvery = 1000;

void report_damage(CatalogWalk& walk, DiskImage& image) {
    for (const ImageDamage& d : image.damage) {
        walk.incomplete = true;
        con_err_write(image_place(image, d.path) + ": " + d.what + " (skipped)\n");
    }
    image.damage.clear();
}

std::string subdirectory_of(const std::string& volume_dir, const std::string& name) {
    return volume_dir == "\\" ? "\\" + name : volume_dir + "\\" + name;
}

// The directory's INFO.WQN, read from the image; a comment file that cannot be
// read leaves the directory without comments and the catalogue incomplete.
void load_image_comments(CatalogWalk& walk, DiskImage& image, const ImageListing& listing,
                         const std::string& volume_dir, CommentStore& store) {
    for (const ImageEntry& e : listing.entries) {
        if (e.entry.directory || !equal_ignore_case(e.entry.name, "INFO.WQN")) continue;
        std::string bytes;
        const std::string path = subdirectory_of(volume_dir, e.entry.name);
        bool read = e.entry.size <= kMaxCommentFile && read_image_file(image, e, path, kMaxCommentFile, bytes) &&
                    load_store_bytes(store, bytes);
        report_damage(walk, image);
        if (!read) {
            walk.incomplete = true;
            con_err_write("Catalogued without comments: " + image_place(image, volume_dir) + "\n");
        }
        return;
    }
}

// One directory's entries; gives its subdirectories.
void catalog_listing(CatalogWalk& walk, DiskImage& image, const ImageListing& listing,
                     const std::string& volume_dir) {
    walk.left_out += listing.not_dos;
    if (walk.show_left_out)
        for (const LeftOutName& n : listing.left_out)
            con_write({host_name(image_place(image, subdirectory_of(volume_dir, n.name))),
                       own_text(n.listed_as.empty() ? "" : " (" + n.listed_as + ")"),
                       own_text(": not catalogued (" + std::string(n.reason) + ")\n")});
    report_damage(walk, image);
    CommentStore store;
    load_image_comments(walk, image, listing, volume_dir, store);
    const std::string line2 = directory_line(volume_dir);
    for (const ImageEntry& e : listing.entries) {
        const bool directory = e.entry.directory;
        add_entry(walk.out,
                  file_line_at(e.entry.name, static_cast<std::int64_t>(e.entry.size), e.written, directory),
                  line2, comment_line(take_comment(store, e.entry.name).value_or("")));
        ++walk.entries;
        if (walk.show_count && walk.entries % kCountEvery == 0) con_printf("%" PRIu64 "\r", walk.entries);
    }
    free_store(store);
}

// A directory whose subdirectories are still to be catalogued.
struct Pending {
    ImageListing listing;
    std::string volume_dir;
    std::size_t next = 0;
};

}  // namespace

void catalog_image(CatalogWalk& walk, DiskImage& image) {
    // Depth is the image's to choose: the walk keeps its own stack.
    std::vector<Pending> stack(1);
    stack[0].volume_dir = "\\";
    list_image_root(image, stack[0].listing);
    catalog_listing(walk, image, stack[0].listing, "\\");
    while (!stack.empty()) {
        check_break_signal();
        Pending& top = stack.back();
        while (top.next < top.listing.entries.size() && !top.listing.entries[top.next].entry.directory)
            ++top.next;
        if (top.next == top.listing.entries.size()) {
            stack.pop_back();
            continue;
        }
        const ImageEntry dir = top.listing.entries[top.next++];
        Pending sub;
        sub.volume_dir = subdirectory_of(top.volume_dir, dir.entry.name);
        if (sub.volume_dir.size() + 3 > kMaxPath) {
            walk.incomplete = true;
            con_err_write("Cannot read directory " + image_place(image, sub.volume_dir) +
                          " (skipped: path too long)\n");
            continue;
        }
        list_image_directory(image, dir, sub.volume_dir, sub.listing);
        catalog_listing(walk, image, sub.listing, sub.volume_dir);
        stack.push_back(std::move(sub));
    }
    if (image.kind == ImageKind::Iso9660 && image.iso_long_names > walk.left_out)
        walk.left_out = image.iso_long_names;
}

}  // namespace wq

// A directory inside a disk image, listed as a directory on the disk is: its
// entries that match the filespec in the search's order ("." and ".." first in a
// subdirectory), with the comments of the INFO.WQN inside it and, with -g, the
// image column read from the image. Nothing in the image is ever written.
#include <string>
#include <vector>

#include "common/comment_store.h"
#include "common/console.h"
#include "common/disk_image.h"
#include "lister/gif.h"
#include "lister/lister.h"

namespace wq {

namespace {

bool report_damage(DiskImage& image) {
    bool any = !image.damage.empty();
    for (const ImageDamage& d : image.damage)
        con_err_write(image_place(image, d.path) + ": " + d.what + " (skipped)\n");
    image.damage.clear();
    return any;
}

std::string inside_path(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// The directory's INFO.WQN into the lister's store; false when it cannot be read.
bool load_image_comments(Lister& l, DiskImage& image, const ImageListing& listing, const std::string& dir) {
    for (const ImageEntry& e : listing.entries) {
        if (e.entry.directory || !equal_ignore_case(e.entry.name, "INFO.WQN")) continue;
        std::string bytes;
        if (e.entry.size <= kMaxCommentFile &&
            read_image_file(image, e, inside_path(dir, e.entry.name), kMaxCommentFile, bytes) &&
            load_store_bytes(l.store, bytes))
            return true;
        con_err_write("Error in reading comment file.\n");
        return false;
    }
    return true;
}

}  // namespace

int list_image(Lister& l, unsigned partition) {
    std::string image_path, inside;
    split_image_path(l.filespec, image_path, inside);
    DiskImage image;
    std::string why;
    switch (open_image(image, image_path, {.partition = partition, .file_heads = l.image_info}, why)) {
    case ImageOpen::Ok: break;
    case ImageOpen::NotImage:
        con_err_write(image_path + ": not a FAT or ISO 9660 image" + (why.empty() ? "" : " (" + why + ")") +
                      "\n");
        lister_abort(l);
    case ImageOpen::Damaged:
        con_err_write(image_path + ": damaged boot sector or volume descriptor (" + why + ")\n");
        lister_abort(l);
    case ImageOpen::Unreadable: con_err_write("Cannot open " + image_path + "\n"); lister_abort(l);
    }
    // A path that names a directory lists its contents, as on a disk.
    ImageEntry dir;
    bool root = true;
    PathParts parts;
    unsigned flags = split_path(inside, parts);
    if (!inside.empty() && !is_separator(inside.back()) && !(flags & kWildcards) &&
        find_image_directory(image, inside, dir, root))
        inside += '\\';
    flags = split_path(inside, parts);
    if (!(flags & kFilename)) parts.name = "*";
    if (!(flags & kExtension)) parts.ext = ".*";
    std::string dir_path = "\\" + parts.dir;
    if (!find_image_directory(image, parts.dir, dir, root)) {
        report_damage(image);
        con_err_write("Cannot find directory " + image_place(image, dir_path) + "\n");
        lister_abort(l);
    }
    ImageListing listing;
    if (root) list_image_root(image, listing);
    else
        list_image_directory(image, dir, dir_path, listing);
    bool damaged = report_damage(image);
    if (!load_image_comments(l, image, listing, dir_path)) damaged = true;

    const Wildcard pattern = make_wildcard(parts.name + parts.ext);
    std::vector<DirEntry> entries;
    std::vector<std::string> fields;
    if (!root)
        for (const char* dots : {".", ".."})
            if (wildcard_match(pattern, dots)) {
                DirEntry d;
                d.name = dots;
                d.directory = true;
                entries.push_back(d);
                fields.emplace_back();
            }
    for (const ImageEntry& e : listing.entries) {
        if (!wildcard_match(pattern, e.entry.name)) continue;
        std::string head;
        if (l.image_info && !e.entry.directory)
            read_image_file(image, e, inside_path(dir_path, e.entry.name), kGifHead, head);
        entries.push_back(e.entry);
        fields.push_back(gif_field(head));
    }
    if (report_damage(image)) damaged = true;
    if (listing.not_dos > 0) con_err_write(std::to_string(listing.not_dos) + " names left out (not 8.3)\n");
    int result = show_listing(l, entries, &fields);
    return damaged ? 1 : result;
}

}  // namespace wq

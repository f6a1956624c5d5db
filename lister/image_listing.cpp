// A directory inside a disk image, listed as a directory on the disk is: its
// entries that match the filespec in the search's order ("." and ".." first in a
// subdirectory), with the comments of the INFO.WQN inside it and, with -g, the
// image column read from the image. Nothing in the image is ever written.
#include <optional>
#include <string>
#include <vector>

#include "common/comment_store.h"
#include "common/console.h"
#include "common/disk_image.h"
#include "lister/gif.h"
#include "lister/lister.h"

namespace wq {

namespace {

void report_damage(Lister& l, DiskImage& image) {
    for (const ImageDamage& d : image.damage) {
        con_msg({host_name(image_place(image, d.path)), own_text(": " + d.what + " (skipped)\n")});
        l.failed = true;
    }
    image.damage.clear();
}

bool refused(Lister& l, const std::string& message) {
    con_msg({host_name(message), own_text("\n")});
    l.failed = true;
    return false;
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
        con_msg("Error in reading comment file.\n");
        return false;
    }
    return true;
}

}  // namespace

bool list_image_entries(Lister& l, const std::string& given, Paging& paging, int& count) {
    std::string image_path, inside;
    split_image_path(given, image_path, inside);
    DiskImage image;
    std::string why;
    switch (open_image(image, image_path, {.partition = l.partition, .file_heads = l.image_info}, why)) {
    case ImageOpen::Ok: break;
    case ImageOpen::NotImage:
        return refused(l, image_path + ": not a FAT or ISO 9660 image" + (why.empty() ? "" : " (" + why + ")"));
    case ImageOpen::Damaged:
        return refused(l, image_path + ": damaged boot sector or volume descriptor (" + why + ")");
    case ImageOpen::Unreadable: return refused(l, "Cannot open " + image_path);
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
        report_damage(l, image);
        return refused(l, "Cannot find directory " + image_place(image, dir_path));
    }
    ImageListing listing;
    if (root) list_image_root(image, listing);
    else
        list_image_directory(image, dir, dir_path, listing);
    report_damage(l, image);
    if (!load_image_comments(l, image, listing, dir_path)) l.failed = true;
    report_damage(l, image);

    // The filespec is typed: a character no DOS name holds matches nothing.
    const std::optional<std::string> typed = typed_pattern(parts.name + parts.ext);
    const Wildcard pattern = make_wildcard(typed.value_or("\\"));
    if (!root)
        for (const char* dots : {".", ".."})
            if (wildcard_match(pattern, dots)) {
                DirEntry d;
                d.name = dots;
                d.dos = dots;
                d.directory = true;
                const std::string blank(13, ' ');
                show_entry(l, paging, count, d, take_comment(l.store, d.name).value_or(""), &blank);
            }
    for (const ImageEntry& e : listing.entries) {
        if (!wildcard_match(pattern, e.entry.name)) continue;
        std::string head;
        if (l.image_info && !e.entry.directory)
            read_image_file(image, e, inside_path(dir_path, e.entry.name), kGifHead, head);
        report_damage(l, image);
        const std::string field = gif_field(head);
        show_entry(l, paging, count, e.entry, take_comment(l.store, e.entry.name).value_or(""), &field);
    }
    free_store(l.store);
    if (l.counted.insert(image_place(image, dir_path)).second) {
        l.not_shown += listing.not_dos;
        if (l.show_left_out)
            for (const LeftOutName& n : listing.left_out)
                show_left_out(l, paging, n.listed_as.empty() ? n.name : n.name + " (" + n.listed_as + ")",
                              n.reason);
    }
    return true;
}

}  // namespace wq

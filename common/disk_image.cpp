#include "common/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "common/archive.h"
#include "common/comment_store.h"
#include "common/cp437.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

namespace {

// Where an ISO 9660 image says what it is: "CD001" in its first volume descriptor.
constexpr std::uint64_t kIsoMagicAt = 16 * 2048 + 1;
constexpr std::string_view kIsoMagic = "CD001";
// What the comment files of one ISO image may take in memory together: their
// pieces are kept from the one pass over the image until the catalogue asks.
constexpr std::uint64_t kIsoCommentBytes = 256u << 20;
constexpr std::string_view kCommentFile = "INFO.WQN";

std::tm local_time(std::int64_t t) {
    std::tm tm{};
    std::time_t tt = static_cast<std::time_t>(t);
    localtime_r(&tt, &tm);
    return tm;
}

// A DOS date and time as written: the fields are not normalised, so that the
// catalogue shows what the disk holds (a stamp of 0 is "1980-00-00 00:00").
std::tm dos_time(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    return tm;
}

// The order is found over indices and the entries moved once: sorting the
// entries themselves moved each one many times, and cost a floppy's catalogue
// more than reading its directories.
void sort_listing(ImageListing& listing) {
    std::vector<ImageEntry>& entries = listing.entries;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return in_name_order(entries[a].entry.name, entries[b].entry.name);
    });
    std::vector<ImageEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

std::string inside_path(std::string_view dir_path, std::string_view name) {
    std::string p(dir_path);
    if (p.empty() || p.back() != '\\') p += '\\';
    return p + std::string(name);
}

void list_fat(DiskImage& image, const FatEntry* dir, const std::string& dir_path, ImageListing& listing) {
    listing = ImageListing{};
    std::vector<FatEntry> entries = read_fat_directory(image.fat, dir, dir_path, image.damage);
    for (FatEntry& f : entries) {
        if (!is_dos_name(f.name)) {
            ++listing.not_dos;
            listing.left_out.push_back({f.name, why_not_8_3(f.name)});
            continue;
        }
        if (std::string_view why = f.long_name.empty() ? "" : why_not_dos(f.long_name); !why.empty()) {
            ++listing.not_dos;
            listing.left_out.push_back({f.long_name, why, f.name});
        }
        const bool directory = is_fat_directory(f);
        if (!directory && !check_fat_file(image.fat, f, inside_path(dir_path, f.name), image.damage)) continue;
        ImageEntry e;
        e.entry.name = f.name;
        e.entry.dos = f.name;  // a FAT name is code page 437 already
        e.entry.directory = directory;
        e.entry.size = f.size;
        e.written = dos_time(f.date, f.time);
        e.ref = image.fat_entries.size();
        image.fat_entries.push_back(std::move(f));
        listing.entries.push_back(std::move(e));
    }
    sort_listing(listing);
}

void list_iso(DiskImage& image, std::size_t node, ImageListing& listing) {
    listing = ImageListing{};
    for (std::size_t child : image.iso[node].children) {
        const IsoNode& n = image.iso[child];
        if (!is_dos_name(n.name) || n.name == "." || n.name == "..") {
            ++listing.not_dos;
            if (n.name != "." && n.name != "..") listing.left_out.push_back({n.name, why_not_8_3(n.name)});
            continue;
        }
        ImageEntry e;
        e.entry.name = n.name;
        e.entry.dos = n.name;
        e.entry.directory = n.directory;
        e.entry.size = n.directory ? 0 : n.size;
        e.entry.mtime = n.mtime;
        e.written = local_time(n.mtime);
        e.ref = child;
        listing.entries.push_back(std::move(e));
    }
    sort_listing(listing);
}

// The node of a path's directory, made on the way when the image names a file
// before its directory.
std::size_t iso_parent(DiskImage& image, std::unordered_map<std::string, std::size_t>& dirs,
                       std::string_view path) {
    std::size_t cut = path.find_last_of('/');
    if (cut == std::string_view::npos) return 0;
    std::string dir(path.substr(0, cut));
    auto it = dirs.find(dir);
    if (it != dirs.end()) return it->second;
    std::size_t parent = iso_parent(image, dirs, dir);
    IsoNode n;
    n.name = split_host_path(dir).name;
    n.directory = true;
    image.iso.push_back(std::move(n));
    std::size_t made = image.iso.size() - 1;
    image.iso[parent].children.push_back(made);
    dirs.emplace(dir, made);
    return made;
}

std::string iso_inside(std::string_view path) {
    std::string p = "\\" + std::string(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

std::string base_name(const std::string& path) { return split_host_path(path).name; }

std::string member_path(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path == "." ? "" : path;
}

// The names of the image's long-name view (Rock Ridge, else Joliet, else ISO
// 9660) that are not 8.3: a pass of its own, beside the one that reads the tree.
std::size_t long_names_not_dos(int fd) {
    ArchiveReader r;
    if (open_archive(r, fd, ArchiveKinds::DiskImages) != ArchiveStatus::Ok) return 0;
    std::size_t count = 0;
    ArchiveMember m;
    while (next_member(r, m) == ArchiveStatus::Ok) {
        std::string path = member_path(m.path);
        if (!path.empty() && !why_not_dos(base_name(path)).empty()) ++count;
    }
    return count;
}

ImageOpen open_iso(DiskImage& image, const ImageOptions& options, std::string& why) {
    image.kind = ImageKind::Iso9660;
    image.iso.assign(1, IsoNode{});
    image.iso[0].directory = true;
    std::size_t long_not_dos = 0;
    // Here, where a missing library can end the run, not in the thread.
    load_archive_library();
    std::thread long_pass([&] { long_not_dos = long_names_not_dos(image.fd); });
    std::unordered_map<std::string, std::size_t> dirs;
    std::unordered_map<std::string, std::uint64_t> sizes;
    std::uint64_t kept = 0;
    std::size_t iso_not_dos = 0;
    ArchiveReader r;
    ArchiveStatus opened = open_archive(r, image.fd, ArchiveKinds::DiskImageIsoNames);
    if (opened != ArchiveStatus::Ok) {
        long_pass.join();
        why = r.message.empty() ? "not an ISO 9660 image" : r.message;
        return opened == ArchiveStatus::ReadError ? ImageOpen::Unreadable : ImageOpen::Damaged;
    }
    std::string last = "\\";
    ArchiveMember m;
    for (;;) {
        ArchiveStatus st = next_member(r, m);
        if (st == ArchiveStatus::End) break;
        if (st != ArchiveStatus::Ok) {
            image.damage.push_back({last, "the image cannot be read beyond it: " + r.message});
            break;
        }
        std::string path = member_path(m.path);
        if (path.empty()) continue;
        last = iso_inside(path);
        IsoNode n;
        n.name = base_name(path);
        n.directory = m.directory;
        n.size = m.size > 0 ? static_cast<std::uint64_t>(m.size) : 0;
        if (!m.hardlink.empty() && !m.directory) {
            auto it = sizes.find(m.hardlink);
            if (it != sizes.end()) n.size = it->second;
        }
        n.mtime = m.mtime;
        if (!is_dos_name(n.name)) ++iso_not_dos;
        if (n.directory) {
            auto it = dirs.find(path);
            if (it != dirs.end()) {
                // Made already for a file named before it: only its own fields are new.
                image.iso[it->second].mtime = n.mtime;
                continue;
            }
        }
        std::size_t parent = iso_parent(image, dirs, path);
        std::uint64_t want = 0;
        if (!n.directory) {
            sizes.emplace(path, n.size);
            if (to_upper_ascii(n.name) == kCommentFile && n.size <= kMaxCommentFile) want = n.size;
            else if (options.file_heads)
                want = std::min<std::uint64_t>(n.size, kFileHead);
            if (want > 0 && kept + want > kIsoCommentBytes) want = 0;
        }
        image.iso.push_back(std::move(n));
        const std::size_t made = image.iso.size() - 1;
        image.iso[parent].children.push_back(made);
        if (image.iso[made].directory) dirs.emplace(path, made);
        if (image.iso[made].directory || (want == 0 && image.iso[made].size != 0)) continue;
        IsoNode& node = image.iso[made];
        ArchiveStatus got = want == 0 ? ArchiveStatus::Ok
                                      : read_member(r, node.data, static_cast<std::size_t>(want));
        // A head is the first bytes of a larger file.
        if (got == ArchiveStatus::Ok || (got == ArchiveStatus::TooLarge && want < node.size)) {
            node.data_read = true;
            kept += node.data.size();
        } else {
            node.data.clear();
            node.damaged = true;
            // libarchive gives nothing more of an image once a read of it failed.
            image.damage.push_back({last, "cannot be read from the image, nor anything behind it: " + r.message});
            break;
        }
    }
    long_pass.join();
    // The long names are left out: counted when they are not 8.3.
    image.iso_long_names = std::max(iso_not_dos, long_not_dos);
    return ImageOpen::Ok;
}

// The volume identifier of an ISO 9660 image: bytes 40 to 71 of its primary
// volume descriptor, blanks cut.
std::string iso_volume_id(const DiskImage& image) {
    char id[32];
    if (pread(image.fd, id, sizeof id, 16 * 2048 + 40) != static_cast<ssize_t>(sizeof id)) return "";
    std::string s(id, sizeof id);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

const char* image_kind_name(ImageKind kind) {
    switch (kind) {
    case ImageKind::Fat12: return "FAT12";
    case ImageKind::Fat16: return "FAT16";
    case ImageKind::Fat32: return "FAT32";
    case ImageKind::Iso9660: return "ISO 9660";
    }
    return "";
}

DiskImage::~DiskImage() {
    if (fd >= 0) ::close(fd);
}

ImageOpen open_image(DiskImage& image, const std::string& path, const ImageOptions& options, std::string& why) {
    image.path = path;
    // Found as every file is (place.h): a link of another user's does not lead a
    // run to read an image that only its owner may read.
    auto place = resolve_place(path);
    if (!place || !place->exists) return ImageOpen::Unreadable;
    image.fd = open_in_place(*place, O_RDONLY | O_NONBLOCK);
    if (image.fd < 0) return ImageOpen::Unreadable;
    struct stat st;
    if (fstat(image.fd, &st) != 0) return ImageOpen::Unreadable;
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return ImageOpen::NotImage;
    }
    image.size = static_cast<std::uint64_t>(st.st_size);
    char magic[5];
    if (image.size >= kIsoMagicAt + sizeof magic &&
        pread(image.fd, magic, sizeof magic, kIsoMagicAt) == static_cast<ssize_t>(sizeof magic) &&
        std::string_view(magic, sizeof magic) == kIsoMagic) {
        image.label = iso_volume_id(image);
        return open_iso(image, options, why);
    }
    switch (open_fat(image.fat, image.fd, image.size, options.partition, why)) {
    case FatOpen::Ok: break;
    case FatOpen::NotFat: return ImageOpen::NotImage;
    case FatOpen::Damaged: return ImageOpen::Damaged;
    case FatOpen::Unreadable: return ImageOpen::Unreadable;
    }
    image.kind = image.fat.bits == 12   ? ImageKind::Fat12
                 : image.fat.bits == 16 ? ImageKind::Fat16
                                        : ImageKind::Fat32;
    // The label of the root directory is the one DOS shows; the boot sector's is a
    // copy. Its damage is reported when the root is listed.
    std::vector<ImageDamage> later;
    read_fat_directory(image.fat, nullptr, "\\", later);
    image.label = image.fat.root_label.empty() ? image.fat.label : image.fat.root_label;
    image.fat.claim_chains = options.check_chains;
    return ImageOpen::Ok;
}

void list_image_root(DiskImage& image, ImageListing& listing) {
    if (image.kind == ImageKind::Iso9660) return list_iso(image, 0, listing);
    list_fat(image, nullptr, "\\", listing);
}

void list_image_directory(DiskImage& image, const ImageEntry& dir, const std::string& dir_path,
                          ImageListing& listing) {
    if (image.kind == ImageKind::Iso9660) return list_iso(image, dir.ref, listing);
    FatEntry f = image.fat_entries[dir.ref];
    list_fat(image, &f, dir_path, listing);
}

bool find_image_directory(DiskImage& image, std::string_view dir_path, ImageEntry& dir, bool& root) {
    root = true;
    std::string walked = "\\";
    std::size_t pos = 0;
    while (pos < dir_path.size()) {
        if (is_separator(dir_path[pos])) {
            ++pos;
            continue;
        }
        std::size_t cut = dir_path.find_first_of("\\/", pos);
        if (cut == std::string_view::npos) cut = dir_path.size();
        std::string_view part = dir_path.substr(pos, cut - pos);
        pos = cut;
        ImageListing listing;
        if (root) list_image_root(image, listing);
        else
            list_image_directory(image, dir, walked, listing);
        // The path is typed: its names pass through the one mapping to DOS names.
        const std::string wanted = dos_name_of(part).value_or(std::string());
        auto it = std::find_if(listing.entries.begin(), listing.entries.end(), [&](const ImageEntry& e) {
            return e.entry.directory && !wanted.empty() && equal_ignore_case(e.entry.name, wanted);
        });
        if (it == listing.entries.end()) return false;
        dir = *it;
        root = false;
        walked = inside_path(walked, it->entry.name);
    }
    return true;
}

bool read_image_file(DiskImage& image, const ImageEntry& file, const std::string& path, std::uint64_t limit,
                     std::string& bytes) {
    if (image.kind != ImageKind::Iso9660)
        return read_fat_file(image.fat, image.fat_entries[file.ref], limit, path, bytes, image.damage);
    const IsoNode& n = image.iso[file.ref];
    if (!n.data_read) {
        if (!n.damaged) image.damage.push_back({path, "is not kept from the image"});
        return false;
    }
    bytes = n.data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(limit, n.data.size())));
    return true;
}

std::string image_place(const DiskImage& image, std::string_view inside) {
    return image.path + std::string(kImageSeparator) + std::string(inside);
}

bool split_image_path(std::string_view text, std::string& image, std::string& inside) {
    std::size_t cut = text.find(kImageSeparator);
    if (cut == std::string_view::npos || cut == 0) return false;
    image = std::string(text.substr(0, cut));
    inside = std::string(text.substr(cut + kImageSeparator.size()));
    return true;
}

bool names_image_place(std::string_view text) {
    std::string image, inside;
    return split_image_path(text, image, inside) && is_regular_file(image);
}

bool take_partition_option(std::vector<std::string>& args, unsigned& partition, std::string& bad) {
    partition = 0;
    constexpr std::string_view kOption = "--partition", kJoined = "--partition=";
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        std::size_t taken = 1;
        if (args[i] == kOption) {
            if (i + 1 < args.size()) value = args[i + 1];
            taken = i + 1 < args.size() ? 2 : 1;
        } else if (args[i].starts_with(kJoined)) {
            value = args[i].substr(kJoined.size());
        } else {
            ++i;
            continue;
        }
        // Taken out even when wrong, so that it is refused as what it is.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + taken));
        if (value.size() != 1 || value[0] < '1' || value[0] > '4') return bad = value, false;
        partition = static_cast<unsigned>(value[0] - '0');
    }
    return true;
}

}  // namespace wq

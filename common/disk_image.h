#pragma once
// Disk images read in place as the trees they hold: a FAT floppy or hard-disk
// image (raw, or a partition of an MBR) and an ISO 9660 CD image. Each directory
// inside comes as a directory search gives a tree on the disk: its entries whose
// names fit 8.3, in the same name order, with the count of the names left out. An
// image is only ever read, and never trusted: damage is collected with the path
// inside the image it belongs to, the damaged entry left out, the rest kept.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/dirsearch.h"
#include "common/fat_image.h"

namespace wq {

// What `wqn` and `wqcat` take as a path into an image: IMAGE::PATH.
inline constexpr std::string_view kImageSeparator = "::";

enum class ImageKind { Fat12, Fat16, Fat32, Iso9660 };
const char* image_kind_name(ImageKind kind);

struct ImageEntry {
    DirEntry entry;     // name as the image stores it (code page 437), attribute, size
    std::tm written{};  // date and time as the image records them, local time
    std::size_t ref = 0;
};

struct ImageListing {
    std::vector<ImageEntry> entries;    // directory search order; "." and ".." left out
    std::size_t not_dos = 0;            // names left out: not 8.3, or long names
    std::vector<LeftOutName> left_out;  // those of them that the image's directory names, in its order
};

// The path inside the image ("\GAMES\DOOM.EXE") and what is wrong there.
using ImageDamage = FatDamage;

// One entry of an ISO 9660 image as its directories hold it.
struct IsoNode {
    std::string name;  // the ISO 9660 name, version dropped
    bool directory = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::vector<std::size_t> children;
    std::string data;  // INFO.WQN and the heads of files, read as the image went by
    bool data_read = false;
    bool damaged = false;  // its read failed, reported as the image was read
};

struct DiskImage {
    DiskImage() = default;
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage();

    std::string path;  // as the user named it
    int fd = -1;
    std::uint64_t size = 0;
    ImageKind kind = ImageKind::Fat12;
    std::string label;  // the volume label or identifier, blanks cut
    FatVolume fat;
    std::vector<FatEntry> fat_entries;  // every FAT entry listed, found again by ref
    std::vector<IsoNode> iso;           // node 0 is the root
    std::size_t iso_long_names = 0;     // names of the image's long-name view that are not 8.3
    std::vector<ImageDamage> damage;    // as met; the caller reports and clears them
};

struct ImageOptions {
    unsigned partition = 0;     // of an MBR, 1 to 4; 0: the first FAT one
    bool check_chains = false;  // a catalogue: every cluster belongs to one file only
    bool file_heads = false;    // keep the first bytes of every ISO file, for -g
};

inline constexpr std::size_t kFileHead = 11;

enum class ImageOpen { Ok, NotImage, Damaged, Unreadable };

// Opens an image file; on NotImage and Damaged, `why` says why (a BPB field out of
// range, a partition that is not there). ISO 9660 images are read whole here.
ImageOpen open_image(DiskImage& image, const std::string& path, const ImageOptions& options, std::string& why);

// The root directory's listing.
void list_image_root(DiskImage& image, ImageListing& listing);
// A subdirectory's listing; dir_path is its path inside the image, for damage.
void list_image_directory(DiskImage& image, const ImageEntry& dir, const std::string& dir_path,
                          ImageListing& listing);
// Finds a directory by its path inside the image ("\", "\GAMES\DOOM", either
// separator, letters without case): false when there is none.
bool find_image_directory(DiskImage& image, std::string_view dir_path, ImageEntry& dir, bool& root);

// Up to `limit` bytes of a file from its start (an ISO's file only as far as the
// open kept it: INFO.WQN, and the heads with file_heads); false on damage.
bool read_image_file(DiskImage& image, const ImageEntry& file, const std::string& path, std::uint64_t limit,
                     std::string& bytes);

// A path inside an image as messages show it: IMAGE::\PATH.
std::string image_place(const DiskImage& image, std::string_view inside);

// Splits IMAGE::PATH; false when the text has no "::".
bool split_image_path(std::string_view text, std::string& image, std::string& inside);
// True when the text is IMAGE::PATH and IMAGE a regular file: a place inside an
// image, which no tool writes.
bool names_image_place(std::string_view text);

// Takes "--partition N" or "--partition=N" out of a command line's arguments;
// `partition` is 0 when it is not there. False, `bad` set to the value, when N is
// not 1 to 4 or missing.
bool take_partition_option(std::vector<std::string>& args, unsigned& partition, std::string& bad);

}  // namespace wq

#pragma once
// The FAT12, FAT16 and FAT32 file systems of floppy and hard-disk images, read in
// place and never trusted: every number the image gives is checked against the
// image before it is used, nothing is read past its end, and a broken structure
// is reported with the path it belongs to, never followed.
#include <cstdint>
#include <string>
#include <vector>

namespace wq {

inline constexpr std::size_t kFatDirEntry = 32;
// A FAT directory holds at most 65,536 entries; one that goes on past them never ends.
inline constexpr std::uint32_t kFatMaxDirEntries = 65536;
inline constexpr std::uint8_t kFatAttrVolume = 0x08;
inline constexpr std::uint8_t kFatAttrDirectory = 0x10;
inline constexpr std::uint8_t kFatAttrLongName = 0x0F;
// The volume types of an MBR's partition entries that hold a FAT file system.
inline constexpr std::size_t kMbrPartitions = 4;

// One entry of a directory as the image stores it (deleted and long-name entries
// and the volume label are not entries).
struct FatEntry {
    std::string name;       // "NAME.EXT" as stored: code page 437, blanks cut, no case change
    std::string long_name;  // UTF-8, from the long-name entries in front of it; empty when none
    std::uint8_t attributes = 0;
    std::uint32_t first_cluster = 0;
    std::uint32_t size = 0;
    std::uint16_t date = 0;  // DOS: year-1980 << 9 | month << 5 | day, local time
    std::uint16_t time = 0;  // DOS: hour << 11 | minute << 5 | second / 2
};

inline bool is_fat_directory(const FatEntry& e) { return e.attributes & kFatAttrDirectory; }

// Damage met while reading: the path inside the image it belongs to, and what is wrong.
struct FatDamage {
    std::string path;
    std::string what;
};

struct FatVolume {
    int fd = -1;                   // the image, borrowed
    std::uint64_t image_size = 0;  // bytes of the image file
    std::uint64_t start = 0;       // where the file system starts in the image
    unsigned bits = 0;             // 12, 16 or 32
    std::uint32_t sector_bytes = 0;
    std::uint32_t cluster_bytes = 0;
    std::uint64_t root_offset = 0;   // FAT12/16: the fixed root directory, from start
    std::uint32_t root_entries = 0;  // FAT12/16
    std::uint32_t root_cluster = 0;  // FAT32
    std::uint64_t data_offset = 0;   // cluster 2, from start
    std::uint32_t clusters = 0;      // data clusters: numbers 2 to clusters + 1
    std::vector<std::uint32_t> fat;  // the first FAT, one decoded value per cluster number
    std::string label;               // the boot sector's volume label, blanks cut; empty when none
    std::string root_label;          // the root directory's, once the root has been read
    // Cross-linked chains: which chain each cluster belongs to, once claimed.
    bool claim_chains = false;
    std::vector<std::uint32_t> owner;
    std::vector<std::string> owner_path;
    // Loop detection: the pass that last met each cluster.
    std::vector<std::uint32_t> seen;
    std::uint32_t pass = 0;
};

enum class FatOpen { Ok, NotFat, Damaged, Unreadable };

// Opens the file system of an image: the image itself when it starts with a FAT
// boot sector, else partition `partition` (1 to 4) of its MBR, or with 0 the first
// one that holds FAT. On Damaged, `why` says what is out of range.
FatOpen open_fat(FatVolume& v, int fd, std::uint64_t image_size, unsigned partition, std::string& why);

// The entries of the root directory (dir == nullptr) or of a subdirectory, in the
// order the image holds them, "." and ".." left out. What is broken is reported in
// `damage` under dir_path; the entries read before it are kept.
std::vector<FatEntry> read_fat_directory(FatVolume& v, const FatEntry* dir, const std::string& dir_path,
                                         std::vector<FatDamage>& damage);

// Follows a file's cluster chain: false (and damage under path) when it loops,
// leaves the file system, meets a free or bad cluster, crosses a chain claimed
// before (with claim_chains), or ends before the file's size.
bool check_fat_file(FatVolume& v, const FatEntry& file, const std::string& path, std::vector<FatDamage>& damage);

// Up to `limit` bytes of a file from its first byte; false (damage under path)
// when its chain is broken or the image cannot be read.
bool read_fat_file(FatVolume& v, const FatEntry& file, std::uint64_t limit, const std::string& path,
                   std::string& bytes, std::vector<FatDamage>& damage);

}  // namespace wq

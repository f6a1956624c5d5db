/*
 * Builds real FAT and ISO 9660 images with mkfs.fat, mtools and xorriso, reads them through
 * open_image and the listing calls, and compares the result with what mdir or xorriso prints for
 * the same image. walk_image turns our reading into a Walked; mdir_listing and xorriso_listing
 * parse the tools' text into the same kind of lines in the same order, so that a test compares
 * plain vectors of strings. The damage tests make a good image, patch bytes at known offsets, and
 * expect either a refusal with its reason or one exact report with the rest of the tree still
 * listed.
 */
#include "common/disk_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <vector>

#include "common/comment_store.h"
#include "common/paths.h"
#include "tests/support/process.h"

namespace wq {
namespace {

using wqtest::run_program;
using wqtest::TempDir;

wqtest::RunOptions mtools_env() {
    wqtest::RunOptions o;
    // Without this mtools refuses images whose geometry it finds inconsistent, before it shows or
    // copies anything.
    o.env["MTOOLS_SKIP_CHECK"] = "1";
    // A FAT stamp has no time zone, so a fixed one makes the stamps that mcopy -m writes
    // independent of the machine. It is set for the child programs only, not for this process.
    o.env["TZ"] = "UTC";
    return o;
}

// Returns void because gtest's ASSERT macros need it. A failed assertion ends this helper alone:
// the calling test goes on to its next line.
void run_ok(const std::string& name, const std::vector<std::string>& args, const std::string& cwd = "") {
    wqtest::RunOptions o = mtools_env();
    o.cwd = cwd;
    auto r = run_program(wqtest::system_program_path(name), args, o);
    ASSERT_EQ(r.status, 0) << name << ": " << r.out << r.err;
}

// One entry as both sides show it: the path in upper case, the size, the date and
// time to the minute, whether a directory.
std::string shown(const std::string& path, bool dir, std::uint64_t size, const std::tm& t) {
    char when[40];
    // Printed field by field and not through mktime, which would normalise the date. The + 1
    // undoes the - 1 of dos_time, so a raw stamp of 0 (year 80, month -1, day 0) comes out as
    // "1980-00-00 00:00".
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    // A directory shows no size: "\GAMES <DIR> " and then the time, against "\README.TXT 9 " for a
    // file of nine bytes. The time part is 16 characters long for four-digit years, which
    // without_times relies on.
    return path + (dir ? " <DIR> " : " " + std::to_string(size) + " ") + when;
}

struct Walked {
    std::vector<std::string> entries;  // in the order of the walk
    // Summed over every directory walked; a listing counts its own names only.
    std::size_t not_dos = 0;
    std::vector<std::string> damage;  // "path: what"
    std::map<std::string, std::string> comment_files;
};

// Two passes over one listing: first every entry of the directory, then the descent into its
// subdirectories. The walks inside mdir_listing and xorriso_listing go the same way, and the
// vectors compare equal only as long as all three do.
void walk_directory(DiskImage& image, const ImageListing& listing, const std::string& dir, Walked& w) {
    w.not_dos += listing.not_dos;
    for (const ImageEntry& e : listing.entries) {
        // The root is "\" and brings its own separator; any deeper directory needs one added, so
        // "\" gives "\GAMES" and "\GAMES" gives "\GAMES\DOOM".
        std::string path = dir + (dir == "\\" ? "" : "\\") + e.entry.name;
        w.entries.push_back(shown(path, e.entry.directory, e.entry.size, e.written));
        if (e.entry.name == "INFO.WQN") {
            std::string bytes;
            // A failed read leaves no key in the map; the reason then stands in image.damage,
            // which walk_image collects at the end.
            if (read_image_file(image, e, path, kMaxCommentFile, bytes)) w.comment_files[path] = bytes;
        }
    }
    for (const ImageEntry& e : listing.entries) {
        if (!e.entry.directory) continue;
        std::string path = dir + (dir == "\\" ? "" : "\\") + e.entry.name;
        ImageListing sub;
        // Listing a FAT subdirectory appends to image.fat_entries, which may move that vector. The
        // outer listing stays usable because its entries hold indices in ref, not pointers.
        list_image_directory(image, e, path, sub);
        walk_directory(image, sub, path, w);
    }
}

// Opens the image afresh and walks it from the root. Chain checks are on by default, as for a
// catalogue, so that clusters shared between files are noticed.
Walked walk_image(const std::string& path, const ImageOptions& options = {.check_chains = true}) {
    DiskImage image;
    std::string why;
    Walked w;
    ImageOpen r = open_image(image, path, options, why);
    // EXPECT and an explicit return, since ASSERT cannot be used in a function that returns a
    // value. The caller gets an empty Walked when the open fails.
    EXPECT_EQ(r, ImageOpen::Ok) << why;
    if (r != ImageOpen::Ok) return w;
    ImageListing root;
    list_image_root(image, root);
    walk_directory(image, root, "\\", w);
    // Taken after the walk, because listing directories and reading files append to the damage as
    // they go.
    for (const auto& d : image.damage) w.damage.push_back(d.path + ": " + d.what);
    return w;
}

// `mdir -/ -a` of the whole image: every directory's entries, "." and ".." left
// out, sorted as a directory search gives them, directories in the order of the walk.
Walked mdir_listing(const std::string& image) {
    auto r = run_program(wqtest::system_program_path("mdir"), {"-i", image, "-/", "-a", "::/"}, mtools_env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> dirs;  // dir -> (name, line)
    std::string dir;
    Walked w;
    // The groups are the base name (8 columns), extension (3 columns), size or <DIR>, date, time
    // and long name. The size may hold blanks between groups of digits, as in "70 000". Lines that
    // do not match, such as headings and totals, are skipped.
    const std::regex entry(R"(^(.{8}) (.{3}) +(<DIR>|[\d ]+?) +(\d{4}-\d\d-\d\d) +(\d?\d:\d\d) ?(.*)$)");
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        std::size_t nl = r.out.find('\n', pos);
        std::string line = r.out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? r.out.size() : nl + 1;
        if (line.rfind("Directory for ::/", 0) == 0) {
            // "Directory for ::/" is 17 characters long, so what follows is the path without its
            // leading slash: "Directory for ::/GAMES/DOOM" gives "\GAMES\DOOM". The root's heading
            // leaves nothing behind it and gives "\".
            dir = "\\" + to_upper_ascii(line.substr(17));
            std::replace(dir.begin(), dir.end(), '/', '\\');
            // The size check keeps the root's only backslash.
            if (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        std::string base = m[1].str(), ext = m[2].str();
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        // The padded columns become a dotted name, "DOOM    " and "EXE" giving "DOOM.EXE". Upper
        // case is forced because mdir may show a short name in lower case, while our side shows it
        // as stored.
        std::string name = to_upper_ascii(ext.empty() ? base : base + "." + ext);
        if (name == "." || name == "..") continue;
        std::string size = m[3].str();
        size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
        std::string longname = m[6].str();
        while (!longname.empty() && longname.back() == ' ') longname.pop_back();
        // Counts a long name only when it does not fit 8.3 itself; its short name is still added
        // to the entries below, as list_fat does.
        if (!longname.empty() && !is_dos_name(longname)) ++w.not_dos;
        std::string path = dir + (dir == "\\" ? "" : "\\") + name;
        bool is_dir = size == "<DIR>";
        // A time of four characters such as "9:05" gets a leading zero, to match the %02d of
        // shown.
        dirs[dir].push_back({name, path + (is_dir ? " <DIR> " : " " + size + " ") + m[4].str() + " " +
                                       (m[5].length() == 4 ? "0" : "") + m[5].str()});
    }
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        // The recursion may add a key to dirs, for a directory that had no entries. A std::map
        // keeps references to its other elements valid then, so list can still be iterated
        // afterwards.
        auto& list = dirs[d];
        // Both sides order names with in_name_order, so a mismatch in a test points to the entries
        // read and not to a different idea of sorting.
        std::stable_sort(list.begin(), list.end(),
                         [](auto& a, auto& b) { return in_name_order(a.first, b.first); });
        for (auto& [name, line] : list) w.entries.push_back(line);
        for (auto& [name, line] : list)
            if (line.find(" <DIR> ") != std::string::npos) walk(d + (d == "\\" ? "" : "\\") + name);
    };
    walk("\\");
    return w;
}

// The same small tree on every image: short and long names, a subdirectory two
// deep, a file deleted after it was copied, and an INFO.WQN.
void fill_image(const std::string& image, const TempDir& tmp) {
    wqtest::make_dir(tmp.file("tree"));
    wqtest::make_dir(tmp.file("tree/GAMES"));
    wqtest::make_dir(tmp.file("tree/GAMES/DOOM"));
    wqtest::write_file(tmp.file("tree/README.TXT"), "read me\r\n");
    wqtest::write_file(tmp.file("tree/Long File Name.txt"), std::string(3000, 'x'));
    wqtest::write_file(tmp.file("tree/lower.txt"), "lower case, stored upper\r\n");
    // Long enough to need a real cluster chain: with clusters of 512 bytes it takes 137 of them.
    wqtest::write_file(tmp.file("tree/GAMES/DOOM.EXE"), std::string(70000, 'd'));
    wqtest::write_file(tmp.file("tree/GAMES/GONE.TXT"), "deleted");
    wqtest::write_file(tmp.file("tree/GAMES/DOOM/E1M1.WAD"), std::string(1500, 'w'));
    wqtest::write_file(tmp.file("tree/GAMES/INFO.WQN"),
                       wqtest::record("DOOM.EXE", "The game") + wqtest::record("DOOM", "Its levels"));
    // -s copies GAMES with what is below it, -m keeps the files' modification times.
    for (const char* top : {"README.TXT", "Long File Name.txt", "lower.txt", "GAMES"})
        run_ok("mcopy", {"-s", "-m", "-i", image, tmp.file(std::string("tree/") + top), "::/"});
    // Deleting only marks the directory entry and frees its clusters, so GAMES keeps a dead entry
    // among live ones that a reader has to step over.
    run_ok("mdel", {"-i", image, "::/GAMES/GONE.TXT"});
}

struct FatCase {
    const char* name;
    std::vector<std::string> mkfs;  // after -C IMAGE
    std::string blocks;             // 1 KiB blocks
    ImageKind kind;
};

class FatImages : public ::testing::TestWithParam<FatCase> {};

// Runs once for each FatCase: makes the file system, fills it, then compares our walk with mdir's
// listing entry by entry. The fixed counts further down guard against both sides being empty or
// wrong in the same way.
TEST_P(FatImages, ReadEntryByEntryAsMdirShowsThem) {
    const FatCase& c = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("disk.img");
    std::vector<std::string> args = {"-C", image};
    args.insert(args.end(), c.mkfs.begin(), c.mkfs.end());
    // mkfs.fat takes the size in 1 KiB blocks as its last argument, behind the image name.
    args.push_back(c.blocks);
    run_ok("mkfs.fat", args);
    fill_image(image, tmp);

    Walked ours = walk_image(image);
    Walked theirs = mdir_listing(image);
    EXPECT_EQ(ours.entries, theirs.entries);
    // Four in the root (README.TXT, LONGFI~1.TXT, LOWER.TXT, GAMES), three in GAMES (DOOM,
    // DOOM.EXE, INFO.WQN) and E1M1.WAD in DOOM. The volume label and the deleted GONE.TXT are not
    // among them.
    EXPECT_EQ(ours.entries.size(), 8u);
    EXPECT_EQ(ours.not_dos, theirs.not_dos);
    EXPECT_EQ(ours.not_dos, 1u);  // "Long File Name.txt", catalogued as LONGFI~1.TXT
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(ours.damage.empty()) << ours.damage.front();
    EXPECT_EQ(ours.comment_files["\\GAMES\\INFO.WQN"],
              wqtest::record("DOOM.EXE", "The game") + wqtest::record("DOOM", "Its levels"));

    DiskImage opened;
    std::string why;
    ASSERT_EQ(open_image(opened, image, {}, why), ImageOpen::Ok);
    EXPECT_EQ(opened.kind, c.kind);
    EXPECT_EQ(opened.label, "WQDISK");
}

// The number of clusters decides the FAT type, so sizes and options go together. FAT32 needs at
// least 65,525 clusters: 40960 KiB at one sector per cluster gives somewhat under 81,920, where
// larger clusters would fall below the limit.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FatImages,
    ::testing::Values(FatCase{"Floppy360K", {"-n", "WQDISK"}, "360", ImageKind::Fat12},
                      FatCase{"Floppy1440K", {"-n", "WQDISK"}, "1440", ImageKind::Fat12},
                      FatCase{"Floppy2880K", {"-n", "WQDISK"}, "2880", ImageKind::Fat12},
                      FatCase{"Fat16", {"-F", "16", "-n", "WQDISK"}, "32768", ImageKind::Fat16},
                      FatCase{"Fat32", {"-F", "32", "-s", "1", "-n", "WQDISK"}, "40960", ImageKind::Fat32}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A hard-disk image: an MBR with a Linux partition that holds FAT too, then a
// FAT16 one; the first FAT-typed one is read unless another is asked for.
TEST(FatImage, PartitionsOfAnMbr) {
    TempDir tmp;
    const std::string image = tmp.file("hd.img");
    wqtest::write_file(image, "");
    // Makes 40 MiB of zeros, 81,920 sectors. The second partition ends at sector 18432 + 40960 =
    // 59392, well inside.
    ASSERT_EQ(truncate(image.c_str(), 40 << 20), 0);
    std::string mbr(512, '\0');
    // Fills one of the four 16-byte slots of the partition table at byte 446: the type at offset
    // 4, the first sector at 8 and the sector count at 12, both little-endian. The boot flag and
    // the cylinder fields stay zero.
    auto entry = [&](int i, unsigned char type, std::uint32_t lba, std::uint32_t count) {
        char* p = mbr.data() + 446 + 16 * i;
        p[4] = static_cast<char>(type);
        for (int b = 0; b < 4; ++b) p[8 + b] = static_cast<char>(lba >> (8 * b));
        for (int b = 0; b < 4; ++b) p[12 + b] = static_cast<char>(count >> (8 * b));
    };
    // Sectors 2048 to 18431, so the next partition starts right behind it. The 16384 sectors are
    // the 8192 KiB given to mkfs.fat below, as 40960 are 20480 KiB.
    entry(0, 0x83, 2048, 16384);
    entry(1, 0x06, 18432, 40960);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    {
        // "r+b" overwrites the first sector and keeps the file's length; "wb" would cut the image
        // down to 512 bytes.
        FILE* f = std::fopen(image.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fwrite(mbr.data(), 1, mbr.size(), f);
        std::fclose(f);
    }
    run_ok("mkfs.fat", {"--offset=2048", "-n", "LINUXFAT", image, "8192"});
    run_ok("mkfs.fat", {"--offset=18432", "-F", "16", "-n", "DOSPART", image, "20480"});

    // Partition 0 skips the first slot because of its type, though it holds FAT; asking for 1
    // reads it all the same. Slot 3 is all zeros and counts as not there.
    struct Row {
        unsigned partition;
        ImageOpen result;
        std::string label_or_why;
    } rows[] = {
        {0, ImageOpen::Ok, "DOSPART"},
        {1, ImageOpen::Ok, "LINUXFAT"},
        {2, ImageOpen::Ok, "DOSPART"},
        {3, ImageOpen::NotImage, "no partition 3"},
    };
    for (const Row& row : rows) {
        DiskImage opened;
        std::string why;
        ImageOpen r = open_image(opened, image, {.partition = row.partition}, why);
        EXPECT_EQ(r, row.result) << row.partition << ": " << why;
        EXPECT_EQ(r == ImageOpen::Ok ? opened.label : why, row.label_or_why) << row.partition;
    }
}

// A 1.44 MB floppy made by mkfs.fat: one reserved sector, two FATs of 9 sectors,
// 224 root entries, clusters of one sector from sector 33.
constexpr std::size_t kFat = 512;
// Sector 19 is 1 reserved + 2 × 9 FAT sectors. The root's 224 entries of 32 bytes fill 14 sectors,
// which puts the data at sector 33.
constexpr std::size_t kRoot = 19 * 512;
constexpr std::size_t kData = 33 * 512;

std::size_t root_entry(int i) { return kRoot + 32 * static_cast<std::size_t>(i); }

// Little-endian, as FAT stores its numbers. v must fit 16 bits, and at + 1 must lie inside the
// image.
void put16(std::string& img, std::size_t at, unsigned v) {
    img[at] = static_cast<char>(v & 0xFF);
    img[at + 1] = static_cast<char>(v >> 8);
}

// FAT12 entry n set to v, in both FATs.
void set_fat12(std::string& img, unsigned n, unsigned v) {
    for (std::size_t fat : {kFat, kFat + 9 * 512}) {
        // Entries are 12 bits wide, so two share three bytes: entry 2 starts at byte 3 and entry 3
        // at byte 4, in the middle of the shared byte.
        std::size_t at = fat + n + n / 2;
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
        // upper bits.
        unsigned pair = static_cast<unsigned char>(img[at]) | static_cast<unsigned char>(img[at + 1]) << 8;
        // An odd entry is the upper 12 bits of the pair, an even one the lower 12; the four bits
        // kept belong to the neighbour. Setting entry 3 to 0xF00 gives 0xF00x, with x as it was. v
        // must not exceed 0xFFF.
        pair = n & 1 ? (pair & 0x000F) | (v << 4) : (pair & 0xF000) | v;
        put16(img, at, pair);
    }
}

unsigned first_cluster(const std::string& img, int entry) {
    std::size_t at = root_entry(entry) + 26;
    return static_cast<unsigned char>(img[at]) | static_cast<unsigned char>(img[at + 1]) << 8;
}

struct DamageCase {
    const char* name;
    // Changes the bytes of the finished image, and may shorten it.
    std::function<void(std::string&)> patch;
    std::string damage;  // the one damage report expected, "" for a refused image
    std::string why;     // the open's reason when refused
    // Out of four: A.TXT, B.TXT, SUB and SUB\C.TXT. A damaged file is left out, which gives 3; a
    // damaged directory stays listed, and only the entries that cannot be read from it are
    // missing.
    std::size_t entries_left;
};

// The damaged floppy: A.TXT (3 clusters), B.TXT (1), SUB\C.TXT, in root entries
// 1, 2, 3 behind the label.
class DamagedFloppy : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFloppy, ReportsTheDamageWhereItIsAndReadsTheRest) {
    const DamageCase& c = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("d.img");
    run_ok("mkfs.fat", {"-C", image, "-n", "DAMAGED", "1440"});
    // 1200 bytes fill two clusters of 512 and part of a third; the patches need a chain with a
    // middle to redirect.
    wqtest::write_file(tmp.file("A.TXT"), std::string(1200, 'a'));
    wqtest::write_file(tmp.file("B.TXT"), "b");
    wqtest::make_dir(tmp.file("SUB"));
    wqtest::write_file(tmp.file("SUB/C.TXT"), "c");
    run_ok("mcopy", {"-s", "-i", image, tmp.file("A.TXT"), tmp.file("B.TXT"), tmp.file("SUB"), "::/"});
    std::string img = wqtest::read_file(image);
    // The patches address root entries by number, so the order in which mcopy wrote them is
    // checked before anything is changed.
    ASSERT_EQ(img.substr(root_entry(1), 11), "A       TXT");
    ASSERT_EQ(img.substr(root_entry(3), 11), "SUB        ");
    c.patch(img);
    wqtest::write_file(image, img);

    DiskImage opened;
    std::string why;
    ImageOpen r = open_image(opened, image, {.check_chains = true}, why);
    if (c.damage.empty()) {
        EXPECT_EQ(r, ImageOpen::Damaged);
        EXPECT_EQ(why, c.why);
        return;
    }
    ASSERT_EQ(r, ImageOpen::Ok) << why;
    // Walks a second, fresh open of the image; the one above only settles whether it is accepted.
    Walked w = walk_image(image);
    ASSERT_EQ(w.damage.size(), 1u) << (w.damage.empty() ? "" : w.damage[0] + " / " + w.damage.back());
    EXPECT_EQ(w.damage[0], c.damage);
    EXPECT_EQ(w.entries.size(), c.entries_left);
}

// The first seven patches spoil boot sector fields, so the open is refused; the others leave it
// valid and damage a chain, a directory entry or the file's length. They count on A.TXT's clusters
// being consecutive: ChainLoops points its second back to its first, ChainsCross starts B.TXT at
// its third. 0xF00 is 3840, beyond the floppy's last cluster (2880 - 33 = 2847 clusters, numbered
// from 2 to 2848), yet no reserved mark.
INSTANTIATE_TEST_SUITE_P(
    Patches, DamagedFloppy,
    ::testing::Values(
        DamageCase{"BytesPerSector", [](std::string& i) { put16(i, 11, 300); }, "", "bytes per sector", 0},
        DamageCase{"SectorsPerCluster", [](std::string& i) { i[13] = 3; }, "", "sectors per cluster", 0},
        DamageCase{"ReservedSectors", [](std::string& i) { put16(i, 14, 0); }, "", "reserved sectors", 0},
        DamageCase{"NoFats", [](std::string& i) { i[16] = 0; }, "", "number of FATs", 0},
        DamageCase{"MediaByte", [](std::string& i) { i[21] = 0x12; }, "", "media byte", 0},
        DamageCase{"FatsBeyondTotal", [](std::string& i) { put16(i, 22, 0x7FFF); }, "", "total sectors", 0},
        DamageCase{"FatTooShort", [](std::string& i) { put16(i, 19, 0xFFFF); }, "", "sectors per FAT", 0},
        DamageCase{"ChainLoops",
                   [](std::string& i) { set_fat12(i, first_cluster(i, 1) + 1, first_cluster(i, 1)); },
                   "\\A.TXT: cluster chain loops", "", 3},
        DamageCase{"ChainLeaves", [](std::string& i) { set_fat12(i, first_cluster(i, 1), 0xF00); },
                   "\\A.TXT: cluster chain leaves the file system", "", 3},
        DamageCase{"ChainRunsIntoFree", [](std::string& i) { set_fat12(i, first_cluster(i, 1) + 1, 0); },
                   "\\A.TXT: cluster chain runs into a free cluster", "", 3},
        DamageCase{"ChainRunsIntoBad", [](std::string& i) { set_fat12(i, first_cluster(i, 1), 0xFF7); },
                   "\\A.TXT: cluster chain runs into a bad cluster", "", 3},
        DamageCase{"ChainsCross", [](std::string& i) { put16(i, root_entry(2) + 26, first_cluster(i, 1) + 2); },
                   "\\B.TXT: cluster chain crosses that of \\A.TXT", "", 3},
        DamageCase{"ChainShorterThanSize", [](std::string& i) { put16(i, root_entry(2) + 28, 5000); },
                   "\\B.TXT: cluster chain ends before the file's size", "", 3},
        DamageCase{"FirstClusterOne", [](std::string& i) { put16(i, root_entry(2) + 26, 1); },
                   "\\B.TXT: cluster chain leaves the file system", "", 3},
        DamageCase{"DirectoryLoops",
                   [](std::string& i) { set_fat12(i, first_cluster(i, 3), first_cluster(i, 3)); },
                   "\\SUB: cluster chain loops", "", 4},
        DamageCase{"DirectoryInsideItself",
                   [](std::string& i) {
                       // SUB's entry C.TXT made a directory whose clusters are SUB's own.
                       std::size_t sub = kData + (first_cluster(i, 3) - 2) * 512;
                       // SUB's first two entries are "." and "..", so C.TXT is at byte 64. Byte 11
                       // of an entry holds the attributes, and 0x10 marks a directory.
                       i[sub + 64 + 11] = 0x10;
                       put16(i, sub + 64 + 26, first_cluster(i, 3));
                   },
                   "\\SUB\\C.TXT: cluster chain crosses that of \\SUB", "", 4},
        DamageCase{"DirectoryWithoutClusters", [](std::string& i) { put16(i, root_entry(3) + 26, 0); },
                   "\\SUB: directory has no clusters", "", 3},
        DamageCase{"ImageCutShort", [](std::string& i) { i.resize(kData + 512 * 4 + 100); },
                   "\\SUB: lies beyond the end of the image", "", 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A directory whose chain goes on past the 65,536 entries a FAT directory holds:
// on a FAT16 volume of 512-byte clusters, SUB's chain made 4,100 clusters long.
TEST(FatImage, ADirectoryThatNeverEnds) {
    TempDir tmp;
    const std::string image = tmp.file("big.img");
    run_ok("mkfs.fat", {"-C", image, "-F", "16", "-s", "1", "32768"});
    wqtest::make_dir(tmp.file("SUB"));
    wqtest::write_file(tmp.file("SUB/A.TXT"), "a");
    run_ok("mcopy", {"-s", "-i", image, tmp.file("SUB"), "::/"});
    std::string img = wqtest::read_file(image);
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(img[at]) | static_cast<unsigned char>(img[at + 1])
                                                                               << 8);
    };
    // Read from the boot sector, since mkfs.fat picks these values for a volume of this size; the
    // floppy's constants do not hold here.
    const std::size_t reserved = u16(14), fats = static_cast<unsigned char>(img[16]), fat_size = u16(22);
    const std::size_t root = (reserved + fats * fat_size) * 512;
    unsigned sub = 0;
    // Looks through 512 root entries for the 11-byte padded name; the low word of the start
    // cluster is at byte 26 of the entry.
    for (std::size_t e = root; e < root + 512 * 32; e += 32)
        if (img.compare(e, 11, "SUB        ") == 0) sub = u16(e + 26);
    ASSERT_NE(sub, 0u);
    // A cluster holds 16 entries, so 65,536 entries take 4,096 clusters. With SUB's own cluster
    // the chain has 4,101, just past that. Cluster 20000 is far behind the few that mcopy used,
    // and the chain ends at 24099, inside the volume.
    const unsigned from = 20000, length = 4100;
    for (std::size_t f = 0; f < fats; ++f) {
        const std::size_t fat = (reserved + f * fat_size) * 512;
        // SUB's own cluster, the end of its chain until now, is linked to the new run; the loop
        // below joins the run up and closes it with 0xFFFF. Each FAT copy gets the same change.
        put16(img, fat + 2 * sub, from);
        for (unsigned c = from; c < from + length; ++c)
            put16(img, fat + 2 * c, c + 1 < from + length ? c + 1 : 0xFFFF);
    }
    wqtest::write_file(image, img);
    Walked w = walk_image(image);
    ASSERT_EQ(w.damage.size(), 1u);
    EXPECT_EQ(w.damage[0], "\\SUB: directory never ends");
    EXPECT_EQ(w.entries.size(), 2u);  // SUB and the A.TXT its first cluster holds
}

TEST(DiskImage, NotAnImage) {
    TempDir tmp;
    // Rows without a third value expect `why` to stay empty: not an image, and no reason given.
    // The 4,096 bytes of the longer rows end before the place of the ISO 9660 magic, so the
    // decision falls to open_fat. The NTFS and exFAT strings are given with their lengths, as a
    // zero byte would end the first early; the exFAT literal is split because the E after \x90
    // would be read as another hex digit.
    struct Row {
        const char* name;
        std::string bytes;
        std::string why;
    } rows[] = {{"empty", ""},
                {"text", "just some text\n"},
                {"zeros", std::string(4096, '\0')},
                {"ntfs", std::string("\xEB\x52\x90NTFS    \x00\x02\x08", 14) + std::string(4082, '\0'),
                 "NTFS file system"},
                {"exfat",
                 std::string("\xEB\x76\x90"
                             "EXFAT   ",
                             11) +
                     std::string(4085, '\0'),
                 "exFAT file system"}};
    for (const Row& row : rows) {
        wqtest::write_file(tmp.file(row.name), row.bytes);
        DiskImage image;
        std::string why;
        EXPECT_EQ(open_image(image, tmp.file(row.name), {}, why), ImageOpen::NotImage) << row.name;
        EXPECT_EQ(why, row.why) << row.name;
    }
}

// ISO 9660 images made by xorriso, compared with what `xorriso -find` shows of the
// same image: its ISO 9660 names when it has no Rock Ridge.
std::vector<std::string> xorriso_listing(const std::string& image) {
    auto r = run_program(wqtest::system_program_path("xorriso"),
                         {"-indev", image, "-find", "/", "-exec", "lsdl", "--"}, mtools_env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> dirs;
    // Takes the type letter, the size and the quoted path. The three date columns are passed over,
    // so times are not compared for ISO images.
    const std::regex line_re(R"(^([d-])\S+ +\d+ +\d+ +\d+ +(\d+) +\S+ +\S+ +\S+ +'(.*)'$)");
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        std::size_t nl = r.out.find('\n', pos);
        std::string line = r.out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? r.out.size() : nl + 1;
        std::smatch m;
        if (!std::regex_match(line, m, line_re) || m[3].str() == "/") continue;
        std::string path = m[3].str();
        std::replace(path.begin(), path.end(), '/', '\\');
        std::size_t cut = path.find_last_of('\\');
        // For an entry of the root the last separator is at 0, and cutting there would give an
        // empty directory name in place of "\".
        std::string dir = cut == 0 ? "\\" : path.substr(0, cut), name = path.substr(cut + 1);
        // Drops what list_iso leaves out as well, so that both lists hold 8.3 names only.
        if (!is_dos_name(name)) continue;
        bool is_dir = m[1].str() == "d";
        dirs[dir].push_back({name, path + (is_dir ? " <DIR>" : " " + m[2].str())});
    }
    std::vector<std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        auto& list = dirs[d];
        std::stable_sort(list.begin(), list.end(),
                         [](auto& a, auto& b) { return in_name_order(a.first, b.first); });
        for (auto& [name, line] : list) out.push_back(line);
        for (auto& [name, line] : list)
            if (line.find(" <DIR>") != std::string::npos) walk(d + (d == "\\" ? "" : "\\") + name);
    };
    walk("\\");
    return out;
}

// Our entries without their times, as xorriso's listing has them.
std::vector<std::string> without_times(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    // Cuts the blank and the 16 characters of the time, so "\DATA <DIR> " with its time becomes
    // "\DATA <DIR>", as xorriso_listing writes it. Works only on lines made by shown.
    for (const std::string& e : entries) out.push_back(e.substr(0, e.size() - 17));  // " YYYY-MM-DD HH:MM"
    return out;
}

TEST(IsoImage, ReadEntryByEntryAsXorrisoShowsThem) {
    TempDir tmp;
    wqtest::make_dir(tmp.file("tree"));
    wqtest::make_dir(tmp.file("tree/DATA"));
    wqtest::make_dir(tmp.file("tree/DATA/DEEP"));
    wqtest::write_file(tmp.file("tree/README.TXT"), "read me");
    wqtest::write_file(tmp.file("tree/NOEXT"), "");
    wqtest::write_file(tmp.file("tree/a long name.text"), "long");
    wqtest::write_file(tmp.file("tree/DATA/BIG.BIN"), std::string(100000, 'b'));
    wqtest::write_file(tmp.file("tree/DATA/DEEP/X.DAT"), "x");
    // open_iso keeps this file's bytes while it passes over the image; without file_heads, BIG.BIN
    // is listed by size but its bytes are not kept.
    wqtest::write_file(tmp.file("tree/DATA/INFO.WQN"), wqtest::record("BIG.BIN", "Big"));
    const std::string plain = tmp.file("plain.iso"), extended = tmp.file("long.iso");
    run_ok("xorriso", {"-outdev", plain, "-volid", "WQCD", "-rockridge", "off", "-map", tmp.file("tree"), "/"});
    run_ok("xorriso", {"-outdev", extended, "-volid", "WQCD2", "-joliet", "on", "-map", tmp.file("tree"), "/"});

    Walked ours = walk_image(plain);
    EXPECT_EQ(without_times(ours.entries), xorriso_listing(plain));
    // README.TXT, NOEXT and DATA, then BIG.BIN, DEEP and INFO.WQN in DATA, and X.DAT in DEEP. The
    // file with the long name is the eighth and is left out.
    EXPECT_EQ(ours.entries.size(), 7u);
    EXPECT_EQ(ours.comment_files["\\DATA\\INFO.WQN"], wqtest::record("BIG.BIN", "Big"));
    EXPECT_TRUE(ours.damage.empty());

    // Rock Ridge and Joliet: the same ISO 9660 names; the long one left out.
    Walked rr = walk_image(extended);
    // Compared with the plain image and not with xorriso's listing of this one, which would show
    // the Rock Ridge names.
    EXPECT_EQ(without_times(rr.entries), without_times(ours.entries));
    DiskImage image;
    std::string why;
    ASSERT_EQ(open_image(image, extended, {}, why), ImageOpen::Ok);
    EXPECT_EQ(image.kind, ImageKind::Iso9660);
    EXPECT_EQ(image.label, "WQCD2");
    // "a long name.text" is the only name that is not 8.3. open_iso takes the larger of its two
    // counts and not their sum, so a name seen in both views counts once.
    EXPECT_EQ(image.iso_long_names, 1u);
}

}  // namespace
}  // namespace wq

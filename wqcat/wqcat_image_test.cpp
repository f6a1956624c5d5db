// wqcat over disk images made by the real tools (mkfs.fat and mcopy, xorriso):
// the catalogue of an image is the one of the tree it was made from, its label
// names the volume, and damage is reported and skipped, the rest catalogued.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using Args = std::vector<std::string>;
using wqtest::record;

// The assertion ends this helper and not its caller: when a tool fails, fat_image and iso_image
// still return their path, and the test goes on with the failure recorded.
void run_ok(const std::string& name, const Args& args) {
    wqtest::RunOptions o;
    // mtools would otherwise refuse an image whose geometry it finds odd.
    o.env["MTOOLS_SKIP_CHECK"] = "1";
    // FAT keeps local time without a zone, so the tool that writes an image and the wqcat run that
    // reads it need the same zone for the times to match.
    o.env["TZ"] = "UTC";
    auto r = wqtest::run_program(wqtest::system_program_path(name), args, o);
    ASSERT_EQ(r.status, 0) << name << ": " << r.out << r.err;
}

wqtest::RunResult wqcat(const wqtest::TempDir& t, const Args& args, const std::string& faults = "") {
    // The run starts in the temporary directory, so tests can give bare names such as "tree" or
    // "disk.img" and find the catalogue with t.file("DISK.WQ").
    wqtest::RunOptions o;
    o.cwd = t.path;
    o.env["TZ"] = "UTC";
    if (!faults.empty()) o.env["WQ_TEST_FAULT"] = faults;
    return wqtest::run_tool("wqcat", args, o);
}

// A tree of DOS names only, every entry stamped with one time, so that its
// catalogue and its image's are the same line for line.
void make_tree(const wqtest::TempDir& t) {
    const std::string root = t.file("tree");
    // The empty string makes the root itself; each parent stands before its children.
    for (const char* d : {"", "/GAMES", "/GAMES/DOOM", "/EMPTY"}) std::filesystem::create_directories(root + d);
    wqtest::write_file(root + "/README.TXT", "read me\r\n");
    wqtest::write_file(root + "/ZETA", std::string(5000, 'z'));
    wqtest::write_file(root + "/INFO.WQN", record("README.TXT", "Read this first") + record("GAMES", "Games"));
    // At the floppy's 512 bytes per cluster this file takes 137 clusters, a real chain for the
    // damage test to break.
    wqtest::write_file(root + "/GAMES/DOOM.EXE", std::string(70000, 'd'));
    wqtest::write_file(root + "/GAMES/INFO.WQN", record("DOOM.EXE", "The game") + record("DOOM", "Its levels"));
    wqtest::write_file(root + "/GAMES/DOOM/E1M1.WAD", std::string(1500, 'w'));
    // Stamping waits until every file is written, because creating an entry changes its
    // directory's own time. The iterator does not yield the root, which is therefore added by
    // hand.
    std::vector<std::string> all;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) all.push_back(e.path());
    all.push_back(root);
    for (const auto& p : all) {
        // The time is an even number of seconds: FAT stores times in steps of two, and an odd one
        // would come back changed.
        timespec times[2] = {{795184440, 0}, {795184440, 0}};  // 1995-03-14 12:34 UTC
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
}

// blocks counts units of 1024 bytes, so "1440" is a 1.44 MB floppy. mkfs.fat wants it last, after
// the options and the file name.
std::string fat_image(const wqtest::TempDir& t, const Args& mkfs, const std::string& blocks) {
    const std::string image = t.file("disk.img");
    Args args = {"-C", image};
    args.insert(args.end(), mkfs.begin(), mkfs.end());
    args.push_back(blocks);
    run_ok("mkfs.fat", args);
    // The list is fixed: a file that a test adds to the top of the tree does not reach the image
    // unless the test copies it itself. -s takes the subdirectories along, -m keeps the
    // modification times.
    for (const char* top : {"README.TXT", "ZETA", "INFO.WQN", "GAMES", "EMPTY"})
        run_ok("mcopy", {"-s", "-m", "-i", image, t.file("tree/") + top, "::/"});
    return image;
}

std::string iso_image(const wqtest::TempDir& t, const Args& extra) {
    const std::string image = t.file("disk.iso");
    Args args = {"-outdev", image, "-volid", "WQDISK"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The whole tree is mapped onto the image's root, so here, unlike in fat_image, a file added
    // to the tree beforehand comes along. The extra options stand before it because xorriso
    // carries out its commands in order.
    args.insert(args.end(), {"-map", t.file("tree"), "/"});
    run_ok("xorriso", args);
    return image;
}

struct ImageCase {
    // Becomes the end of the test's name, where googletest takes letters, digits and underscores.
    const char* name;
    std::function<std::string(const wqtest::TempDir&)> make;
    std::string kind;
};

class WqcatImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(WqcatImages, CatalogueTheTreeTheImageHolds) {
    wqtest::TempDir t;
    make_tree(t);
    const std::string image = GetParam().make(t);

    auto tree = wqcat(t, {"TREE", "tree"});
    ASSERT_EQ(tree.status, 0) << tree.out << tree.err;
    auto named = wqcat(t, {"DISK", image});
    ASSERT_EQ(named.status, 0) << named.out << named.err;
    // The files can be equal byte for byte under two volume names because an entry's lines hold
    // its name, size, time, directory and comment, and not the volume.
    EXPECT_EQ(wqtest::read_file(t.file("DISK.WQ")), wqtest::read_file(t.file("TREE.WQ")));
    // Equality alone would also hold if both runs had lost the comments; this text comes from the
    // INFO.WQN of a subdirectory.
    EXPECT_NE(wqtest::read_file(t.file("DISK.WQ")).find("Its levels"), std::string::npos);
    // Directories count as well: six files plus GAMES, DOOM and EMPTY make nine, the root not
    // being an entry.
    EXPECT_NE(named.out.find("9 files catalogued, 0 names left out (not 8.3), " + GetParam().kind +
                             " image, label WQDISK\n"),
              std::string::npos)
        << named.out;

    // Without a volume name, the label names it.
    auto labelled = wqcat(t, {image});
    ASSERT_EQ(labelled.status, 0) << labelled.out << labelled.err;
    EXPECT_EQ(wqtest::read_file(t.file("WQDISK.WQ")), wqtest::read_file(t.file("TREE.WQ")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WqcatImages,
    ::testing::Values(ImageCase{"Floppy",
                                [](const wqtest::TempDir& dir) {
                                    return fat_image(dir, {"-n", "WQDISK"}, "1440");
                                },
                                "FAT12"},
                      ImageCase{"Fat16",
                                [](const wqtest::TempDir& dir) {
                                    return fat_image(dir, {"-F", "16", "-n", "WQDISK"}, "20000");
                                },
                                "FAT16"},
                      ImageCase{"Fat32",
                                [](const wqtest::TempDir& dir) {
                                    // The number of clusters decides the FAT type, and FAT32 needs
                                    // at least 65525. 40960 blocks are 81920 sectors, which is
                                    // enough with one sector per cluster; with two there would be
                                    // fewer than 40960 clusters.
                                    return fat_image(dir, {"-F", "32", "-s", "1", "-n", "WQDISK"}, "40960");
                                },
                                "FAT32"},
                      ImageCase{"Iso",
                                [](const wqtest::TempDir& dir) {
                                    // Without Rock Ridge or Joliet the names come from the plain
                                    // ISO 9660 directory records.
                                    return iso_image(dir, {"-rockridge", "off"});
                                },
                                "ISO 9660"},
                      ImageCase{"IsoJolietRockRidge",
                                [](const wqtest::TempDir& dir) {
                                    return iso_image(dir, {"-joliet", "on"});
                                },
                                "ISO 9660"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WqcatImage, LongNamesAreLeftOutAndCounted) {
    wqtest::TempDir t;
    make_tree(t);
    // Written after make_tree has stamped the tree, so its time differs; this test compares no
    // whole catalogues.
    wqtest::write_file(t.file("tree/A Long Name.text"), "long");
    const std::string fat = fat_image(t, {"-n", "WQDISK"}, "1440");
    run_ok("mcopy", {"-i", fat, t.file("tree/A Long Name.text"), "::/"});
    auto r = wqcat(t, {"DISK", fat});
    EXPECT_EQ(r.status, 0) << r.err;
    // The one file shows in both numbers: its 8.3 alias is the tenth entry, its long name the one
    // left out.
    EXPECT_NE(r.out.find("10 files catalogued, 1 names left out (not 8.3), FAT12 image"), std::string::npos)
        << r.out;
    EXPECT_NE(wqtest::read_file(t.file("DISK.WQ")).find("ALONGN~1.TEX"), std::string::npos);
    // -l names the long name, with the 8.3 name its file is catalogued under; wqn
    // --left-out does the same for a directory of the image.
    r = wqcat(t, {"--yes", "-l", "DISK", fat});
    EXPECT_NE(r.out.find(fat + "::\\A Long Name.text (ALONGN~1.TEX): not catalogued (too long)\n"),
              std::string::npos)
        << r.out;
    r = wqtest::run_tool("wqn", {"--left-out", fat + "::"}, {.cwd = t.path});
    EXPECT_NE(r.out.find("\nA Long Name.text (ALONGN~1.TEX): not shown (too long)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "1 name not shown (not DOS names).\n");

    const std::string iso = iso_image(t, {"-joliet", "on"});
    r = wqcat(t, {"CD", iso});
    EXPECT_EQ(r.status, 0) << r.err;
    // On this image the long name brings no 8.3 alias into the catalogue, so the count stays at
    // nine where the FAT image gave ten.
    EXPECT_NE(r.out.find("9 files catalogued, 1 names left out (not 8.3), ISO 9660 image"), std::string::npos)
        << r.out;
}

// A label longer than a volume name is cut as a typed name is, and says so.
TEST(WqcatImage, ALongLabelIsCutToAVolumeName) {
    wqtest::TempDir t;
    make_tree(t);
    // Eleven characters, the most a FAT label holds, against the eight of a volume name.
    const std::string fat = fat_image(t, {"-n", "FLOPPYDISK1"}, "1440");
    auto r = wqcat(t, {fat});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("FLOPPYDISK1 is cut to FLOPPYDI."), std::string::npos) << r.err;
    EXPECT_TRUE(wqtest::exists(t.file("FLOPPYDI.WQ")));
}

// What cannot be catalogued is refused before any catalogue is written.
TEST(WqcatImage, RefusedImages) {
    wqtest::TempDir t;
    make_tree(t);
    const std::string fat = fat_image(t, {"-n", "MY DISK"}, "1440");
    wqtest::write_file(t.file("notes.txt"), "just text\n");
    std::string broken = wqtest::read_file(fat);
    // A FAT cluster is a power of two in sectors, so 3 cannot be valid, while the rest of the boot
    // sector stays as mkfs.fat wrote it.
    broken[13] = 3;  // sectors per cluster
    wqtest::write_file(t.file("broken.img"), broken);
    struct Row {
        Args args;
        std::string message;
    } rows[] = {
        {{fat},
         "disk.img has the label MY DISK, which is no volume name; name the volume: WQCAT volname image\n"},
        {{"DISK", "notes.txt"}, "notes.txt: not a FAT or ISO 9660 image\n"},
        {{"DISK", "broken.img"}, "broken.img: damaged boot sector or volume descriptor (sectors per cluster)\n"},
        {{"--partition", "2", "DISK", fat}, "disk.img: not a FAT or ISO 9660 image (no partition table)\n"},
        {{"--partition", "7", "DISK", fat}, "Not a partition number (1 to 4): 7\n"},
    };
    for (const Row& row : rows) {
        auto r = wqcat(t, row.args);
        EXPECT_EQ(r.status, 1) << row.args.back();
        // Both streams are searched together, so a row does not fix which of them carries its
        // message.
        EXPECT_NE((r.out + r.err).find(row.message), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(wqtest::exists(t.file("DISK.WQ")));
    }
}

// A damaged image: the damage named with its path inside the image, the entry
// left out, the rest catalogued, status 1.
TEST(WqcatImage, DamageIsReportedAndTheRestCatalogued) {
    wqtest::TempDir t;
    make_tree(t);
    // The offsets below hold for this floppy's layout alone: one boot sector and two FATs of 9
    // sectors put the root directory at sector 19, and its 224 entries of 32 bytes fill 14
    // sectors, so the data begins at sector 33.
    const std::string fat = fat_image(t, {"-n", "WQDISK"}, "1440");
    std::string img = wqtest::read_file(fat);
    // GAMES\DOOM.EXE's chain made to loop on its first cluster (FAT12, both FATs).
    const std::size_t root = 19 * 512, data = 33 * 512;
    // Reads a little-endian 16-bit value. The casts to unsigned char keep a byte of 0x80 or more
    // from being sign-extended and spoiling the upper bits.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(img[at]) | static_cast<unsigned char>(img[at + 1])
                                                                               << 8);
    };
    std::size_t games = 0;
    for (std::size_t e = root; e < data; e += 32)
        if (img.compare(e, 11, "GAMES      ") == 0) games = data + (u16(e + 26) - 2) * 512;
    ASSERT_NE(games, 0u);
    unsigned doom = 0;
    // One sector holds 16 entries, enough for the few in GAMES, so its chain need not be followed.
    for (std::size_t e = games; e < games + 512; e += 32)
        if (img.compare(e, 11, "DOOM    EXE") == 0) doom = u16(e + 26);
    ASSERT_NE(doom, 0u);
    for (std::size_t fat_at : {512u, 512u + 9 * 512}) {
        // A FAT12 entry takes a byte and a half. Entry 5 starts at byte 5 + 2 = 7 and fills the
        // upper 12 bits of the pair read there; entry 6 starts at byte 9 and fills the lower 12.
        // The four bits left belong to a neighbouring entry and must be kept, or another chain
        // would be damaged too. Writing the cluster's own number makes it its own successor.
        std::size_t at = fat_at + doom + doom / 2;
        unsigned pair = u16(at);
        pair = doom & 1 ? (pair & 0x000F) | (doom << 4) : (pair & 0xF000) | doom;
        img[at] = static_cast<char>(pair & 0xFF);
        img[at + 1] = static_cast<char>(pair >> 8);
    }
    wqtest::write_file(fat, img);

    auto r = wqcat(t, {"DISK", "disk.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("disk.img::\\GAMES\\DOOM.EXE: cluster chain loops (skipped)\n"), std::string::npos)
        << r.err;
    const std::string cat = wqtest::read_file(t.file("DISK.WQ"));
    EXPECT_EQ(cat.find("DOOM.EXE"), std::string::npos);
    // This file lies below the directory with the damaged entry, so finding it shows that the walk
    // went on there.
    EXPECT_NE(cat.find("E1M1.WAD"), std::string::npos);
    EXPECT_NE(r.out.find("8 files catalogued"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// libarchive is loaded only when an ISO image is met: a FAT image is catalogued
// where it cannot be loaded, an ISO image ends the run with a message that says
// why, status 1 and no catalog.
TEST(WqcatImage, WithoutLibarchive) {
    struct Case {
        const char* name;
        std::function<std::string(const wqtest::TempDir&)> make;
        int status;
    };
    const Case cases[] = {
        {"floppy",
         [](const wqtest::TempDir& dir) {
             return fat_image(dir, {"-n", "WQDISK"}, "1440");
         },
         0},
        {"iso",
         [](const wqtest::TempDir& dir) {
             return iso_image(dir, {"-joliet", "on"});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory; otherwise the floppy's DISK.WQ would still be there
        // when the ISO case checks that none was written.
        wqtest::TempDir t;
        make_tree(t);
        const std::string image = c.make(t);
        auto r = wqcat(t, {"DISK", image}, "load:1");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            // Run without the fault, to give the catalogue that the faulted run must equal.
            ASSERT_EQ(wqcat(t, {"TREE", "tree"}).status, 0);
            EXPECT_EQ(wqtest::read_file(t.file("DISK.WQ")), wqtest::read_file(t.file("TREE.WQ")));
        } else {
            // The text stops at the library's name because the loader's own reason follows, which
            // is not fixed here.
            EXPECT_NE(r.err.find("archives and ISO images cannot be read without libarchive: libarchive.so.13: "),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(std::filesystem::exists(t.file("DISK.WQ")));
        }
    }
}

// An ISO image cut short in the middle of a comment file: the cut reported where
// it was met, the directory catalogued without comments, status 1.
TEST(WqcatImage, AnIsoImageCutShort) {
    wqtest::TempDir t;
    make_tree(t);
    const std::string iso = iso_image(t, {"-rockridge", "off"});
    std::string bytes = wqtest::read_file(iso);
    // An ISO image stores a file's bytes unpacked and in one piece, so the first record of
    // GAMES\INFO.WQN can be found by plain search.
    std::size_t comments = bytes.find(record("DOOM.EXE", "The game"));
    ASSERT_NE(comments, std::string::npos);
    bytes.resize(comments + 40);
    wqtest::write_file(iso, bytes);
    auto r = wqcat(t, {"CD", "disk.iso"});
    EXPECT_EQ(r.status, 1);
    const std::size_t at = r.err.find("disk.iso::\\GAMES\\INFO.WQN: ");
    EXPECT_NE(at, std::string::npos) << r.err;
    // The search resumes 30 characters on, past the 27 of the text found above, so that only a
    // second mention of the file would match.
    EXPECT_EQ(r.err.find("INFO.WQN", at + 30), std::string::npos) << "reported once: " << r.err;
    EXPECT_NE(r.err.find("Catalogued without comments: disk.iso::\\GAMES\n"), std::string::npos) << r.err;
    const std::string cat = wqtest::read_file(t.file("CD.WQ"));
    // The directory records lie ahead of the cut, so the entry survives with its name while its
    // comment is lost.
    EXPECT_NE(cat.find("DOOM.EXE"), std::string::npos);
    EXPECT_EQ(cat.find("The game"), std::string::npos);
}

}  // namespace

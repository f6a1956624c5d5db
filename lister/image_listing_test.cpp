// wqn on places inside disk images made by the real tools: a directory inside
// lists as the same directory on the disk does, and nothing writes into an image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using Args = std::vector<std::string>;
using wqtest::record;

// ASSERT_EQ leaves only this function when a tool fails, which is why the helper returns void; the
// test that called it is marked failed and still runs on. The tool's own output goes into the
// message, since a broken fixture would otherwise show up only as odd listings later.
void run_ok(const std::string& name, const Args& args) {
    wqtest::RunOptions o;
    o.env["MTOOLS_SKIP_CHECK"] = "1";
    auto r = wqtest::run_program(wqtest::system_program_path(name), args, o);
    ASSERT_EQ(r.status, 0) << name << ": " << r.out << r.err;
}

// The tool runs inside the temporary directory, so arguments such as disk.img::PICS stay relative
// and the expected messages can hold the image's short name instead of a path that changes with
// each run.
wqtest::RunResult run_in(const wqtest::TempDir& t, const std::string& name, const Args& args) {
    wqtest::RunOptions o;
    o.cwd = t.path;
    return wqtest::run_tool(name, args, o);
}

// A GIF87a header of 320 by 200 in 256 colours.
const std::string kGif = std::string("GIF87a\x40\x01\xc8\x00\xf7", 11) + std::string(50, '\0');

// One source tree and two images made from it, so a listing inside an image can be compared with
// the listing of the tree. `t` must stay the first member: the initializers of `fat` and `iso`
// call t.file(), and members are initialized in the order of their declaration.
struct Images {
    wqtest::TempDir t;
    std::string fat = t.file("disk.img");
    std::string iso = t.file("disk.iso");
    Images() {
        const std::string root = t.file("tree");
        // The empty string makes the tree's root itself; each later name needs the one before it.
        for (const char* d : {"", "/PICS", "/PICS/OLD"}) std::filesystem::create_directories(root + d);
        wqtest::write_file(root + "/README.TXT", "read me");
        wqtest::write_file(root + "/INFO.WQN",
                           record("README.TXT", "Read this first") + record("PICS", "Pictures"));
        // The file is 11 header bytes and 50 zero bytes, the 61 that the -g listing shows as its
        // size.
        wqtest::write_file(root + "/PICS/SUNSET.GIF", kGif);
        // Not a GIF, so with -g its image column must come out blank in the image as on the disk.
        wqtest::write_file(root + "/PICS/BIG.DAT", std::string(5000, 'b'));
        wqtest::write_file(root + "/PICS/INFO.WQN", record("SUNSET.GIF", "Sunset") + record("OLD", "Old ones"));
        // -C creates the image file, with 1440 blocks of 1 KiB. The label given by -n takes the
        // first entry of the root directory, which the damage test counts on.
        run_ok("mkfs.fat", {"-C", fat, "-n", "PICTURES", "1440"});
        // Copied one by one to fix the order of the root's entries: README.TXT has to come
        // directly behind the label.
        for (const char* top : {"README.TXT", "INFO.WQN", "PICS"})
            run_ok("mcopy", {"-s", "-i", fat, root + "/" + top, "::/"});
        run_ok("xorriso", {"-outdev", iso, "-rockridge", "off", "-map", root, "/"});
    }
};

TEST(WqnImage, ADirectoryInsideListsAsOnTheDisk) {
    Images im;
    struct Row {
        Args image_args;
        Args tree_args;
    } rows[] = {
        {{"disk.img::PICS"}, {"tree/PICS"}},
        {{"-g", "disk.img::\\PICS\\"}, {"-g", "tree/PICS"}},
        {{"disk.img::PICS\\S*"}, {"tree/PICS/S*"}},
        {{"-g", "disk.iso::pics"}, {"-g", "tree/PICS"}},
        {{"disk.iso::/PICS/*.GIF"}, {"tree/PICS/*.GIF"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image_args.back());
        auto in_image = run_in(im.t, "wqn", row.image_args);
        auto on_disk = run_in(im.t, "wqn", row.tree_args);
        EXPECT_EQ(in_image.status, 0) << in_image.err;
        EXPECT_EQ(in_image.out, on_disk.out);
        EXPECT_EQ(in_image.err, "");
    }
    // Equal outputs could both be wrong in the same way, so one line is also held against fixed
    // text. The width bytes 40 01 are little-endian 0x0140 = 320, and c8 is 200.
    auto g = run_in(im.t, "wqn", {"-g", "disk.img::PICS"});
    EXPECT_NE(g.out.find("sunset.gif     61    320x 200x256  Sunset\n"), std::string::npos) << g.out;
    // The root of an image gets no "." and "..", so the count is just README.TXT, INFO.WQN and
    // PICS.
    auto root = run_in(im.t, "wqn", {"disk.img::"});
    EXPECT_EQ(root.status, 0);
    EXPECT_NE(root.out.find("PICS          Pictures\n"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("3 files found."), std::string::npos) << root.out;
}

// Nothing writes into an image: every such run stops with a message, status 1,
// the image as it was.
TEST(WqnImage, ChangesInsideAnImageAreRefused) {
    Images im;
    wqtest::write_file(im.t.file("list.txt"), "README.TXT    new comment\n");
    wqtest::write_file(im.t.file("bytes.bin"), "not an image at all");
    const std::string before = wqtest::read_file(im.fat);
    struct Row {
        std::string tool;
        Args args;
        std::string message;
    } rows[] = {
        {"wqn",
         {"-e", "disk.img::"},
         "disk.img::: disk images are read only; -e and -r change nothing in them.\n"},
        {"wqn",
         {"-r", "disk.img::PICS"},
         "disk.img::PICS: disk images are read only; -e and -r change nothing in them.\n"},
        {"txt2wqn",
         {"disk.img::\\", "list.txt"},
         "disk.img::\\: disk images are read only; TXT2WQN writes nothing into them.\n"},
        {"dn2wqn",
         {"disk.img::PICS"},
         "disk.img::PICS: disk images are read only; DN2WQN writes nothing into them.\n"},
        {"diz2wqn",
         {"disk.img::PICS"},
         "disk.img::PICS: disk images are read only; DIZ2WQN writes nothing into them.\n"},
        {"wqn", {"disk.img::NOPE\\"}, "Cannot find directory disk.img::\\NOPE\\\n"},
        {"wqn", {"bytes.bin::"}, "bytes.bin: not a FAT or ISO 9660 image\n"},
        {"wqn", {"--partition", "9", "disk.img::"}, "Not a partition number (1 to 4): 9\n"},
    };
    // The message must be on standard error and not on standard output, and the image is compared
    // byte for byte after each run, so a failure names the very command that changed it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool + " " + row.args.front());
        auto r = run_in(im.t, row.tool, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find(row.message), std::string::npos);
        EXPECT_EQ(wqtest::read_file(im.fat), before);
    }
}

TEST(WqnImage, DamageIsReportedAndTheRestListed) {
    Images im;
    std::string img = wqtest::read_file(im.fat);
    // README.TXT's size made larger than its one cluster holds (root entry 1, behind the label).
    const std::size_t entry = 19 * 512 + 32;
    // Stops before the patch if the root directory is not laid out as assumed. A FAT entry starts
    // with the name padded to 8 characters and the extension to 3, without the dot.
    ASSERT_EQ(img.substr(entry, 11), "README  TXT");
    // The size is a little-endian 32-bit number at offset 28 of the entry, so this is its second
    // byte: the 7 bytes of "read me" become 0x4007 = 16391, far more than one cluster.
    img[entry + 29] = 0x40;
    wqtest::write_file(im.fat, img);
    auto r = run_in(im.t, "wqn", {"disk.img::"});
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so the damage has to be reported exactly once
    // although the lister calls its report several times; it empties the list of damage after each
    // report.
    EXPECT_EQ(r.err, "disk.img::\\README.TXT: cluster chain ends before the file's size (skipped)\n");
    EXPECT_EQ(r.out.find("readme.txt"), std::string::npos);
    EXPECT_NE(r.out.find("PICS          Pictures\n"), std::string::npos) << r.out;
}

}  // namespace

// wqn -g: the size and image columns, run as a process on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::TempDir;

// Extends an empty file with truncate, so that even the 3 TiB case is a hole and needs no data
// written. A failed ASSERT leaves only this helper, not the calling test.
void make_sized(const std::string& path, off_t size) {
    wqtest::write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// The listing line of one entry, found by the name it is shown under.
std::string line_of(const std::string& out, const std::string& shown_name) {
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Padding the name to 12 columns keeps "f.dat" from matching a longer name that begins the
        // same way; a name over 12 is compared by its first 12 characters.
        if (line.compare(0, 12, (shown_name + std::string(12, ' ')).substr(0, 12)) == 0) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Equal to no expected line, so a missing entry fails the comparison and names itself in the
    // message.
    return "(no line for " + shown_name + ")";
}

// The fixed part takes 12+2+4+2+13+2 = 35 columns. With an empty comment the line still ends in
// the two separating blanks.
std::string expected_line(const std::string& name, const std::string& size_column,
                          const std::string& image_column, const std::string& comment) {
    return (name + std::string(12, ' ')).substr(0, 12) + "  " + size_column + "  " + image_column + "  " +
           comment;
}

// As wide as a filled image column such as " 320x 200x256", so comments line up either way.
const std::string kNoImage(13, ' ');

wqtest::RunOptions in_dir(const TempDir& dir) {
    wqtest::RunOptions o;
    o.cwd = dir.path;
    return o;
}

TEST(ExtendedListing, SizesAreAbbreviated) {
    struct Case {
        off_t size;
        std::string column;
    };
    // Rounding is half up and done again at each unit: 1536 is 1.5K and gives 2K. 1048051200 is
    // 1023487.5K, rounded to 1023488K, which is 999.5M, so 1000M and then 1G; one byte less stays
    // at 999M. A single division by 1048576 would give 999M for both.
    const std::vector<Case> cases = {
        {0, "  0 "},
        {999, "999 "},
        {1000, "  1K"},
        {1535, "  1K"},
        {1536, "  2K"},
        {1023487, "999K"},
        {1023488, "  1M"},
        {1048576, "  1M"},
        {1024000, "  1M"},
        // Past 999 of a unit the next one, so that every size keeps to the four
        // columns: 1000M is 1G, and 4 GiB and more (sparse files) are G and T.
        {999999999LL, "954M"},
        {1048051199LL, "999M"},
        {1048051200LL, "  1G"},
        {4294967295LL, "  4G"},
        {4294967296LL, "  4G"},
        {5LL << 30, "  5G"},
        {3LL << 40, "  3T"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        make_sized(dir.file("f.dat"), c.size);
        auto r = wqtest::run_tool("wqn", {"-g"}, in_dir(dir));
        EXPECT_EQ(line_of(r.out, "f.dat"), expected_line("f.dat", c.column, kNoImage, "")) << "size " << c.size;
    }
}

TEST(ExtendedListing, ImageFieldShowsOnlyGif87aDimensions) {
    // The length is explicit because the literal holds a zero byte. Width and height are
    // little-endian, 0x0140 and 0x00c8; the low three bits of the last byte, 7, give 2^(7+1)
    // colours.
    const std::string screen_descriptor = std::string("\x40\x01\xc8\x00\xf7", 5);  // 320x200, 256 colours
    struct Case {
        const char* what;
        std::string bytes;
        std::string column;
    };
    // The short case has 10 bytes: both dimensions are there, but the byte with the colour count
    // is not, so nothing is shown.
    const std::vector<Case> cases = {
        {"GIF87a", "GIF87a" + screen_descriptor + "rest of the file", " 320x 200x256"},
        {"GIF87a, 16 colours, 640x480", std::string("GIF87a\x80\x02\xe0\x01\x03", 11), " 640x 480x 16"},
        {"GIF89a", "GIF89a" + screen_descriptor + "rest of the file", kNoImage},
        {"shorter than 11 bytes", "GIF87a" + screen_descriptor.substr(0, 4), kNoImage},
        {"not a GIF", "just some text here", kNoImage},
    };
    for (const auto& c : cases) {
        TempDir dir;
        wqtest::write_file(dir.file("PIC.GIF"), c.bytes);
        auto r = wqtest::run_tool("wqn", {"-g"}, in_dir(dir));
        std::string size = std::to_string(c.bytes.size()) + " ";
        // Right-aligns to four columns, 27 bytes giving " 27 ". Contents must stay under 1000
        // bytes, or the subtraction wraps around.
        size = std::string(4 - size.size(), ' ') + size;
        EXPECT_EQ(line_of(r.out, "pic.gif"), expected_line("pic.gif", size, c.column, "")) << c.what;
    }
}

// A directory of many files has their heads read several at once: each line
// still shows its own file's column, in the listing's order, and what is not
// a regular file of its own (a link, a FIFO) is taken as a lone file is.
TEST(ExtendedListing, ManyFilesEachShowTheirOwnImage) {
    TempDir dir;
    struct File {
        std::string name;
        std::string bytes;
        std::string column;
    };
    std::vector<File> files;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.gif", i);
        const int w = 100 + i, h = 50 + i;
        if (i % 3 == 0) {
            std::string head = "GIF87a";
            for (int v : {w & 0xff, w >> 8, h & 0xff, h >> 8, 0x02}) head += static_cast<char>(v);
            char column[16];
            std::snprintf(column, sizeof column, "%4dx%4dx%3d", w, h, 8);
            files.push_back({name, head + "pixels", column});
        } else if (i % 3 == 1) {
            files.push_back({name, "GIF87a...", kNoImage});  // too short for a head
        } else {
            files.push_back({name, "plain text, no image", kNoImage});
        }
    }
    for (const File& f : files) wqtest::write_file(dir.file(f.name), f.bytes);
    ASSERT_EQ(symlink("f000.gif", dir.file("link.gif").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.gif").c_str(), 0600), 0);
    auto r = wqtest::run_tool("wqn", {"-g"}, in_dir(dir));
    EXPECT_EQ(r.status, 0);
    std::size_t last = 0;
    for (const File& f : files) {
        std::string size = std::to_string(f.bytes.size()) + " ";
        size = std::string(4 - size.size(), ' ') + size;
        EXPECT_EQ(line_of(r.out, f.name), expected_line(f.name, size, f.column, ""));
        const std::size_t at = r.out.find("\n" + f.name);
        EXPECT_GT(at, last) << f.name << " out of order";
        last = at;
    }
    EXPECT_EQ(line_of(r.out, "link.gif"), expected_line("link.gif", " 17 ", files[0].column, ""));
    EXPECT_EQ(line_of(r.out, "pipe.gif"), expected_line("pipe.gif", "  0 ", kNoImage, ""));
}

TEST(ExtendedListing, DirectoriesAndCommentsInTheirColumns) {
    TempDir dir;
    wqtest::make_dir(dir.file("SUB"));
    wqtest::write_file(dir.file("NOTE.TXT"), "12345");
    const std::string comment65 = "A comment of sixty-five characters, the most a record can hold...";
    ASSERT_EQ(comment65.size(), 65u);
    wqtest::write_file(dir.file("INFO.WQN"),
                       wqtest::record("NOTE.TXT", comment65) + wqtest::record("SUB", "a folder"));
    auto r = wqtest::run_tool("wqn", {"-g"}, in_dir(dir));
    // The comment is cut to 44 characters, which after the 35 columns before it makes a line of
    // 79.
    EXPECT_EQ(line_of(r.out, "note.txt"), expected_line("note.txt", "  5 ", kNoImage, comment65.substr(0, 44)));
    EXPECT_EQ(line_of(r.out, "SUB"), expected_line("SUB", "DIR ", kNoImage, "a folder"));
    EXPECT_EQ(line_of(r.out, ".."), expected_line("..", "DIR ", kNoImage, ""));
    // A pattern that takes in a subdirectory shows it the same way.
    auto s = wqtest::run_tool("wqn", {"-g", "S*"}, in_dir(dir));
    EXPECT_EQ(line_of(s.out, "SUB"), expected_line("SUB", "DIR ", kNoImage, "a folder"));
    // The directory counts as a file found.
    EXPECT_NE(s.out.find("\n              1 files found.\n"), std::string::npos) << s.out;
}

TEST(ExtendedListing, AFifoIsListedWithoutBeingOpened) {
    TempDir dir;
    // Opening a FIFO for reading blocks until a writer comes, and there is none here: a tool that
    // looked for an image header in it would hang.
    ASSERT_EQ(mkfifo(dir.file("PIPE.DAT").c_str(), 0600), 0);
    auto r = wqtest::run_tool("wqn", {"-g"}, in_dir(dir));
    EXPECT_EQ(line_of(r.out, "pipe.dat"), expected_line("pipe.dat", "  0 ", kNoImage, ""));
    EXPECT_EQ(r.status, 0);
}

}  // namespace

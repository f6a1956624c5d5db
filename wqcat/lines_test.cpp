// The line layouts of the catalog: the size form and its order, the directory
// line's shortening, the comment line.
#include "wqcat/lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace wq {
namespace {

constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, TiB = MiB * 1024 * 1024;

TEST(SizeField, DigitsThenUnitsInSevenColumns) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "      0"},
        {12345, "  12345"},
        {9'999'999, "9999999"},
        {10'000'000, "K  9765"},
        {999'999 * KiB + 1023, "K999999"},
        {1'000'000 * KiB, "M   976"},
        {5 * 1024 * MiB, "M  5120"},
        {999'999 * MiB + MiB - 1, "M999999"},
        {1'000'000 * MiB, "T     0"},
        {2 * TiB, "T     2"},
        {std::numeric_limits<std::int64_t>::max(), "T999999"},
        {-1, "      0"},
    };
    for (auto [size, text] : cases) EXPECT_EQ(size_field(size), text) << size;
}

// wqbk's size sorts compare the seven bytes as unsigned bytes: their order must be
// that of the sizes, on both sides of every change of form.
TEST(SizeField, BytesCompareAsTheSizesDo) {
    std::vector<std::int64_t> sizes;
    for (std::int64_t edge : {std::int64_t{10'000'000}, 1'000'000 * KiB, 1'000'000 * MiB})
        for (std::int64_t d : {-2 * MiB, -KiB, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, KiB, 2 * MiB})
            sizes.push_back(edge + d);
    std::srand(7);
    for (int i = 0; i < 2000; ++i) {
        int bits = std::rand() % 62;
        sizes.push_back((std::int64_t{1} << bits) + std::rand());
    }
    sizes.push_back(std::numeric_limits<std::int64_t>::max());
    std::sort(sizes.begin(), sizes.end());
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        std::string a = size_field(sizes[i - 1]), b = size_field(sizes[i]);
        ASSERT_EQ(b.size(), 7u);
        EXPECT_LE(a, b) << sizes[i - 1] << " " << sizes[i];
    }
}

TEST(DirectoryLine, RootNestedAndShortened) {
    EXPECT_EQ(directory_line("\\"), " \\");
    EXPECT_EQ(directory_line("\\GAMES\\DOOM"), " \\GAMES\\DOOM");
    std::string at_limit = "\\" + std::string(75, 'A');  // not a real name, only a length
    EXPECT_EQ(directory_line(at_limit), " " + at_limit);

    std::string deep;
    for (int i = 1; i <= 12; ++i) deep += "\\LEVEL" + std::to_string(i) + ".DIR";
    std::string line = directory_line(deep);
    EXPECT_EQ(line,
              " \\LEVEL1.DIR\\...\\LEVEL8.DIR\\LEVEL9.DIR\\LEVEL10.DIR\\LEVEL11.DIR"
              "\\LEVEL12.DIR");
    EXPECT_LE(line.size(), kCatalogLineLimit);
}

TEST(CommentLine, LineBreakingBytesBecomeBlanks) {
    EXPECT_EQ(comment_line(""), " ");
    EXPECT_EQ(comment_line("a\nb\rc\x1a"
                           "d\x01\x82"),
              " a b c d\x01\x82");
}

TEST(FileLine, ColumnsOfFilesAndDirectories) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(file_line("README.TXT", 3, 795184440, false), "README.TXT           3  1995-03-14 12:34");
    EXPECT_EQ(file_line("GAMES", 4096, 795184440, true), "GAMES                   1995-03-14 12:34  <DIR>");
    // Times on both sides of a minute's edges, one after another.
    const std::pair<std::int64_t, const char*> times[] = {
        {795184499, "12:34"}, {795184500, "12:35"}, {795184439, "12:33"},
        {795184440, "12:34"}, {795184441, "12:34"}, {795184380, "12:33"},
    };
    for (auto [t, hhmm] : times) EXPECT_EQ(file_line("A", 1, t, false).substr(35), hhmm) << t;
}

}  // namespace
}  // namespace wq

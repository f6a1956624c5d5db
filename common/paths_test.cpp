#include "common/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/process.h"

namespace wq {
namespace {

struct SplitCase {
    const char* path;
    unsigned flags;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
};

TEST(SplitPath, CutsAPathIntoItsParts) {
    const SplitCase cases[] = {
        {"", 0, "", "", "", ""},
        {"FOO", kFilename, "", "", "FOO", ""},
        {"FOO.", kFilename | kExtension, "", "", "FOO", "."},
        {"  foo.txt", kFilename | kExtension, "", "", "foo", ".txt"},
        {"S*", kFilename | kWildcards, "", "", "S*", ""},
        {"*.?", kFilename | kExtension | kWildcards, "", "", "*", ".?"},
        {"C:", kDrive, "C:", "", "", ""},
        {"c:\\cat\\stock.txt", kDrive | kDirectory | kFilename | kExtension, "c:", "\\cat\\", "stock", ".txt"},
        {"a/b\\c.d", kDirectory | kFilename | kExtension, "", "a/b\\", "c", ".d"},
        {"sub/", kDirectory, "", "sub/", "", ""},
        {"..", kDirectory, "", "..", "", ""},
        {"x/.", kDirectory, "", "x/.", "", ""},
        {"LONGFILENAME.TEXT", kFilename | kExtension, "", "", "LONGFILE", ".TEX"},
        {"dir.d/file", kDirectory | kFilename, "", "dir.d/", "file", ""},
    };
    for (const auto& c : cases) {
        PathParts p;
        EXPECT_EQ(split_path(c.path, p), c.flags) << c.path;
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
    }
}

TEST(SplitPath, FlagsAPathBeyondTheHostLimit) {
    PathParts p;
    EXPECT_FALSE(split_path(std::string(kMaxPath, 'a'), p) & kTooLong);
    EXPECT_TRUE(split_path(std::string(kMaxPath + 1, 'a'), p) & kTooLong);
}

TEST(MergePath, AddsTheSeparatorThePathAlreadyUses) {
    EXPECT_EQ(merge_path("", "", "INFO", ".WQN"), "INFO.WQN");
    EXPECT_EQ(merge_path("C:", "\\CAT", "STOCK", ".WQB"), "C:\\CAT\\STOCK.WQB");
    EXPECT_EQ(merge_path("C:", "\\CAT\\", "STOCK", ".WQB"), "C:\\CAT\\STOCK.WQB");
    EXPECT_EQ(merge_path("", "sub", "*", ".*"), "sub/*.*");
    EXPECT_EQ(merge_path("", "a/b\\c", "x", ""), "a/b\\c\\x");
    EXPECT_EQ(merge_path("", "a/", "x", ".y"), "a/x.y");
    PathParts p;
    split_path("d:\\work\\disk1.lst", p);
    EXPECT_EQ(merge_path(p.drive, p.dir, p.name, ".WQ"), "d:\\work\\disk1.WQ");
}

TEST(Case, OnlyAsciiLettersChange) {
    EXPECT_EQ(to_upper_ascii("abz\x82\xe9-"), "ABZ\x82\xe9-");
    EXPECT_EQ(to_lower_ascii("ABZ\x90"), "abz\x90");
    EXPECT_TRUE(equal_ignore_case("Info.Wqn", "INFO.WQN"));
    EXPECT_FALSE(equal_ignore_case("\x82", "\x90"));
}

TEST(SplitHostPath, GivesTheDirectoryAndTheName) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    const Case cases[] = {
        {"a/b", "a", "b"}, {"b", ".", "b"}, {"/x", "/", "x"},  {"/a/b", "/a", "b"}, {"a/", "a", ""},
        {"/", "/", ""},    {"", ".", ""},   {"./x", ".", "x"}, {"a//b", "a/", "b"}, {"a/b/c.txt", "a/b", "c.txt"},
    };
    for (const Case& c : cases) {
        HostPathParts parts = split_host_path(c.path);
        EXPECT_EQ(parts.dir, c.dir) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
}

TEST(HostPath, FindsEachComponentWhateverItsCase) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("Sub/Deep"));
    wqtest::write_file(t.file("Sub/Deep/info.wqn"), "x");
    wqtest::write_file(t.file("Sub/Deep/B.TXT"), "x");
    wqtest::write_file(t.file("Sub/Deep/b.txt"), "y");
    wqtest::write_file(t.file("Sub/Deep/b.Txt"), "z");

    EXPECT_EQ(host_path(t.path + "\\SUB\\deep\\INFO.WQN"), t.path + "/Sub/Deep/info.wqn");
    // Exact case first; otherwise the first in byte order of the caseless matches.
    EXPECT_EQ(host_path(t.path + "/sub/deep/b.txt"), t.path + "/Sub/Deep/b.txt");
    EXPECT_EQ(host_path(t.path + "/sub/deep/B.tXT"), t.path + "/Sub/Deep/B.TXT");
    // A new file keeps the name as built.
    EXPECT_EQ(host_path(t.path + "/SUB/New.Wqn"), t.path + "/Sub/New.Wqn");
    EXPECT_EQ(host_path(t.path + "/NoDir/Sub/X"), t.path + "/NoDir/Sub/X");
}

TEST(HostPath, MapsDrivesThroughTheEnvironment) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("CAT"));
    unsetenv("WQ_DRIVE_Q");
    EXPECT_EQ(host_path("Q:\\CAT\\STOCK.WQB"), std::nullopt);
    setenv("WQ_DRIVE_Q", t.path.c_str(), 1);
    EXPECT_EQ(host_path("q:\\cat\\STOCK.WQB"), t.path + "/CAT/STOCK.WQB");
    EXPECT_EQ(host_path("Q:cat"), t.path + "/CAT");
    unsetenv("WQ_DRIVE_Q");
}

TEST(HostPath, RefusesAPathBeyondTheHostLimit) {
    EXPECT_EQ(host_path(std::string(kMaxPath + 1, 'a')), std::nullopt);
    // An absolute path: its leading '/' is one byte of the limit, counted once.
    for (char sep : {'/', '\\'}) {
        std::string exact = sep + std::string(kMaxPath - 1, 'a');
        EXPECT_EQ(host_path(exact), "/" + exact.substr(1)) << sep;
        EXPECT_EQ(host_path(exact + "a"), std::nullopt) << sep;
    }
}

}  // namespace
}  // namespace wq

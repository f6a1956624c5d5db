#include "common/paths.h"
#include "common/cp437.h"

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
    // The flags tell which parts were present, so "FOO." has an extension of just the dot while
    // "FOO" has none. A final ".." or "." counts as directory, not as name, and an overlong name
    // is cut silently: "LONGFILENAME.TEXT" gives "LONGFILE" and ".TEX".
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
    // With both separators in the directory, the added one is the backslash, here the last one
    // used.
    EXPECT_EQ(merge_path("", "a/b\\c", "x", ""), "a/b\\c\\x");
    EXPECT_EQ(merge_path("", "a/", "x", ".y"), "a/x.y");
    PathParts p;
    split_path("d:\\work\\disk1.lst", p);
    EXPECT_EQ(merge_path(p.drive, p.dir, p.name, ".WQ"), "d:\\work\\disk1.WQ");
}

TEST(Case, AsciiOnlyForTheToolsOwnWords) {
    EXPECT_EQ(to_upper_ascii("abz\x82\xe9-"), "ABZ\x82\xe9-");
    EXPECT_EQ(to_lower_ascii("ABZ\x90"), "abz\x90");
}

// The folding of DOS names: ASCII letters and the code page 437 letters that
// exist in both cases; every other byte (the letters without a partner among
// them) only itself.
TEST(Case, DosNamesFoldTheLettersOfBothCases) {
    struct Pair {
        const char* lower;
        const char* upper;
    };
    const std::vector<Pair> pairs = {{"a", "A"},       {"z", "Z"},       {"\x87", "\x80"}, {"\x81", "\x9a"},
                                     {"\x82", "\x90"}, {"\x84", "\x8e"}, {"\x86", "\x8f"}, {"\x91", "\x92"},
                                     {"\x94", "\x99"}, {"\xa4", "\xa5"}};
    for (const Pair& p : pairs) {
        EXPECT_EQ(to_upper_dos(p.lower), p.upper) << p.lower;
        EXPECT_EQ(to_lower_dos(p.upper), p.lower) << p.upper;
        EXPECT_TRUE(equal_ignore_case(p.lower, p.upper)) << p.lower;
    }
    // á (a0), è (8a), ÿ (98), ß (e1) and Θ (e9) have no partner; nor do the box-drawing bytes.
    for (const char* alone : {"\xa0", "\x8a", "\x98", "\xe1", "\xe9", "\xc3", "\xa9"}) {
        EXPECT_EQ(to_upper_dos(alone), alone);
        EXPECT_EQ(to_lower_dos(alone), alone);
    }
    EXPECT_FALSE(equal_ignore_case("\x82", "\x8a"));
    EXPECT_TRUE(equal_ignore_case("Caf\x82.Txt", "CAF\x90.TXT"));
    // Host names meet through their DOS names: UTF-8 é and É, and the byte 90 of a
    // name that is not UTF-8, are one letter; UTF-8 bytes are never folded as
    // code page 437 (U+0100 and U+0107 end in 80 and 87, Ç and ç).
    EXPECT_TRUE(host_names_match("caf\u00e9.txt", "CAF\u00c9.TXT"));
    EXPECT_TRUE(host_names_match("CAF\u00c9.TXT", "caf\x90.txt"));
    EXPECT_FALSE(host_names_match("\u0100", "\u0107"));
    EXPECT_TRUE(host_names_match("\u65e5.TXT", "\u65e5.txt"));
}

// The one mapping of host names to DOS names.
TEST(Case, HostNamesBecomeTheirCodePage437Bytes) {
    EXPECT_EQ(dos_name_of("README.TXT"), "README.TXT");
    EXPECT_EQ(dos_name_of("CAF\u00c9.TXT"), "CAF\x90.TXT");
    EXPECT_EQ(dos_name_of("\u00e9t\u00e9.txt"), "\x82t\x82.txt");
    EXPECT_EQ(dos_name_of("\u03a3\u00b5.\u00bd"), "\xe4\xe6.\xab");   // Greek and signs code page 437 holds
    EXPECT_EQ(dos_name_of("\u0142\u00f3d\u017a.txt"), std::nullopt);  // ł and ź: no code page 437 form
    EXPECT_EQ(dos_name_of("\u65e5\u672c.txt"), std::nullopt);
    EXPECT_EQ(dos_name_of("caf\xe9.txt"), "caf\xe9.txt");  // not UTF-8: byte for byte
    EXPECT_EQ(host_names_of("CAF\x90.TXT"), (std::vector<std::string>{"CAF\u00c9.TXT", "CAF\x90.TXT"}));
    EXPECT_EQ(host_names_of("README.TXT"), (std::vector<std::string>{"README.TXT"}));
    // Bytes that are valid UTF-8 stand for another name; only their glyphs are this one.
    EXPECT_EQ(host_names_of("\xc3\xa9"), (std::vector<std::string>{"\u251c\u2310"}));
}

TEST(SplitPath, CutsTypedNamesByCharacters) {
    PathParts p;
    split_path("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.t\u00e9xt", p);
    EXPECT_EQ(p.name, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
    EXPECT_EQ(p.ext, ".t\u00e9x");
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
    // Nothing matches "B.tXT" exactly, so byte order decides among "B.TXT", "b.Txt" and "b.txt":
    // 'B' is 0x42 and 'b' is 0x62.
    EXPECT_EQ(host_path(t.path + "/sub/deep/B.tXT"), t.path + "/Sub/Deep/B.TXT");
    // A new file keeps the name as built.
    EXPECT_EQ(host_path(t.path + "/SUB/New.Wqn"), t.path + "/Sub/New.Wqn");
    // Below a missing directory nothing can be looked up, so the rest stays as written.
    EXPECT_EQ(host_path(t.path + "/NoDir/Sub/X"), t.path + "/NoDir/Sub/X");
}

TEST(HostPath, MapsDrivesThroughTheEnvironment) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("CAT"));
    unsetenv("WQ_DRIVE_Q");
    EXPECT_EQ(host_path("Q:\\CAT\\STOCK.WQB"), std::nullopt);
    setenv("WQ_DRIVE_Q", t.path.c_str(), 1);
    EXPECT_EQ(host_path("q:\\cat\\STOCK.WQB"), t.path + "/CAT/STOCK.WQB");
    // Without a separator after the colon the path still starts at the mapped directory.
    EXPECT_EQ(host_path("Q:cat"), t.path + "/CAT");
    unsetenv("WQ_DRIVE_Q");
}

TEST(HostPath, RefusesAPathBeyondTheHostLimit) {
    EXPECT_EQ(host_path(std::string(kMaxPath + 1, 'a')), std::nullopt);
    // An absolute path: its leading '/' is one byte of the limit, counted once.
    for (char sep : {'/', '\\'}) {
        // One separator and 4094 letters make exactly 4095 bytes; the extra letter below goes one
        // over.
        std::string exact = sep + std::string(kMaxPath - 1, 'a');
        EXPECT_EQ(host_path(exact), "/" + exact.substr(1)) << sep;
        EXPECT_EQ(host_path(exact + "a"), std::nullopt) << sep;
    }
}

}  // namespace
}  // namespace wq

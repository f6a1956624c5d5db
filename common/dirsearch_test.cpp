/*
 * Checks the 8.3 name rule, the wildcard match and the directory search. The first two run over
 * tables of literal cases; the search tests fill a temporary directory and read it back with
 * find_first and find_next. Two helpers run that loop: names_found gathers a multiset for tests
 * where order does not matter, names_in_order a vector for the one where it does.
 */
#include "common/dirsearch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/support/process.h"

namespace wq {
namespace {

TEST(DosName, AcceptsOnly8Dot3) {
    // "12345678.123" fills both fields to their limits of 8 and 3; one more character in either is
    // refused. Bytes above 127 pass, since the check refuses just blanks, control codes, 127 and
    // some punctuation.
    const std::pair<const char*, bool> cases[] = {
        {".", true},
        {"..", true},
        {"A", true},
        {"README.TXT", true},
        {"12345678.123", true},
        {"readme.txt", true},
        {"\x82t\xe9.\x99", true},
        {"NOEXT", true},
        {"", false},
        {"123456789", false},
        {"A.1234", false},
        {"A.", false},
        {".profile", false},
        {"A.B.C", false},
        {"A B", false},
        {"A+B", false},
        {"A[1]", false},
        {"x\x01", false},
        {"a;b", false},
        {"a=b", false},
        {"...", false},
        {"A|B", false},
        {"a\x7f", false},
    };
    for (auto [name, ok] : cases) EXPECT_EQ(is_dos_name(name), ok) << name;
}

TEST(Wildcards, MatchFieldsAsDosDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "NOEXT", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "NOEXT", true},
        {"*", "README.TXT", false},
        {"*", ".", true},
        {"S*", "SUB", true},
        {"S*", "sub", true},
        {"S*", "XS", false},
        {"S*.*", "SUB.X", true},
        {"FOO.*", "FOO", true},
        {"FOO.*", "FOO.BAR", true},
        {"FOO.*", "FOOD", false},
        {"FOO.", "FOO", true},
        {"FOO.", "FOO.C", false},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"A?", "A", true},              // ? also matches the padding
        {"a*b.txt", "AXXX.TXT", true},  // the rest of the field after * is ignored
        {"readme.txt", "README.TXT", true},
        {"README.TX?", "README.TX", true},
        {"\x82*",
         "\x82"
         "A",
         true},
        {"\x82*",
         "\x90"
         "A",
         true},  // é and É
        {"\x82*",
         "\x8a"
         "A",
         false},  // é and è
        {"CAF\x90.*", "caf\x82.txt", true},
        {"\xa4?",
         "\xa5"
         "A",
         true},  // ñ and Ñ
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// A multiset still shows a name that is given twice. The names are those stored on disk, so the
// expected ones keep their case.
std::multiset<std::string> names_found(const std::string& pattern, Searched what) {
    std::multiset<std::string> out;
    DirEntry e;
    DirSearch s;
    for (bool found = find_first(pattern, what, e, s); found; found = find_next(e, s)) out.insert(e.name);
    return out;
}

TEST(FindFirst, ShowsTheDosViewOfADirectory) {
    wqtest::TempDir t;
    // Three of these do not fit 8.3: "Long file name.txt" and "SEVEN.HTML" are too long, and
    // ".hidden" has nothing before its dot.
    for (const char* f : {"README.TXT", "lower.c", "Long file name.txt", ".hidden", "SEVEN.HTML", "ok"})
        wqtest::write_file(t.file(f), "abc");
    wqtest::make_dir(t.file("SubDir"));
    // Both link names fit 8.3, and the search looks through links: DANGLE drops out because its
    // target is missing, while LINKDIR counts as a directory and so is absent from the search for
    // files.
    ASSERT_EQ(symlink("nowhere", t.file("DANGLE").c_str()), 0);
    ASSERT_EQ(symlink("SubDir", t.file("LINKDIR").c_str()), 0);

    EXPECT_EQ(names_found(t.path + "/*.*", Searched::FilesAndDirectories),
              (std::multiset<std::string>{".", "..", "README.TXT", "lower.c", "ok", "SubDir", "LINKDIR"}));
    EXPECT_EQ(names_found(t.path + "/*.*", Searched::Files),
              (std::multiset<std::string>{"README.TXT", "lower.c", "ok"}));
    EXPECT_EQ(names_found(t.path + "\\s*", Searched::FilesAndDirectories),
              (std::multiset<std::string>{"SubDir"}));
    EXPECT_EQ(names_found(t.path + "/readme.txt", Searched::Files), (std::multiset<std::string>{"README.TXT"}));
    EXPECT_TRUE(names_found(t.path + "/nothing", Searched::FilesAndDirectories).empty());
    EXPECT_TRUE(names_found(t.path + "/nodir/*.*", Searched::FilesAndDirectories).empty());
}

TEST(FindFirst, PutsDotEntriesFirstAndReportsSizeAndAttributes) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("A.TXT"), std::string(1234, 'x'));
    wqtest::make_dir(t.file("D"));
    DirEntry e;
    DirSearch s;
    ASSERT_TRUE(find_first(t.path + "/*.*", Searched::FilesAndDirectories, e, s));
    EXPECT_EQ(e.name, ".");
    EXPECT_TRUE(e.directory);
    ASSERT_TRUE(find_next(e, s));
    EXPECT_EQ(e.name, "..");
    std::map<std::string, DirEntry> rest;
    while (find_next(e, s)) rest[e.name] = e;
    // The lookups below would add a default entry for a missing name, so the count is checked
    // before them.
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest["A.TXT"].size, 1234u);
    EXPECT_FALSE(rest["A.TXT"].directory);
    EXPECT_TRUE(rest["D"].directory);
}

std::vector<std::string> names_in_order(const std::string& pattern) {
    std::vector<std::string> out;
    DirEntry e;
    DirSearch s;
    for (bool found = find_first(pattern, Searched::FilesAndDirectories, e, s); found; found = find_next(e, s))
        out.push_back(e.name);
    return out;
}

// Name order: ASCII letters compared upper-cased ("AZ" before "A_B", where a
// lower-cased comparison would put "a_b" first), names equal but for case by
// their stored bytes, bytes above 127 after the letters.
TEST(FindFirst, GivesTheEntriesInNameOrder) {
    wqtest::TempDir t;
    for (const char* f : {"zz", "\x82t\xe9", "a_b", "Beta", "abc", "ab", "ABC", "Alpha.c", "b.TXT"})
        wqtest::write_file(t.file(f), "x");
    wqtest::make_dir(t.file("aZ"));
    // Upper-cased names are compared byte by byte: "AB" is a prefix of "ABC" and comes first, and
    // "B.TXT" precedes "BETA" because '.' is 46 and 'E' is 69. The directory aZ sorts among the
    // files.
    EXPECT_EQ(names_in_order(t.path + "/*.*"),
              (std::vector<std::string>{".", "..", "ab", "ABC", "abc", "Alpha.c", "aZ", "a_b", "b.TXT", "Beta",
                                        "zz", "\x82t\xe9"}));
    // The first match of a wildcard is the first in that order; a name without
    // wildcards finds its exact case first, else the first in byte order.
    EXPECT_EQ(names_in_order(t.path + "/A*.*").front(), "ab");
    EXPECT_EQ(names_in_order(t.path + "/?.txt"), (std::vector<std::string>{"b.TXT"}));
    // "abc" is on disk as typed and is found without reading the directory. "Abc" is not, so ABC
    // and abc both match and the search stops at the first: 'A' (65) sorts before 'a' (97).
    EXPECT_EQ(names_in_order(t.path + "/abc"), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(names_in_order(t.path + "/Abc"), (std::vector<std::string>{"ABC"}));
}

TEST(FindFirst, ReportsTheHostsSizeBeyondFourGigabytes) {
    wqtest::TempDir t;
    // The comma creates the empty file before truncate extends it. A size cut to 32 bits would
    // come out as 705,032,704.
    ASSERT_EQ(truncate((wqtest::write_file(t.file("BIG"), ""), t.file("BIG")).c_str(), 5'000'000'000LL), 0);
    DirEntry e;
    DirSearch s;
    ASSERT_TRUE(find_first(t.path + "/BIG", Searched::Files, e, s));
    EXPECT_EQ(e.size, 5'000'000'000u);
}

}  // namespace
}  // namespace wq

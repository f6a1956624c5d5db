#include "common/catalog.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wq::CatalogEntry;
using wq::CatalogRead;

// An entry's lines are views: their text lives here for the whole test.
std::string_view kept(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text));
}

CatalogEntry entry_of(const std::string& l1, const std::string& l2, const std::string& l3) {
    CatalogEntry e;
    e.lines = {kept(l1), kept(l2), kept(l3)};
    e.count = 3;
    return e;
}

// The three lines of an entry's text, each with its line end.
CatalogEntry parse_entry(const std::string& text) {
    CatalogEntry e;
    std::size_t pos = 0;
    while (pos < text.size() && e.count < 3) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        e.lines[static_cast<std::size_t>(e.count++)] = kept(text.substr(pos, end - pos));
        pos = end;
    }
    return e;
}

struct ConversionCase {
    const char* what;
    CatalogEntry volume;
    const char* key;
    const char* repository;
};

const std::string kPad(11, ' ');

const ConversionCase kConversions[] = {
    {"root directory reads (root) in a repository",
     entry_of("GAME.EXE       12345\n", " \\\n", " A game\n"), "DISK1:",
     "DISK1:     GAME.EXE       12345\n            (root)\n            A game\n"},
    {"a directory that holds a backslash passes unchanged",
     entry_of("LETTER.DOC       100\n", " \\DOCS\\OLD\n", " A letter\n"), "DISK1:",
     "DISK1:     LETTER.DOC       100\n            \\DOCS\\OLD\n            A letter\n"},
    {"a directory line of a lone backslash with a blank behind is no root",
     entry_of("A.TXT              1\n", " \\ \n", " x\n"), "DISK1:",
     "DISK1:     A.TXT              1\n            \\ \n            x\n"},
    {"a comment line that reads like the root stays",
     entry_of("A.TXT              1\n", " \\\n", " \\\n"), "DISK1:",
     "DISK1:     A.TXT              1\n            (root)\n            \\\n"},
    {"an 8-character volume fills the key field, the two blanks follow",
     entry_of("A.TXT              1\n", " \\\n", " x\n"), "ABCDEFGH:",
     "ABCDEFGH:  A.TXT              1\n            (root)\n            x\n"},
    {"a one-letter volume is filled to nine columns",
     entry_of("A.TXT              1\n", " \\SUB\n", " x\n"), "A:",
     "A:         A.TXT              1\n            \\SUB\n            x\n"},
};

TEST(CatalogConversion, VolumeEntryToRepositoryAndBack) {
    for (const auto& c : kConversions) {
        SCOPED_TRACE(c.what);
        std::string repo = wq::to_repository_entry(c.volume, c.key);
        EXPECT_EQ(repo, c.repository);
        EXPECT_EQ(wq::to_volume_entry(parse_entry(repo)), wq::entry_text(c.volume));
    }
}

TEST(CatalogConversion, LastLineWithoutLineEndGetsOne) {
    CatalogEntry v = entry_of("A.TXT              1\n", " \\\n", " no end");
    EXPECT_EQ(wq::to_repository_entry(v, "DISK1:"),
              "DISK1:     A.TXT              1\n            (root)\n            no end\n");
    CatalogEntry r = entry_of("DISK1:     A.TXT              1\n", kPad + " (root)\n", kPad + " no end");
    EXPECT_EQ(wq::to_volume_entry(r), "A.TXT              1\n \\\n no end\n");
    EXPECT_EQ(wq::entry_text(r), "DISK1:     A.TXT              1\n" + kPad + " (root)\n" + kPad + " no end\n");
}

TEST(CatalogConversion, RepositoryLinesShorterThanTheKeyFieldLoseOnlyWhatTheyHave) {
    CatalogEntry r = entry_of("DISK1:     A.TXT\n", "short\n", "\n");
    EXPECT_EQ(wq::to_volume_entry(r), "A.TXT\n\n\n");
}

struct MatchCase {
    const char* line1;
    const char* key;
    bool matches;
};

const MatchCase kMatches[] = {
    {"DISK1:     A.TXT", "DISK1:", true},
    {"DISK10:    A.TXT", "DISK1:", false},
    {"disk1:     A.TXT", "DISK1:", true},
    {"DiSk1:     A.TXT", "DISK1:", true},
    {"DISK2:     A.TXT", "DISK1:", false},
    {"DISK1", "DISK1:", false},
    {"", "DISK1:", false},
    {"ABCDEFGH:  A.TXT", "ABCDEFGH:", true},
    // Only a to z have a case; other bytes compare exactly.
    {"\xe4ISK1:     A.TXT", "\xc4ISK1:", false},
    {"[ISK1:     A.TXT", "{ISK1:", false},
};

TEST(CatalogConversion, EntryMatchesVolumeByKey) {
    for (const auto& c : kMatches) {
        SCOPED_TRACE(std::string(c.line1) + " / " + c.key);
        EXPECT_EQ(wq::entry_matches_volume(entry_of(std::string(c.line1) + "\n", "x\n", "y\n"), c.key),
                  c.matches);
    }
}

struct ReadCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> entries;  // each as entry_text gives it
    std::string left_over;
};

std::string long_line(std::size_t n) { return std::string(n, 'L'); }

const ReadCase kReads[] = {
    {"seven lines give two entries and one line left over",
     "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n", {"a\nb\nc\n", "d\ne\nf\n"}, "g\n"},
    {"two lines left over", "a\nb\nc\nd\ne\n", {"a\nb\nc\n"}, "d\ne\n"},
    {"an empty file holds no entry", "", {}, ""},
    {"a missing last line end", "a\r\nb\r\nc", {"a\nb\nc\n"}, ""},
    {"bare LF reads as CR LF", "a\nb\nc\n", {"a\nb\nc\n"}, ""},
    {"every CR is dropped", "a\r\r\nb\rx\r\nc\r\n", {"a\nbx\nc\n"}, ""},
    {"Ctrl-Z ends the file", "a\r\nb\r\nc\r\n\x1a" "d\r\ne\r\nf\r\n", {"a\nb\nc\n"}, ""},
    {"Ctrl-Z inside a line ends it and the file", "a\r\nb\r\nc\r\nd\x1a" "e\r\nf\r\n",
     {"a\nb\nc\n"}, "d\n"},
    {"a 200-character line is one line", long_line(200) + "\r\nb\r\nc\r\nd\r\ne\r\nf\r\n",
     {long_line(200) + "\nb\nc\n", "d\ne\nf\n"}, ""},
};

TEST(CatalogRead, GroupsLinesIntoEntries) {
    wqtest::TempDir dir;
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("CASE.WQ");
        wqtest::write_file(path, c.bytes);
        wq::Stream in = wq::open_host_stream(path, "r");
        ASSERT_TRUE(in.is_open());
        std::vector<std::string> got;
        wq::CatalogReader reader(in);
        CatalogEntry e;
        CatalogRead r;
        while ((r = wq::read_catalog_entry(reader, e)) == CatalogRead::Entry) got.push_back(wq::entry_text(e));
        EXPECT_EQ(r, CatalogRead::End);
        EXPECT_EQ(got, c.entries);
        EXPECT_EQ(wq::entry_text(e), c.left_over);
    }
}

}  // namespace

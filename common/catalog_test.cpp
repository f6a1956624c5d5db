/*
 * Checks the catalog conversions and the buffered reader against tables of literal text and
 * against a plain model of the text rules. Conversion tests build entries by hand, their views
 * pointing into storage that kept holds for the whole run. Reader tests write bytes to a temporary
 * file, open it as a stream and read until something other than an entry comes back; the leftover
 * lines are then in the same CatalogEntry. The large-file test compares that result with
 * model_lines, then rereads the entries by their offsets through a second reader.
 */
#include "common/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wq::CatalogEntry;
using wq::CatalogRead;

// An entry's lines are views: their text lives here for the whole test.
std::string_view kept(std::string text) {
    // A deque never moves its elements when it grows at the end, so earlier views stay valid; a
    // vector would move short strings, whose characters lie inside the string object. Being local,
    // it is also ready when the tables below call entry_of during static initialization.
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
    // Text without a final line end still gives a last line: "a\nb" becomes "a\n" and "b" with a
    // count of 2. Text behind a third line is ignored.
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

// As wide as kRepositoryIndent; the line's own leading blank comes on top, so " (root)" starts its
// word in column 12.
const std::string kPad(11, ' ');

// Only a directory line that is exactly a blank and a backslash turns into "(root)"; the cases
// around it pin down what must not be converted.
const ConversionCase kConversions[] = {
    {"root directory reads (root) in a repository", entry_of("GAME.EXE       12345\n", " \\\n", " A game\n"),
     "DISK1:", "DISK1:     GAME.EXE       12345\n            (root)\n            A game\n"},
    {"a directory that holds a backslash passes unchanged",
     entry_of("LETTER.DOC       100\n", " \\DOCS\\OLD\n", " A letter\n"),
     "DISK1:", "DISK1:     LETTER.DOC       100\n            \\DOCS\\OLD\n            A letter\n"},
    {"a directory line of a lone backslash with a blank behind is no root",
     entry_of("A.TXT              1\n", " \\ \n", " x\n"),
     "DISK1:", "DISK1:     A.TXT              1\n            \\ \n            x\n"},
    {"a comment line that reads like the root stays", entry_of("A.TXT              1\n", " \\\n", " \\\n"),
     "DISK1:", "DISK1:     A.TXT              1\n            (root)\n            \\\n"},
    {"an 8-character volume fills the key field, the two blanks follow",
     entry_of("A.TXT              1\n", " \\\n", " x\n"),
     "ABCDEFGH:", "ABCDEFGH:  A.TXT              1\n            (root)\n            x\n"},
    {"a one-letter volume is filled to nine columns", entry_of("A.TXT              1\n", " \\SUB\n", " x\n"),
     "A:", "A:         A.TXT              1\n            \\SUB\n            x\n"},
};

TEST(CatalogConversion, VolumeEntryToRepositoryAndBack) {
    for (const auto& c : kConversions) {
        SCOPED_TRACE(c.what);
        std::string repo = wq::to_repository_entry(c.volume, c.key);
        EXPECT_EQ(repo, c.repository);
        // The way back must restore " \\" from "(root)" and strip the 11 columns, giving the
        // volume text byte for byte.
        EXPECT_EQ(wq::to_volume_entry(parse_entry(repo)), wq::entry_text(c.volume));
    }
}

TEST(CatalogConversion, LastLineWithoutLineEndGetsOne) {
    CatalogEntry v = entry_of("A.TXT              1\n", " \\\n", " no end");
    EXPECT_EQ(wq::to_repository_entry(v, "DISK1:"),
              "DISK1:     A.TXT              1\n            (root)\n            no end\n");
    // The same rule seen from the repository side: both to_volume_entry and entry_text have to
    // supply the line end that the third line lacks.
    CatalogEntry r = entry_of("DISK1:     A.TXT              1\n", kPad + " (root)\n", kPad + " no end");
    EXPECT_EQ(wq::to_volume_entry(r), "A.TXT              1\n \\\n no end\n");
    EXPECT_EQ(wq::entry_text(r), "DISK1:     A.TXT              1\n" + kPad + " (root)\n" + kPad + " no end\n");
}

TEST(CatalogConversion, RepositoryLinesShorterThanTheKeyFieldLoseOnlyWhatTheyHave) {
    // "short" has only 5 of the 11 columns to be removed, so nothing but its line end remains. An
    // empty line likewise keeps its line end.
    CatalogEntry r = entry_of("DISK1:     A.TXT\n", "short\n", "\n");
    EXPECT_EQ(wq::to_volume_entry(r), "A.TXT\n\n\n");
}

struct MatchCase {
    const char* line1;
    const char* key;
    bool matches;
};

// The key's colon takes part in the comparison, so DISK1: does not match DISK10:, nor a line that
// stops at "DISK1". The last two pairs differ only in bit 0x20, as a letter's two cases do, and
// would match if that bit were simply masked off.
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

// The literals with a Ctrl-Z are split behind \x1a because the d or e that follows is a hex digit
// and would otherwise become part of the escape.
const ReadCase kReads[] = {
    {"seven lines give two entries and one line left over",
     "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n",
     {"a\nb\nc\n", "d\ne\nf\n"},
     "g\n"},
    {"two lines left over", "a\nb\nc\nd\ne\n", {"a\nb\nc\n"}, "d\ne\n"},
    {"an empty file holds no entry", "", {}, ""},
    {"a missing last line end", "a\r\nb\r\nc", {"a\nb\nc\n"}, ""},
    {"bare LF reads as CR LF", "a\nb\nc\n", {"a\nb\nc\n"}, ""},
    {"every CR is dropped", "a\r\r\nb\rx\r\nc\r\n", {"a\nbx\nc\n"}, ""},
    {"Ctrl-Z ends the file",
     "a\r\nb\r\nc\r\n\x1a"
     "d\r\ne\r\nf\r\n",
     {"a\nb\nc\n"},
     ""},
    {"Ctrl-Z inside a line ends it and the file",
     "a\r\nb\r\nc\r\nd\x1a"
     "e\r\nf\r\n",
     {"a\nb\nc\n"},
     "d\n"},
    {"a 200-character line is one line",
     long_line(200) + "\r\nb\r\nc\r\nd\r\ne\r\nf\r\n",
     {long_line(200) + "\nb\nc\n", "d\ne\nf\n"},
     ""},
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
        // The read that returned End has put the remaining lines into e, none of them when the
        // line count is a multiple of three.
        EXPECT_EQ(wq::entry_text(e), c.left_over);
    }
}

}  // namespace

namespace {

// What the text rules make of a file: up to a Ctrl-Z, CRs dropped, each line
// with its LF; a last line without one kept when something is left of it.
std::vector<std::string> model_lines(std::string_view bytes) {
    // Without a Ctrl-Z, find gives npos and substr keeps everything.
    bytes = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        std::size_t nl = bytes.find('\n');
        std::string line(bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1));
        // Must come before the CRs are erased: the prefix to drop is the length in the file, not
        // that of the cleaned line.
        bytes.remove_prefix(line.size());
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // Only a last piece made of nothing but CRs can be empty here; a blank line still has its
        // LF. So "a\n\r" gives one line, and "a\nb\r" gives "a\n" and "b\n".
        if (!line.empty()) lines.push_back(line.back() == '\n' ? line : line + "\n");
    }
    return lines;
}

// Lines of every length up to the limit, CRs here and there: entries straddle
// every boundary of the reader's blocks, a CR LF split between two blocks too.
std::string straddling_text(unsigned seed) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < (std::size_t{3} << 20)) {
        // About a quarter of the lines are 65534 to 65536 bytes long, the rest 0 to 299; none
        // passes the limit, so the reader must not report damage.
        std::size_t length = rng() % 4 == 0 ? wq::kLongestCatalogLine - rng() % 3 : rng() % 300;
        std::string line(length, static_cast<char>('a' + rng() % 26));
        // The CR replaces a byte instead of adding one, which keeps the length within the limit.
        // The length test also keeps the modulo from dividing by zero.
        if (length > 2 && rng() % 5 == 0) line[rng() % length] = '\r';
        text += line + (rng() % 3 ? "\r\n" : "\n");
    }
    return text + "tail without its line end";
}

struct Read {
    std::vector<std::string> entries;
    std::vector<std::int64_t> offsets;
    std::string left_over;
    CatalogRead last;
};

// Reads to the first result that is no entry and keeps it in last. Texts are copied at once, since
// the next read invalidates the views in e.
Read read_all(wq::CatalogReader& reader) {
    Read got;
    CatalogEntry e;
    while ((got.last = wq::read_catalog_entry(reader, e)) == CatalogRead::Entry) {
        got.entries.push_back(wq::entry_text(e));
        got.offsets.push_back(e.offset);
    }
    got.left_over = wq::entry_text(e);
    return got;
}

TEST(CatalogRead, EntriesAcrossTheBoundariesOfItsBlocksAndTheirPlaces) {
    wqtest::TempDir dir;
    const std::string text = straddling_text(7);
    const std::string path = dir.file("BIG.WQB");
    wqtest::write_file(path, text);
    const std::vector<std::string> lines = model_lines(text);
    wq::Stream in = wq::open_host_stream(path, "r");
    // Asking for 0 bytes gives the least the reader accepts, room for one entry of longest lines.
    // That is far below the 3 MiB of text, so the buffer has to be refilled many times.
    wq::CatalogReader reader(in, 0);  // the smallest buffer
    Read got = read_all(reader);
    EXPECT_EQ(got.last, CatalogRead::End);
    ASSERT_EQ(got.entries.size(), lines.size() / 3);
    for (std::size_t k = 0; k < got.entries.size(); ++k)
        ASSERT_EQ(got.entries[k], lines[3 * k] + lines[3 * k + 1] + lines[3 * k + 2]) << k;
    std::string left;
    for (std::size_t i = got.entries.size() * 3; i < lines.size(); ++i) left += lines[i];
    EXPECT_EQ(got.left_over, left);

    // Each entry's offset is where its bytes begin in the file, and an entry read
    // from there, in any order, is the same entry.
    std::vector<std::size_t> order(got.entries.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    // Sorting the first half gives forward reads with gaps, the second half keeps its jumps in
    // both directions: 4 1 0 3 2 5 becomes 0 1 4 3 2 5.
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2));
    wq::Stream again = wq::open_host_stream(path, "r");
    wq::CatalogReader placed(again, 0);
    CatalogEntry e;
    for (std::size_t k : order) {
        wq::reposition_catalog(placed, got.offsets[k]);
        ASSERT_EQ(wq::read_catalog_entry(placed, e), CatalogRead::Entry) << k;
        ASSERT_EQ(e.offset, got.offsets[k]);
        ASSERT_EQ(wq::entry_text(e), got.entries[k]) << k;
    }
}

TEST(CatalogRead, ALineBeyondTheLimitIsDamage) {
    const std::size_t limit = wq::kLongestCatalogLine;
    const std::string longest(limit, 'x'), beyond(limit + 1, 'x');
    // The limit counts the bytes before the line end, and only the CR directly before the LF
    // belongs to that end. So 65536 bytes and CR LF pass, while a second CR makes 65537 and is
    // damage.
    struct Case {
        const char* what;
        std::string bytes;
        CatalogRead last;
    } cases[] = {
        {"a line of the limit with CR LF", "a\r\n" + longest + "\r\nc\r\n", CatalogRead::End},
        {"a line of the limit with LF", "a\n" + longest + "\nc\n", CatalogRead::End},
        {"a last line of the limit without its end", "a\nb\n" + longest, CatalogRead::End},
        {"one byte more", "a\r\n" + beyond + "\r\nc\r\n", CatalogRead::Damaged},
        {"a CR inside counts", "a\r\n" + longest + "\r\r\nc\r\n", CatalogRead::Damaged},
        {"one byte more on the last line", "a\nb\n" + beyond, CatalogRead::Damaged},
        {"far more, never read whole", "a\nb\nc\n" + std::string(limit * 40, 'y') + "\n", CatalogRead::Damaged},
    };
    wqtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wqtest::write_file(dir.file("CASE.WQ"), c.bytes);
        wq::Stream in = wq::open_host_stream(dir.file("CASE.WQ"), "r");
        wq::CatalogReader reader(in, 0);
        // Only the final result counts: in the last case the entry a, b, c is read first and the
        // damage comes with the next read.
        EXPECT_EQ(read_all(reader).last, c.last);
    }
    EXPECT_EQ(wq::catalog_damage_message("C:\\CAT\\STOCK.WQB"),
              "C:\\CAT\\STOCK.WQB is damaged: a line is longer than 65536 bytes.");
}

TEST(CatalogRead, AFailedReadIsAnErrorNotTheEnd) {
    wqtest::TempDir dir;
    // One whole entry is in the file, so a result of End could only come from a failed read taken
    // for the end.
    wqtest::write_file(dir.file("CASE.WQ"), "a\r\nb\r\nc\r\n");
    // Open for writing only: every read of it fails.
    wq::Stream out = wq::open_host_stream(dir.file("CASE.WQ"), "a");
    ASSERT_TRUE(out.is_open());
    wq::CatalogReader reader(out);
    CatalogEntry e;
    EXPECT_EQ(wq::read_catalog_entry(reader, e), CatalogRead::Error);
    std::string_view line;
    // The same reader is used again after its failure: the error has to last, and to reach the
    // single-line read too.
    EXPECT_EQ(wq::read_catalog_line(reader, line), CatalogRead::Error);
}

}  // namespace

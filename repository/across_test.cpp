// wqbk l, c and o run as processes on small repositories: the exact output of
// each, and how they fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "repository/across.h"
#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"

namespace {

using wqbktest::Args;
using wqbktest::entry;
using wqbktest::failure;
using wqbktest::kBanner;
using wqbktest::Sandbox;

// Expected screens are put together by row and head, so that the column widths stand in one place,
// and a table of small repositories pairs each with what the commands print for it. The tests put
// a repository into a Sandbox as STOCK.WQB, run a command on it by the name "stock", and compare
// what comes back with the expected text. Two tests borrow a repository from that table by its
// index. The conversion of dates is tested apart, by direct calls without a process.
const std::string kHead = "Volume        Entries     Files      Dirs           Bytes  Newest file\n";

// Serves for the volumes and for the total line, whose "3 volumes" simply takes the place of a
// name. The widths must agree with kHead: 12 for the name and 9 for the entries end at column 21,
// where "Entries" ends too.
std::string row(const std::string& name, int entries, int files, int dirs, std::uint64_t bytes,
                const std::string& newest) {
    char line[160];
    // The cast is needed because std::uint64_t need not be the type that %llu reads. The columns
    // before the date take 59 bytes, so the short dates used here fit well within the buffer.
    std::snprintf(line, sizeof line, "%-12s%9d %9d %9d %15llu  %s\n", name.c_str(), entries, files, dirs,
                  static_cast<unsigned long long>(bytes), newest.c_str());
    return line;
}

// The newest date expected of volumes whose entries are made without a date of their own.
constexpr const char* kWhen = "1995-03-14 12:34";

// The line that heads a group of copies: its name, its size, with --date its date.
std::string head(const std::string& name, const std::string& size, const std::string& when = "") {
    // The name must be spelled as in the first copy of the group in the repository's order, since
    // the command takes its heading from there: readme.txt before README.TXT gives "readme.txt".
    char line[96];
    // The size is the field as stored, not a number, right-aligned in 7: "100" gets four blanks
    // before it, while "K  9765" fills the field.
    std::snprintf(line, sizeof line, "%-12s %7s", name.c_str(), size.c_str());
    return std::string(line) + (when.empty() ? "" : "  " + when) + "\n";
}

// The rows of the table fill these fields by position, so a new field belongs at the end, with a
// default, or every row has to change.
struct Case {
    const char* what;
    std::string repository;
    std::string volumes;                   // wqbk l, after the banner
    std::string copies;                    // wqbk c, after the banner
    // Runs parallel to the next field: the test walks this one and takes the same index there, so
    // a shorter list of outputs would be read past its end. Not all volumes of a repository need
    // be named.
    std::vector<std::string> only_volume;  // wqbk o of each volume...
    std::vector<std::string> only;         // ...its output after the banner
    // Left empty, it makes the test expect the text of copies again. A case whose copies differ in
    // date alone must therefore spell out its line of 0 groups here.
    std::string copies_by_date = "";       // wqbk c --date, when it finds any
};

// VolumesAsJsonLines builds on element 0 and Refusals on element 1, so new cases go behind these
// two. The table is made at the first call, when kHead, which it uses, has long been constructed.
const std::vector<Case>& cases() {
    // Sizes written with K count 1024 bytes each: "K  9765" is 9999360, and with a README.TXT of
    // 100 bytes beside it DISK1 comes to 9999460. Extra copies are those beyond the first of a
    // group, so three files of 10 bytes make 2 extra copies and 20 bytes.
    static const std::vector<Case> all = {
        {"one volume",
         entry("DISK1:", "GAME.EXE", "12345", "\\", "A game") + entry("DISK1:", "DOCS", "", "\\", "", true) +
             entry("DISK1:", "LETTER.DOC", "100", "\\DOCS", "A letter", false, "1996-01-02 03:04"),
         kHead + row("DISK1", 3, 2, 1, 12445, "1996-01-02 03:04") +
             row("1 volume", 3, 2, 1, 12445, "1996-01-02 03:04"),
         "0 groups of copies found; 0 extra copies take 0 bytes.\n",
         {"DISK1"},
         {"DISK1:\\GAME.EXE                        12345  A game\n"
          "DISK1:\\DOCS\\LETTER.DOC                   100  A letter\n"
          "2 files found only on DISK1, 12445 bytes.\n"}},
        {"copies on one volume",
         entry("DISK1:", "GAME.EXE", "12345", "\\", "A game") + entry("DISK2:", "OTHER.TXT", "5", "\\", "") +
             entry("DISK1:", "GAME.EXE", "12345", "\\BACKUP", "Its copy"),
         kHead + row("DISK1", 2, 2, 0, 24690, kWhen) + row("DISK2", 1, 1, 0, 5, kWhen) +
             row("2 volumes", 3, 3, 0, 24695, kWhen),
         head("GAME.EXE", "12345") + "    DISK1:\\GAME.EXE\n"
                                     "    DISK1:\\BACKUP\\GAME.EXE\n"
                                     "1 groups of copies found; 1 extra copies take 12345 bytes.\n",
         {"DISK1", "DISK2"},
         {"DISK1:\\GAME.EXE                        12345  A game\n"
          "DISK1:\\BACKUP\\GAME.EXE                 12345  Its copy\n"
          "2 files found only on DISK1, 24690 bytes.\n",
          "DISK2:\\OTHER.TXT                           5\n"
          "1 files found only on DISK2, 5 bytes.\n"},
         head("GAME.EXE", "12345", kWhen) + "    DISK1:\\GAME.EXE\n"
                                            "    DISK1:\\BACKUP\\GAME.EXE\n"
                                            "1 groups of copies found; 1 extra copies take 12345 bytes.\n"},
        {"one name, other sizes and dates",
         entry("DISK1:", "README.TXT", "100", "\\", "") + entry("DISK2:", "README.TXT", "200", "\\", "") +
             entry("DISK3:", "README.TXT", "100", "\\DOCS", "", false, "03-14-95  1:00p") +
             entry("DISK3:", "BIG.DAT", "K  9765", "\\", "") + entry("DISK1:", "BIG.DAT", "K  9765", "\\", ""),
         kHead + row("DISK1", 2, 2, 0, 9999460, kWhen) + row("DISK2", 1, 1, 0, 200, kWhen) +
             row("DISK3", 2, 2, 0, 9999460, "1995-03-14 13:00") +
             row("3 volumes", 5, 5, 0, 19999120, "1995-03-14 13:00"),
         head("BIG.DAT", "K  9765") +
             "    DISK3:\\BIG.DAT\n"
             "    DISK1:\\BIG.DAT\n" +
             head("README.TXT", "100") +
             "    DISK1:\\README.TXT\n"
             "    DISK3:\\DOCS\\README.TXT\n"
             "2 groups of copies found; 2 extra copies take 9999460 bytes.\n",
         {"DISK1", "DISK2"},
         {"0 files found only on DISK1, 0 bytes.\n",
          "DISK2:\\README.TXT                        200\n"
          "1 files found only on DISK2, 200 bytes.\n"},
         // 03-14-95 1:00p is another time than 12:34 of the same day.
         head("BIG.DAT", "K  9765", kWhen) + "    DISK3:\\BIG.DAT\n"
                                             "    DISK1:\\BIG.DAT\n"
                                             "1 groups of copies found; 1 extra copies take 9999360 bytes.\n"},
        {"directories of one name are no copies",
         entry("DISK1:", "GAMES", "", "\\", "", true) + entry("DISK2:", "GAMES", "", "\\", "", true) +
             entry("DISK2:", "X.EXE", "1", "\\GAMES", "", false, "1980-01-01 00:00"),
         kHead + row("DISK1", 1, 0, 1, 0, "-") + row("DISK2", 2, 1, 1, 1, "1980-01-01 00:00") +
             row("2 volumes", 3, 1, 2, 1, "1980-01-01 00:00"),
         "0 groups of copies found; 0 extra copies take 0 bytes.\n",
         {"DISK1", "DISK2"},
         {"0 files found only on DISK1, 0 bytes.\n",
          "DISK2:\\GAMES\\X.EXE                         1\n"
          "1 files found only on DISK2, 1 bytes.\n"}},
        {"names and volumes in other cases",
         entry("DISK1:", "readme.txt", "10", "\\", "") + entry("disk1:", "README.TXT", "10", "\\OLD", "") +
             entry("DISK2:", "ReadMe.Txt", "10", "\\", "") + entry("DISK2:", "SOLO.TXT", "3", "\\", "solo"),
         kHead + row("DISK1", 2, 2, 0, 20, kWhen) + row("DISK2", 2, 2, 0, 13, kWhen) +
             row("2 volumes", 4, 4, 0, 33, kWhen),
         head("readme.txt", "10") + "    DISK1:\\readme.txt\n"
                                    "    disk1:\\OLD\\README.TXT\n"
                                    "    DISK2:\\ReadMe.Txt\n"
                                    "1 groups of copies found; 2 extra copies take 20 bytes.\n",
         {"disk1", "DISK2"},
         {"0 files found only on DISK1, 0 bytes.\n",
          "DISK2:\\SOLO.TXT                            3  solo\n"
          "1 files found only on DISK2, 3 bytes.\n"},
         head("readme.txt", "10", kWhen) + "    DISK1:\\readme.txt\n"
                                           "    disk1:\\OLD\\README.TXT\n"
                                           "    DISK2:\\ReadMe.Txt\n"
                                           "1 groups of copies found; 2 extra copies take 20 bytes.\n"},
        // The letters of both cases fold: E acute (0x90) and e acute (0x82) are
        // one name; e grave (0x8a) is another.
        {"code page 437 names",
         entry("\x90T\x90:", "CAF\x82.TXT", "50", "\\", "") + entry("DISK2:", "CAF\x82.TXT", "50", "\\", "") +
             entry("DISK3:", "CAF\x8a.TXT", "50", "\\", "") + entry("DISK4:", "CAF\x90.TXT", "50", "\\", ""),
         kHead + row("\x90T\x90", 1, 1, 0, 50, kWhen) + row("DISK2", 1, 1, 0, 50, kWhen) +
             row("DISK3", 1, 1, 0, 50, kWhen) + row("DISK4", 1, 1, 0, 50, kWhen) +
             row("4 volumes", 4, 4, 0, 200, kWhen),
         head("CAF\x82.TXT", "50") + "    \x90T\x90:\\CAF\x82.TXT\n"
                                     "    DISK2:\\CAF\x82.TXT\n"
                                     "    DISK4:\\CAF\x90.TXT\n"
                                     "1 groups of copies found; 2 extra copies take 100 bytes.\n",
         {"DISK3"},
         {"DISK3:\\CAF\x8a.TXT                           50\n"
          "1 files found only on DISK3, 50 bytes.\n"},
         head("CAF\x82.TXT", "50", kWhen) + "    \x90T\x90:\\CAF\x82.TXT\n"
                                            "    DISK2:\\CAF\x82.TXT\n"
                                            "    DISK4:\\CAF\x90.TXT\n"
                                            "1 groups of copies found; 2 extra copies take 100 bytes.\n"},
    };
    return all;
}

TEST(WqbkAcross, EachCommandOnEachRepository) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // A sandbox for each case keeps the list of file names at the end of the loop free of what
        // another case left.
        Sandbox s;
        s.put("STOCK.WQB", c.repository);
        auto r = s.run({"l", "stock"});
        EXPECT_EQ(r.out, kBanner + c.volumes);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        r = s.run({"c", "stock"});
        EXPECT_EQ(r.out, kBanner + c.copies);
        EXPECT_EQ(r.status, 0);
        r = s.run({"c", "stock", "--date"});
        // With --date the key of a file includes its time, so README.TXT of 12:34 and of 1:00p on
        // the same day no longer form a group, while the two BIG.DAT still do.
        EXPECT_EQ(r.out, kBanner + (c.copies_by_date.empty() ? c.copies : c.copies_by_date));
        EXPECT_EQ(r.status, 0);
        // Gathered one name range at a time, the copies come out the same.
        r = s.run({"c", "stock"}, "", {{"WQ_TEST_COPIES_BATCH", "1"}});
        // A batch takes at least one pair of first letters, however many copies that has. With a
        // limit of 1, BIG.DAT (BI) and README.TXT (RE) fall into two batches and two passes, and
        // their groups must still follow each other by name, with one total at the end.
        EXPECT_EQ(r.out, kBanner + c.copies);
        for (std::size_t i = 0; i < c.only_volume.size(); ++i) {
            SCOPED_TRACE(c.only_volume[i]);
            // The volume is matched without regard to case: disk1 stands for the entries of DISK1:
            // and disk1: together, yet the closing line names it DISK1.
            r = s.run({"o", "stock", c.only_volume[i]});
            EXPECT_EQ(r.out, kBanner + c.only[i]);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
        // These commands look and do not write: after all the runs the repository has the same
        // bytes, and no other file lies beside it.
        EXPECT_EQ(s.got("STOCK.WQB"), c.repository);
        EXPECT_EQ(s.names(), std::vector<std::string>{"STOCK.WQB"});
    }
}

TEST(WqbkAcross, VolumesAsJsonLines) {
    Sandbox s;
    // The additions bring in a volume with letters outside ASCII and one that holds nothing but a
    // directory. They count 5 entries with the three of case 0, and 12445 + 7 = 12452 bytes.
    s.put("STOCK.WQB", cases()[0].repository + entry("\x90T\x90:", "A\"B", "7", "\\", "") +
                           entry("DISK2:", "DIR", "", "\\", "", true));
    // The order is that in which the repository first names the volumes. E acute, byte 0x90 in
    // code page 437, becomes the two bytes c3 89, and a volume without files has null as its
    // newest date where the plain list shows "-".
    const std::string lines =
        "{\"volume\":\"DISK1\",\"entries\":3,\"files\":2,\"directories\":1,\"bytes\":12445,"
        "\"newest\":\"1996-01-02 03:04\"}\n"
        "{\"volume\":\"\xc3\x89T\xc3\x89\",\"entries\":1,\"files\":1,\"directories\":0,\"bytes\":7,"
        "\"newest\":\"1995-03-14 12:34\"}\n"
        "{\"volume\":\"DISK2\",\"entries\":1,\"files\":0,\"directories\":1,\"bytes\":0,\"newest\":null}\n"
        "{\"volumes\":3,\"entries\":5,\"files\":3,\"directories\":2,\"bytes\":12452,"
        "\"newest\":\"1996-01-02 03:04\"}\n";
    // Data for another program: no banner, UTF-8 whatever the locale.
    for (const char* lang : {"C", "C.UTF-8"}) {
        // The option stands before the repository's name here, so its place among the arguments is
        // covered as well.
        auto r = s.run({"l", "--json", "stock"}, "", {{"LANG", lang}});
        EXPECT_EQ(r.out, lines);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(WqbkAcross, CopiesOfAPattern) {
    Sandbox s;
    // GAME.EXE lies on three volumes, twice in \GAMES and once in a root, so that a pattern with a
    // directory leaves a smaller group than one without.
    s.put("STOCK.WQB", entry("DISK1:", "GAME.EXE", "9", "\\GAMES", "") +
                           entry("DISK2:", "GAME.EXE", "9", "\\", "") +
                           entry("DISK3:", "GAME.EXE", "9", "\\GAMES", "") +
                           entry("DISK1:", "A.TXT", "1", "\\", "") + entry("DISK2:", "A.TXT", "1", "\\", ""));
    // The pattern narrows the files before they are compared. *.EXE finds three copies, 2 of them
    // extra, or 18 bytes; \GAMES\*.* finds two, or 9 bytes; DISK1: leaves one file of each name
    // and so no group.
    struct Pattern {
        std::string typed, out;
    } patterns[] = {
        {"*.EXE", head("GAME.EXE", "9") +
                      "    DISK1:\\GAMES\\GAME.EXE\n    DISK2:\\GAME.EXE\n    DISK3:\\GAMES\\GAME.EXE\n"
                      "1 groups of copies found; 2 extra copies take 18 bytes.\n"},
        {"a", head("A.TXT", "1") + "    DISK1:\\A.TXT\n    DISK2:\\A.TXT\n"
                                   "1 groups of copies found; 1 extra copies take 1 bytes.\n"},
        // Copies among the files that the pattern's volume and directory hold.
        {"\\GAMES\\*.*", head("GAME.EXE", "9") + "    DISK1:\\GAMES\\GAME.EXE\n    DISK3:\\GAMES\\GAME.EXE\n"
                                                 "1 groups of copies found; 1 extra copies take 9 bytes.\n"},
        {"DISK1:", "0 groups of copies found; 0 extra copies take 0 bytes.\n"},
    };
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.typed);
        auto r = s.run({"c", "stock", p.typed});
        EXPECT_EQ(r.out, kBanner + p.out);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(WqbkAcross, Refusals) {
    Sandbox s;
    const std::string stock = cases()[1].repository;
    struct Refusal {
        Args args;
        // An unknown option is refused before the banner, so out is empty in those rows; a failure
        // met later, such as a repository that is not there, comes after it. With l --json there
        // is no banner in either case.
        std::string out, err;  // err: how standard error begins
        // The default lets the rows that need no environment leave this field out.
        std::vector<std::pair<std::string, std::string>> env = {};
    } refusals[] = {
        {{"o", "stock", "disk9"}, kBanner, "DISK9 is not in STOCK.WQB.\n"},
        {{"o", "nosuch", "disk1"}, kBanner, failure("open NOSUCH.WQB")},
        {{"l", "nosuch"}, kBanner, failure("open NOSUCH.WQB")},
        {{"c", "nosuch"}, kBanner, failure("open NOSUCH.WQB")},
        {{"c", "stock"}, kBanner, failure("read from STOCK.WQB"), {{"WQ_TEST_FAULT", "read:1"}}},
        {{"l", "--json", "nosuch"}, "", failure("open NOSUCH.WQB")},
        // The options of the other commands, and none at all, with the help.
        {{"l", "stock", "-x"}, "", "unknown option -x\nWQBK Version"},
        {{"c", "stock", "--json"}, "", "unknown option --json\nWQBK Version"},
        {{"o", "--date", "stock", "disk1"}, "", "unknown option --date\nWQBK Version"},
        {{"-l", "stock"}, "", "unknown option -l\nWQBK Version"},
    };
    for (const auto& f : refusals) {
        std::string line;
        // Builds the command line for the trace, each argument in brackets so that its bounds can
        // be seen.
        for (const auto& a : f.args) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        // Written anew for each row, so that the comparison at the end of the loop tells of this
        // run alone.
        s.put("STOCK.WQB", stock);
        wqbktest::Env env(f.env.begin(), f.env.end());
        auto r = s.run(f.args, "", env);
        EXPECT_EQ(r.out, f.out);
        // Compares the beginning alone, since the help follows an unknown option and its text is
        // not repeated here. If standard error is shorter than expected, substr gives what there
        // is and the comparison fails.
        EXPECT_EQ(r.err.substr(0, f.err.size()), f.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.got("STOCK.WQB"), stock);
    }
    // A wrong number of arguments is answered with the usage text.
    for (const Args& args :
         {Args{"l", "stock", "more"}, Args{"c", "stock", "*.*", "more"}, Args{"o", "stock"}, Args{"l"}}) {
        // Unlike an unknown option, a wrong count is found after the banner has been printed, so
        // the banner is expected on standard output and the usage text on standard error.
        auto r = s.run(args);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_NE(r.err.find("Usage:  WQBK cmd wqbname volname"), std::string::npos);
        EXPECT_EQ(r.status, 1);
    }
    // A line of 70000 bytes exceeds the limit of 65536 named in the message, which makes the
    // repository damaged rather than unreadable.
    s.put("STOCK.WQB", std::string(70000, 'x') + "\r\n");
    auto r = s.run({"l", "stock"});
    // The heading of the list is missing too: nothing of the table may be printed before the
    // damage is found.
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "STOCK.WQB is damaged: a line is longer than 65536 bytes.\nProcess terminated.\n");
    EXPECT_EQ(r.status, 1);
}

TEST(WqbkAcross, DatesInTheFormsCataloguersWrite) {
    // Years of two digits turn at 80: 79 is 2079, 80 is 1980 and 05 is 2005. At twelve o'clock,
    // 12:00a gives hour 00 and 12:00p gives 12; seconds are dropped. A time that is missing or
    // impossible, such as 25:00 or 13:00p, counts as midnight and keeps the date, but an
    // impossible date makes the whole value zero, whatever the time.
    struct When {
        const char* date;
        const char* time;
        // The digits are yyyymmddhhmm, so 1995-03-14 12:34 is 199503141234 and a later time is a
        // larger number.
        std::uint64_t value;
    } whens[] = {
        {"1995-03-14", "12:34", 199503141234},
        {"03-14-95", "12:34", 199503141234},
        {"03/14/1995", "12:34", 199503141234},
        {"01-02-05", "9:05a", 200501020905},
        {"01-02-79", "12:00a", 207901020000},
        {"01-02-80", "12:00p", 198001021200},
        {"01-02-80", "11:59pm", 198001022359},
        {"01-02-80", "23:59:58", 198001022359},
        {"01-02-80", "", 198001020000},
        {"01-02-80", "25:00", 198001020000},
        {"01-02-80", "13:00p", 198001020000},
        {"13-02-80", "10:00", 0},
        {"1995-03-32", "10:00", 0},
        {"<DIR>", "", 0},
        {"", "", 0},
    };
    for (const auto& w : whens) {
        SCOPED_TRACE(std::string(w.date) + " " + w.time);
        EXPECT_EQ(wq::when_value(w.date, w.time), w.value);
    }
    // The way back, from the number to the text that the lists print.
    EXPECT_EQ(wq::when_text(199503141234), "1995-03-14 12:34");
}

}  // namespace

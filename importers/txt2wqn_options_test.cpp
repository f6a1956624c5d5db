// txt2wqn's options: the layouts of real listings (-a, -c, -j), keeping comments
// (-k), the dry run (-n), the counts (-v), and UTF-8 listings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::write_file;

const std::string kBanner = "TXT2WQN Version 90.02.A   (c) The WQ Project\n\n";
const std::string kDone = "Successful operation.\n";

std::string at(std::string head, std::size_t column, const std::string& tail) {
    head.resize(std::max(head.size(), column), ' ');
    return head + tail;
}

// A target directory "d" as a DOS capture would list it, lower case on disk.
struct Area {
    wqtest::TempDir t;
    std::string dir = t.file("d");
    Area() {
        wqtest::make_dir(dir);
        for (const char* f :
             {"arcx.com", "PKZ110.EXE", "readme.txt", "VGA.DRV", "pspice.zip", "NODESC.TXT", "README", "ARJ.EXE"})
            write_file(dir + "/" + f, "x");
        wqtest::make_dir(dir + "/SUB");
    }
    std::string info() const { return dir + "/INFO.WQN"; }
    wqtest::RunResult run(const std::vector<std::string>& options, const std::string& listing) const {
        write_file(t.file("cap.txt"), listing);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"d", "cap.txt"});
        return wqtest::run_tool("txt2wqn", args, {.cwd = t.path});
    }
    std::size_t entries() const {
        std::size_t n = 0;
        DIR* d = opendir(dir.c_str());
        while (readdir(d)) ++n;
        closedir(d);
        return n;
    }
};

struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string listing;
    std::string expected;  // INFO.WQN afterwards (the directory has none before)
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Area a;
        auto r = a.run(c.options, c.listing);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, kBanner + kDone) << c.what;
        EXPECT_EQ(wqtest::exists(a.info()) ? read_file(a.info()) : "", c.expected) << c.what;
    }
}

TEST(Txt2wqnFound, TakesTheDescriptionBehindTheNameAndItsFields) {
    const std::string seventy = "Seventy " + std::string(62, 'x');
    run_cases({
        {"FILES.BBS: the name padded to 12",
         {"-a"},
         "ARCX.COM     Archive tool\r\n",
         record("arcx.com", "Archive tool")},
        {"an index: name, size, date",
         {"-a"},
         "PKZ110.EXE    202574  02-01-90  Zip and unzip\r\n",
         record("PKZ110.EXE", "Zip and unzip")},
        {"an index: sizes with commas, an ISO date",
         {"-a"},
         "PKZ110.EXE   202,574  1990-02-01  Zip\r\n",
         record("PKZ110.EXE", "Zip")},
        {"an index: size, date as ls shows it",
         {"-a"},
         "pkz110.exe  202574  Feb  1  1990  Zip\n",
         record("PKZ110.EXE", "Zip")},
        {"dates of three words",
         {"-a"},
         "pkz110.exe 202574 Feb 1, 1990 Zip\nARJ.EXE 1 Feb 1991 10 archivers\nARCX.COM 90-12-31 Archiver\n",
         record("PKZ110.EXE", "Zip") + record("ARJ.EXE", "10 archivers") + record("arcx.com", "Archiver")},
        {"an index: size then bytes",
         {"-a"},
         "README  4567 bytes  The first thing to read\n",
         record("README", "The first thing to read")},
        {"an index: dd-Mon-yy date and a time",
         {"-a"},
         "ARJ.EXE  01-Feb-91 14:05  Archiver\n",
         record("ARJ.EXE", "Archiver")},
        {"DESCRIPT.ION: one blank after the name",
         {"-a"},
         "readme.txt Read me first\n",
         record("readme.txt", "Read me first")},
        {"DESCRIPT.ION: a quoted name", {"-a"}, "\"README.TXT\" Quoted\n", record("readme.txt", "Quoted")},
        {"a DIR listing's name fields",
         {"-a"},
         "ARCX     COM     12345   1-01-90  12:00a  Archiver\r\n",
         record("arcx.com", "Archiver")},
        {"a DIR name without extension",
         {"-a"},
         "README        4567  1-01-90  12:00a  Docs\r\n",
         record("README", "Docs")},
        {"a DIR-style name whose file has no such extension",
         {"-a"},
         "README   DOC file\r\n",
         record("README", "DOC file")},
        {"a description that starts with digits",
         {"-a"},
         "VGA.DRV      1024x768 driver\r\n",
         record("VGA.DRV", "1024x768 driver")},
        {"a description that starts with a number",
         {"-a"},
         "PSPICE.ZIP   10  PSpice models\r\n",
         record("pspice.zip", "10  PSpice models")},
        {"a number behind size and date",
         {"-a"},
         "PSPICE.ZIP  12345  01-01-91  10  PSpice\r\n",
         record("pspice.zip", "10  PSpice")},
        {"a date with a version number is no date",
         {"-a"},
         "PSPICE.ZIP 1.2.91 release\r\n",
         record("pspice.zip", "1.2.91 release")},
        {"fields without a description", {"-a"}, "NODESC.TXT   12345  01-01-91  12:00a\r\n", ""},
        {"a name alone", {"-a"}, "NODESC.TXT\r\nREADME   \r\n", ""},
        {"a European DIR listing",
         {"-a"},
         "ARJ      EXE    14.268 05.01.90 12.00  Archiver\r\n",
         record("ARJ.EXE", "Archiver")},
        {"a number with a dot that follows no date",
         {"-a"},
         "ARJ.EXE 12.00 Archiver\r\n",
         record("ARJ.EXE", "12.00 Archiver")},
        {"a directory line", {"-a"}, "SUB          <DIR>     01-01-90  12:00a\r\n", ""},
        {"a directory with a description",
         {"-a"},
         "SUB          <DIR>     01-01-90  12:00a  Sources\r\n",
         record("SUB", "Sources")},
        {"tabs and trailing blanks",
         {"-a"},
         "ARCX.COM\t\tArchive tool   \t\r\n",
         record("arcx.com", "Archive tool")},
        {"65 characters at most",
         {"-a"},
         "ARCX.COM " + seventy + "\n",
         record("arcx.com", seventy.substr(0, 65))},
        {"names of no entry, headers and totals",
         {"-a"},
         " Directory of C:\\UTIL\r\nGHOST.ZIP  Gone\r\n     3 file(s)   12345 bytes\r\nFiles: 3\r\n",
         ""},
        {"an indented name is no name", {"-a"}, "  ARCX.COM  Archive\r\n", ""},
        {"each line after the name stays as it is",
         {"-a"},
         "ARJ.EXE  Archiver   with   blanks\n",
         record("ARJ.EXE", "Archiver   with   blanks")},
    });
}

// A layout's own habits: what stands after the names on most of its lines.
TEST(Txt2wqnFound, LearnsTheFieldsThatALayoutKeepsBehindItsNames) {
    const std::string k_sizes = "ARCX.COM   12K  Archiver\nPKZ110.EXE 202K  Zip\nARJ.EXE    96K  10  archivers\n";
    const std::string flags =
        "ARCX.COM  B  12345  900131  Archiver\nPKZ110.EXE  B  202574  910201  Zip\n"
        "readme.txt  A  1234  900101  1st read\n";
    const std::string counters = "ARCX.COM [3] Archiver\nPKZ110.EXE [12] Zip\nARJ.EXE [0] 2 archivers\n";
    const std::string date_size = "ARCX.COM 31.12.90 12345 Archiver\nPKZ110.EXE 01.02.91 202574 Zip\n";
    // Few lines start with a number: those numbers are descriptions.
    const std::string few = "ARCX.COM Archiver\nPKZ110.EXE 10 zip tools\nARJ.EXE Archiver too\n";
    run_cases({
        {"sizes alone",
         {"-a"},
         k_sizes,
         record("arcx.com", "Archiver") + record("PKZ110.EXE", "Zip") + record("ARJ.EXE", "10  archivers")},
        {"a type letter",
         {"-a"},
         flags,
         record("arcx.com", "Archiver") + record("PKZ110.EXE", "Zip") + record("readme.txt", "1st read")},
        {"download counts",
         {"-a"},
         counters,
         record("arcx.com", "Archiver") + record("PKZ110.EXE", "Zip") + record("ARJ.EXE", "2 archivers")},
        {"a size behind the date",
         {"-a"},
         date_size,
         record("arcx.com", "Archiver") + record("PKZ110.EXE", "Zip")},
        {"numbers that are descriptions",
         {"-a"},
         few,
         record("arcx.com", "Archiver") + record("PKZ110.EXE", "10 zip tools") +
             record("ARJ.EXE", "Archiver too")},
    });
}

// A name found without case: the entry of that exact case first, otherwise the
// first in byte order of those that match; in every mode.
TEST(Txt2wqnFound, ANameFindsItsExactCaseFirstThenTheFirstInByteOrder) {
    for (std::vector<std::string> mode : {std::vector<std::string>{"-a"}, {}}) {
        wqtest::TempDir t;
        wqtest::make_dir(t.file("d"));
        for (const char* f : {"readme.txt", "ReadMe.Txt", "README.TXT", "zz"}) write_file(t.file("d/") + f, "x");
        write_file(t.file("cap.txt"), at("ReadMe.Txt", 28, "exact") + "\n" + at("readme.TXT", 28, "folded") +
                                          "\n" + at("ZZ", 28, "one") + "\n");
        mode.insert(mode.end(), {"d", "cap.txt"});
        auto r = wqtest::run_tool("txt2wqn", mode, {.cwd = t.path});
        EXPECT_EQ(r.status, 0);
        // The second line finds README.TXT, the first in byte order.
        EXPECT_EQ(read_file(t.file("d/INFO.WQN")),
                  record("ReadMe.Txt", "exact") + record("README.TXT", "folded") + record("zz", "one"));
    }
}

TEST(Txt2wqnColumn, TheDescriptionStartsAtTheColumnGiven) {
    run_cases({
        {"FILES.BBS at column 14",
         {"-c", "14"},
         "ARCX.COM     Archive tool\r\n",
         record("arcx.com", "Archive tool")},
        {"the column joined to the option",
         {"-c14"},
         "ARCX.COM     Archive tool\r\n",
         record("arcx.com", "Archive tool")},
        {"the same column behind a slash",
         {"-c", "14"},
         "ARCX.COM/    Archive tool\r\n",
         record("arcx.com", "Archive tool")},
        {"a column inside the name starts behind it",
         {"-c", "3"},
         "ARCX.COM Archive tool\r\n",
         record("arcx.com", "Archive tool")},
        {"a line that ends before the column", {"-c", "40"}, "ARCX.COM     Archive tool\r\n", ""},
        {"blanks at the column are kept",
         {"-c", "10"},
         "ARCX.COM    two blanks\r\n",
         record("arcx.com", "   two blanks")},
    });
}

TEST(Txt2wqnJoin, ContinuationLinesJoinTheLineTaken) {
    const std::string at28 = std::string(28, ' ');
    run_cases({
        {"indented lines in the designed layout",
         {"-j"},
         at("ARCX.COM", 28, "Archive") + "\r\n" + at28 + "tool\r\n" + at("ARJ.EXE", 28, "Other") + "\r\n",
         record("arcx.com", "Archive tool") + record("ARJ.EXE", "Other")},
        {"lines behind | and +",
         {"-a", "-j"},
         "ARCX.COM  12345  01-01-91  Archive\r\n                           | tool for\r\n      +  all\r\n",
         record("arcx.com", "Archive tool for all")},
        {"the whole description on the next lines",
         {"-a", "-j"},
         "README\n\t- general information\n\t  about it\nARCX.COM\n\tArchiver\n",
         record("README", "general information about it") + record("arcx.com", "Archiver")},
        {"a blank line ends the description",
         {"-a", "-j"},
         "ARCX.COM Archive\n\n   not joined\n",
         record("arcx.com", "Archive")},
        {"no join after a line not taken",
         {"-a", "-j"},
         "GHOST.ZIP Gone\n   not joined\nARCX.COM x\n",
         record("arcx.com", "x")},
        {"65 characters at most",
         {"-a", "-j"},
         "ARCX.COM " + std::string(40, 'a') + "\n  " + std::string(40, 'b') + "\n  more\n",
         record("arcx.com", std::string(40, 'a') + " " + std::string(24, 'b'))},
        {"a name named again with continuations",
         {"-a", "-j"},
         "ARCX.COM first\n  one\nARCX.COM second\n  two\n",
         record("arcx.com", "first one")},
        {"a name alone with nothing after it",
         {"-a", "-j"},
         "ARCX.COM\nARCX.COM Later\n",
         record("arcx.com", "Later")},
        {"without -j indented lines are no part",
         {"-a"},
         "ARCX.COM Archive\n   tool\n",
         record("arcx.com", "Archive")},
    });
}

TEST(Txt2wqnKeep, ImportsOnlyWhereTheDirectoryHasNoComment) {
    Area a;
    std::string stored = record("ARCX.COM", "kept comment") + record("PKZ110.EXE", "") + record("gone", "g");
    write_file(a.info(), stored);
    auto r = a.run({"-k", "-a", "-v"}, "ARCX.COM new arcx\nPKZ110.EXE new pkz\nARJ.EXE new arj\n");
    EXPECT_EQ(r.out, kBanner + kDone +
                         "3 lines read, 3 taken; 2 comments added, 0 replaced, 1 kept; "
                         "0 characters without a code page 437 form.\n");
    EXPECT_EQ(read_file(a.info()), record("PKZ110.EXE", "new pkz") + record("ARJ.EXE", "new arj") +
                                       record("ARCX.COM", "kept comment") + record("gone", "g"));
}

TEST(Txt2wqnDryRun, ShowsTheRecordsAndChangesNothing) {
    for (bool with_file : {true, false}) {
        Area a;
        std::string stored = record("ARCX.COM", "old arcx") + record("gone", "g");
        if (with_file) write_file(a.info(), stored);
        auto r = a.run({"-n", "-a"}, "ARCX.COM new arcx\nARJ.EXE new arj\nGHOST.ZIP none\n");
        std::string shown = with_file ? "arcx.com      new arcx\n              (was: old arcx)\n"
                                      : "arcx.com      new arcx\n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + shown + "ARJ.EXE       new arj\nDry run: nothing written.\n");
        EXPECT_EQ(wqtest::exists(a.info()), with_file);
        if (with_file) {
            EXPECT_EQ(read_file(a.info()), stored);
        }
        EXPECT_EQ(a.entries(), 2u + 9u + (with_file ? 1u : 0u));  // nothing left beside it
    }
}

// A dry run only reads: it goes ahead while another run rewrites the directory.
TEST(Txt2wqnDryRun, TakesNoLock) {
    Area a;
    int fd = open(a.dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    auto dry = a.run({"-n", "-a"}, "ARCX.COM new\n");
    auto real = a.run({"-a"}, "ARCX.COM new\n");
    close(fd);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, kBanner + "arcx.com      new\nDry run: nothing written.\n");
    EXPECT_EQ(real.status, 1);
    EXPECT_FALSE(wqtest::exists(a.info()));
}

TEST(Txt2wqnCounts, CountLinesRecordsAndCharactersWithoutAForm) {
    Area a;
    write_file(a.info(), record("arcx.com", "old") + record("ARJ.EXE", "keep me"));
    // Lines: 2 taken, a continuation, a blank one, a repeat, a ghost, a last
    // one without its line end.
    std::string listing =
        "ARCX.COM caf\xc3\xa9 \xe2\x98\x83\n  more\n\nARCX.COM again\nGHOST.ZIP x\nREADME r \xe6\x97\xa5";
    auto r = a.run({"-v", "-a", "-j"}, listing);
    EXPECT_EQ(r.out, kBanner + kDone +
                         "6 lines read, 2 taken; 1 comments added, 1 replaced, 0 kept; "
                         "2 characters without a code page 437 form.\n");
    EXPECT_EQ(read_file(a.info()),
              record("arcx.com", "caf\x82 ? more") + record("README", "r ?") + record("ARJ.EXE", "keep me"));
}

TEST(Txt2wqnEncoding, AUtf8ListingIsConvertedAnyOtherTakenAsItIs) {
    const std::string e_acute = "\xc3\xa9", i_diaeresis = "\xc3\xaf";
    std::string seventy_utf8;
    for (int i = 0; i < 70; ++i) seventy_utf8 += e_acute;
    run_cases({
        {"UTF-8 in code page 437",
         {},
         at("ARCX.COM", 28, "na" + i_diaeresis + "ve caf" + e_acute) + "\n",
         record("arcx.com", "na\x8bve caf\x82")},
        {"65 characters, not bytes",
         {"-a"},
         "ARCX.COM " + seventy_utf8 + "\n",
         record("arcx.com", std::string(65, '\x82'))},
        // Lines longer than one read: one of the two has a character cut in two by it.
        {"a character across two reads",
         {"-a"},
         "ARCX.COM " + seventy_utf8 + seventy_utf8 + "\n",
         record("arcx.com", std::string(65, '\x82'))},
        {"the other character across two reads",
         {"-a"},
         "ARCX.COM x" + seventy_utf8 + seventy_utf8 + "\n",
         record("arcx.com", "x" + std::string(64, '\x82'))},
        {"a character code page 437 lacks",
         {"-a"},
         "ARCX.COM snow \xe2\x98\x83 man\n",
         record("arcx.com", "snow ? man")},
        {"code page 437 bytes stay", {"-a"}, "ARCX.COM na\x8bve\n", record("arcx.com", "na\x8bve")},
        {"one byte that is no UTF-8 keeps the whole listing as it is",
         {"-a"},
         "ARCX.COM caf" + e_acute + "\nARJ.EXE \x82t\xe9\n",
         record("arcx.com", "caf" + e_acute) + record("ARJ.EXE", "\x82t\xe9")},
        {"ASCII alone", {"-a"}, "ARCX.COM plain\n", record("arcx.com", "plain")},
    });
}

TEST(Txt2wqnCommandLine, WrongOptionsShowTheUsageAndChangeNothing) {
    struct Bad {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Bad> cases = {
        {{"-x"}, "Unknown option -x."},
        {{"-c", "0"}, "-c takes a column from 1 to 199."},
        {{"-c", "200"}, "-c takes a column from 1 to 199."},
        {{"-c", "12x"}, "-c takes a column from 1 to 199."},
        {{"-a", "-c", "14"}, "-a and -c cannot be used together."},
    };
    for (const auto& c : cases) {
        Area a;
        write_file(a.info(), record("ARCX.COM", "old"));
        auto r = a.run(c.options, "ARCX.COM new\n");
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, kBanner);
        EXPECT_TRUE(r.err.starts_with(c.message + "\n\nUsage: TXT2WQN")) << r.err;
        EXPECT_NE(r.err.find("  -a  "), std::string::npos) << c.message;
        EXPECT_EQ(read_file(a.info()), record("ARCX.COM", "old")) << c.message;
    }
    Area a;
    auto long_option = a.run({"--frob"}, "ARCX.COM new\n");
    EXPECT_EQ(long_option.status, 1);
    EXPECT_FALSE(wqtest::exists(a.info()));
    auto r = wqtest::run_tool("txt2wqn", {"-c"}, {.cwd = a.t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-c takes a column."), std::string::npos) << r.err;
    // Options group and take either case.
    auto grouped = a.run({"-AV"}, "ARCX.COM grouped\n");
    EXPECT_NE(grouped.out.find("1 lines read"), std::string::npos) << grouped.out;
    EXPECT_EQ(read_file(a.info()), record("arcx.com", "grouped"));
}

// Long lines, binary bytes and empty files: every mode completes with a whole
// INFO.WQN, its stored records kept, nothing left beside it.
TEST(Txt2wqnOddInput, EveryModeCompletesWithAWholeCommentFile) {
    std::mt19937 rng(7);
    std::string binary;
    for (int i = 0; i < 120000; ++i) binary += static_cast<char>(rng() & 0xFF);
    const std::vector<std::string> listings = {
        "",
        std::string(1, '\0'),
        "ARCX.COM " + std::string(100000, 'y') + "\n" + std::string(70000, ' ') + "z\nARJ.EXE ok\n",
        binary,
        "ARCX.COM " + binary.substr(0, 5000) + "\n",
        std::string(50000, '\n'),
        std::string(20000, ' ') + "\n",
    };
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-a"}, {"-a", "-j"}, {"-c", "14", "-j"}, {"-k", "-v"}, {"-n", "-a", "-j"}};
    for (std::size_t l = 0; l < listings.size(); ++l) {
        for (const auto& mode : modes) {
            Area a;
            std::string stored = record("gone", "stored") + record("ARJ.EXE", "old");
            write_file(a.info(), stored);
            auto r = a.run(mode, listings[l]);
            std::string what = "listing " + std::to_string(l) + " mode " + (mode.empty() ? "" : mode[0]);
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_NE(r.out.find(mode.size() > 0 && mode[0] == "-n" ? "Dry run" : "Successful operation."),
                      std::string::npos)
                << what << r.out.substr(0, 300);
            std::string info = read_file(a.info());
            EXPECT_EQ(info.size() % 77, 0u) << what;
            EXPECT_NE(info.find(record("gone", "stored")), std::string::npos) << what;
            EXPECT_EQ(a.entries(), 2u + 9u + 1u) << what;
        }
    }
}

}  // namespace

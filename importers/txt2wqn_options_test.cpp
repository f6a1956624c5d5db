// txt2wqn's options: the layouts of real listings (-a, -c, -j), keeping comments
// (-k), the dry run (-n), the counts (-v), and UTF-8 listings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::write_file;

// The tool prints the banner to standard output before it checks the number of arguments, and
// refuse_arguments prints it too. A refused run therefore shows exactly this text there, while its
// message and the usage go to standard error.
const std::string kBanner = "TXT2WQN Version 90.02.A   (c) The WQ Project\n\n";
// Printed only after commit_rewrite has succeeded, so a match also shows that the rewrite got
// through. A dry run ends with its own line instead.
const std::string kDone = "Successful operation.\n";

// Pads head with blanks up to column, counted from 0, and puts tail there. The max keeps a longer
// head whole, with tail right behind it. The default column 29 of the tool counts from 1, so text
// for the designed layout is placed with 28. Calls can be nested to place several pieces on one
// line.
std::string at(std::string head, std::size_t column, const std::string& tail) {
    head.resize(std::max(head.size(), column), ' ');
    return head + tail;
}

// A target directory "d" as a DOS capture would list it, lower case on disk.
struct Area {
    // Must stay in front of dir: members are initialized in the order of their declaration, and
    // the initializer of dir calls t.file.
    wqtest::TempDir t;
    std::string dir = t.file("d");
    // The names mix upper and lower case on purpose. Listings mostly write them in upper case, and
    // the expected records hold the case on disk, so "ARCX.COM" in a listing has to come out as
    // "arcx.com". A file added or removed here also changes kEntries, and may change which name a
    // wildcard finds first.
    Area() {
        wqtest::make_dir(dir);
        for (const char* f :
             {"arcx.com", "PKZ110.EXE", "readme.txt", "VGA.DRV", "pspice.zip", "NODESC.TXT", "README", "ARJ.EXE",
              "joystick.txt", "B71OAS.LIB", "b71oam.lib", "B71OAJ.LIB", "binclock.doc", "OUTLINE.SDA"})
            write_file(dir + "/" + f, "x");
        wqtest::make_dir(dir + "/SUB");
        wqtest::make_dir(dir + "/numeric");
    }
    // ".", "..", the files and the two directories.
    static constexpr std::size_t kEntries = 2 + 14 + 2;
    // The constructor does not make this file. A test that needs stored comments writes it first,
    // and a second run in the same Area finds what the first one left.
    std::string info() const { return dir + "/INFO.WQN"; }
    // The listing is written beside the target directory, not into it, so it is neither an entry
    // that a line could name nor counted by entries(). The tool runs inside the temporary
    // directory, which lets the arguments be the short relative names "d" and "cap.txt".
    wqtest::RunResult run(const std::vector<std::string>& options, const std::string& listing) const {
        write_file(t.file("cap.txt"), listing);
        std::vector<std::string> args = options;
        // The options have to come first: read_options stops at the first argument that is not an
        // option and takes it as the path.
        args.insert(args.end(), {"d", "cap.txt"});
        return wqtest::run_tool("txt2wqn", args, {.cwd = t.path});
    }
    // Counts what readdir gives, "." and ".." included, to compare with kEntries: 2 + 14 + 2 = 18.
    // After a run that leaves an INFO.WQN the count is 19; a higher one means that a working file
    // stayed behind.
    std::size_t entries() const {
        std::size_t n = 0;
        DIR* d = opendir(dir.c_str());
        while (readdir(d)) ++n;
        closedir(d);
        return n;
    }
};

// An aggregate, so a case can leave out its last member, shown, and get the empty default, which
// run_cases takes to mean kDone.
struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string listing;
    std::string expected;    // INFO.WQN afterwards (the directory has none before)
    std::string shown = "";  // what the run prints behind its banner, when not kDone
};

// Each case gets an Area of its own, so no INFO.WQN of one case can supply comments to the next.
// The status has to be 0, which means that refused command lines cannot be tested through here.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Area a;
        auto r = a.run(c.options, c.listing);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, kBanner + (c.shown.empty() ? kDone : c.shown)) << c.what;
        // A missing INFO.WQN is compared as an empty one, so a case that expects no records passes
        // whether or not the run made the file.
        EXPECT_EQ(wqtest::exists(a.info()) ? read_file(a.info()) : "", c.expected) << c.what;
    }
}

// With -a the lines are held first, so that the habits of the layout can be learned from them.
// These listings stay far below the 2000 naming lines or 16 MiB that end the learning early, so
// stop_learning takes all their lines at the end of read_listing.
TEST(Txt2wqnFound, TakesTheDescriptionBehindTheNameAndItsFields) {
    // 8 + 62 = 70 characters. The cut to 65 keeps "Seventy " and 57 of the x's.
    const std::string seventy = "Seventy " + std::string(62, 'x');
    // Several cases mark where a number stops being a field. 10 right behind a name stays text,
    // and so does 10 behind a size and a date, while 12345 in front of a date is dropped. 12.00 is
    // dropped as a time behind the date 05.01.90, but stays when no date precedes it. The single
    // indented name gives nothing, whereas a later test shows that two names with the same indent
    // are read.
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
    // Three fields are dropped from each line. The last description starts with a digit itself,
    // and "1st" must not be taken for one more field.
    const std::string flags =
        "ARCX.COM  B  12345  900131  Archiver\nPKZ110.EXE  B  202574  910201  Zip\n"
        "readme.txt  A  1234  900101  1st read\n";
    // The number in brackets is the field. In the last line [0] is dropped, while the plain 2
    // behind it belongs to the description.
    const std::string counters = "ARCX.COM [3] Archiver\nPKZ110.EXE [12] Zip\nARJ.EXE [0] 2 archivers\n";
    // A number stands behind the date on both lines, so it is dropped as a field. In the test
    // above, the 10 behind the date of a one-line listing stayed in the description.
    const std::string date_size = "ARCX.COM 31.12.90 12345 Archiver\nPKZ110.EXE 01.02.91 202574 Zip\n";
    // Few lines start with a number: those numbers are descriptions.
    const std::string few = "ARCX.COM Archiver\nPKZ110.EXE 10 zip tools\nARJ.EXE Archiver too\n";
    // The votes of all held lines are counted before the first line is taken, so the first line is
    // read with what the later ones taught. In the last listing only one line of three has a
    // number behind its name, and "10 zip tools" stays whole.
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
    // The empty mode is the designed layout, whose text starts at offset 28; -a finds the same
    // text behind the blanks. One listing therefore serves both. The loop copies mode because the
    // paths are appended to it below.
    for (std::vector<std::string> mode : {std::vector<std::string>{"-a"}, {}}) {
        wqtest::TempDir t;
        wqtest::make_dir(t.file("d"));
        for (const char* f : {"readme.txt", "ReadMe.Txt", "README.TXT", "zz"}) write_file(t.file("d/") + f, "x");
        // The three lines must lead to three different entries: finish_line remembers the entries
        // it has taken, and a second line for one of them would be dropped. The file readme.txt on
        // disk gets no record.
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

// The option counts from 1 and is stored less 1 for plain names and for names with a slash alike,
// replacing their defaults of 29 and 30. With 14 the text is read from offset 13: "ARCX.COM" and
// five blanks, or "ARCX.COM/" and four.
TEST(Txt2wqnColumn, TheDescriptionStartsAtTheColumnGiven) {
    // Column 3 lies inside the name, so the text starts behind the name instead. Column 40 lies
    // past the end of a line of 25 characters, so nothing is taken. Column 10 is offset 9, one
    // blank behind the name; the other three blanks in front of "two" stay in the comment.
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

// Under -j a taken line stays open until a line comes that does not continue it, and only then
// becomes a record. The last one is closed by finish_open_line at the end of read_listing.
TEST(Txt2wqnJoin, ContinuationLinesJoinTheLineTaken) {
    // Puts the text of a continuation line under column 29, where the descriptions of the designed
    // layout start.
    const std::string at28 = std::string(28, ' ');
    // A name alone is dropped by finish_line before it is noted as seen, which is why the later
    // "ARCX.COM Later" still counts. A repeated name is already noted, so its line is passed over
    // without being opened, and the indented line below it joins nothing. In the case of the
    // limit, 40 + 1 + 24 = 65 characters remain, and "more" falls behind the end.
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

// The shapes of listings that real archives hold: ditto marks, separators in
// front of the text, folder names, indented names, headings and totals, file
// managers' descriptions.
TEST(Txt2wqnFound, ReadsTheShapesOfRealListings) {
    // A description made of marks alone takes the whole text above, however many marks there are:
    // here three marks stand for five words. The text starts at offset 13, so -c 14 reads the same
    // line; in that mode resolve_dittos is not called and the marks stay as written.
    const std::string small = "B71OAS.LIB   Borland C library, small model\n";
    // The columns matter here. Counted from 0, "game" covers 28 to 31 and "for" 33 to 35. The next
    // line puts its marks at 28 and 33, each under a word of its own, and CGA at 37. That gives
    // "Pacman game for CGA".
    const std::string space = "B71OAS.LIB   Space invaders game for EGA\n";
    // A listing of plain ASCII is reported as code page 437, and "(found)" says that no --encoding
    // was given.
    const std::string counts = "Listing read as code page 437 (found).\n";
    // Fits only listings of one line read under -a and -v, since the number of lines read is fixed
    // at 1. The three values are the ones in which such cases may differ.
    auto verbose = [&](const std::string& taken, const std::string& added, const std::string& unmatched) {
        return kDone + counts + "1 lines read, " + taken + " taken; " + added +
               " comments added, 0 replaced, 0 kept; " + unmatched +
               " names not matched; 0 characters without a code page 437 form.\n";
    };
    // In the case of marks side by side, the marks stand at offsets 11, 13, 15 and 17, and the
    // first two both fall under "Turbo". They are then not aligned, so each repeats the word with
    // the same position in the line: Turbo, C, utilities, part, with the 2 kept. The GHOST.LIB
    // case works because the marks are resolved before the check for an entry, so an unmatched
    // line is remembered too.
    run_cases({
        // Ditto marks.
        {"a description of ditto marks repeats the one above",
         {"-a"},
         small + "B71OAJ.LIB   \"    \"    \"\n",
         record("B71OAS.LIB", "Borland C library, small model") +
             record("B71OAJ.LIB", "Borland C library, small model")},
        {"marks under the words above repeat those words",
         {"-a"},
         space + at(at("b71oam.lib   Pacman", 28, "\""), 33, "\"   CGA") + "\n",
         record("B71OAS.LIB", "Space invaders game for EGA") + record("b71oam.lib", "Pacman game for CGA")},
        {"marks side by side repeat the words of their places",
         {"-a"},
         "B71OAS.LIB Turbo C utilities, part 1\nB71OAM.LIB \" \" \" \" 2\n",
         record("B71OAS.LIB", "Turbo C utilities, part 1") + record("b71oam.lib", "Turbo C utilities, part 2")},
        {"marks repeat a line whose file the directory lacks",
         {"-a"},
         "GHOST.LIB   Large model\nB71OAJ.LIB   \"    \"\n",
         record("B71OAJ.LIB", "Large model")},
        {"marks with nothing above are no description", {"-a"}, "B71OAJ.LIB   \"  \"\n", ""},
        {"marks repeat the whole joined description",
         {"-a", "-j"},
         "B71OAS.LIB   Small model\n     library\nB71OAJ.LIB   \"\n",
         record("B71OAS.LIB", "Small model library") + record("B71OAJ.LIB", "Small model library")},
        {"without -a a mark is text",
         {"-c", "14"},
         small + "B71OAJ.LIB   \"  \"\n",
         record("B71OAS.LIB", "Borland C library, small model") + record("B71OAJ.LIB", "\"  \"")},
        // Separators between the fields and the text.
        {"a bar behind size and date",
         {"-a"},
         "OUTLINE.SDA 16384 05-20-93 | C128 Make outlines\n",
         record("OUTLINE.SDA", "C128 Make outlines")},
        {"dashes and a colon",
         {"-a"},
         "ARJ.EXE -- Archiver\nARCX.COM - Archive tool\nREADME : Read me\n",
         record("ARJ.EXE", "Archiver") + record("arcx.com", "Archive tool") + record("README", "Read me")},
        {"a sign glued to the text stays", {"-a"}, "ARJ.EXE -Archiver\n", record("ARJ.EXE", "-Archiver")},
        {"a sign with no text behind it is no description", {"-a"}, "ARJ.EXE 07-23-90 |\n", ""},
        {"a year of three digits",
         {"-a"},
         "ARJ.EXE 12345 07-23-102 Archiver\nARCX.COM 12-Jan-101 Archive tool\n",
         record("ARJ.EXE", "Archiver") + record("arcx.com", "Archive tool")},
        {"a year of three digits from 2000 only",
         {"-a"},
         "ARJ.EXE 07-23-952 Archiver\n",
         record("ARJ.EXE", "07-23-952 Archiver")},
        {"a listing's own separator",
         {"-a"},
         "ARCX.COM => Archive tool\nPKZ110.EXE 202574 01-02-90 => Zip\nARJ.EXE => Archiver\n",
         record("arcx.com", "Archive tool") + record("PKZ110.EXE", "Zip") + record("ARJ.EXE", "Archiver")},
        {"a sign on one line is no separator of the listing",
         {"-a"},
         "ARCX.COM => Archive tool\nPKZ110.EXE Zip\nARJ.EXE Archiver\n",
         record("arcx.com", "=> Archive tool") + record("PKZ110.EXE", "Zip") + record("ARJ.EXE", "Archiver")},
        // Names.
        {"names written as folders",
         {"-a"},
         "numeric/     Numbers\nSUB\\  Sources\nREADME/  not a folder\n",
         record("numeric", "Numbers") + record("SUB", "Sources")},
        {"every name indented by the same blanks",
         {"-a"},
         "   binclock.doc   -- a binary clock\n   ARJ.EXE   Archiver\n",
         record("binclock.doc", "a binary clock") + record("ARJ.EXE", "Archiver")},
        {"indented names with indented continuations",
         {"-a", "-j"},
         "   binclock.doc   A clock\n       in binary\n   ARJ.EXE   Archiver\n",
         record("binclock.doc", "A clock in binary") + record("ARJ.EXE", "Archiver")},
        {"names at two indents are no layout", {"-a"}, "   binclock.doc   A clock\n ARJ.EXE   Archiver\n", ""},
        {"a name alone takes the indented lines below without -j",
         {"-a"},
         "README\n\t- general information\n\t  about it\nARJ.EXE Archiver\n   not joined\n",
         record("README", "general information about it") + record("ARJ.EXE", "Archiver")},
        {"a long name is never cut to another file's",
         {"-a", "-v"},
         "joystick-api.txt  Joystick programming\n",
         "",
         verbose("0", "0", "1")},
        {"the file of that name is found",
         {"-a"},
         "joystick-api.txt  Joystick programming\njoystick.txt  Joystick driver\n",
         record("joystick.txt", "Joystick driver")},
        // Headings and totals.
        {"a heading of decoration names nothing, in every mode",
         {},
         at("*****", 28, "Disk #1 (1.2M 5.25\") ****") + "\n",
         ""},
        {"a heading of decoration names nothing under -a",
         {"-a"},
         "***** Disk #1 (1.2M 5.25\") ****\n==== Utilities ====\n",
         ""},
        {"DIR totals never join an entry",
         {"-a", "-j"},
         "ARCX     COM     12345   1-01-90  12:00a  Archiver\n       37 File(s)    466,394 Bytes\n"
         "                  1,024 bytes free\nSUB          <DIR>     01-01-90  12:00a\n"
         "        2 Dir(s)  1,024 bytes free\n",
         record("arcx.com", "Archiver")},
        {"DIR totals in the designed layout",
         {"-j"},
         at("ARCX.COM", 28, "Archiver") + "\n" + at("", 28, "1 File(s)  12,345 bytes") + "\n",
         record("arcx.com", "Archiver")},
        // File managers' DESCRIPT.ION.
        {"a description of several lines: its first line",
         {"-a"},
         "readme.txt First line\\nSecond line\x04\xc2\r\n",
         record("readme.txt", "First line")},
        {"a description of several lines: all of them under -j",
         {"-a", "-j"},
         "readme.txt First line\\nSecond line\\n third\x04\xc2\r\nARJ.EXE x\x04\n",
         record("readme.txt", "First line Second line third") + record("ARJ.EXE", "x")},
        {"a written \\n without the Ctrl-D area is text",
         {"-a"},
         "readme.txt Prints \\n as a line end\n",
         record("readme.txt", "Prints \\n as a line end")},
        {"a quoted long name is counted as not matched",
         {"-a", "-v"},
         "\"long name.txt\" Notes\n",
         "",
         verbose("0", "0", "1")},
        {"and the dry run lists it",
         {"-a", "-n"},
         "\"long name.txt\" Notes\nREADME Read me\n",
         "",
         "README        Read me\nlong name.txt  (not matched)\nDry run: nothing written.\n"},
    });
}

// The encoding holds for the listing as a whole and is settled before the first line is taken,
// because columns and ditto marks depend on it.
TEST(Txt2wqnEncoding, TheEncodingFoundOrGiven) {
    // Read as UTF-8, the two bytes are one character without a code page 437 form. With the
    // encoding given they therefore shrink to a single "?", while the automatic choice keeps both
    // bytes.
    const std::string box = "ARCX.COM Line \xcd\xbb end\n";  // code page 437 that is valid UTF-8
    // The literal is split because a hex escape takes in all the hex digits that follow it:
    // without the break, the "a" of "ais" would become part of \xa7.
    const std::string french =
        "ARCX.COM R\xc3\xa9sum\xc3\xa9 tr\xc3\xa8s fran\xc3\xa7"
        "ais\n";
    const std::string german =
        "ARCX.COM Gr\xc3\xb6\xc3\x9f"
        "e \xc3\x84"
        "nderung\n";
    // The two column cases read the same bytes. In characters, the text behind the blanks starts
    // at offset 13, which is column 14. In bytes the accented letter in front counts twice, so
    // offset 13 is still the last blank, and the comment starts with it.
    run_cases({
        {"a box drawing's bytes are code page 437", {"-a"}, box, record("arcx.com", "Line \xcd\xbb end")},
        {"French in UTF-8",
         {"-a"},
         french,
         record("arcx.com",
                "R\x82sum\x82 tr\x8as fran\x87"
                "ais")},
        {"German in UTF-8",
         {"-a"},
         german,
         record("arcx.com",
                "Gr\x94\xe1"
                "e \x8e"
                "nderung")},
        {"given as UTF-8", {"-a", "--encoding", "utf-8"}, box, record("arcx.com", "Line ? end")},
        {"given as code page 437",
         {"--encoding=cp437", "-a"},
         french,
         record("arcx.com",
                "R\xc3\xa9sum\xc3\xa9 tr\xc3\xa8s fran\xc3\xa7"
                "ais")},
        {"columns count characters of UTF-8",
         {"-c", "14"},
         "ARCX.COM \xc3\xa8   \xc3\x9cnderground\n",
         record("arcx.com",
                "\x9a"
                "nderground")},
        {"columns count bytes of code page 437",
         {"-c", "14", "--encoding", "cp437"},
         "ARCX.COM \xc3\xa8   \xc3\x9cnderground\n",
         record("arcx.com", " \xc3\x9cnderground")},
        {"-v says how the text was read",
         {"-av", "--encoding", "UTF-8"},
         "ARCX.COM plain\n",
         record("arcx.com", "plain"),
         kDone + "Listing read as UTF-8 (--encoding).\n1 lines read, 1 taken; 1 comments added, 0 replaced, 0 "
                 "kept; 0 names not matched; 0 characters without a code page 437 form.\n"},
    });
    // A pipe is read twice through a working file: the same result.
    Area a;
    // The second line decides how the first is read. French alone would be converted, but with the
    // box bytes behind it the listing counts as code page 437, so the bytes stay as they are. The
    // box line adds no record of its own, since ARCX.COM is already taken.
    auto r = wqtest::run_tool("txt2wqn", {"-a", "d", "/dev/stdin"}, {.cwd = a.t.path, .input = french + box});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(a.info()), record("arcx.com",
                                          "R\xc3\xa9sum\xc3\xa9 tr\xc3\xa8s fran\xc3\xa7"
                                          "ais"));
    // One more than the constructor made: INFO.WQN. The working file that holds the piped listing
    // is created beside it and must not remain.
    EXPECT_EQ(a.entries(), Area::kEntries + 1u);
    r = wqtest::run_tool("txt2wqn", {"-a", "d", "/dev/stdin"}, {.cwd = a.t.path, .input = german});
    EXPECT_EQ(read_file(a.info()), record("arcx.com",
                                          "Gr\x94\xe1"
                                          "e \x8e"
                                          "nderung"));
    // A DIR listing's name fields in a UTF-8 listing: the extension in column 10
    // as a character counts.
    write_file(a.dir + "/CAF\xc3\x89.TXT", "x");
    // Four characters and five blanks put TXT at offset 9, which is column 10; in bytes it would
    // be one further. The Area still holds the INFO.WQN of the run before, so its arcx.com record
    // follows the new one as an unclaimed comment.
    r = a.run({"-a"}, "CAF\xc3\x89     TXT      1234  01-01-90  Menu du caf\xc3\xa9\n");
    // The record holds the file's DOS name, code page 437 as the comment is.
    EXPECT_EQ(read_file(a.info()), record("CAF\x90.TXT", "Menu du caf\x82") + record("arcx.com",
                                                                                     "Gr\x94\xe1"
                                                                                     "e \x8e"
                                                                                     "nderung"));
    // encoding_argument refuses a name it does not know while the arguments are still being read,
    // before the target directory is opened.
    for (const char* bad : {"koi8", ""}) {
        auto refused = a.run({"--encoding", bad}, "ARCX.COM x\n");
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_NE(refused.err.find("--encoding takes cp437, utf-8 or auto."), std::string::npos) << refused.err;
    }
    // take_encoding_option looks through all arguments, so the option is found behind the two
    // paths as well, and its missing value is refused there.
    auto missing = wqtest::run_tool("txt2wqn", {"d", "cap.txt", "--encoding"}, {.cwd = a.t.path});
    EXPECT_EQ(missing.status, 1);
}

// The designed layout on a listing of another layout: the comments start with
// pieces of sizes and dates, and a warning says which options suit.
TEST(Txt2wqnHint, APieceOfAFieldAtTheStartOfMostCommentsSuggestsTheOptions) {
    // The name fills offsets 0 to 11, the size ends at 20, and the date covers 23 to 30. The
    // designed layout reads from offset 28, inside the date, so each comment starts with "-90" and
    // two blanks.
    auto line = [](const char* name, const char* text) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "%-12s %8d  %s  %s\n", name, 14268, "01-05-90", text);
        return std::string(buf);
    };
    const std::string index = line("ARCX.COM", "Archive") + line("ARJ.EXE", "Archiver") + line("README", "Docs");
    // Without -j the indented lines are not joined, but take_line still counts those behind a
    // taken line. Two of them against two records pass the test 2 * 5 >= 2, so the hint names -j
    // as well.
    const std::string continued = line("ARCX.COM", "Archive") + "                          and more\n" +
                                  line("ARJ.EXE", "Archiver") + "                          | and more\n";
    // The warning is compared with the whole of standard error, so an empty one means that the run
    // prints nothing there.
    struct HintCase {
        const char* what;
        std::vector<std::string> options;
        std::string listing;
        std::string warning;
    };
    const std::string try_a =
        "txt2wqn: most comments start with a size or a date; try -a, which finds the "
        "description behind them.\n";
    const std::string try_aj =
        "txt2wqn: most comments start with a size or a date; try -a -j, which finds "
        "the description behind them and joins the lines that continue it.\n";
    // The hint needs at least two records, more than half of them starting with a field. In the
    // last case at most "10 archivers" could count as one, and 1 of 2 is not more than half. -a
    // and -c suppress the hint whatever the comments hold.
    const std::vector<HintCase> cases = {
        {"an index in the designed layout", {}, index, try_a},
        {"its text continued on the next lines", {}, continued, try_aj},
        {"the dry run too", {"-n"}, index, try_a},
        {"not with -a", {"-a"}, index, ""},
        {"not with a column given", {"-c", "20"}, index, ""},
        {"not when the comments are text",
         {},
         at("ARCX.COM", 28, "Archive") + "\n" + at("ARJ.EXE", 28, "10 archivers") + "\n",
         ""},
    };
    for (const auto& c : cases) {
        Area a;
        auto r = a.run(c.options, c.listing);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, c.warning) << c.what;
    }
    Area a;
    a.run({}, index);
    // A record starts with the name in 12 characters, so the comment begins at offset 12. The hint
    // is only advice: the comments with the pieces of the date are written and the run succeeds.
    EXPECT_EQ(read_file(a.info()).substr(12, 12), std::string("-90  Archive"));  // written all the same
}

// A wildcard finds the first entry in name order that it matches, the sorted
// names giving the range its fixed start allows.
TEST(Txt2wqnWildcards, AWildcardTakesTheFirstMatchInNameOrder) {
    // The order of the names decides, not that of the listing. B71*.LIB fits B71OAJ, b71oam and
    // B71OAS and takes the first of them; *.EXE fits ARJ.EXE and PKZ110.EXE and takes ARJ.EXE.
    // README has no extension, so RE*.TXT finds readme.txt.
    run_cases({
        {"a fixed start",
         {},
         at("B71*.LIB", 28, "first") + "\n" + at("RE*.TXT", 28, "readme") + "\n",
         record("B71OAJ.LIB", "first") + record("readme.txt", "readme")},
        {"no fixed start",
         {},
         at("?EADME", 28, "one") + "\n" + at("*.EXE", 28, "two") + "\n",
         record("README", "one") + record("ARJ.EXE", "two")},
        {"a start that no name has", {}, at("ZZ*.*", 28, "none") + "\n", ""},
        {"a start that reaches the last name", {}, at("SU*.*", 28, "sub") + "\n", record("SUB", "sub")},
        {"a short name's blanks", {}, at("ARJ.E?E", 28, "arj") + "\n", record("ARJ.EXE", "arj")},
        {"under -a",
         {"-a"},
         "PK*.* Zip\nB71OA?.LIB Lib\n",
         record("PKZ110.EXE", "Zip") + record("B71OAJ.LIB", "Lib")},
    });
}

TEST(Txt2wqnKeep, ImportsOnlyWhereTheDirectoryHasNoComment) {
    Area a;
    // Three kinds of stored record: one with a comment, its name in another case than on disk; one
    // with an empty comment, which finish_line treats as none; and one for a name the directory
    // does not hold, which has to survive.
    std::string stored = record("ARCX.COM", "kept comment") + record("PKZ110.EXE", "") + record("gone", "g");
    write_file(a.info(), stored);
    // All three lines count as taken, since that counter goes up before -k is looked at. They then
    // divide into two added and one kept.
    auto r = a.run({"-k", "-a", "-v"}, "ARCX.COM new arcx\nPKZ110.EXE new pkz\nARJ.EXE new arj\n");
    EXPECT_EQ(r.out, kBanner + kDone + "Listing read as code page 437 (found).\n" +
                         "3 lines read, 3 taken; 2 comments added, 0 replaced, 1 kept; 0 names not matched; "
                         "0 characters without a code page 437 form.\n");
    // The imported records come first, in the order of the listing, and the unclaimed ones follow.
    // ARCX.COM was only looked at, not taken out of the store, so its old record is written back
    // with its name as it stood.
    EXPECT_EQ(read_file(a.info()), record("PKZ110.EXE", "new pkz") + record("ARJ.EXE", "new arj") +
                                       record("ARCX.COM", "kept comment") + record("gone", "g"));
}

TEST(Txt2wqnDryRun, ShowsTheRecordsAndChangesNothing) {
    // Run with and without a stored file: a dry run must neither alter an INFO.WQN nor create one.
    for (bool with_file : {true, false}) {
        Area a;
        std::string stored = record("ARCX.COM", "old arcx") + record("gone", "g");
        if (with_file) write_file(a.info(), stored);
        auto r = a.run({"-n", "-a"}, "ARCX.COM new arcx\nARJ.EXE new arj\nGHOST.ZIP none\n");
        // The "(was: ...)" line appears only where a comment would be replaced. The name shown is
        // that of the entry on disk, arcx.com, although the stored record says ARCX.COM.
        std::string shown = with_file ? "arcx.com      new arcx\n              (was: old arcx)\n"
                                      : "arcx.com      new arcx\n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + shown +
                             "ARJ.EXE       new arj\nGHOST.ZIP     (not matched)\nDry run: nothing written.\n");
        EXPECT_EQ(wqtest::exists(a.info()), with_file);
        if (with_file) {
            EXPECT_EQ(read_file(a.info()), stored);
        }
        EXPECT_EQ(a.entries(), Area::kEntries + (with_file ? 1u : 0u));  // nothing left beside it
    }
}

// A dry run only reads: it goes ahead while another run rewrites the directory.
TEST(Txt2wqnDryRun, TakesNoLock) {
    Area a;
    // The lock is placed on the directory itself, so the test needs a descriptor of the directory
    // and has to keep it open during both runs; closing it releases the lock.
    int fd = open(a.dir.c_str(), O_RDONLY | O_DIRECTORY);
    // LOCK_NB makes the test fail at once, instead of waiting, if the lock cannot be had.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    auto dry = a.run({"-n", "-a"}, "ARCX.COM new\n");
    // Differs from the dry run only in the missing -n. It opens the comment file with
    // Locking::Hold, meets the lock held here, and ends with status 1 before any INFO.WQN appears.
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
    // arcx.com had a comment and counts as replaced, README had none and counts as added. The
    // repeated ARCX.COM line enters neither the taken nor the unmatched count. The last line is
    // counted by the branch of read_listing for text without a line end.
    auto r = a.run({"-v", "-a", "-j"}, listing);
    EXPECT_EQ(r.out, kBanner + kDone + "Listing read as UTF-8 (found).\n" +
                         "6 lines read, 2 taken; 1 comments added, 1 replaced, 0 kept; 1 names not matched; "
                         "2 characters without a code page 437 form.\n");
    EXPECT_EQ(read_file(a.info()),
              record("arcx.com", "caf\x82 ? more") + record("README", "r ?") + record("ARJ.EXE", "keep me"));
}

TEST(Txt2wqnEncoding, AUtf8ListingIsConvertedAnyOtherTakenAsItIs) {
    const std::string e_acute = "\xc3\xa9", i_diaeresis = "\xc3\xaf";
    std::string seventy_utf8;
    // 70 characters in 140 bytes, so a cut that counted bytes would give a different comment from
    // one that counts 65 characters.
    for (int i = 0; i < 70; ++i) seventy_utf8 += e_acute;
    // For the two cases that span reads, the characters start at odd offsets behind "ARCX.COM "
    // and at even ones once the x is added. Whatever the length of a read, one of the two listings
    // has a character divided at its end. Both must still be recognized as UTF-8 and cut at 65
    // characters, in the second case the x and 64 others.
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
    // The limit of 199 comes from kCaptureRead - 1, so a change of that constant changes these
    // messages. "12x" is refused because strtol stops before the end of the text. The clash of -a
    // and -c is checked after all options are read, so their order does not matter.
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
        // The message ends with one line feed and the usage text starts with another, which gives
        // the empty line between them.
        EXPECT_TRUE(r.err.starts_with(c.message + "\n\nUsage: TXT2WQN")) << r.err;
        // A refusal also prints the list of options behind the usage; the -a line stands for that
        // list.
        EXPECT_NE(r.err.find("  -a  "), std::string::npos) << c.message;
        EXPECT_EQ(read_file(a.info()), record("ARCX.COM", "old")) << c.message;
    }
    Area a;
    auto long_option = a.run({"--frob"}, "ARCX.COM new\n");
    EXPECT_EQ(long_option.status, 1);
    EXPECT_FALSE(wqtest::exists(a.info()));
    // Here -c is the last argument, so there is no value to judge, and the message differs from
    // that for a column out of range.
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
    // The fixed seed gives the same bytes on each run, and the standard defines the sequence of
    // mt19937, so a failure can be repeated elsewhere.
    std::mt19937 rng(7);
    std::string binary;
    for (int i = 0; i < 120000; ++i) binary += static_cast<char>(rng() & 0xFF);
    // The single zero byte needs the constructor with a count, since a string made from the
    // literal "\0" would be empty. The third listing has lines far longer than the 4096 bytes kept
    // of a line under -a, and than one read in the fixed layouts, where the pieces are taken as
    // separate lines.
    const std::vector<std::string> listings = {
        "",
        std::string(1, '\0'),
        "ARCX.COM " + std::string(100000, 'y') + "\n" + std::string(70000, ' ') + "z\nARJ.EXE ok\n",
        binary,
        "ARCX.COM " + binary.substr(0, 5000) + "\n",
        std::string(50000, '\n'),
        std::string(20000, ' ') + "\n",
    };
    const std::vector<std::vector<std::string>> modes = {{},
                                                         {"-a"},
                                                         {"-a", "-j"},
                                                         {"-c", "14", "-j"},
                                                         {"-k", "-v"},
                                                         {"-n", "-a", "-j"},
                                                         {"--encoding", "utf-8", "-c", "14"}};
    // Seven listings in seven modes give 49 runs, each in a new Area.
    for (std::size_t l = 0; l < listings.size(); ++l) {
        for (const auto& mode : modes) {
            Area a;
            // No entry is called "gone", so no listing, not even the random bytes, can replace
            // that record, and it can be checked in each run. ARJ.EXE may be replaced, so its
            // record is left unchecked.
            std::string stored = record("gone", "stored") + record("ARJ.EXE", "old");
            write_file(a.info(), stored);
            auto r = a.run(mode, listings[l]);
            std::string what = "listing " + std::to_string(l) + " mode " + (mode.empty() ? "" : mode[0]);
            EXPECT_EQ(r.status, 0) << what;
            // Looks only at the first option, so a mode with a dry run has to list -n first.
            EXPECT_NE(r.out.find(mode.size() > 0 && mode[0] == "-n" ? "Dry run" : "Successful operation."),
                      std::string::npos)
                << what << r.out.substr(0, 300);
            std::string info = read_file(a.info());
            // A record takes 77 bytes, 12 for the name and 65 for the comment. A remainder would
            // show a record cut short or a stray byte.
            EXPECT_EQ(info.size() % 77, 0u) << what;
            EXPECT_NE(info.find(record("gone", "stored")), std::string::npos) << what;
            // INFO.WQN was there before the run, so the count is the same for a dry run as for a
            // real one.
            EXPECT_EQ(a.entries(), Area::kEntries + 1u) << what;
        }
    }
}

}  // namespace

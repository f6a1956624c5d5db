// The repository manager run as a process on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"

namespace {

using wqbktest::Args;
using wqbktest::Env;
using wqbktest::failure;
using wqbktest::kBanner;
using wqbktest::Sandbox;
using wqtest::crlf;

// The whole text is compared, to the byte, against standard error after a refused command line and
// against standard output after --help, so a reworded usage line in the tool has to be changed
// here as well.
const std::string kUsage =
    "\n"
    "Usage:  WQBK cmd wqbname volname\n"
    "\n"
    "Commands:    e   extract 'volname' (to volname.WQ) from wqbname.WQB\n"
    "             d   delete 'volname' from wqbname.WQB\n"
    "             a   add 'volname' (from volname.WQ) to wqbname.WQB\n"
    "             u   update 'volname' (from volname.WQ) in wqbname.WQB\n"
    "             sv  sort wqbname.WQB by volume name, alphabetically\n"
    "             sf  sort wqbname.WQB by filename, alphabetically\n"
    "             sb  sort wqbname.WQB first by volume, then by filename\n"
    "             sl  sort wqbname.WQB by file size, largest first\n"
    "             ss  sort wqbname.WQB by file size, smallest first\n"
    "             f   find the files named 'pattern' (wildcards allowed) in wqbname.WQB,\n"
    "                 with 'text' in the comment if given: WQBK f wqbname pattern [text]\n"
    "                 (pattern: [volume:][\\dir\\]name; -w: 'text' as a whole word)\n"
    "             l   list the volumes of wqbname.WQB, their files and bytes (--json)\n"
    "             c   list the files stored more than once: WQBK c wqbname [pattern]\n"
    "                 (the same name and size; --date: and the same date and time)\n"
    "             o   list the files that no volume but 'volname' holds in wqbname.WQB\n"
    "             x   export wqbname.WQB as csv, json or html to 'file' (standard\n"
    "                 output without it): WQBK x wqbname format [file]\n"
    "\n"
    "  Note that volname is not required nor used when sorting (sa/sv/sf/sl/ss).\n"
    "  Also note that updating is the same as first deleting and then adding.\n"
    "  Please do not include the extension or wildcards in wqbname and volname.\n";

// The catalog form of the volume: three lines to an entry, the second and third indented by one
// space, the root directory written as a lone backslash and no volume name anywhere. Extracting
// DISK1 from kStock must give exactly these bytes.
const std::string kDisk1 = crlf(
    "GAME.EXE       12345 01-01-90\n"
    " \\\n"
    " A game\n"
    "LETTER.DOC       100 01-01-90\n"
    " \\DOCS\n"
    " A letter\n");

// The same two entries in repository form. The key "DISK1:" is padded to 11 columns before the
// file name, the other two lines are indented by 12, and the root backslash of the catalog becomes
// "(root)". Adding kDisk1 must give this text, and extracting must turn it back.
const std::string kDisk1InRepository = crlf(
    "DISK1:     GAME.EXE       12345 01-01-90\n"
    "            (root)\n"
    "            A game\n"
    "DISK1:     LETTER.DOC       100 01-01-90\n"
    "            \\DOCS\n"
    "            A letter\n");

// DISK10 begins with the letters of DISK1, so a command that matched volumes by prefix would take
// this entry too and fail the extract and delete tests. Its longer key gets one space less of
// padding, which keeps the file name in the same column.
const std::string kDisk10 = crlf(
    "DISK10:    TOOL.COM         900 01-01-90\n"
    "            \\BIN\n"
    "            A tool\n");
const std::string kDisk2 = crlf(
    "DISK2:     PHOTO.GIF       4000 01-01-90\n"
    "            (root)\n"
    "            A photo\n");

// DISK1's entries spread among others, one written in lower case.
const std::string kStock = crlf(
                               "DISK1:     GAME.EXE       12345 01-01-90\n"
                               "            (root)\n"
                               "            A game\n") +
                           kDisk10 +
                           crlf(
                               "disk1:     LETTER.DOC       100 01-01-90\n"
                               "            \\DOCS\n"
                               "            A letter\n") +
                           kDisk2;

// What is left of kStock once both DISK1 entries are gone, the other entries in their old order.
const std::string kOthers = kDisk10 + kDisk2;

// Joining the test fixture with Sandbox lets a TEST_F body call put, run, got, has and names
// directly. GoogleTest builds a new fixture object for each test, so no files pass from one test
// to the next.
struct Wqbk : ::testing::Test, Sandbox {};

// ------------------------------------------------------------ command lines

enum class Outcome { Usage, Short, Runs };

struct CommandLineCase {
    Args args;
    Env env;
    // Usage is the full text on standard error, Short the one-line message in its place, and Runs
    // a completed command. The two refusals both end with status 1.
    Outcome outcome;
};

TEST(WqbkCommandLine, LettersAndArgumentCounts) {
    // The rows with _WQSC in the environment get the short message for a bad command line, even
    // where its value is empty. The rows that run show how loosely a command is read: "SVX" passes
    // for sv and "extract" for e, and surplus arguments are ignored.
    const CommandLineCase cases[] = {
        {{}, {}, Outcome::Usage},
        {{"e"}, {}, Outcome::Usage},
        {{"e", "stock"}, {}, Outcome::Usage},
        {{"s", "stock"}, {}, Outcome::Usage},
        {{"sx", "stock"}, {}, Outcome::Usage},
        {{"x", "stock", "disk1"}, {}, Outcome::Usage},
        {{"", "stock", "disk1"}, {}, Outcome::Usage},
        {{"e", "stock"}, {{"_WQSC", ""}}, Outcome::Short},
        {{"x", "stock", "disk1"}, {{"_WQSC", "C:\\WQSC"}}, Outcome::Short},
        {{"sv", "stock"}, {}, Outcome::Runs},
        {{"SVX", "stock", "ignored", "too"}, {}, Outcome::Runs},
        {{"E", "stock", "disk1"}, {}, Outcome::Runs},
        {{"extract", "stock", "disk1", "ignored"}, {}, Outcome::Runs},
    };
    for (const auto& c : cases) {
        // The brackets make an empty argument visible in a failure message: the row with "" as its
        // command is traced as "[] [stock] [disk1]".
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        // A sandbox of its own for each row, because the rows that run leave files behind. With a
        // DISK1.WQ left from one extraction, the next would ask its overwrite question, find no
        // input and take that as No.
        Sandbox t;
        t.put("STOCK.WQB", kStock);
        auto r = t.run(c.args, "", c.env);
        switch (c.outcome) {
        case Outcome::Usage:
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, kUsage);
            break;
        case Outcome::Short:
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, "Filenames were entered incorrectly.\n");
            break;
        case Outcome::Runs:
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
            EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
            EXPECT_GE(r.out.size(), 6u);
            EXPECT_EQ(r.out.substr(r.out.size() - 6), "Done!\n");
            EXPECT_EQ(r.err, "");
            break;
        }
        // A refused command line must not have touched the repository or made a catalog. The rows
        // that run are left out since sorting rewrites STOCK.WQB and extracting creates DISK1.WQ.
        if (c.outcome != Outcome::Runs) {
            EXPECT_EQ(t.got("STOCK.WQB"), kStock);
            EXPECT_FALSE(t.has("DISK1.WQ"));
        }
    }
}

TEST_F(Wqbk, ExtractRunsWhateverTheCaseOfTheCommand) {
    put("STOCK.WQB", kStock);
    auto r = run({"E", "stock", "disk1"});
    // Each count is followed by a carriage return, so that the next one is drawn over it and the
    // closing line over the last. Two entries therefore give "1\r2\r2 entries extracted".
    EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries extracted to DISK1.WQ\nDone!\n");
    EXPECT_EQ(got("DISK1.WQ"), kDisk1);
}

TEST_F(Wqbk, HelpAndVersion) {
    for (const char* ask : {"--help", "-?"}) {
        SCOPED_TRACE(ask);
        auto help = run({ask});
        EXPECT_EQ(help.status, 0);
        // Help that was asked for goes to standard output with status 0 and adds the script
        // options, while the same usage text after a mistake goes to standard error with status 1.
        EXPECT_EQ(help.out, kBanner + kUsage + wqtest::kScriptOptionsHelp);
        EXPECT_EQ(help.err, "");
    }
    // The option is honoured behind a command that lacks its other arguments; "e" alone would end
    // in the usage text.
    auto version = run({"e", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "WQBK Version 90.02.A   (c) The WQ Project\n");
}

TEST_F(Wqbk, DrivesDirectoriesAndExtensionsOfTheArguments) {
    wqtest::make_dir(dir.file("c"));
    wqtest::make_dir(dir.file("c/cat"));
    wqtest::make_dir(dir.file("a"));
    wqtest::make_dir(dir.file("a/Work"));
    put("a/Work/DISK1.WQ", kDisk1);
    // Each variable maps a DOS drive letter to a host directory: with these, c:\cat is the
    // directory c/cat of the sandbox. D is left without a mapping for the last part of the test.
    Env drives = {{"WQ_DRIVE_C", dir.file("c")}, {"WQ_DRIVE_A", dir.file("a")}};

    // The extensions typed here are replaced, .txt by .WQB and .lst by .WQ. The repository does
    // not exist yet, and the add creates it under an upper-case name in the directory given.
    auto add = run({"a", "c:\\cat\\stock.txt", "a:\\work\\disk1.lst"}, "", drives);
    EXPECT_EQ(add.status, 0);
    EXPECT_EQ(add.out, kBanner + "1\r2\r2 entries added.\nDone!\n");
    EXPECT_EQ(got("c/cat/STOCK.WQB"), kDisk1InRepository);

    // The names are printed as built: upper case, the separator as typed; the
    // directory is found whatever its case on disk.
    auto extract = run({"e", "c:/cat/stock", "a:/Work/disk1"}, "y", drives);
    EXPECT_EQ(extract.status, 0);
    EXPECT_EQ(extract.out, kBanner + "1\r2\r2 entries extracted to A:/WORK/DISK1.WQ\nDone!\n");
    EXPECT_EQ(extract.err, "A:/WORK/DISK1.WQ exists.\n\aOverwrite? (y/n) ->Yes\n");
    EXPECT_EQ(got("a/Work/DISK1.WQ"), kDisk1);

    // The question about the catalog comes before the repository is opened, so the user has
    // already said Yes when the unmapped drive makes the run fail. The old catalog must still be
    // there afterwards.
    auto unmapped = run({"e", "d:\\cat\\stock", "a:\\work\\disk1"}, "y", drives);
    EXPECT_EQ(unmapped.status, 1);
    EXPECT_EQ(unmapped.out, kBanner);
    EXPECT_EQ(unmapped.err,
              "A:\\WORK\\DISK1.WQ exists.\n\aOverwrite? (y/n) ->Yes\n" + failure("open D:\\CAT\\STOCK.WQB"));
    EXPECT_EQ(got("a/Work/DISK1.WQ"), kDisk1);
}

TEST_F(Wqbk, PathBeyondTheHostLimitIsRefusedTouchingNothing) {
    put("STOCK.WQB", kStock);
    std::string deep = std::string(4100, 'd') + "/stock";
    auto r = run({"d", deep, "disk1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    // The 4100 letters and the 6 bytes of "/stock" make 4106: the length reported is that of the
    // name as typed, without the .WQB extension.
    EXPECT_EQ(r.err, "Path too long: 4106 bytes, at most 4095.\n");
    EXPECT_EQ(got("STOCK.WQB"), kStock);
}

// ------------------------------------------------------------ results

TEST_F(Wqbk, ExtractCopiesTheVolumeOutOfTheRepository) {
    put("STOCK.WQB", kStock);
    auto r = run({"e", "stock", "disk1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries extracted to DISK1.WQ\nDone!\n");
    EXPECT_EQ(got("DISK1.WQ"), kDisk1);
    EXPECT_EQ(got("STOCK.WQB"), kStock);
}

TEST_F(Wqbk, ExtractOfAVolumeNotHeldIsRefusedAndWritesNothing) {
    put("STOCK.WQB", kStock);
    auto none = run({"e", "stock", "disk9"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, kBanner);
    EXPECT_EQ(none.err, "DISK9 is not in STOCK.WQB.\n");
    // The listing shows that neither an empty DISK9.WQ nor a temporary file was left by the
    // refused extraction.
    EXPECT_EQ(names(), std::vector<std::string>{"STOCK.WQB"});

    // The old catalog that the user let go stays: the mistake changes nothing.
    put("DISK9.WQ", "old");
    auto agreed = run({"e", "stock", "disk9"}, "y");
    EXPECT_EQ(agreed.status, 1);
    EXPECT_EQ(agreed.out, kBanner);
    EXPECT_EQ(agreed.err, "DISK9.WQ exists.\n\aOverwrite? (y/n) ->Yes\nDISK9 is not in STOCK.WQB.\n");
    EXPECT_EQ(got("DISK9.WQ"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"DISK9.WQ", "STOCK.WQB"}));
}

TEST_F(Wqbk, DeleteRewritesTheRepositoryWithoutTheVolume) {
    put("STOCK.WQB", kStock);
    auto r = run({"d", "stock", "disk1"});
    EXPECT_EQ(r.status, 0);
    // The count of 2 includes the entry whose key is written "disk1:", so volume names are matched
    // without regard to case.
    EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries deleted.\nDone!\n");
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
    EXPECT_FALSE(has("STOCK.BAK"));

    auto none = run({"d", "stock", "disk9"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, kBanner);
    EXPECT_EQ(none.err, "DISK9 is not in STOCK.WQB.\n");
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
    EXPECT_EQ(names(), std::vector<std::string>{"STOCK.WQB"});
}

TEST_F(Wqbk, DeleteCarriesTheLinesAfterTheLastEntry) {
    // An entry takes three lines, so one or two lines at the end belong to no volume and are
    // copied along. Their line ends come out as CR LF whatever they were: "one\ntwo\n" becomes
    // "one\r\ntwo\r\n", and an unterminated "two" gets its end.
    const std::pair<std::string, std::string> cases[] = {
        {"one\r\n", "one\r\n"},
        {"one\r\ntwo", "one\r\ntwo\r\n"},
        {"one\ntwo\n", "one\r\ntwo\r\n"},
    };
    for (const auto& [tail, carried] : cases) {
        SCOPED_TRACE(tail);
        put("STOCK.WQB", kStock + tail);
        auto r = run({"d", "stock", "disk1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(got("STOCK.WQB"), kOthers + carried);
    }
}

TEST_F(Wqbk, AddAppendsTheCatalogUnderTheVolumesKey) {
    // One or two lines left over after the last entry are no entry.
    for (const char* tail : {"LEFT.OVR\r\n", "LEFT.OVR\r\n \\\r\n"}) {
        SCOPED_TRACE(tail);
        // Without this the second pass would find DISK1 in the repository from the first and be
        // refused. It also makes both passes start with no repository, which the add then creates.
        std::remove(dir.file("STOCK.WQB").c_str());
        put("DISK1.WQ", kDisk1 + tail);
        auto r = run({"a", "stock", "disk1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries added.\nDone!\n");
        EXPECT_EQ(got("STOCK.WQB"), kDisk1InRepository);
    }

    // A second copy of the volume could no longer be told from the first.
    auto again = run({"a", "stock", "disk1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, kBanner);
    EXPECT_EQ(again.err, "DISK1 is already in STOCK.WQB; `wqbk u` replaces it.\n");
    EXPECT_EQ(got("STOCK.WQB"), kDisk1InRepository);
}

TEST_F(Wqbk, AddEndsTheLastLinesOfBothFiles) {
    struct Case {
        const char* what;
        std::string repository;
        // What the old part of the repository must look like in front of the new entry. An add
        // writes at the end of the file, so a last line without its end would run into the new
        // key, and a Ctrl-Z would stand in the middle of the text.
        std::string kept;
    };
    const Case cases[] = {
        {"unterminated last line", kOthers.substr(0, kOthers.size() - 2), kOthers},
        {"Ctrl-Z after the last line", kOthers + "\x1a", kOthers},
        {"Ctrl-Z after an unterminated line", kOthers.substr(0, kOthers.size() - 2) + "\x1a\x1a", kOthers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("STOCK.WQB", c.repository);
        // The catalog's last comment line has no line end either. It still completes the three
        // lines of an entry, so the entry is added and its end supplied.
        put("DISK1.WQ", "A.TXT              1\r\n \\\r\n no end");
        auto r = run({"a", "stock", "disk1"});
        EXPECT_EQ(r.out, kBanner + "1\r1 entries added.\nDone!\n");
        EXPECT_EQ(got("STOCK.WQB"), c.kept + crlf("DISK1:     A.TXT              1\n"
                                                  "            (root)\n"
                                                  "            no end\n"));
    }
}

TEST_F(Wqbk, AddOfAnEmptyCatalogLeavesTheRepositoryAsItWas) {
    put("DISK1.WQ", "");
    auto created = run({"a", "stock", "disk1"});
    EXPECT_EQ(created.out, kBanner + "0 entries added.\nDone!\n");
    EXPECT_EQ(got("STOCK.WQB"), "");

    // The missing line end and the Ctrl-Z are what an add with entries would put right. With
    // nothing to append, the file must keep even these bytes.
    const std::string unterminated = kOthers.substr(0, kOthers.size() - 2) + "\x1a";
    put("STOCK.WQB", unterminated);
    run({"a", "stock", "disk1"});
    EXPECT_EQ(got("STOCK.WQB"), unterminated);
}

TEST_F(Wqbk, UpdateDeletesThenAdds) {
    put("STOCK.WQB", kStock);
    put("DISK1.WQ", kDisk1);
    auto r = run({"u", "stock", "disk1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries deleted.\n1\r2\r2 entries added.\nDone!\n");
    // An updated volume moves to the end: DISK1 stood first and between the others in kStock, and
    // now follows DISK10 and DISK2. The key once written "disk1:" comes back in upper case.
    EXPECT_EQ(got("STOCK.WQB"), kOthers + kDisk1InRepository);
}

// An update replaces a volume; one that is not there is added with `a`.
TEST_F(Wqbk, UpdateOfAVolumeNotHeldIsRefused) {
    put("DISK1.WQ", kDisk1);
    // An add would create the missing repository, but an update stops at the failed open and
    // leaves none behind.
    auto fresh = run({"u", "stock", "disk1"});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, failure("open STOCK.WQB"));
    EXPECT_EQ(names(), std::vector<std::string>{"DISK1.WQ"});

    put("STOCK.WQB", kOthers);
    auto absent = run({"u", "stock", "disk1"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, kBanner);
    EXPECT_EQ(absent.err, "DISK1 is not in STOCK.WQB.\n");
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
}

TEST_F(Wqbk, UpdateWithoutTheCatalogTouchesNothing) {
    put("STOCK.WQB", kStock);
    auto r = run({"u", "stock", "disk1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    // The catalog is looked for before the deletion starts. If it were missed only afterwards, the
    // volume would already be gone from the repository with nothing to put in its place.
    EXPECT_EQ(r.err, failure("find DISK1.WQ"));
    EXPECT_EQ(got("STOCK.WQB"), kStock);
}

// ------------------------------------------------------------ the overwrite question

TEST(WqbkOverwrite, AnswersFromTheKeyboard) {
    struct Case {
        const char* what;
        std::string keys;
        bool yes;
    };
    // Input that ends without an answer counts as No, which keeps the old file. The key sequences
    // of the last row (up arrow, Delete, F1) must be swallowed whole, leaving n as the answer. The
    // ignored keys are split into two literals because a hex escape takes in as many hex digits as
    // follow, so the a and b after "\x1b" would become part of it.
    const Case cases[] = {
        {"y", "y", true},
        {"Y", "Y", true},
        {"n", "n", false},
        {"N", "N", false},
        {"end of input is No", "", false},
        {"other keys are ignored",
         "q1 \r\x1b"
         "abY",
         true},
        {"extended keys are ignored", "\x1b[A\x1b[3~\x1bOPn", false},
    };
    // The question and its bell go to standard error, which leaves standard output with just the
    // banner and the results.
    const std::string question = "DISK1.WQ exists.\n\aOverwrite? (y/n) ->";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox t;
        t.put("STOCK.WQB", kStock);
        t.put("DISK1.WQ", "old");
        auto r = t.run({"e", "stock", "disk1"}, c.keys);
        if (c.yes) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries extracted to DISK1.WQ\nDone!\n");
            EXPECT_EQ(r.err, question + "Yes\n");
            EXPECT_EQ(t.got("DISK1.WQ"), kDisk1);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kBanner);
            EXPECT_EQ(r.err, question + "No\nProcess aborted.\n");
            EXPECT_EQ(t.got("DISK1.WQ"), "old");
        }
    }
}

TEST_F(Wqbk, CtrlCAtTheQuestionIsABreak) {
    put("STOCK.WQB", kStock);
    put("DISK1.WQ", "old");
    // The y behind the Ctrl-C must not be taken as the answer. The status is 130, the shell's way
    // of showing an end by signal 2, SIGINT.
    auto r = run({"e", "stock", "disk1"}, "\x03y");
    EXPECT_EQ(r.status, 128 + 2);
    EXPECT_EQ(got("DISK1.WQ"), "old");
}

TEST_F(Wqbk, DeleteLeavesTheEditorsBackupAlone) {
    // The new repository is written under no name of its own, so nothing is
    // overwritten and there is nothing to ask.
    put("STOCK.WQB", kStock);
    put("STOCK.BAK", "the editor's backup");
    auto r = run({"d", "stock", "disk1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "1\r2\r2 entries deleted.\nDone!\n");
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
    EXPECT_EQ(got("STOCK.BAK"), "the editor's backup");
}

// ------------------------------------------------------------ failures

TEST_F(Wqbk, FilesThatCannotBeOpened) {
    auto extract = run({"e", "stock", "disk1"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.out, kBanner);
    EXPECT_EQ(extract.err, failure("open STOCK.WQB"));
    EXPECT_FALSE(has("DISK1.WQ"));

    auto del = run({"d", "stock", "disk1"});
    EXPECT_EQ(del.err, failure("open STOCK.WQB"));
    EXPECT_EQ(names(), std::vector<std::string>{});

    // The add opens the catalog first, so a missing one is found before a repository has been
    // created for it.
    auto add = run({"a", "stock", "disk1"});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.err, failure("open DISK1.WQ"));
    EXPECT_FALSE(has("STOCK.WQB"));

    put("STOCK.WQB", kStock);
    // The fault makes the second open of the run fail. The repository is opened first, so here it
    // is the catalog being written that cannot be opened.
    auto catalog = run({"e", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "open:2"}});
    EXPECT_EQ(catalog.err, failure("open DISK1.WQ"));

    // A directory of that name is no file to ask about.
    wqtest::make_dir(dir.file("DISK1.WQ"));
    // The y is on offer but the expected error text holds no question: the run fails at the
    // directory without asking.
    auto directory = run({"e", "stock", "disk1"}, "y");
    EXPECT_EQ(directory.out, kBanner);
    EXPECT_EQ(directory.err, failure("open DISK1.WQ"));
}

// The second file that each command opens.
TEST(WqbkFailures, SecondFileThatCannotBeOpened) {
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"e", "open DISK1.WQ"},
        {"d", "open STOCK.WQB"},
        {"a", "open STOCK.WQB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Sandbox t;
        t.put("STOCK.WQB", kStock);
        t.put("DISK1.WQ", kDisk1);
        // The y is there for the extraction, which finds DISK1.WQ and asks. The other two commands
        // leave it unread.
        auto r = t.run({c.command, "stock", "disk1"}, "y", {{"WQ_TEST_FAULT", "open:2"}});
        EXPECT_EQ(r.status, 1);
        const std::string tail = failure(c.message);
        // Just the end is compared, since the extraction has the overwrite question in front of
        // the failure message.
        EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
        EXPECT_EQ(r.out.find("Cannot"), std::string::npos);
        EXPECT_EQ(t.got("STOCK.WQB"), kStock);
        EXPECT_EQ(t.got("DISK1.WQ"), kDisk1);
    }
}

TEST_F(Wqbk, FailedWritesReplaceNothing) {
    struct Case {
        const char* what;
        wqbktest::Args args;
        // A kind of operation and which occurrence of it fails: "write:1" is the first write,
        // "rename:1" the first rename. The rows fail one step after another of replacing a file,
        // so that the old contents are shown to survive up to the last of them.
        std::string fault;
        std::string message;
    };
    const Case cases[] = {
        {"extract, a write", {"e", "stock", "disk1"}, "write:1", "write to DISK1.WQ"},
        {"extract, the sync", {"e", "stock", "disk1"}, "sync:1", "write to DISK1.WQ"},
        {"extract, the rename", {"e", "stock", "disk1"}, "rename:1", "write to DISK1.WQ"},
        {"delete, a write", {"d", "stock", "disk10"}, "write:1", "write to STOCK.WQB"},
        {"delete, the sync", {"d", "stock", "disk10"}, "sync:1", "write to STOCK.WQB"},
        {"delete, the rename", {"d", "stock", "disk10"}, "rename:1", "write to STOCK.WQB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same two files, so damage done by one cannot be hidden by, or
        // blamed on, the next.
        Sandbox t;
        t.put("STOCK.WQB", kStock);
        t.put("DISK1.WQ", "old");
        auto r = t.run(c.args, "y", {{"WQ_TEST_FAULT", c.fault}});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(failure(c.message))) << r.err;
        EXPECT_EQ(t.got("STOCK.WQB"), kStock);
        EXPECT_EQ(t.got("DISK1.WQ"), "old");
        // Both names and no others: the partly or fully written replacement must not stay in the
        // directory after a failure.
        EXPECT_EQ(t.names(), (std::vector<std::string>{"DISK1.WQ", "STOCK.WQB"}));
    }
}

TEST_F(Wqbk, AnAddThatFailsAddsNothing) {
    // Entries go out in batches; a failure at the second takes the first out again.
    std::string big;
    // Enough entries to need more than one batch; with a single batch the second flush would not
    // come and the fault would not strike.
    for (int i = 0; i < 3000; ++i)
        big += crlf("FILE" + std::to_string(i) + ".TXT       100 01-01-90\n \\\n A comment\n");
    put("DISK1.WQ", big);
    put("STOCK.WQB", kOthers);
    auto second = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "flush:2"}});
    EXPECT_EQ(second.status, 1);
    // The output stops at a progress count, with no line claiming that entries were added.
    EXPECT_TRUE(second.out.ends_with("\r")) << second.out;
    EXPECT_EQ(second.err, failure("write to STOCK.WQB"));
    EXPECT_EQ(got("STOCK.WQB"), kOthers);

    // Here the old last line lacks its line end, which the add supplies before its own entries.
    // Taking the add back must take out that line end too, so the file returns to exactly these
    // bytes.
    const std::string unterminated = kOthers.substr(0, kOthers.size() - 2);
    put("DISK1.WQ", kDisk1);
    put("STOCK.WQB", unterminated);
    auto first = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "flush:1"}});
    // Both entries have been counted although neither was kept: the counts run ahead of the flush
    // that fails.
    EXPECT_EQ(first.out, kBanner + "1\r2\r");
    EXPECT_EQ(first.err, failure("write to STOCK.WQB"));
    EXPECT_EQ(got("STOCK.WQB"), unterminated);
    EXPECT_FALSE(has(".STOCK.WQB-journal"));
}

TEST_F(Wqbk, ReadErrorsReplaceNothing) {
    put("STOCK.WQB", kStock);
    // The fourth line read is the first line of the second entry.
    auto del = run({"d", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "read:4"}});
    EXPECT_EQ(del.status, 1);
    EXPECT_EQ(del.out, kBanner + "1\r");
    EXPECT_EQ(del.err, failure("read from STOCK.WQB"));
    EXPECT_EQ(got("STOCK.WQB"), kStock);

    // The second line lies inside the first entry, so the run ends before it has counted anything.
    auto extract = run({"e", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "read:2"}});
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.out, kBanner);
    EXPECT_EQ(extract.err, failure("read from STOCK.WQB"));

    // The add reads the repository through for the volume, then its last byte,
    // then the catalog.
    put("STOCK.WQB", kOthers);
    put("DISK1.WQ", kDisk1);
    auto scan = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "read:3"}});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(scan.err, failure("read from STOCK.WQB"));
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
    // The twelfth read follows from the order above: six lines of kOthers and the read that finds
    // their end make 7, the last byte is the 8th, and the catalog's first entry takes 9 to 11. The
    // 12th is the first line of its second entry, so one entry has been counted and must be taken
    // back.
    auto add = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "read:12"}});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.out, kBanner + "1\r");
    EXPECT_EQ(add.err, failure("read from DISK1.WQ"));
    EXPECT_EQ(got("STOCK.WQB"), kOthers);

    // A repository that the failed add itself created is not left behind empty.
    std::remove(dir.file("STOCK.WQB").c_str());
    // With no repository to scan, the reads are the catalog's own: three lines for the first
    // entry, then the fourth fails.
    auto fresh = run({"a", "stock", "disk1"}, "", {{"WQ_TEST_FAULT", "read:4"}});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.out, kBanner + "1\r");
    EXPECT_EQ(fresh.err, failure("read from DISK1.WQ"));
    EXPECT_FALSE(wqtest::exists(dir.file("STOCK.WQB")));
}

}  // namespace

namespace {

// A line far beyond the limit in the middle of a repository, and of a catalog
// that is added: every command stops with the message naming the file, replaces
// nothing and adds nothing; the sort too when it indexes the repository in parts.
TEST_F(Wqbk, ALineBeyondTheLimitIsDamageThatReplacesNothing) {
    // The damaged entry stands between two good ones, so a command that has to pass it fails at
    // DISK2 but has already dealt with DISK10. That is why deleting disk10 shows the count "1\r"
    // and extracting disk2 shows none.
    const std::string damaged = kDisk10 + crlf("DISK1:     " + std::string(70000, 'x') + "\n x\n x\n") + kDisk2;
    const std::string damage = " is damaged: a line is longer than 65536 bytes.\nProcess terminated.\n";
    struct Case {
        Args args;
        // What standard output holds after the banner when the run stops.
        std::string progress;
        Env env;
    } cases[] = {
        {{"e", "stock", "disk2"}, "", {}},
        {{"d", "stock", "disk10"}, "1\r", {}},
        {{"u", "stock", "disk2"}, "", {}},
        {{"sv", "stock"}, "Indexing...\n", {}},
        {{"sv", "stock"}, "Indexing...\n", {{"WQ_TEST_SORT_PARTS", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        put("STOCK.WQB", damaged);
        // An update checks for its catalog first and would otherwise stop there, before reaching
        // the damaged line. What the catalog holds does not matter, as the run ends in the
        // repository.
        if (c.args[0] == "u") put("DISK2.WQ", kDisk1);
        auto r = run(c.args, "", c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(kBanner.size()), c.progress);
        EXPECT_EQ(r.err, "STOCK.WQB" + damage);
        EXPECT_EQ(got("STOCK.WQB"), damaged);
        std::remove(dir.file("STOCK.BAK").c_str());
        // The rows share the fixture's directory, so the files a row may have left are removed.
        // Where there is none, the failed removal is ignored.
        std::remove(dir.file("DISK2.WQ").c_str());
    }
    put("STOCK.WQB", kOthers);
    // One good entry comes before the overlong line, so it is read and counted before the damage
    // is met. The message must name the catalog here, and the repository must not keep that first
    // entry.
    put("DISK1.WQ", crlf("A.TXT 1\n \\\n x\n" + std::string(70000, 'y') + "\n"));
    auto add = run({"a", "stock", "disk1"});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.out.substr(kBanner.size()), "1\r");
    EXPECT_EQ(add.err, "DISK1.WQ" + damage);
    EXPECT_EQ(got("STOCK.WQB"), kOthers);
}

}  // namespace

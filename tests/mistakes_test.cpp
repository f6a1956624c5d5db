// Every tool run as a script runs it: results alone on standard output, every
// message on standard error, a status that says what happened, and a mistake
// that changes no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::crlf;
using wqtest::record;

// Three entries of three lines each: a header line, the path and the comment. Two belong to DISK1
// and one to DISK2, and the counts expected further down rest on this: "2 entries extracted" for
// DISK1 and "3 entries written" for the whole. DISK8 and DISK9 must stay out of it, since the
// cases for a volume not held name them.
const std::string kStock = crlf(
    "DISK1:     GAME.EXE       12345 01-01-90\n"
    "            (root)\n"
    "            A game\n"
    "DISK1:     SB16.DRV         100 01-01-90\n"
    "            \\DRIVERS\n"
    "            The Sound Blaster driver\n"
    "DISK2:     SND.TXT           10 01-01-90\n"
    "            (root)\n"
    "            sound only\n");
// One catalog entry, which fill() writes both as DISK1.WQ and as DISK9.WQ. Keep it to a single
// entry: the wqed run below sends just one Enter.
const std::string kDisk1 = crlf(
    "GAME.EXE       12345 01-01-90\n"
    " \\\n"
    " A game\n");

// The expected banner, byte for byte. For "WQBK" it is "WQBK Version 90.02.A   (c) The WQ Project"
// and an empty line; WQN adds its hint on the same line, and DN2WQN has no empty line after it.
std::string banner(const std::string& tool) {
    // The parentheses around each choice are needed, because + binds tighter than ?: and would
    // otherwise become part of the condition.
    return tool + " Version 90.02.A   (c) The WQ Project" + (tool == "WQN" ? "   WQN -? for info" : "") + "\n" +
           (tool == "DN2WQN" ? "" : "\n");
}

// What a directory holds: every file's bytes under its path, every directory.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // A sorted map, so two snapshots compare equal whatever order the directory iterator used.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Cutting off the root leaves a key such as "/tree/F.TXT" when the root has no slash at
        // its end.
        std::string name = e.path().string().substr(root.size());
        // Only contents are kept, not times or modes, so a file rewritten with the same bytes
        // counts as unchanged. A directory gets a marker instead, so that even an empty one that
        // appears or vanishes makes a difference.
        if (e.is_regular_file()) files[name] = wqtest::read_file(e.path().string());
        else
            files[name] = e.is_directory() ? "<dir>" : "<other>";
    }
    return files;
}

// The place every run starts from: a repository, a catalog, a commented tree.
void fill(const wqtest::TempDir& t) {
    // The repository lacks DISK9 while a DISK9.WQ lies beside it. That pair lets the wqbk cases
    // reach "is not in STOCK.WQB" for e, d and u with a catalog of that name present.
    wqtest::write_file(t.file("STOCK.WQB"), kStock);
    wqtest::write_file(t.file("DISK1.WQ"), kDisk1);
    wqtest::write_file(t.file("DISK9.WQ"), kDisk1);
    wqtest::write_file(t.file("A.TXT"), "a");
    wqtest::write_file(t.file("B.TXT"), "b");
    // Just A.TXT and B.TXT have records; the listing tests count on CAP.TXT having none.
    wqtest::write_file(t.file("INFO.WQN"), record("A.TXT", "first") + record("B.TXT", "second"));
    wqtest::write_file(t.file("CAP.TXT"), "A.TXT                       imported\n");
    wqtest::make_dir(t.file("tree"));
    wqtest::write_file(t.file("tree/F.TXT"), "f");
}

// Each row is one command line with everything it must print. The loop below runs it in a fresh
// directory and compares both streams, the status and the directory's contents before and after.
TEST(Mistakes, EachIsReportedOnStandardErrorWithStatus1AndChangesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> run;  // the tool, then its arguments
        std::string out;               // standard output, whole
        std::string err;               // standard error, whole; "*..." : its start
    };
    // On a wrong option letter wqn prints its banner on standard error along with the help, so the
    // expected standard output of that case is empty. The row puts "*" in front, which leaves the
    // rest of the help text unchecked.
    const std::string help_of_wqn = "unknown option -x\n" + banner("WQN") + "\n";
    const Case cases[] = {
        {"wqn: a directory that is not there",
         {"wqn", "nosuch/"},
         banner("WQN"),
         "Cannot find directory nosuch\n"},
        {"wqn: a file that is not there", {"wqn", "nosuch.fil"}, banner("WQN"), "Cannot find nosuch.fil\n"},
        {"wqn: a drive that is not mapped", {"wqn", "A:"}, banner("WQN"), "Cannot find drive A:\n"},
        {"wqn: an unknown option letter", {"wqn", "-x"}, "", "*" + help_of_wqn},
        {"wqn: -e of a name that matches nothing",
         {"wqn", "-e", "NOSUCH.TXT"},
         banner("WQN"),
         "Cannot find NOSUCH.TXT\n"},
        {"wqn: -e of a wildcard that matches nothing",
         {"wqn", "-e", "*.XYZ"},
         banner("WQN"),
         "Cannot find *.XYZ\n"},
        {"wqn: -r of a name that matches nothing",
         {"wqn", "-r", "NOSUCH.TXT"},
         banner("WQN"),
         "Cannot find NOSUCH.TXT\n"},
        {"wqn: -e of several, one not there",
         {"wqn", "-e", "A.TXT", "NOSUCH.TXT"},
         banner("WQN"),
         "Cannot find NOSUCH.TXT\n"},
        {"wqbk: e of a volume not held, the old catalog let go",
         {"wqbk", "e", "STOCK", "DISK9"},
         banner("WQBK"),
         "DISK9.WQ exists.\n\aOverwrite? (y/n) ->Yes\nDISK9 is not in STOCK.WQB.\n"},
        {"wqbk: e of a volume not held",
         {"wqbk", "e", "STOCK", "DISK8"},
         banner("WQBK"),
         "DISK8 is not in STOCK.WQB.\n"},
        {"wqbk: d of a volume not held",
         {"wqbk", "d", "STOCK", "DISK9"},
         banner("WQBK"),
         "DISK9 is not in STOCK.WQB.\n"},
        {"wqbk: u of a volume not held",
         {"wqbk", "u", "STOCK", "DISK9"},
         banner("WQBK"),
         "DISK9 is not in STOCK.WQB.\n"},
        {"wqbk: a of a volume held",
         {"wqbk", "a", "STOCK", "DISK1"},
         banner("WQBK"),
         "DISK1 is already in STOCK.WQB; `wqbk u` replaces it.\n"},
        {"wqbk: a repository that is not there",
         {"wqbk", "d", "NOSUCH", "DISK1"},
         banner("WQBK"),
         "Cannot open NOSUCH.WQB\nProcess terminated.\n"},
        {"wqbk: an unknown option letter",
         {"wqbk", "-x", "STOCK", "DISK1"},
         "",
         "*unknown option -x\nWQBK Version"},
        {"wqbk: an unknown command", {"wqbk", "x", "STOCK", "DISK1"}, banner("WQBK"), "*\nUsage:  WQBK cmd"},
        {"wqbk: --yes with --no",
         {"wqbk", "e", "STOCK", "DISK1", "--yes", "--no"},
         "",
         "--yes and --no cannot be given together.\n"},
        {"wqcat: a directory that is not there",
         {"wqcat", "DISK3", "nosuch"},
         banner("WQCAT"),
         "Cannot find directory nosuch\nProcess terminated.\n"},
        {"wqcat: an unknown option letter", {"wqcat", "-z", "DISK3"}, "", "*unknown option -z\nWQCAT Version"},
        {"wqed: a catalog that is not there",
         {"wqed", "nosuch"},
         banner("WQED"),
         "NOSUCH.WQ doesn't exist or is a bad file specification.\nProcess terminated.\n"},
        {"wqed: an unknown option letter", {"wqed", "-x"}, "", "*unknown option -x\nWQED Version"},
        {"txt2wqn: a listing that is not there",
         {"txt2wqn", ".", "nosuch.txt"},
         banner("TXT2WQN"),
         "Cannot open nosuch.txt\nUnsuccessful operation.\n"},
        {"txt2wqn: an unknown option letter",
         {"txt2wqn", "-x", ".", "CAP.TXT"},
         banner("TXT2WQN"),
         "*Unknown option -x.\n\nUsage: TXT2WQN"},
        {"dn2wqn: a directory without DIRNOTES.DN",
         {"dn2wqn", "tree"},
         banner("DN2WQN"),
         "There's no DN comment file.\nUnsuccessful operation.\n"},
        {"dn2wqn: an unknown option letter", {"dn2wqn", "-x"}, "", "*unknown option -x\nDN2WQN Version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps one row's files from hiding or causing a failure in
        // the next.
        wqtest::TempDir t;
        fill(t);
        const auto before = snapshot(t.path);
        // The first word names the tool and the rest are its arguments, so a row's run must not be
        // empty. The keys say yes to a question about overwriting: in the DISK9 case permission is
        // thus given, the extraction then fails, and the old catalog must still be there.
        auto r = wqtest::run_tool(c.run.front(), std::vector<std::string>(c.run.begin() + 1, c.run.end()),
                                  {.cwd = t.path, .input = "y\ny\n"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        // With "*" the text after it must begin the output; without it the whole output must
        // match, so an unexpected extra message fails the case.
        if (c.err.starts_with("*")) {
            EXPECT_TRUE(r.err.starts_with(c.err.substr(1))) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        // Comparing inside EXPECT_TRUE keeps a failure to one short message instead of printing
        // both maps.
        EXPECT_TRUE(snapshot(t.path) == before) << "a file changed";
    }
}

// A comment file that cannot be read: the run goes on as designed without the
// comments, and fails, so that a script never takes the result for a whole one.
TEST(Mistakes, ACommentFileThatCannotBeReadFailsTheRunThatGoesOnWithoutIt) {
    wqtest::TempDir t;
    fill(t);
    wqtest::write_file(t.file("tree/INFO.WQN"), "");
    // Extends the empty file to 67108864 + 1 bytes without writing them. ASSERT stops the test
    // here if that fails, because an empty comment file would not lead to the error expected
    // below.
    ASSERT_EQ(truncate(t.file("tree/INFO.WQN").c_str(), (64 << 20) + 1), 0);  // beyond the load limit
    auto list = wqtest::run_tool("wqn", {"tree"}, {.cwd = t.path});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find("f.txt"), std::string::npos) << list.out;
    // The four are ".", "..", F.TXT and INFO.WQN itself.
    EXPECT_NE(list.out.find("4 files found."), std::string::npos) << list.out;
    EXPECT_EQ(list.err, "Error in reading comment file.\n");

    // The shell runs echo only after status 0, so "added" shows what a script chaining a second
    // step would do. "sh" fills $0 and the tool's path arrives as $1, quoted, so a space in it
    // does no harm.
    auto cat = wqtest::run_program("/bin/sh",
                                   {"-c", "\"$1\" DISK3 tree && echo added", "sh", wqtest::tool_path("wqcat")},
                                   {.cwd = t.path});
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(cat.out.find("added"), std::string::npos) << cat.out;
    EXPECT_EQ(cat.err, "Error in reading comment file.\nCatalogued without comments: tree\n");
    // The catalog is still written and lists the file, although the run failed.
    EXPECT_NE(wqtest::read_file(t.file("DISK3.WQ")).find("F.TXT"), std::string::npos);
}

// A directory that cannot be read is no empty one. Root reads every directory, so
// the run is made as an ordinary user then.
TEST(Mistakes, ADirectoryThatCannotBeReadFailsTheListing) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("LOCKED"));
    wqtest::write_file(t.file("LOCKED/A.TXT"), "a");
    // Opens the parent directory to all users, so that the unprivileged user chosen below for a
    // root run can enter it.
    chmod(t.path.c_str(), 0777);
    // Write and search permission without read: the directory can be entered, but its names cannot
    // be listed.
    chmod(t.file("LOCKED").c_str(), 0333);
    std::vector<std::string> args = {wqtest::tool_path("wqn"), "LOCKED"};
    std::string program = args.front();
    // As root, setpriv becomes the program and its options go in front of the tool's path, which
    // stays in the list as the command to start. Otherwise the tool is the program itself and its
    // path must leave the arguments, or it would be passed twice.
    if (geteuid() == 0) {
        program = "/usr/bin/setpriv";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        args.erase(args.begin());
    }
    auto r = wqtest::run_program(program, args, {.cwd = t.path});
    // Permissions come back before the checks, so the directory can be read again when the
    // temporary tree is cleared.
    chmod(t.file("LOCKED").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    // Standard output is the same as for a listing that found nothing; only the status and the
    // message tell the two apart.
    EXPECT_EQ(r.out, banner("WQN") + "              0 files found.\n");
    EXPECT_EQ(r.err, "Cannot read directory LOCKED\n");
}

// A wildcard that matches nothing in a directory that is there is a listing of
// nothing, completed.
TEST(Mistakes, AWildcardThatMatchesNothingIsACompletedListing) {
    wqtest::TempDir t;
    fill(t);
    auto r = wqtest::run_tool("wqn", {"*.XYZ"}, {.cwd = t.path});
    // Compare the table above, where -e with the same wildcard, or a plain name that is missing,
    // gives status 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner("WQN") + "              0 files found.\n");
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------ scripts

wqtest::RunResult shell(const wqtest::TempDir& t, const std::string& script) {
    // The tools' directory is passed as $1 and put first in PATH, so scripts can call the tools by
    // bare name. The script becomes part of the shell's own text, so its quotes, pipes and
    // wildcards take effect.
    return wqtest::run_program("/bin/sh", {"-c", "PATH=\"$1:$PATH\"; " + script, "sh", WQ_BIN_DIR},
                               {.cwd = t.path});
}

TEST(Scripts, AnAddRunTwiceAddsOnceAndTheSecondFails) {
    wqtest::TempDir t;
    fill(t);
    // Without the repository the first add has to create it, and everything found in it afterwards
    // comes from that add.
    std::remove(t.file("STOCK.WQB").c_str());
    const std::string add = "wqcat DISK3 tree --quiet --yes && wqbk a STOCK DISK3 --quiet --yes";
    auto first = shell(t, add);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "1 files catalogued, 0 names left out (not 8.3)\n1 entries added.\nDone!\n");
    EXPECT_EQ(first.err, "");
    const std::string repository = wqtest::read_file(t.file("STOCK.WQB"));
    EXPECT_TRUE(repository.starts_with("DISK3:     F.TXT ")) << repository;
    // Three line ends are one entry: header, path and comment.
    EXPECT_EQ(std::count(repository.begin(), repository.end(), '\n'), 3);
    // The second overwrites the catalog without asking, and stops at the add.
    auto second = shell(t, add);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "1 files catalogued, 0 names left out (not 8.3)\n");
    EXPECT_EQ(second.err,
              "DISK3.WQ exists.\n\aOverwrite? (y/n) ->Yes\n"
              "DISK3 is already in STOCK.WQB; `wqbk u` replaces it.\n");
    // The failed second add leaves the repository as it was, with neither a duplicate nor a
    // rewrite.
    EXPECT_EQ(wqtest::read_file(t.file("STOCK.WQB")), repository);
    // And 2>/dev/null leaves the results alone.
    auto silenced = shell(t, "wqbk e STOCK DISK9 --quiet 2>/dev/null; echo \"status $?\"");
    EXPECT_EQ(silenced.out, "status 1\n");
    EXPECT_EQ(silenced.err, "");
}

TEST(Scripts, AListingOfWhatTheShellExpandedGoesThroughAPipe) {
    wqtest::TempDir t;
    fill(t);
    wqtest::write_file(t.file("C.TXT"), "c");
    // The shell turns *.TXT into A.TXT, B.TXT, C.TXT and CAP.TXT before wqn starts. grep keeps
    // lines with "txt " and so drops the closing count; the status checked is grep's.
    auto r = shell(t, "wqn --quiet *.TXT | grep -i 'txt '");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "a.txt         first\n"
              "b.txt         second\n"
              "c.txt         \n"
              "cap.txt       \n");
}

TEST(Scripts, AnswersFromTheCommandLine) {
    struct Case {
        const char* what;
        std::string option;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"--yes", "--yes", 0, "DISK1.WQ exists.\n\aOverwrite? (y/n) ->Yes\n"},
        {"--no", "--no", 1, "DISK1.WQ exists.\n\aOverwrite? (y/n) ->No\nProcess aborted.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wqtest::TempDir t;
        fill(t);
        // Known contents that no extraction would produce, so the check below can tell whether the
        // file was replaced.
        wqtest::write_file(t.file("DISK1.WQ"), "old");
        // Keys on standard input are not read: the option answers.
        auto r = wqtest::run_tool("wqbk", {"e", c.option, "STOCK", "DISK1"}, {.cwd = t.path, .input = "n"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Both sides must agree: with --yes the status is 0 and "old" is gone, with --no the
        // status is 1 and "old" remains.
        EXPECT_EQ(wqtest::read_file(t.file("DISK1.WQ")) == "old", c.status != 0);
    }
    // wqed's closing question: the backup goes.
    wqtest::TempDir t;
    fill(t);
    // The one Enter is for the catalog's single entry. No key is left for the closing question, so
    // --yes has to answer it.
    auto r = wqtest::run_tool("wqed", {"--yes", "disk1"}, {.cwd = t.path, .input = "\r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Delete backup file? (y/n) ->Yes\n");
    EXPECT_FALSE(wqtest::exists(t.file("DISK1.BAK")));
}

TEST(Scripts, QuietDropsTheBannerAndTheRunningCounts) {
    wqtest::TempDir t;
    fill(t);
    // With no DISK1.WQ in the way there is no question about overwriting.
    std::remove(t.file("DISK1.WQ").c_str());
    auto r = wqtest::run_tool("wqbk", {"e", "--quiet", "STOCK", "DISK1"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2 entries extracted to DISK1.WQ\nDone!\n");
    auto sort = wqtest::run_tool("wqbk", {"sv", "STOCK", "--quiet"}, {.cwd = t.path});
    // The stages of the sort are still printed under --quiet.
    EXPECT_EQ(sort.out, "Indexing...\nSorting...\n0 passes left.\nWriting...\n3 entries written.\nDone!\n");
    for (const char* tool : {"wqn", "wqed", "txt2wqn", "dn2wqn", "wqcat"}) {
        auto help = wqtest::run_tool(tool, {"--help"});
        EXPECT_TRUE(help.out.ends_with(wqtest::kScriptOptionsHelp)) << tool;
    }
    auto list = wqtest::run_tool("wqn", {"--quiet", "a.txt"}, {.cwd = t.path});
    EXPECT_EQ(list.out, "a.txt         first\n              1 files found.\n");
}

// The shell splits what is not quoted; a search takes the words as one text, and
// a name cut to DOS's 8 characters is named in both forms.
TEST(Scripts, WordsAndNamesAsTheShellGivesThem) {
    wqtest::TempDir t;
    fill(t);
    // No shell is involved, so "*" reaches the tool as it is. SB16.DRV's comment holds "Sound
    // Blaster", in other case; SND.TXT's holds only "sound" and would be found if the words were
    // searched separately.
    auto found = wqtest::run_tool("wqbk", {"f", "--quiet", "STOCK", "*", "sound", "blaster"}, {.cwd = t.path});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.out.find("SB16.DRV"), std::string::npos) << found.out;
    EXPECT_EQ(found.out.find("SND.TXT"), std::string::npos) << found.out;
    EXPECT_TRUE(found.out.ends_with("1 files found.\n")) << found.out;

    // Nine characters become eight, CDROM200. The note about it appears despite --quiet, on
    // standard error, and the status stays 0.
    auto cat = wqtest::run_tool("wqcat", {"CDROM2001", "tree", "--quiet"}, {.cwd = t.path});
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.err, "CDROM2001 is cut to CDROM200.\n");
    EXPECT_TRUE(wqtest::exists(t.file("CDROM200.WQ")));
    // This adds the catalog made just above, so the order of the two runs matters. The message
    // repeats the name as typed and gives the cut form in capitals.
    auto add = wqtest::run_tool("wqbk", {"a", "stock", "cdrom2001", "--quiet"}, {.cwd = t.path});
    EXPECT_EQ(add.status, 0);
    EXPECT_EQ(add.err, "cdrom2001 is cut to CDROM200.\n");
    // The message names the word without its leading dot. The run fails, and only the start of its
    // error text is checked.
    auto wqed = wqtest::run_tool("wqed", {".stockroom1", "--quiet"}, {.cwd = t.path});
    EXPECT_EQ(wqed.status, 1);
    EXPECT_TRUE(wqed.err.starts_with("stockroom1 is cut to STOCKROO.\n")) << wqed.err;
}

}  // namespace

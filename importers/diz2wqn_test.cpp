// diz2wqn run as a process on directories of real archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::RunResult;
using wqtest::TempDir;
using wqtest::write_archive;
using wqtest::write_file;

const std::string kBanner = "DIZ2WQN Version 90.02.A   (c) The WQ Project\n\n";
const std::string kDone = "Successful operation.\n";

// A BBS file area: archives of several kinds, a text file, a FIFO, a link, a
// folder with its own DIZ, and an INFO.WQN from before.
struct FileArea {
    TempDir t;
    // Built from t, so t must stay declared in front of it: members are initialised in the order
    // of their declaration.
    std::string dir = t.file("area");
    FileArea() {
        wqtest::make_dir(dir);
        // The first row holds only colour codes and \xDC bytes and must be passed over; the second
        // must lose its codes, with the five-column cursor move between the words left as one
        // blank: "ANSI Pack #12". The \x1a ends the text, so SAUCE00 may not turn up even under
        // -j.
        write_archive(dir + "/ANSI.ZIP",
                      {{"FILE_ID.DIZ",
                        "\x1b[1;36m\xDC\xDC\xDC\xDC\xDC\x1b[0m\r\n\x1b[33mANSI Pack\x1b[5C#12\r\n"
                        "Art by the group\r\n\x1a"
                        "SAUCE00"}});
        // The DIZ is in lower case and second in the archive here, and in a subfolder in SRC.TGZ
        // below; both must be found.
        write_archive(dir + "/TOOL.7Z", {{"BIN/TOOL.EXE", "MZ"}, {"file_id.diz", "Tool 2.0\r\nSorts files\r\n"}},
                      {.format = "7zip"});
        write_archive(dir + "/SRC.TGZ", {{"src/a.c", "int a;"}, {"src/FILE_ID.DIZ", "Sources of the tool\n"}},
                      {.format = "ustar", .filter = "gzip"});
        write_archive(dir + "/NODIZ.ZIP", {{"README", "none here"}});
        // Neither this file, which has the DIZ's name only as content, nor the pipe below may
        // count as an archive. Opening a FIFO that has no writer for reading blocks, so a tool
        // that tried it would hang.
        write_file(dir + "/NOTES.TXT", "FILE_ID.DIZ is not an archive");
        ::mkfifo((dir + "/PIPE.ZIP").c_str(), 0600);
        ::symlink("ANSI.ZIP", (dir + "/LINK.ZIP").c_str());
        wqtest::make_dir(dir + "/GAMES");
        write_file(dir + "/GAMES/File_Id.Diz", "  Games of 1994  \r\n");
        write_file(dir + "/INFO.WQN", record("TOOL.7Z", "old tool") + record("GONE.ZIP", "kept behind"));
    }
    std::string info() const { return read_file(dir + "/INFO.WQN"); }
    RunResult run(std::vector<std::string> args) const {
        args.push_back("area");
        return wqtest::run_tool("diz2wqn", args, {.cwd = t.path});
    }
};

TEST(Diz2wqn, EachArchiveAndFolderTakesItsDizTheOtherCommentsStayBehind) {
    FileArea a;
    RunResult r = a.run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + kDone);
    EXPECT_EQ(r.err, "");
    // The whole file is compared, so the order counts: the new records by name, then GONE.ZIP.
    // LINK.ZIP gets the DIZ of the archive it points to, and NODIZ.ZIP gets no record.
    EXPECT_EQ(a.info(), record("ANSI.ZIP", "ANSI Pack #12") + record("GAMES", "Games of 1994") +
                            record("LINK.ZIP", "ANSI Pack #12") + record("SRC.TGZ", "Sources of the tool") +
                            record("TOOL.7Z", "Tool 2.0") + record("GONE.ZIP", "kept behind"));
}

// Where libarchive cannot be loaded, the first archive ends the run, saying why,
// and the comment file stays as it was.
TEST(Diz2wqn, WithoutLibarchiveTheRunEndsAndChangesNothing) {
    FileArea a;
    const std::string before = a.info();
    RunResult r = wqtest::run_tool("diz2wqn", {"area"}, {.cwd = a.t.path, .env = {{"WQ_TEST_FAULT", "load:1"}}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("archives and ISO images cannot be read without libarchive: libarchive.so.13: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(a.info(), before);
}

TEST(Diz2wqn, OptionsJoinKeepDryRunAndCounts) {
    struct Case {
        std::vector<std::string> args;
        std::string tool_comment;  // TOOL.7Z's afterwards
        std::string ansi_comment;
    };
    // ANSI.ZIP has no comment beforehand, so -k must still write one there while TOOL.7Z keeps its
    // own.
    for (const Case& c : {Case{{"-j"}, "Tool 2.0 Sorts files", "ANSI Pack #12 Art by the group"},
                          Case{{"-k"}, "old tool", "ANSI Pack #12"},
                          Case{{"-kj"}, "old tool", "ANSI Pack #12 Art by the group"}}) {
        // A fresh area for each case: a run rewrites INFO.WQN, and under -k the comments of the
        // case before would be kept.
        FileArea a;
        RunResult r = a.run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        std::string info = a.info();
        EXPECT_NE(info.find(record("TOOL.7Z", c.tool_comment)), std::string::npos) << c.args[0];
        EXPECT_NE(info.find(record("ANSI.ZIP", c.ansi_comment)), std::string::npos) << c.args[0];
    }

    FileArea a;
    const std::string before = a.info();
    RunResult r = a.run({"-n", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(a.info(), before);
    // The counts add up like this: ANSI, LINK, SRC and TOOL have a DIZ and NODIZ has none, which
    // makes 5 archives; with GAMES there are 5 comments, of which TOOL.7Z's replaces an old one
    // and 4 are added.
    EXPECT_EQ(r.out, kBanner +
                         "ANSI.ZIP      ANSI Pack #12\n"
                         "GAMES         Games of 1994\n"
                         "LINK.ZIP      ANSI Pack #12\n"
                         "SRC.TGZ       Sources of the tool\n"
                         "TOOL.7Z       Tool 2.0\n"
                         "              (was: old tool)\n"
                         "Dry run: nothing written.\n"
                         "5 archives read: 4 with a DIZ, 1 without; 1 folders with a DIZ; "
                         "4 comments added, 1 replaced, 0 kept.\n");
}

TEST(Diz2wqn, ArchivesNotReadAreNamedUnderVerboseAndCounted) {
    TempDir t;
    const std::string dir = t.file("d");
    wqtest::make_dir(dir);
    write_file(dir + "/OLD.ZOO", wqtest::zoo_header() + std::string(40, '\0'));
    write_archive(dir + "/SECRET.ZIP", {{"FILE_ID.DIZ", "hidden"}},
                  {.options = "zip:encryption=zipcrypt", .passphrase = "x"});
    // The signature of a ZIP local header and 20 zero bytes: 24 bytes in all, short of the 30 such
    // a header needs, so the archive must be reported as damaged.
    write_file(dir + "/CUT.ZIP", "PK\x03\x04" + std::string(20, '\0'));
    write_file(dir + "/IMPLODE.ZIP", wqtest::old_method_zip("FILE_ID.DIZ", "Imploded in 1990\r\n", 6));
    RunResult r = wqtest::run_tool("diz2wqn", {"-v", "--quiet", "d"}, {.cwd = t.path});
    // Three archives that cannot be read still leave status 0; they are named and counted instead.
    // --quiet drops only the banner, so the lines of -v are there to check.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("CUT.ZIP: not read: damaged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OLD.ZOO: not read: ZOO\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SECRET.ZIP: not read: encrypted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 archives read: 1 with a DIZ, 0 without; not read: 1 damaged, 1 ZOO, 1 encrypted; "
                         "1 comments added, 0 replaced, 0 kept.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir + "/INFO.WQN"), record("IMPLODE.ZIP", "Imploded in 1990"));
}

TEST(Diz2wqn, WithoutUnzipAnOldMethodIsNamedNotRead) {
    TempDir t;
    const std::string dir = t.file("d");
    wqtest::make_dir(dir);
    write_file(dir + "/SHRUNK.ZIP", wqtest::old_method_zip("FILE_ID.DIZ", "Shrunk in 1989\r\n", 1));
    // With the spawn fault set, the archive is named with its method and the reason; IMPLODE.ZIP
    // above, run without the fault, yields its comment.
    RunResult r = wqtest::run_tool("diz2wqn", {"-v", "d"},
                                   {.cwd = t.path, .env = {{"WQ_TEST_FAULT", "spawn:1"}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("SHRUNK.ZIP: not read: ZIP method Shrink (FILE_ID.DIZ: Unsupported ZIP compression method"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0 archives read: 0 with a DIZ, 0 without; not read: 1 ZIP method Shrink;"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(wqtest::exists(dir + "/INFO.WQN"));
}

TEST(Diz2wqn, NothingFoundWritesNothing) {
    TempDir t;
    const std::string dir = t.file("d");
    wqtest::make_dir(dir);
    write_file(dir + "/A.TXT", "a");
    RunResult r = wqtest::run_tool("diz2wqn", {"d"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(wqtest::exists(dir + "/INFO.WQN"));
    // The full listing also shows that no working file is left behind.
    EXPECT_EQ(wqtest::names_in(dir), std::vector<std::string>{"A.TXT"});
}

TEST(Diz2wqn, EveryMistakeOnTheCommandLineIsStatusOneOnStandardError) {
    struct Mistake {
        std::vector<std::string> args;
        std::string message;
    };
    // The two spellings come from two places: take_script_options answers unknown long options
    // with a small "unknown", the letter loop of read_command_line with a capital one. The search
    // for "nknown" below catches either.
    const std::vector<Mistake> mistakes = {
        {{}, "A directory is needed.\n"},
        {{"area", "other"}, "Only one directory is taken.\n"},
        {{"-x", "area"}, "Unknown option -x.\n"},
        {{"--frobnicate", "area"}, "unknown option --frobnicate\n"},
        {{"nosuch"}, "No such directory: nosuch\n"},
    };
    for (const Mistake& m : mistakes) {
        FileArea a;
        const std::string before = a.info();
        RunResult r = wqtest::run_tool("diz2wqn", m.args, {.cwd = a.t.path});
        EXPECT_EQ(r.status, 1) << m.message;
        EXPECT_EQ(r.err.substr(0, m.message.size()), m.message) << r.err;
        // Standard output is not required to be empty: for "nosuch" the banner is already out when
        // the directory is refused.
        EXPECT_EQ(r.out.find("nknown"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Usage"), std::string::npos) << r.out;
        EXPECT_EQ(a.info(), before);
    }
    // No directory is given: these questions must be answered before read_command_line counts its
    // arguments.
    for (std::string ask : {"--help", "-?", "--version"}) {
        RunResult r = wqtest::run_tool("diz2wqn", {ask});
        EXPECT_EQ(r.status, 0) << ask;
        EXPECT_EQ(r.err, "") << ask;
        EXPECT_EQ(r.out.substr(0, 24), "DIZ2WQN Version 90.02.A ") << ask;
    }
}

}  // namespace

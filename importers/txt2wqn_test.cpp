// txt2wqn: the lines of a captured listing become the records of INFO.WQN.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::TempDir;
using wqtest::write_file;

// The tests compare standard output as a whole, so the banner is kept with its blank line. The
// --version output is the same first line with one line end only, which is why that test spells it
// out again.
const std::string kBanner = "TXT2WQN Version 90.02.A   (c) The WQ Project\n\n";
const std::string kDone = "Successful operation.\n";
const std::string kFailed = "\nUnsuccessful operation.\n";

// A captured line: the head, blanks up to the column, then the tail.
std::string at(std::string head, std::size_t column, const std::string& tail) {
    // The larger of the two lengths is taken so that a head already past the column is kept whole
    // instead of being cut. Columns count from 0: at("A.TXT", 28, "Z") is 5 characters, 23 blanks
    // and the Z, 29 characters in all, and with an empty tail it is 28.
    head.resize(std::max(head.size(), column), ' ');
    return head + tail;
}

// A target directory "d" inside the temporary directory, with a few entries.
struct Target {
    // The temporary directory has to stay declared before dir: members are initialised in the
    // order of declaration, and dir asks t for its path.
    TempDir t;
    std::string dir = t.file("d");
    Target() {
        wqtest::make_dir(dir);
        // The names are picked for the cases below: c.txt is lower case on disk, LONGNAME.TXT and
        // LONGNAME.TX differ only in the 12th character, and the two .DOC files give a wildcard a
        // choice. With SUB they make nine entries, a number the failure test counts on.
        for (const char* f :
             {"A.TXT", "B.TXT", "README", "c.txt", "LONGNAME.TXT", "LONGNAME.TX", "X.DOC", "Y.DOC"})
            write_file(dir + "/" + f, "x");
        wqtest::make_dir(dir + "/SUB");
    }
    std::string info() const { return dir + "/INFO.WQN"; }
    // Runs the tool from the temporary directory, so "d" and "cap.txt" are relative names there.
    // The listing lies beside d and not inside it, and so never counts as one of its entries.
    wqtest::RunResult run(const std::string& listing, const std::vector<std::string>& args = {"d", "cap.txt"},
                          const std::string& fault = "") {
        write_file(t.file("cap.txt"), listing);
        wqtest::RunOptions o{.cwd = t.path};
        // The variable is set only for a named fault; an ordinary run gets no WQ_TEST_FAULT from
        // here at all.
        if (!fault.empty()) o.env["WQ_TEST_FAULT"] = fault;
        return wqtest::run_tool("txt2wqn", args, o);
    }
};

TEST(Txt2wqnLines, EachLineGivesTheRecordItsRulesSay) {
    // The digits make the cut visible: 65 of the 70 characters are the 60 d's and "01234", so a
    // limit off by one would show in the last digit.
    const std::string seventy = std::string(60, 'd') + "0123456789";
    const std::string long_head = at("A.TXT", 28, "first piece ");
    // The head is 28 columns and the 12 characters of "first piece ", 40 in all, so 159 x's fill
    // the line up to 199. B.TXT then starts exactly at index 199, where the next piece begins, and
    // is read as a line of its own.
    const std::string long_line = long_head + std::string(199 - long_head.size(), 'x') +
                                  at("B.TXT", 28, "second piece");
    struct Case {
        const char* what;
        std::string listing;
        std::string expected;
    };
    // A Q marks the column in doubt. Behind a slash the description starts one column later, so
    // "Qdesc" at 28 gives "desc", while a blank separator keeps the Q. In "LONGNAME.TXT!" the 13th
    // character is no separator, so the name falls back to 11 characters and matches LONGNAME.TX.
    // The B.TXT line with 65 blanks before "late" shows that the test for blanks comes after the
    // cut to 65 characters.
    const std::vector<Case> cases = {
        {"10 characters", "A.TXT abcd\r\n", ""},
        {"11 characters", "A.TXT abcde\r\nLONGNAME.TX\r\n", ""},
        {"blank separator: description from column 28", at("A.TXT", 28, "Qdesc") + "\r\n",
         record("A.TXT", "Qdesc")},
        {"slash separator: description from column 29", at("A.TXT/", 28, "Qdesc") + "\r\n",
         record("A.TXT", "desc")},
        {"28 characters with a blank separator", at("A.TXT", 28, "") + "\r\n", ""},
        {"29 characters with a blank separator", at("A.TXT", 28, "Z") + "\r\n", record("A.TXT", "Z")},
        {"29 characters with a slash separator", at("A.TXT/", 29, "") + "\r\n", ""},
        {"the columns before the description are not looked at",
         at("A.TXT  1234  1-01-90 12:00a", 28, "real") + "\r\n", record("A.TXT", "real")},
        {"a 70-character description keeps 65", at("A.TXT", 28, seventy) + "\r\n",
         record("A.TXT", seventy.substr(0, 65))},
        {"blanks of the description kept", at("A.TXT", 28, "  two  ") + "\n", record("A.TXT", "  two  ")},
        {"a lower-case name is stored as the directory holds it",
         at("a.txt", 28, "lower") + "\r\n" + at("C.TXT", 28, "upper") + "\r\n",
         record("A.TXT", "lower") + record("c.txt", "upper")},
        {"a subdirectory", at("SUB", 28, "a directory") + "\r\n", record("SUB", "a directory")},
        {"a name on two lines: only the first is taken",
         at("B.TXT", 28, "one") + "\r\n" + at("b.txt", 28, "two") + "\r\n", record("B.TXT", "one")},
        {"a line whose entry was named before without a description still counts",
         at("B.TXT", 28, "") + "\r\n" + at("B.TXT", 28, "two") + "\r\n", record("B.TXT", "two")},
        {"a description of blanks only is not taken",
         at("A.TXT", 28, "   ") + "\r\n" + at("B.TXT", 28, std::string(65, ' ') + "late") + "\r\n" +
             at("A.TXT", 28, "second") + "\r\n",
         record("A.TXT", "second")},
        {"a wildcard takes the first entry in name order", at("?.DOC", 28, "wild") + "\r\n",
         record("X.DOC", "wild")},
        {"a line naming no entry", at("NONE.TXT", 28, "nothing") + "\r\n", ""},
        {"a directory in the name field is dropped", at("ZZ\\A.TXT", 28, "here") + "\r\n",
         record("A.TXT", "here")},
        {"a 12-character name with its separator in column 12", at("LONGNAME.TXT", 28, "twelve") + "\r\n",
         record("LONGNAME.TXT", "twelve")},
        {"no separator: 11 characters of name, description from column 29",
         at("LONGNAME.TXT!", 28, "Qeleven") + "\r\n", record("LONGNAME.TX", "eleven")},
        {"the line ends at a CR or a zero byte",
         at("A.TXT", 28, "cr") + "\rrest\n" + at("B.TXT", 28, "nul") + std::string(1, '\0') + "rest\n",
         record("A.TXT", "cr") + record("B.TXT", "nul")},
        {"a last line without its line end", at("A.TXT", 28, "last"), record("A.TXT", "last")},
        {"a long line is read as pieces of 199", long_line + "\r\n",
         record("A.TXT", long_line.substr(28, 65)) + record("B.TXT", "second piece")},
    };
    for (const auto& c : cases) {
        // A new target for each case: stored records are merged into the next import, so a shared
        // INFO.WQN would carry one case's result into another.
        Target t;
        auto r = t.run(c.listing);
        const std::string& expected = c.expected;
        // Listings from which nothing is taken succeed as well; a line that does not fit is passed
        // over and is no error.
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, kBanner + kDone) << c.what;
        EXPECT_EQ(read_file(t.info()), expected) << c.what;
    }
}

TEST(Txt2wqnStore, ImportedRecordsComeFirstThenTheUnclaimedStoredOnes) {
    Target t;
    // Two stored records for A.TXT: the first is replaced, the second written back.
    write_file(t.info(), record("A.TXT", "old first") + record("B.TXT", "kept b") +
                             record("a.txt", "old second") + record("SUB", "kept sub"));
    // The listing names SUB first, and the new records follow the listing, not the directory. The
    // line for a.txt claims the first stored record that matches regardless of case, "old first",
    // and is written under the directory's spelling, A.TXT.
    auto r = t.run(at("SUB", 28, "new sub") + "\r\n" + at("a.txt", 28, "new a") + "\r\n");
    EXPECT_EQ(r.out, kBanner + kDone);
    // After the two imported records come the stored ones that no line claimed, in their old order
    // and with their names as stored, hence a.txt still in lower case.
    EXPECT_EQ(read_file(t.info()), record("SUB", "new sub") + record("A.TXT", "new a") +
                                       record("B.TXT", "kept b") + record("a.txt", "old second"));
}

// A second line for an entry would write a record that no tool ever shows and no
// later run removes; a description of blanks would replace a comment with nothing.
TEST(Txt2wqnStore, ANameOnTwoLinesAndABlankDescriptionLeaveOneRecordPerEntry) {
    Target t;
    write_file(t.info(), record("B.TXT", "old") + record("A.TXT", "kept") + record("B.TXT", "second old"));
    // Three lines, one record taken: "two" comes after B.TXT was already given, and the blanks for
    // A.TXT claim nothing, so "kept" survives. The repeated line must not claim "second old"
    // either.
    auto r = t.run(at("B.TXT", 28, "one") + "\n" + at("B.TXT", 28, "two") + "\n" + at("A.TXT", 28, "  ") + "\n");
    EXPECT_EQ(r.out, kBanner + kDone);
    EXPECT_EQ(read_file(t.info()),
              record("B.TXT", "one") + record("A.TXT", "kept") + record("B.TXT", "second old"));
}

TEST(Txt2wqnStore, AListingWithNoLineTakenRestoresTheStoredRecordsInOrder) {
    Target t;
    // A record whose first byte is zero is not written back, so this one is expected to be gone
    // afterwards.
    std::string dead = record("GONE", "claimed on disk");
    dead[0] = '\0';
    // The last stored record is one byte short. It is still accepted, and comes back filled up
    // with a zero byte to the full record length, as the expected text below shows.
    std::string tail76 = record("B.TXT", std::string(65, 'z')).substr(0, 76);
    write_file(t.info(), record("README", "r") + dead + record("NOFILE", "n") + tail76);
    auto r = t.run("short\r\n" + at("NONE.TXT", 28, "nothing") + "\r\n");
    EXPECT_EQ(r.out, kBanner + kDone);
    // The record for NOFILE stays although the directory has no such entry: an import drops no
    // comment merely because its file is missing.
    EXPECT_EQ(read_file(t.info()), record("README", "r") + record("NOFILE", "n") + tail76 + std::string(1, '\0'));
}

TEST(Txt2wqnStore, TheSameTargetWithOrWithoutATrailingSeparator) {
    // A backslash counts as a separator like the slash, and "D" finds the directory d, since names
    // are matched regardless of case. In each form the new record must be merged into the INFO.WQN
    // already in d, not written to some other place.
    for (std::string path : {"d", "d/", "d\\", "./d", "D"}) {
        Target t;
        write_file(t.info(), record("B.TXT", "kept"));
        auto r = t.run(at("A.TXT", 28, "new") + "\n", {path, "cap.txt"});
        EXPECT_EQ(r.out, kBanner + kDone) << path;
        EXPECT_EQ(read_file(t.info()), record("A.TXT", "new") + record("B.TXT", "kept")) << path;
    }
    // A directory whose own name is not 8.3, named by its full Linux path.
    TempDir t;
    write_file(t.file("A.TXT"), "x");
    write_file(t.file("cap.txt"), at("A.TXT", 28, "full path") + "\n");
    // Both arguments are full paths here and no working directory is given, so the result cannot
    // depend on where the tool runs.
    auto r = wqtest::run_tool("txt2wqn", {t.path, t.file("cap.txt")});
    EXPECT_EQ(r.out, kBanner + kDone);
    EXPECT_EQ(read_file(t.file("INFO.WQN")), record("A.TXT", "full path"));
}

TEST(Txt2wqnStore, WithoutACommentFileOnlyTheImportedRecordsAreWritten) {
    Target t;
    auto r = t.run(at("A.TXT", 28, "only") + "\n");
    EXPECT_EQ(r.out, kBanner + kDone);  // no load message
    // A missing INFO.WQN is no error: the import starts from an empty set of records and creates
    // the file.
    EXPECT_EQ(read_file(t.info()), record("A.TXT", "only"));
}

// Every failure ends the same way and leaves INFO.WQN as it was, with nothing beside it.
TEST(Txt2wqnFailures, TheOldCommentFileStaysWhole) {
    const std::string old = record("A.TXT", "old a") + record("B.TXT", "old b");
    // The line would replace "old a" if the run went through, so the comparison at the end can
    // tell a stopped import from one that had nothing to do.
    const std::string line = at("A.TXT", 28, "new a") + "\n";
    // One way to fail: the arguments, the fault to raise, if there is one, and the exact message.
    // The message is compared without the closing kFailed text, which the loop adds for all cases.
    struct Case {
        std::vector<std::string> args;
        std::string fault;
        std::string message;
        std::string stored = "";  // empty: the old records
    };
    // The number behind a fault picks one of several calls of the same kind: read:1 strikes the
    // reading of the comment file, read:2 that of the listing. The faults in write, flush, sync
    // and rename come late, when new data is already being put down, and even then the old file
    // must be found unchanged.
    const std::vector<Case> cases = {
        {{"d/Q", "cap.txt"}, "", "There are no files in d/"},
        {{"nodir/", "cap.txt"}, "", "There are no files in nodir/"},
        {{"d", "missing.txt"}, "", "Cannot open missing.txt"},
        {{std::string(5000, 'd'), "cap.txt"}, "", "Path too long: 5000 bytes, at most 4095."},
        // A comment file beyond the load limit: limits_test.
        {{"d", "cap.txt"}, "read:1", "Error in reading comment file.\n"},
        {{"d", "cap.txt"}, "open:1", "Coudn't open comment file.\n"},
        {{"d", "cap.txt"}, "open:3", "Cannot write to d/INFO.WQN\nData loss possible."},
        {{"d", "cap.txt"}, "read:2", "Cannot read from cap.txt"},
        {{"d", "cap.txt"}, "write:1", "Cannot write to INFO.WQN.\nData corruption probable."},
        {{"d", "cap.txt"}, "flush:1", "Cannot write to INFO.WQN.\nData corruption probable."},
        {{"d", "cap.txt"}, "write:2", "Cannot write to d/INFO.WQN\nData loss probable."},
        {{"d", "cap.txt"}, "sync:1", "Cannot write to d/INFO.WQN\nData loss probable."},
        {{"d", "cap.txt"}, "rename:1", "Cannot write to d/INFO.WQN\nData loss probable."},
    };
    for (const auto& c : cases) {
        Target t;
        std::string stored = c.stored.empty() ? old : c.stored;
        write_file(t.info(), stored);
        auto r = t.run(line, c.args, c.fault);
        std::string what = c.fault + " " + c.message;
        EXPECT_EQ(r.status, 1) << what;
        // Standard output holds the banner and nothing more; the message and the closing line go
        // to standard error.
        EXPECT_EQ(r.out, kBanner) << what;
        EXPECT_EQ(r.err, c.message + kFailed) << what;
        EXPECT_EQ(read_file(t.info()), stored) << what;
        // readdir also returns "." and "..", so the expected count is those 2, the 9 entries made
        // by Target and INFO.WQN, 12 in all. A temporary file left behind, hidden or not, would
        // make it 13.
        std::size_t entries = 0;
        DIR* d = opendir(t.dir.c_str());
        while (readdir(d)) ++entries;
        closedir(d);
        EXPECT_EQ(entries, 2u + 9u + 1u) << what;  // no temporary file left
    }
}

TEST(Txt2wqnCommandLine, UsageWithFewerThanTwoArguments) {
    const std::string usage =
        "\nUsage: TXT2WQN path capturefile\n"
        "               path is the path of the INFO.WQN file.\n"
        "               capturefile is the name of the captured file.\n";
    // The first element is spelt out as a vector so that the plain braces beside it are read as
    // one too. The two lists are no argument at all and the directory alone.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"d"}}) {
        Target t;
        // The tool is started directly and not through Target::run, so there is no cap.txt; the
        // usage has to come from the number of arguments alone.
        auto r = wqtest::run_tool("txt2wqn", args, {.cwd = t.t.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, usage);
        EXPECT_FALSE(wqtest::exists(t.info()));
    }
    // The help adds the options, one line or two each.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-?"}, {"-a", "-?"}, {"-k?"}}) {
        auto help = wqtest::run_tool("TXT2WQN", args);
        EXPECT_EQ(help.status, 0) << args[0];
        EXPECT_TRUE(help.out.starts_with(kBanner + usage + "Options, before path:\n")) << help.out;
        for (const char* option : {"  -a  ", "  -c N", "  -j  ", "  -k  ", "  -n  ", "  -v  "})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    auto version = wqtest::run_tool("txt2wqn", {"--version"});
    EXPECT_EQ(version.out, "TXT2WQN Version 90.02.A   (c) The WQ Project\n");
}

}  // namespace

namespace {

TEST(Txt2wqnCommandLine, ArgumentsAfterTheSecondAreIgnored) {
    Target t;
    // The third and fourth arguments would fail as a listing or be a second target; status 0 and
    // the one record show that neither is looked at.
    auto r = t.run(at("A.TXT", 28, "taken") + "\n", {"d", "cap.txt", "more", "d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + kDone);
    EXPECT_EQ(read_file(t.info()), record("A.TXT", "taken"));
}

}  // namespace

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Looks for names that begin with ".INFO.WQN"; rfind from position 0 tests the beginning only.
// INFO.WQN itself has no leading dot and does not match.
bool has_temporary(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    while (dirent* e = readdir(d)) found = found || std::string(e->d_name).rfind(".INFO.WQN", 0) == 0;
    closedir(d);
    return found;
}

// The run has its new comment file open: a file in dir, unnamed or hidden.
bool writes_new_file(pid_t pid, const std::string& dir) {
    // Linux lists the open files of a process as links under /proc/PID/fd, so the test can see
    // from outside how far the import has come.
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    // A process that has already ended has no such directory, which counts as not writing.
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char to[4096];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), to, sizeof to - 1);
        // readlink puts no zero byte at the end, so the length comes from its result. A failed
        // call gives an empty string, which matches neither pattern. An open file without a name
        // shows up as the directory, "/#" and a number, hence the first of the two patterns.
        std::string link(to, n > 0 ? static_cast<std::size_t>(n) : 0);
        found = found || link.rfind(dir + "/#", 0) == 0 || link.rfind(dir + "/.INFO.WQN", 0) == 0;
    }
    closedir(d);
    return found;
}

// A listing that is a pipe can keep the import going for as long as it likes; a
// break stops it between two records, the old comment file whole.
TEST(Txt2wqnBreak, ABreakDuringTheImportKeepsTheOldCommentFile) {
    Target target;
    std::string old = record("A.TXT", "old a") + record("B.TXT", "old b");
    write_file(target.info(), old);
    std::string fifo = target.t.file("cap.txt");
    // The pipe takes the place of the listing file, so the import gets only the lines the test
    // chooses to write and waits for more while the writer is open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // The child leaves with _exit on failure, so that it does not run the exit handlers of the
        // test program it was forked from.
        if (chdir(target.t.path.c_str()) != 0) _exit(126);
        std::string tool = wqtest::tool_path("txt2wqn");
        execl(tool.c_str(), tool.c_str(), "d", "cap.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    // This comes after the fork on purpose: an ignored signal stays ignored across exec, and the
    // tool should start with the usual handling.
    signal(SIGPIPE, SIG_IGN);  // the import may be gone before the last line
    // Opening a FIFO for writing waits until someone opens it for reading, so from here on the
    // tool is known to have reached its listing.
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    std::string first = at("A.TXT", 28, "new a") + "\n";
    ASSERT_EQ(write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // Waits at most 500 times 10 ms, about five seconds, until the new comment file is open. A
    // signal sent earlier could strike before there is anything to clean up and would prove
    // nothing.
    for (int i = 0; i < 500 && !writes_new_file(pid, target.dir); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(writes_new_file(pid, target.dir));
    kill(pid, SIGTERM);
    // The run waits in a read of the listing, its writer open and silent: the
    // break ends that wait, with no more lines needed to wake it.
    int status = 0;
    bool ended = false;
    // WNOHANG turns a hanging import into a failed test after about five seconds. The assignment
    // within the condition ends the loop once the child is reaped, so that it is not waited for
    // twice.
    for (int i = 0; i < 500 && !(ended = waitpid(pid, &status, WNOHANG) == pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended) << "the break did not end the wait for the listing";
    std::string second = at("B.TXT", 28, "new b") + "\n";
    // If the import has ended, this write fails, which is expected, so its result is not checked.
    // If it is still waiting, the line and then the close wake it, and the waitpid below can
    // return.
    [[maybe_unused]] ssize_t n = write(w, second.data(), second.size());
    close(w);
    if (!ended) waitpid(pid, &status, 0);
    // The run has to die by SIGTERM itself, so that a calling shell sees the break; an exit status
    // of its own would not do.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(read_file(target.info()), old);
    EXPECT_FALSE(has_temporary(target.dir));
}

}  // namespace

namespace {

// The listing may come through standard input; nothing of it is taken for keys.
TEST(Txt2wqnLines, AListingOnStandardInputIsReadWhole) {
    Target target;
    std::string listing;
    for (int i = 0; i < 40; ++i) listing += at(i % 2 ? "A.TXT" : "B.TXT", 28, "line " + std::to_string(i)) + "\n";
    wqtest::RunOptions o{.cwd = target.t.path, .input = listing};
    auto r = wqtest::run_tool("txt2wqn", {"d", "/dev/stdin"}, o);
    EXPECT_TRUE(r.out.ends_with(kDone)) << r.out;
    EXPECT_EQ(read_file(target.info()), record("B.TXT", "line 0") + record("A.TXT", "line 1"));
}

}  // namespace

// The plain listing of wqn, run as a process in temporary directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "tests/support/process.h"

namespace {

using wqtest::record;
using wqtest::run_tool;
using wqtest::TempDir;
using wqtest::write_file;

// Ends with an empty line, behind which the entries start; list() finds them by this text.
const std::string kBanner = "WQN Version 90.02.A   (c) The WQ Project   WQN -? for info\n\n";

// The parts of one run's output. Entry lines are a multiset because the host's directory order is
// not fixed, while a line printed twice must still count twice.
struct Listing {
    int status;
    std::string head;                  // the banner and anything before the entries
    std::multiset<std::string> lines;  // entry lines, in any order
    std::string count_line;
    std::string raw;
    std::string err;
};

// Splits wqn's output into banner, entry lines and the count line.
Listing list(const std::vector<std::string>& args, const wqtest::RunOptions& opt = {}) {
    // Cuts the output at the banner, then takes line after line until the count line. Without a
    // banner only status, raw and err are filled, so a test that compares lines fails instead of
    // reading something else as entries.
    auto r = run_tool("wqn", args, opt);
    Listing l{r.status, {}, {}, {}, r.out, r.err};
    std::string out = r.out;
    std::size_t start = out.find(kBanner);
    if (start == std::string::npos) return l;
    l.head = out.substr(0, start + kBanner.size());
    std::size_t pos = start + kBanner.size();
    // The count line is indented by 14 blanks, so the last such run in the output marks where it
    // starts.
    std::size_t count_at = out.rfind("              ");
    while (pos < out.size()) {
        std::size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) break;
        // Blanks at the start of a line are not enough to end the entries; the position must also
        // have reached the last run of 14.
        if (out.compare(pos, 14, std::string(14, ' ')) == 0 && pos >= count_at - 1) break;
        l.lines.insert(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // Takes everything that is left, so stray output behind the count line fails the comparisons
    // with it.
    l.count_line = out.substr(pos);
    return l;
}

// An entry line without -g: the name filled to 12 columns, the longest DOS name (8 + 1 + 3), then
// two blanks and the comment. The blanks stay when the comment is empty, so "foo" is followed by
// 11 of them. A longer name is not cut.
std::string line(const std::string& name, const std::string& comment) {
    std::string n = name;
    n.resize(std::max<std::size_t>(12, n.size()), ' ');
    return n + "  " + comment;
}

// The long name is left out of both the lines and the count, while INFO.WQN is listed like any
// other file. The records are written in another case than some of the names on the disk and must
// still be found.
TEST(WqnListing, ShowsFilesLowerDirectoriesUpperWithComments) {
    TempDir t;
    write_file(t.file("README.TXT"), "x");
    write_file(t.file("Mixed.Doc"), "x");
    wqtest::make_dir(t.file("photos"));
    write_file(t.file("long file name.txt"), "invisible in the DOS view");
    write_file(t.file("INFO.WQN"), record("README.TXT", "What is here") + record("PHOTOS", "Pictures") +
                                       record("mixed.doc", "case does not matter"));
    auto l = list({}, {.cwd = t.path});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.head, kBanner);
    EXPECT_EQ(l.lines,
              (std::multiset<std::string>{line(".", ""), line("..", ""), line("readme.txt", "What is here"),
                                          line("mixed.doc", "case does not matter"), line("PHOTOS", "Pictures"),
                                          line("info.wqn", "")}));
    EXPECT_EQ(l.count_line, "              6 files found.\n");
}

TEST(WqnListing, FullNameAndCommentFillTheLineToColumn79) {
    TempDir t;
    std::string comment(65, 'c');
    // A first character unlike the rest shows a comment that starts at the wrong byte, which 65
    // equal letters could hide.
    comment[0] = 'A';
    write_file(t.file("ABCDEFGH.IJK"), "x");
    write_file(t.file("INFO.WQN"), record("ABCDEFGH.IJK", comment));
    auto l = list({"abcdefgh.ijk"}, {.cwd = t.path});
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_EQ(*l.lines.begin(), "abcdefgh.ijk  " + comment);
    // 12 for the name, 2 blanks and 65 for the comment make 79.
    EXPECT_EQ(l.lines.begin()->size(), 79u);
    EXPECT_EQ(l.count_line, "              1 files found.\n");
}

TEST(WqnListing, FilespecForms) {
    TempDir t;
    for (const char* f : {"FOO", "FOO.C", "FOOD.TXT", "SAMPLE.TXT", "OTHER"}) write_file(t.file(f), "x");
    wqtest::make_dir(t.file("SUB"));
    write_file(t.file("SUB/INNER.TXT"), "x");
    write_file(t.file("SUB/INFO.WQN"), record("INNER.TXT", "inside"));
    // An ordinary directory that WQ_DRIVE_Q turns into drive Q: below, which is why listing Q:
    // also shows "." and "..".
    wqtest::make_dir(t.file("drive"));
    write_file(t.file("drive/ROOT.TXT"), "x");

    // `err` may be left out of a row; the expected status follows from it, 1 with a message and 0
    // without.
    struct Case {
        std::vector<std::string> args;
        std::multiset<std::string> lines;
        std::string err = "";
    };
    // FOO without a dot takes any extension and so finds foo.c too, while "FOO." asks for an empty
    // one. N* matches nothing and is still a successful listing of 0 files, but a plain name that
    // is not there gives a message and status 1, with the other filespecs listed all the same.
    const Case cases[] = {
        {{"sub"}, {line(".", ""), line("..", ""), line("inner.txt", "inside"), line("info.wqn", "")}},
        {{"SUB/"}, {line(".", ""), line("..", ""), line("inner.txt", "inside"), line("info.wqn", "")}},
        {{"sub\\"}, {line(".", ""), line("..", ""), line("inner.txt", "inside"), line("info.wqn", "")}},
        {{"S*"}, {line("sample.txt", ""), line("SUB", "")}},
        {{"FOO"}, {line("foo", ""), line("foo.c", "")}},
        {{"FOO."}, {line("foo", "")}},
        {{},
         {line(".", ""), line("..", ""), line("foo", ""), line("foo.c", ""), line("food.txt", ""),
          line("sample.txt", ""), line("other", ""), line("SUB", ""), line("DRIVE", "")}},
        {{"sub\\*.txt"}, {line("inner.txt", "inside")}},
        {{"-", "FOO."}, {line("foo", "")}},
        {{"Q:"}, {line(".", ""), line("..", ""), line("root.txt", "")}},
        {{"N*"}, {}},
        // Several, as a shell gives a wildcard it expanded: each in turn, one count.
        {{"foo.c", "sub/inner.txt", "OTHER"},
         {line("foo.c", ""), line("inner.txt", "inside"), line("other", "")}},
        {{"FOO.", "S*"}, {line("foo", ""), line("sample.txt", ""), line("SUB", "")}},
        {{"sub/inner.txt", "nothing"}, {line("inner.txt", "inside")}, "Cannot find nothing\n"},
    };
    for (const auto& c : cases) {
        const std::string what = c.args.empty() ? "no filespec" : c.args[0];
        auto l = list(c.args, {.cwd = t.path, .env = {{"WQ_DRIVE_Q", t.file("drive")}}});
        EXPECT_EQ(l.lines, c.lines) << what;
        // One count covers all the filespecs of a run, so it must equal the number of expected
        // lines.
        EXPECT_EQ(l.count_line, "              " + std::to_string(c.lines.size()) + " files found.\n") << what;
        EXPECT_EQ(l.err, c.err) << what;
        EXPECT_EQ(l.status, c.err.empty() ? 0 : 1) << what;
    }
}

TEST(WqnListing, UsageHelpAndVersion) {
    TempDir t;
    const std::string usage =
        "\nUsage:  WQN [-?] [-p] [-g] [-e] [-r] [filespec]\n"
        "             -? = bring up this screen\n"
        "             -p = pause every screenful\n"
        "             -g = show GIF info also\n"
        "             -e = edit file comments\n"
        "             -r = remove comments of nonexistant files\n"
        "  Note that the switch character is the dash.\n\n"
        "WQN Editor:  <- / ->  Move left/right\n"
        "             Ctrl-E   Clear line\n"
        "             Ctrl-U   Undo changes\n"
        "             Ctrl-C   Stop commenting\n"
        "             Esc      Accept original contents\n"
        "             Enter    Accept contents\n";
    // Help wins over the other options, alone or inside a group such as -e?.
    for (auto args : {std::vector<std::string>{"-p", "-?"}, {"-e?"}, {"--help"}, {"-e", "--help"}}) {
        auto r = run_tool("wqn", args, {.cwd = t.path});
        EXPECT_EQ(r.status, 0);
        const std::string more =
            "\n"
            "  -r -n, --dry-run  name the records -r would remove, change nothing\n"
            "  --left-out     name each name not shown (not a DOS name) and why\n"
            "  --partition N  partition N of a disk image's MBR (IMAGE::[PATH\\]FILESPEC)\n";
        // The long options are described only by --help; -? shows just the older screen.
        EXPECT_EQ(r.out, kBanner + usage + (args.back() == "--help" ? more + wqtest::kScriptOptionsHelp : ""))
            << args[0];
        EXPECT_EQ(r.err, "");
        // With -e on the command line as well, help must end the run before an editor could create
        // a comment file.
        EXPECT_FALSE(wqtest::exists(t.file("INFO.WQN")));
    }
    auto v = run_tool("WQN", {"--version"});  // the DOS name is the same program
    EXPECT_EQ(v.status, 0);
    // Only the banner's text and its line end are expected here, without the empty line that sets
    // it off from a listing.
    EXPECT_EQ(v.out, kBanner.substr(0, kBanner.size() - 1));
}

// Letters within a group count in their order as well, so -er prunes and -RE edits. Options are
// also taken behind a filespec and in upper case.
TEST(WqnListing, TheLastOfEAndRChoosesTheMode) {
    struct Case {
        std::vector<std::string> args;
        bool edits;
    };
    const Case cases[] = {
        {{"-e", "-r"}, false}, {{"-r", "-e"}, true}, {{"-er"}, false}, {{"a.txt", "-RE"}, true}};
    for (const auto& c : cases) {
        // A fresh directory for each case, so that a file changed by one run cannot affect the
        // next.
        TempDir t;
        write_file(t.file("A.TXT"), "x");
        write_file(t.file("INFO.WQN"), record("A.TXT", "kept"));
        // Standard input is at its end: an editor ends as after a break.
        auto r = run_tool("wqn", c.args, {.cwd = t.path});
        EXPECT_EQ(r.status, 0) << c.args[0];
        // Each mode prints its own text; with the next check, exactly one of the two must appear.
        EXPECT_EQ(r.out.find("Commenting: ") != std::string::npos, c.edits) << c.args[0] << r.out;
        EXPECT_EQ(r.out.find("Nonexistant entries removed: ") != std::string::npos, !c.edits) << c.args[0];
        // A.TXT exists, so a prune has nothing to remove, and an edit that ends at once must leave
        // its record alone.
        EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), record("A.TXT", "kept")) << c.args[0];
    }
}

TEST(WqnListing, OneOptionGroupCarriesSeveralLetters) {
    TempDir t;
    write_file(t.file("A.TXT"), "12345");
    wqtest::make_dir(t.file("SUB"));
    // Six rows: the pause prompt comes after the third entry.
    wqtest::RunOptions opt{.cwd = t.path, .env = {{"LINES", "6"}}};
    auto apart = run_tool("wqn", {"-p", "-g"}, opt);
    // A directory shows DIR for its size and nothing for its image: 2 blanks, 13 for the empty
    // image column and 2 more make the 17. The line feed in front ties the match to the start of a
    // line.
    EXPECT_NE(apart.out.find("\nSUB           DIR " + std::string(17, ' ') + "\n"), std::string::npos)
        << apart.out;
    // The prompt is one character, wiped by a return, a blank and another return. The exact text
    // also proves that the run paused only once.
    EXPECT_EQ(apart.err, "!\r \r");
    for (auto args : {std::vector<std::string>{"-PG"}, {"-gp"}, {"-g", "-Pg"}}) {
        auto r = run_tool("wqn", args, opt);
        // Raw output is compared, so the order of the entries and the place of the pause must
        // agree too. Case, order and a repeated g may make no difference.
        EXPECT_EQ(r.out, apart.out) << args[0];
        EXPECT_EQ(r.err, apart.err) << args[0];
        EXPECT_EQ(r.status, apart.status) << args[0];
    }
}

TEST(WqnListing, CommentFileProblemsAreReportedAndTheListingGoesOn) {
    struct Case {
        std::string name;
        std::string content;
        std::string message;
        std::string comment;
    };
    // Each row varies the comment file around this one good record, with 77 bytes as the length of
    // a record. 851 * 77 - 77 = 65450 zero bytes are 850 empty records, so the good one is the
    // 851st and ends at byte 65527. Three stray bytes behind it, or a record of 0xff before it,
    // must not hide it.
    const std::string ok = record("A.TXT", "kept");
    const Case cases[] = {
        {"info.wqn", ok, "", "kept"},
        {"INFO.WQN", std::string(65534, 'x'), "", ""},  // beyond the DOS limit, loaded
        {"INFO.WQN", std::string(851 * 77 - 77, '\0') + ok, "", "kept"},
        {"INFO.WQN", "", "", ""},
        {"INFO.WQN", ok + "\x01\x02\xff", "", "kept"},
        {"INFO.WQN", std::string(77, '\xff') + ok, "", "kept"},
    };
    for (const auto& c : cases) {
        TempDir t;
        write_file(t.file("A.TXT"), "x");
        write_file(t.file(c.name), c.content);
        auto l = list({"a.txt"}, {.cwd = t.path});
        // The whole of standard output is compared, so nothing may be printed between the banner,
        // the entry and the count. The length of the content tells the failing row.
        EXPECT_EQ(l.raw, kBanner + c.message + line("a.txt", c.comment) + "\n              1 files found.\n")
            << c.content.size();
        EXPECT_EQ(l.status, 0);
    }
}

TEST(WqnListing, AnUnopenableCommentFileIsReported) {
    TempDir t;
    write_file(t.file("A.TXT"), "x");
    write_file(t.file("INFO.WQN"), record("A.TXT", "hidden"));
    // The environment makes an open fail inside the program, which works for root too, unlike
    // taking away the file's permissions. The comment file is there but not loaded, the case in
    // which the lister marks the run as failed.
    auto l = list({"a.txt"}, {.cwd = t.path, .env = {{"WQ_TEST_FAULT", "open:1"}}});
    EXPECT_EQ(l.raw, kBanner + line("a.txt", "") + "\n              1 files found.\n");
    EXPECT_EQ(l.err, "Coudn't open comment file.\n");
    EXPECT_EQ(l.status, 1);  // a listing without its comments is not a whole one
}

TEST(WqnListing, ACommentFileThatIsAFifoIsReportedWithoutWaiting) {
    TempDir t;
    write_file(t.file("A.TXT"), "x");
    // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open would
    // hang the listing here.
    ASSERT_EQ(mkfifo(t.file("INFO.WQN").c_str(), 0600), 0);
    // Should wqn wait for a writer, one comes after a while, so that the test ends.
    std::atomic<bool> done = false;
    // Keeps trying to open the FIFO for up to five seconds. A non-blocking open for writing fails
    // as long as nobody has it open for reading, so it succeeds only when wqn is waiting there,
    // and the open and close then let wqn go on.
    std::thread writer([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until) {
            int fd = open(t.file("INFO.WQN").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) return (void)close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto l = list({"a.txt"}, {.cwd = t.path});
    // Set before the join, or the join would wait until the writer's five seconds are over.
    done = true;
    writer.join();
    EXPECT_EQ(l.raw, kBanner + line("a.txt", "") + "\n              1 files found.\n");
    EXPECT_EQ(l.err, "Coudn't open comment file.\n");
    EXPECT_EQ(l.status, 1);  // a listing without its comments is not a whole one
}

// The name is not valid UTF-8, so only its letters are folded to lower case and the bytes 0x82 and
// 0xe9 stay as they are. The escape sequence in the comment must also arrive unaltered.
TEST(WqnListing, NamesWithHighBytesPassUnchangedWhenRedirected) {
    TempDir t;
    write_file(t.file("\x82t\xe9.TXT"), "x");
    write_file(t.file("INFO.WQN"), record("\x82T\xe9.TXT", "caf\x82 \x1b[2J"));
    auto l = list({"*.txt"}, {.cwd = t.path});
    EXPECT_EQ(l.lines, (std::multiset<std::string>{line("\x82t\xe9.txt", "caf\x82 \x1b[2J")}));
}

TEST(WqnListing, UnreadableDirectoryListsNothing) {
    TempDir t;
    wqtest::make_dir(t.file("LOCKED"));
    chmod(t.file("LOCKED").c_str(), 0);
    auto l = list({"locked\\*.*"}, {.cwd = t.path});
    // Mode 0 does not keep root out of a directory, so the empty listing is expected only of other
    // users.
    if (geteuid() != 0) {
        EXPECT_TRUE(l.lines.empty());
        EXPECT_EQ(l.count_line, "              0 files found.\n");
    }
    EXPECT_EQ(l.status, 0);
}

}  // namespace

namespace {

TEST(WqnListing, ADirectoryNamedOnTheCommandLineIsListedWhateverItsName) {
    TempDir t;  // its own name is not 8.3
    wqtest::make_dir(t.file("Long Name.dir"));
    wqtest::write_file(t.file("Long Name.dir/A.TXT"), "x");
    // The directory holds only a name that is no DOS name, so the 2 are "." and "..".
    EXPECT_NE(wqtest::run_tool("wqn", {t.path}).out.find("2 files found."), std::string::npos);
    // The directory is found in another case and with a slash at the end, although a name with a
    // blank in it would not be shown as an entry.
    for (const auto& dir : {t.file("long name.DIR"), t.file("Long Name.dir/")}) {
        auto r = wqtest::run_tool("wqn", {dir});
        EXPECT_NE(r.out.find("\na.txt         \n"), std::string::npos) << dir << r.out;
        EXPECT_NE(r.out.find("files found."), std::string::npos);
    }
}

// The message gives both the length and the limit, and the run ends before any listing, so no
// count line may appear.
TEST(WqnListing, RefusesAFilespecBeyondTheHostLimit) {
    auto r = wqtest::run_tool("wqn", {std::string(5000, 'a')});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Path too long: 5000 bytes, at most 4095.\n\n");
    EXPECT_EQ(r.out.find("files found"), std::string::npos);
}

}  // namespace

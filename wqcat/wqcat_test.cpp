// wqcat run as a process on trees made for each test: what the catalog holds,
// that wqbk and wqed take it as it is, and every odd thing a tree may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/process.h"

namespace {

using Args = std::vector<std::string>;
using wqtest::crlf;
using wqtest::record;

const std::string kBanner = "WQCAT Version 90.02.A   (c) The WQ Project\n\n";
const std::string kUsage =
    "\n"
    "Usage:  WQCAT [--diz] [-x] [-l] volname [directory]\n"
    "        WQCAT [--partition N] [volname] image\n"
    "\n"
    "  Writes the volume catalog volname.WQ of the directory tree at 'directory'\n"
    "  (the current directory when none is given): one entry for every file and\n"
    "  directory whose name fits DOS 8.3, with its comment from INFO.WQN.\n"
    "  A FAT floppy or hard-disk image or an ISO 9660 CD image is read in place\n"
    "  (--partition N: partition N of its MBR); without volname its label names it.\n"
    "  --diz: an archive without a comment takes the one its FILE_ID.DIZ gives.\n"
    "  -x, --one-file-system: leave out the directories of other file systems.\n"
    "  -l, --left-out: name each name left out (not a DOS name) and why.\n"
    "  Add it to a repository with WQBK a, edit its comments with WQED.\n";

constexpr std::int64_t kTime = 795184440;  // 1995-03-14 12:34 UTC
const std::string kWhen = "1995-03-14 12:34";

// A work folder with the tree to catalogue in its subfolder "tree".
struct Tree {
    wqtest::TempDir t;
    std::string root() const { return t.file("tree"); }
    std::string at(const std::string& rel) const { return rel.empty() ? root() : root() + "/" + rel; }

    Tree() { wqtest::make_dir(root()); }
    void dir(const std::string& rel) { std::filesystem::create_directories(at(rel)); }
    void file(const std::string& rel, const std::string& bytes = "x") { wqtest::write_file(at(rel), bytes); }
    // A sparse file of that size.
    void sized(const std::string& rel, std::int64_t size) {
        int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0) << rel;
        ::close(fd);
    }
    // Every entry of the tree (links themselves) gets the same time of change.
    void stamp() {
        timespec times[2] = {{kTime, 0}, {kTime, 0}};
        for (auto& e : std::filesystem::recursive_directory_iterator(root()))
            utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
        utimensat(AT_FDCWD, root().c_str(), times, 0);
    }

    wqtest::RunResult run(const Args& args, const std::string& input = "") const {
        wqtest::RunOptions o;
        o.cwd = t.path;
        o.input = input;
        o.env = {{"TZ", "UTC"}};
        return wqtest::run_tool("wqcat", args, o);
    }
    wqtest::RunResult wqbk(const Args& args) const {
        wqtest::RunOptions o;
        o.cwd = t.path;
        return wqtest::run_tool("wqbk", args, o);
    }
    std::string got(const std::string& name) const { return wqtest::read_file(t.file(name)); }
    bool has(const std::string& name) const { return wqtest::exists(t.file(name)); }
    // The names in the work folder (a temporary file would show here).
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(t.path)) out.insert(e.path().filename());
        return out;
    }
};

std::string closing(int files, int left_out) {
    return std::to_string(files) + " files catalogued, " + std::to_string(left_out) +
           " names left out (not 8.3)\n";
}

// One entry as the catalog holds it, line ends CR LF.
std::string entry(const std::string& line1, const std::string& dir, const std::string& comment) {
    return crlf(line1 + "\n " + dir + "\n " + comment + "\n");
}
std::string file_entry(const std::string& name, const std::string& size, const std::string& dir,
                       const std::string& comment = "") {
    std::string l1 = name;
    l1.resize(15, ' ');
    l1 += std::string(7 - std::min<std::size_t>(7, size.size()), ' ') + size + "  " + kWhen;
    return entry(l1, dir, comment);
}
std::string dir_entry(const std::string& name, const std::string& dir, const std::string& comment = "") {
    std::string l1 = name;
    l1.resize(24, ' ');
    return entry(l1 + kWhen + "  <DIR>", dir, comment);
}

// The catalog's entries, each its three lines with their line ends.
std::vector<std::string> entries_of(const std::string& catalog) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < catalog.size()) {
        std::size_t end = pos;
        for (int i = 0; i < 3 && end != std::string::npos; ++i) {
            end = catalog.find('\n', end);
            if (end != std::string::npos) ++end;
        }
        out.push_back(catalog.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? catalog.size() : end;
    }
    return out;
}

std::multiset<std::string> entry_set(const std::string& catalog) {
    auto v = entries_of(catalog);
    return {v.begin(), v.end()};
}

// Every line of a catalog within 77 characters and ended by CR LF; whole entries.
void expect_well_formed(const std::string& catalog) {
    std::size_t lines = 0, pos = 0;
    while (pos < catalog.size()) {
        std::size_t nl = catalog.find('\n', pos);
        ASSERT_NE(nl, std::string::npos) << "unterminated last line";
        ASSERT_GT(nl, pos);
        EXPECT_EQ(catalog[nl - 1], '\r');
        EXPECT_LE(nl - 1 - pos, 77u) << catalog.substr(pos, nl - pos);
        EXPECT_EQ(catalog.substr(pos, nl - pos - 1).find_first_of("\r\x1a"), std::string::npos);
        ++lines;
        pos = nl + 1;
    }
    EXPECT_EQ(lines % 3, 0u);
}

// ------------------------------------------------------------ command line

TEST(WqcatCommandLine, HelpVersionUsageAndUnknownOptions) {
    struct Case {
        Args args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string help = kBanner + kUsage + wqtest::kScriptOptionsHelp;
    const Case cases[] = {
        {{"--help"}, 0, help, ""},
        {{"disk1", "--version"}, 0, "WQCAT Version 90.02.A   (c) The WQ Project\n", ""},
        {{"-?"}, 0, help, ""},
        {{}, 1, kBanner, kUsage},
        {{"disk1", "tree", "more"}, 1, kBanner, kUsage},
        {{"--word"}, 1, "", "unknown option --word\n" + help},
        {{"disk1", "-r"}, 1, "", "unknown option -r\n" + help},
        {{"disk1", "-?"}, 0, help, ""},
        {{"a b"}, 1, kBanner, "Not a volume name: a b\n" + kUsage},
        {{"disk1", "nowhere"}, 1, kBanner, "Cannot find directory nowhere\nProcess terminated.\n"},
        // A file in place of the directory is read as a disk image.
        {{"disk1", "tree/FILE.TXT"},
         1,
         kBanner,
         "tree/FILE.TXT: not a FAT or ISO 9660 image\nCannot read image tree/FILE.TXT\nProcess terminated.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.front());
        Tree tree;
        tree.file("FILE.TXT");
        auto r = tree.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(tree.has("DISK1.WQ"));
    }
    EXPECT_TRUE(wqtest::exists(wqtest::tool_path("WQCAT")));
}

// The catalog's name is built as wqbk builds it for the volume.
TEST(WqcatCommandLine, CatalogNamedAsWqbkReadsIt) {
    Tree tree;
    tree.file("A.TXT");
    wqtest::make_dir(tree.t.file("cats"));
    auto r = tree.run({"cats/longvolumename.txt", "tree"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(tree.has("cats/LONGVOLU.WQ"));
    r = tree.run({"disk1"}, "");  // the current directory: the work folder itself
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(tree.got("DISK1.WQ").find("cats    "), std::string::npos);

    // A drive letter stands for the folder its variable names, in both arguments.
    wqtest::RunOptions o;
    o.cwd = tree.t.path;
    o.env = {{"WQ_DRIVE_A", tree.root()}, {"WQ_DRIVE_B", tree.t.file("cats")}};
    r = wqtest::run_tool("wqcat", {"b:disk2", "a:"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(tree.got("cats/DISK2.WQ").find("A.TXT  "), std::string::npos);
}

// ------------------------------------------------------------ what it writes

TEST(WqcatTree, EntriesLinesAndComments) {
    Tree tree;
    tree.dir("GAMES/DOOM");
    tree.dir("DOCS");
    tree.file("README.TXT", "abc");
    tree.sized("GAMES/DOOM/DOOM.EXE", 715000);
    tree.file("GAMES/DOOM/DOOM.WAD", "");
    tree.file("DOCS/LETTER.DOC", std::string(100, 'x'));
    tree.file("INFO.WQN", record("readme.txt", "another case's, not used") + record("GAMES", "All the games") +
                              record("README.TXT", "Read me first"));
    tree.file("GAMES/DOOM/INFO.WQN", record("DOOM.EXE",
                                            "The game, line\nbreak\rand \x1a"
                                            "end \x82t\xe9"));
    tree.stamp();
    auto r = tree.run({"disk1", "tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + closing(9, 0));
    const std::string catalog = tree.got("DISK1.WQ");
    expect_well_formed(catalog);
    const std::string expected = dir_entry("DOCS", "\\") + dir_entry("GAMES", "\\", "All the games") +
                                 file_entry("INFO.WQN", "231", "\\") +
                                 file_entry("README.TXT", "3", "\\", "Read me first") +
                                 file_entry("LETTER.DOC", "100", "\\DOCS") + dir_entry("DOOM", "\\GAMES") +
                                 file_entry("DOOM.EXE", "715000", "\\GAMES\\DOOM",
                                            "The game, line break and  end \x82t\xe9") +
                                 file_entry("DOOM.WAD", "0", "\\GAMES\\DOOM") +
                                 file_entry("INFO.WQN", "77", "\\GAMES\\DOOM");
    // Each directory's entries in name order, then its subdirectories in turn.
    EXPECT_EQ(catalog, expected);
    // The same tree gives the same catalog on every run.
    r = tree.run({"disk2", "tree"});
    EXPECT_EQ(tree.got("DISK2.WQ"), catalog);
}

TEST(WqcatTree, WithDizAnArchiveWithoutACommentTakesItsDiz) {
    Tree tree;
    tree.dir("UTILS");
    wqtest::write_archive(tree.at("UTILS/SORT.ZIP"),
                          {{"FILE_ID.DIZ", "\x1b[1mSORT 2.0\x1b[0m\r\nSorts lines\r\n"}});
    wqtest::write_archive(tree.at("UTILS/FIND.ZIP"), {{"FILE_ID.DIZ", "FIND 1.1\r\n"}});
    tree.file("UTILS/NOTES.TXT", "FILE_ID.DIZ");
    tree.file("UTILS/INFO.WQN", record("FIND.ZIP", "Typed by hand"));
    const auto entries = [&](const std::string& catalog) {
        std::vector<std::string> comments;
        for (std::size_t at = 0; (at = catalog.find(" \\UTILS\r\n", at)) != std::string::npos;) {
            at += 10;
            comments.push_back(catalog.substr(at, catalog.find("\r\n", at) - at));
        }
        return comments;
    };
    auto r = tree.run({"--diz", "disk1", "tree"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // FIND.ZIP, INFO.WQN, NOTES.TXT, SORT.ZIP: INFO.WQN's comment comes first.
    EXPECT_EQ(entries(tree.got("DISK1.WQ")), (std::vector<std::string>{"Typed by hand", "", "", "SORT 2.0"}));
    r = tree.run({"disk2", "tree"});
    EXPECT_EQ(entries(tree.got("DISK2.WQ")), (std::vector<std::string>{"Typed by hand", "", "", ""}));
}

TEST(WqcatTree, NamesThatAreNot83AreCountedNotCatalogued) {
    Tree tree;
    tree.file("long file name.txt");
    tree.file(".profile");
    tree.file(
        "a\x01"
        "b.txt");  // a control byte
    tree.file("TAB\tX");
    tree.dir("Long Directory");
    tree.file("Long Directory/INSIDE.TXT");  // unseen, as on a DOS view
    tree.file("\x82t\xe9.TXT");              // not UTF-8: its bytes, which fit 8.3
    tree.file("caf\xc3\xa9.doc");            // UTF-8: its code page 437 bytes
    tree.file("\u0142\u00f3d\u017a.txt");    // UTF-8 "łódź": ł and ź have no code page 437 form
    tree.stamp();
    auto r = tree.run({"disk1", "tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + closing(2, 6));
    EXPECT_EQ(entry_set(tree.got("DISK1.WQ")),
              entry_set(file_entry("\x82t\xe9.TXT", "1", "\\") + file_entry("caf\x82.doc", "1", "\\")));
    // --left-out names each with its reason, the directories' names as the walk builds them.
    r = tree.run({"--yes", "--left-out", "disk1", "tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              kBanner +
                  "tree/.profile: not catalogued (a dot before any name)\n"
                  "tree/Long Directory: not catalogued (too long)\n"
                  "tree/TAB\tX: not catalogued (a character DOS does not allow)\n"
                  "tree/a\x01"
                  "b.txt: not catalogued (a character DOS does not allow)\n"
                  "tree/long file name.txt: not catalogued (too long)\n"
                  "tree/\u0142\u00f3d\u017a.txt: not catalogued (a character with no code page 437 form)\n" +
                  closing(2, 6));
}

// Sizes past 7 digits: sparse files, so that they take no room.
TEST(WqcatTree, LargeSizesInTheirSevenColumnForm) {
    Tree tree;
    const std::pair<const char*, std::int64_t> files[] = {
        {"D9999999", 9'999'999},
        {"D10M", 10'000'000},
        {"GIG.IMG", 1'073'741'824},
        {"FIVE.IMG", 5'368'709'120},
    };
    for (auto [name, size] : files) tree.sized(name, size);
    tree.stamp();
    ASSERT_EQ(tree.run({"disk1", "tree"}).status, 0);
    EXPECT_EQ(entry_set(tree.got("DISK1.WQ")),
              entry_set(file_entry("D9999999", "9999999", "\\") + file_entry("D10M", "K  9765", "\\") +
                        file_entry("GIG.IMG", "M  1024", "\\") + file_entry("FIVE.IMG", "M  5120", "\\")));
}

// A directory line beyond 77 characters keeps its first and its last directories.
TEST(WqcatTree, DeepDirectoriesShortenedToTheLineLimit) {
    Tree tree;
    std::string rel, volume;
    for (int i = 1; i <= 10; ++i) {
        std::string name = "LEVEL" + std::to_string(i) + ".DIR";
        rel += (rel.empty() ? "" : "/") + name;
        volume += "\\" + name;
    }
    tree.dir(rel);
    tree.file(rel + "/BOTTOM.TXT");
    tree.stamp();
    ASSERT_EQ(tree.run({"disk1", "tree"}).status, 0);
    const std::string catalog = tree.got("DISK1.WQ");
    expect_well_formed(catalog);
    EXPECT_NE(catalog.find(file_entry("BOTTOM.TXT", "1",
                                      "\\LEVEL1.DIR\\...\\LEVEL6.DIR\\LEVEL7.DIR"
                                      "\\LEVEL8.DIR\\LEVEL9.DIR\\LEVEL10.DIR")),
              std::string::npos)
        << catalog;
    EXPECT_NE(catalog.find(dir_entry("LEVEL6.DIR",
                                     "\\LEVEL1.DIR\\LEVEL2.DIR\\LEVEL3.DIR\\LEVEL4.DIR\\LEVEL5.DIR")),
              std::string::npos);
}

// A directory whose path is beyond the host's limit is reported and skipped; the
// rest of the tree is catalogued. The tree starts deep down long names.
TEST(WqcatTree, PathBeyondTheHostLimit) {
    Tree tree;
    std::string root = "tree";
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto descend = [&](const std::string& name) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    };
    for (char c = 'a'; c < 'a' + 15; ++c) {
        descend(std::string(250, c));
        root += "/" + std::string(250, c);
    }
    ASSERT_EQ(::close(openat(fd, "TOP.TXT", O_WRONLY | O_CREAT, 0644)), 0);
    for (int depth = 0; depth < 40; ++depth) descend("DIRECTRY");
    ::close(fd);
    auto r = tree.run({"disk1", root});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/DIRECTRY (skipped: path too long)\n"), std::string::npos) << r.err.substr(0, 300);
    const std::string catalog = tree.got("DISK1.WQ");
    expect_well_formed(catalog);
    EXPECT_NE(catalog.find("TOP.TXT"), std::string::npos);
    EXPECT_GT(entries_of(catalog).size(), 30u);
}

// ------------------------------------------------------------ an existing catalog

TEST(WqcatOverwrite, AskedBeforeReplacing) {
    const std::string question = "DISK1.WQ exists.\n\aOverwrite? (y/n) ->";
    struct Case {
        const char* what;
        std::string keys;
        std::string answer_and_after;
        int status;
        bool replaced;
    };
    const Case cases[] = {
        {"other keys, then y", "q\x1b[Ay", "Yes\n" + closing(1, 0), 0, true},
        {"n", "N", "No\nProcess aborted.\n", 1, false},
        {"end of input is No", "", "No\nProcess aborted.\n", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        tree.file("A.TXT");
        tree.stamp();
        wqtest::write_file(tree.t.file("disk1.wq"), "old catalog\r\n");
        chmod(tree.t.file("disk1.wq").c_str(), 0640);
        auto r = tree.run({"disk1", "tree"}, c.keys);
        std::string answer = c.answer_and_after.substr(0, c.answer_and_after.find('\n') + 1);
        std::string after = c.answer_and_after.substr(answer.size());
        EXPECT_EQ(r.out, kBanner + (c.replaced ? after : ""));
        EXPECT_EQ(r.err, question + answer + (c.replaced ? "" : after));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(tree.got("disk1.wq"), c.replaced ? file_entry("A.TXT", "1", "\\") : "old catalog\r\n");
        EXPECT_EQ(tree.names(), (std::set<std::string>{"disk1.wq", "tree"}));
        struct stat st;
        ASSERT_EQ(stat(tree.t.file("disk1.wq").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

// The old catalog inside the tree it describes is no entry of the new one.
TEST(WqcatOverwrite, TheCatalogItselfIsNotCatalogued) {
    Tree tree;
    tree.file("A.TXT");
    tree.file("DISK1.WQ", "old\r\n");
    tree.stamp();
    wqtest::RunOptions o;
    o.cwd = tree.root();
    o.input = "y";
    o.env = {{"TZ", "UTC"}};
    auto r = wqtest::run_tool("wqcat", {"disk1"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tree.got("tree/DISK1.WQ"), file_entry("A.TXT", "1", "\\"));
}

// ------------------------------------------------------------ writing the catalog

// Whatever fails, the old catalog stays whole under its name and nothing of the
// new one is left.
TEST(WqcatWrite, FailuresLeaveTheOldCatalog) {
    struct Case {
        const char* fault;
        std::string message;
    };
    const Case cases[] = {
        {"open:1", "Cannot open DISK1.WQ\nProcess terminated.\n"},
        {"write:1", "Cannot write to DISK1.WQ\nProcess terminated.\n"},
        {"flush:1", "Cannot write to DISK1.WQ\nProcess terminated.\n"},
        {"sync:1", "Cannot write to DISK1.WQ\nProcess terminated.\n"},
        {"rename:1", "Cannot write to DISK1.WQ\nProcess terminated.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Tree tree;
        for (int i = 0; i < 1200; ++i) tree.file("F" + std::to_string(i));  // more than one batch
        wqtest::write_file(tree.t.file("DISK1.WQ"), "old\r\n");
        wqtest::RunOptions o;
        o.cwd = tree.t.path;
        o.input = "y";
        o.env = {{"WQ_TEST_FAULT", c.fault}};
        auto r = wqtest::run_tool("wqcat", {"disk1", "tree"}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "DISK1.WQ exists.\n\aOverwrite? (y/n) ->Yes\n" + c.message);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(tree.got("DISK1.WQ"), "old\r\n");
        EXPECT_EQ(tree.names(), (std::set<std::string>{"DISK1.WQ", "tree"}));
    }
}

TEST(WqcatWrite, ReadOnlyCatalogsBusyDirectoriesAndLinks) {
    {
        Tree tree;
        tree.file("A.TXT");
        wqtest::write_file(tree.t.file("DISK1.WQ"), "old\r\n");
        chmod(tree.t.file("DISK1.WQ").c_str(), 0444);
        auto r = tree.run({"disk1", "tree"}, "y");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("Yes\nCannot open DISK1.WQ\nProcess terminated.\n")) << r.err;
        EXPECT_EQ(tree.got("DISK1.WQ"), "old\r\n");
    }
    {
        Tree tree;
        tree.file("A.TXT");
        int fd = ::open(tree.t.path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another run writing there
        auto r = tree.run({"disk1", "tree"});
        ::close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_TRUE(r.err.starts_with("DISK1.WQ is in use by another run.\n")) << r.err;
        EXPECT_FALSE(tree.has("DISK1.WQ"));
    }
    {
        // A link of the user's own is followed: the file it points to is replaced.
        Tree tree;
        tree.file("A.TXT");
        tree.stamp();
        wqtest::make_dir(tree.t.file("cats"));
        wqtest::write_file(tree.t.file("cats/real.wq"), "old\r\n");
        ASSERT_EQ(symlink("cats/real.wq", tree.t.file("DISK1.WQ").c_str()), 0);
        auto r = tree.run({"disk1", "tree"}, "y");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(tree.got("cats/real.wq"), file_entry("A.TXT", "1", "\\"));
        struct stat st;
        ASSERT_EQ(lstat(tree.t.file("DISK1.WQ").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// A break in the middle of the walk. The output goes to a pipe that is not read
// until the signal is sent: the walk's many messages fill it, so the run is
// held in the middle of the tree when the signal comes.
TEST(WqcatWrite, ABreakDuringTheWalkLeavesTheOldCatalog) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Tree tree;
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(symlink(".", tree.at("L" + std::to_string(i)).c_str()), 0);
        wqtest::write_file(tree.t.file("DISK1.WQ"), "old\r\n");
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            wqtest::exec_child(wqtest::tool_path("wqcat"), {"disk1", "tree"}, tree.t.path, {}, {});
        }
        ::close(in[0]);
        ::close(out[1]);
        ASSERT_EQ(write(in[1], "y", 1), 1);
        ::close(in[1]);
        // Held once the pipe is full: far less than the messages of the walk.
        int pending = 0;
        for (int waited = 0; waited < 10000 && pending < 60000; waited += 5) {
            usleep(5000);
            ioctl(out[0], FIONREAD, &pending);
        }
        ASSERT_GE(pending, 60000);
        kill(pid, sig);
        std::string output;
        char buf[65536];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(output.find("files catalogued"), std::string::npos);
        EXPECT_EQ(tree.got("DISK1.WQ"), "old\r\n");
        EXPECT_EQ(tree.names(), (std::set<std::string>{"DISK1.WQ", "tree"}));
    }
}

// ------------------------------------------------------------ with wqbk and wqed

struct Stock : Tree {
    Stock() {
        dir("GAMES/DOOM");
        file("README.TXT", "abc");
        file("GAMES/DOOM/DOOM.EXE", "doom");
        file("INFO.WQN", record("README.TXT", "Read me first") + record("GAMES", "All the games"));
        file("GAMES/DOOM/INFO.WQN", record("DOOM.EXE", "The game \x82"));
        stamp();
    }
};

TEST(WqcatWithWqbk, AddThenExtractGivesTheSameCatalog) {
    Stock tree;
    ASSERT_EQ(tree.run({"disk1", "tree"}).status, 0);
    const std::string catalog = tree.got("DISK1.WQ");
    auto a = tree.wqbk({"a", "stock", "disk1"});
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_NE(a.out.find("6 entries added.\n"), std::string::npos) << a.out;
    const std::string repository = tree.got("STOCK.WQB");
    EXPECT_NE(repository.find("DISK1:     README.TXT           3  " + kWhen +
                              "\r\n"
                              "            (root)\r\n"
                              "            Read me first\r\n"),
              std::string::npos)
        << repository;
    std::filesystem::rename(tree.t.file("DISK1.WQ"), tree.t.file("FIRST.WQ"));
    auto e = tree.wqbk({"e", "stock", "disk1"});
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(tree.got("DISK1.WQ"), catalog);
}

TEST(WqcatWithWqed, CommentsEditedInPlace) {
    Stock tree;
    ASSERT_EQ(tree.run({"disk1", "tree"}).status, 0);
    const std::string catalog = tree.got("DISK1.WQ");
    const auto entries = entries_of(catalog);
    ASSERT_EQ(entries.size(), 6u);
    // Enter keeps each comment; "!" typed at the end of one shows that wqed has it
    // whole, from its first character.
    std::string keys, expected;
    for (const auto& e : entries) {
        bool readme = e.find("README.TXT") != std::string::npos;
        keys += readme ? "!\r" : "\r";
        expected += readme ? file_entry("README.TXT", "3", "\\", "Read me first!") : e;
    }
    wqtest::RunOptions o;
    o.cwd = tree.t.path;
    o.input = keys + "y";
    auto r = wqtest::run_tool("wqed", {"disk1"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tree.got("DISK1.WQ"), expected);
}

// The size sorts order the entries by size on both sides of the 7-digit limit.
TEST(WqcatWithWqbk, SizeSortsAcrossTheSevenDigitLimit) {
    Tree tree;
    const std::pair<const char*, std::int64_t> files[] = {
        {"S5", 5},
        {"S9999999", 9'999'999},
        {"S10M", 10'000'000},
        {"S12M", 12'345'678},
        {"S999K", 1'023'999'999},
        {"S1G", 1'024'000'000},
        {"S5G", 5'368'709'120},
        {"S40000", 40'000},
    };
    for (auto [name, size] : files) tree.sized(name, size);
    tree.dir("SUBDIR");
    tree.stamp();
    ASSERT_EQ(tree.run({"disk1", "tree"}).status, 0);
    ASSERT_EQ(tree.wqbk({"a", "stock", "disk1"}).status, 0);
    auto names_in_order = [&] {
        std::vector<std::string> out;
        for (const auto& e : entries_of(tree.got("STOCK.WQB"))) {
            std::string name = e.substr(11, 12);
            out.push_back(name.substr(0, name.find(' ')));
        }
        return out;
    };
    ASSERT_EQ(tree.wqbk({"sl", "stock"}).status, 0);
    // A directory has no size: it goes with the smallest.
    const std::vector<std::string> largest_first = {"S5G",      "S1G",    "S999K", "S12M",  "S10M",
                                                    "S9999999", "S40000", "S5",    "SUBDIR"};
    EXPECT_EQ(names_in_order(), largest_first);
    ASSERT_EQ(tree.wqbk({"ss", "stock"}).status, 0);
    EXPECT_EQ(names_in_order(), std::vector<std::string>(largest_first.rbegin(), largest_first.rend()));
}

// ------------------------------------------------------------ odd trees

TEST(WqcatOddTrees, LinksFifosAndUnreadableComments) {
    Tree tree;
    tree.dir("SUB/DEEPER");
    tree.file("SUB/DEEPER/F.TXT");
    ASSERT_EQ(symlink("..", tree.at("SUB/DEEPER/UP").c_str()), 0);  // a loop
    ASSERT_EQ(symlink("SUB", tree.at("ALSO").c_str()), 0);          // the same directory again
    ASSERT_EQ(symlink("nowhere", tree.at("DANGLING").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.at("PIPE").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(tree.at("SUB/INFO.WQN").c_str(), 0644), 0);  // never opened
    tree.stamp();
    auto r = tree.run({"disk1", "tree"});
    // The catalog is written, but without the comments of SUB it is not whole.
    EXPECT_EQ(r.status, 1) << r.err;
    // ALSO comes before SUB: the directory is walked as ALSO.
    EXPECT_NE(r.err.find("Link not followed: tree/ALSO/DEEPER/UP (a directory catalogued already)\n"
                         "Link not followed: tree/SUB (a directory catalogued already)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Coudn't open comment file.\nCatalogued without comments: tree/ALSO\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, kBanner + closing(7, 0));
    const std::string catalog = tree.got("DISK1.WQ");
    expect_well_formed(catalog);
    for (const char* name : {"ALSO ", "PIPE ", "SUB ", "DEEPER ", "F.TXT ", "UP "})
        EXPECT_NE(catalog.find(name), std::string::npos) << name;
    EXPECT_EQ(catalog.find("DANGLING"), std::string::npos);
    // Each directory is catalogued once, however many ways lead to it.
    EXPECT_EQ(entries_of(catalog).size(), 7u) << catalog;
}

// As an ordinary user: a directory that cannot be listed is reported and skipped,
// a file that cannot be read is catalogued all the same.
TEST(WqcatOddTrees, UnreadableDirectoriesAndFiles) {
    Tree tree;
    tree.dir("OPEN");
    tree.dir("LOCKED");
    tree.file("OPEN/A.TXT");
    tree.file("LOCKED/HIDDEN.TXT");
    tree.file("SECRET.TXT");
    tree.stamp();
    chmod(tree.t.path.c_str(), 0777);
    chmod(tree.at("LOCKED").c_str(), 0);
    chmod(tree.at("SECRET.TXT").c_str(), 0);
    std::vector<std::string> args = {
        "--reuid=65534", "--regid=65534", "--clear-groups", wqtest::tool_path("wqcat"), "disk1", "tree"};
    std::string program = "/usr/bin/setpriv";
    if (geteuid() != 0) {
        program = args[3];
        args.erase(args.begin(), args.begin() + 4);
    }
    wqtest::RunOptions o;
    o.cwd = tree.t.path;
    o.env = {{"TZ", "UTC"}};
    auto r = wqtest::run_program(program, args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + closing(4, 0));
    EXPECT_EQ(r.err, "Cannot read directory tree/LOCKED (skipped)\n");
    EXPECT_EQ(entry_set(tree.got("DISK1.WQ")),
              entry_set(dir_entry("LOCKED", "\\") + dir_entry("OPEN", "\\") +
                        file_entry("SECRET.TXT", "1", "\\") + file_entry("A.TXT", "1", "\\OPEN")));

    // Without its root there is no catalog: an old one stays as it was.
    wqtest::write_file(tree.t.file("DISK2.WQ"), "old\r\n");
    chmod(tree.t.file("DISK2.WQ").c_str(), 0666);
    if (geteuid() == 0) chown(tree.t.file("DISK2.WQ").c_str(), 65534, 65534);  // the user's own, to replace
    args[args.size() - 2] = "disk2";
    args.back() = "tree/LOCKED";
    r = wqtest::run_program(program, args, {.cwd = tree.t.path, .input = "y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Yes\nCannot read directory tree/LOCKED\nProcess terminated.\n")) << r.err;
    EXPECT_EQ(tree.got("DISK2.WQ"), "old\r\n");
    EXPECT_EQ(tree.names(), (std::set<std::string>{"DISK1.WQ", "DISK2.WQ", "tree"}));
}

// Files that come and go while the tree is walked: every run gives a whole catalog.
TEST(WqcatOddTrees, FilesVanishingDuringTheWalk) {
    Tree tree;
    for (int d = 0; d < 10; ++d) {
        tree.dir("D" + std::to_string(d));
        for (int f = 0; f < 50; ++f) tree.file("D" + std::to_string(d) + "/F" + std::to_string(f));
    }
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; !stop; ++i) {
            std::string p = tree.at("D" + std::to_string(i % 10) + "/F" + std::to_string(i % 50));
            ::unlink(p.c_str());
            if (i % 3) wqtest::write_file(p, "again");
            if (i % 7 == 0) {
                std::string d = tree.at("GONE" + std::to_string(i % 5));
                ::mkdir(d.c_str(), 0755);
                ::rmdir(d.c_str());
            }
        }
    });
    for (int run = 0; run < 4; ++run) {
        auto r = tree.run({"disk" + std::to_string(run), "tree"});
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
        expect_well_formed(tree.got("DISK" + std::to_string(run) + ".WQ"));
    }
    stop = true;
    churn.join();
}

}  // namespace

namespace {

// Root cataloguing a tree of another user's: the user's links to root's
// directories (or to "/") are not followed, each is named; with -x the walk
// stays on the tree's file system; a catalog that names what some directory
// keeps from others is readable by its owner only.
TEST(WqcatOddTrees, PlantedLinksOtherFileSystemsAndPrivateDirectories) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant links of another user";
    struct UmaskAs {
        mode_t old = umask(022);  // the runs' catalogs: 0644 unless the walk keeps them private
        ~UmaskAs() { umask(old); }
    } umask_022;
    Tree tree;
    chmod(tree.t.path.c_str(), 0755);
    const std::string vault = tree.t.file("vault");
    wqtest::make_dir(vault);
    chmod(vault.c_str(), 0700);
    wqtest::write_file(vault + "/SECRET.TXT", "x");
    tree.dir("OWN");
    tree.file("OWN/A.TXT");
    ASSERT_EQ(symlink(vault.c_str(), tree.at("VAULT").c_str()), 0);
    ASSERT_EQ(symlink("/", tree.at("ROOT").c_str()), 0);
    ASSERT_EQ(symlink("OWN", tree.at("MINE").c_str()), 0);  // the user's, to the user's: followed
    for (const char* n : {"", "OWN", "OWN/A.TXT", "VAULT", "ROOT", "MINE"})
        ASSERT_EQ(lchown(tree.at(n).c_str(), 65534, 65534), 0) << n;
    chmod(tree.root().c_str(), 0755);
    chmod(tree.at("OWN").c_str(), 0755);
    auto r = tree.run({"disk1", "tree"});
    EXPECT_EQ(r.status, 1);
    for (const char* link : {"ROOT", "VAULT"})
        EXPECT_NE(r.err.find(std::string("Link not followed: tree/") + link +
                             " (a link of another user than yours or its target's)\n"),
                  std::string::npos)
            << r.err;
    std::string catalog = tree.got("DISK1.WQ");
    EXPECT_EQ(catalog.find("SECRET"), std::string::npos);
    EXPECT_NE(catalog.find("A.TXT"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(tree.t.file("DISK1.WQ").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A directory that others may not read: the catalog is the owner's alone.
    chmod(tree.at("OWN").c_str(), 0750);
    r = tree.run({"disk2", "tree"});
    ASSERT_EQ(stat(tree.t.file("DISK2.WQ").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    chmod(tree.at("OWN").c_str(), 0755);

    // Another file system under the tree: walked without -x, left out with it.
    struct stat shm, here;
    if (stat("/dev/shm", &shm) != 0 || stat(tree.root().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no other file system at /dev/shm";
    const std::string other = "/dev/shm/wqcat-x-test";
    std::filesystem::remove_all(other);
    wqtest::make_dir(other);
    wqtest::write_file(other + "/FAR.TXT", "x");
    ASSERT_EQ(symlink(other.c_str(), tree.at("SHM").c_str()), 0);  // root's own link
    for (const bool x : {false, true}) {
        SCOPED_TRACE(x ? "-x" : "without -x");
        Args args = {"disk3", "tree"};
        if (x) args.insert(args.begin(), "--one-file-system");
        tree.run(args, "y");
        catalog = tree.got("DISK3.WQ");
        EXPECT_NE(catalog.find("SHM "), std::string::npos);  // the entry itself is there
        EXPECT_EQ(catalog.find("FAR.TXT") != std::string::npos, !x);
    }
    std::filesystem::remove_all(other);
}

}  // namespace

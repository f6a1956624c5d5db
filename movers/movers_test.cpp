// wqmv, wqcp and wqrm on real files: the files and both INFO.WQN after each move.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::TempDir;
using wqtest::write_file;

// A scratch directory on another file system than the temporary directory
// (/dev/shm is a tmpfs on Linux), or empty when there is none.
struct OtherFileSystem {
    // Stays empty unless the constructor proves the directory is on another device; the destructor
    // and the table test both branch on that.
    std::string path;
    // Makes the directory first and judges it afterwards, since the device number can only be read
    // from something that exists. A failed mkdtemp leaves path empty, and a directory on the same
    // device as beside is removed at once, so a non-empty path is one the destructor has to clear.
    OtherFileSystem(const std::string& beside) {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/dev/shm/wqmv-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        struct stat a, b;
        // A rename cannot cross devices, so a differing st_dev is what makes a move to this
        // directory need a real copy. If either stat fails the devices can't be compared and the
        // directory counts as unusable.
        if (stat(tmpl, &a) == 0 && stat(beside.c_str(), &b) == 0 && a.st_dev != b.st_dev) path = tmpl;
        else
            rmdir(tmpl);
    }
    ~OtherFileSystem() {
        // The runs leave files and subdirectories here, which a plain rmdir would refuse to
        // remove.
        if (!path.empty()) wqtest::run_program("/bin/rm", {"-rf", path});
    }
};

// a/ holds ONE.TXT, TWO.TXT and SUB/ (with IN.TXT and its own INFO.WQN), each with
// a comment; b/ holds OTHER.TXT with one.
struct Layout {
    // Must stay declared before other: members are initialised in declaration order, and other's
    // initialiser reads t.path.
    TempDir t;
    OtherFileSystem other{t.path};
    Layout() {
        wqtest::make_dir(t.file("a"));
        wqtest::make_dir(t.file("a/SUB"));
        wqtest::make_dir(t.file("b"));
        write_file(t.file("a/ONE.TXT"), "one");
        write_file(t.file("a/TWO.TXT"), "two");
        write_file(t.file("a/SUB/IN.TXT"), "in");
        write_file(t.file("a/SUB/INFO.WQN"), record("IN.TXT", "inner"));
        // The order ONE, TWO, SUB matters, because the tests compare this file byte for byte with
        // kA, which joins the same records in the same order.
        write_file(t.file("a/INFO.WQN"),
                   record("ONE.TXT", "first") + record("TWO.TXT", "second") + record("SUB", "subdir"));
        write_file(t.file("b/OTHER.TXT"), "other");
        write_file(t.file("b/INFO.WQN"), record("OTHER.TXT", "other one"));
    }
    // Puts the scratch directory's path in place of the mark, so that the static table can name a
    // path known only at run time: "{other}/ONE.TXT" becomes "/dev/shm/wqmv-" plus six characters
    // plus "/ONE.TXT". With an empty path it would become "/ONE.TXT" in the root directory, so a
    // case using the mark has to set other_fs, which stops it before the run.
    std::string expand(std::string s) const {
        // Searches from the start each round and ends when no mark is left; the path put in never
        // contains the mark itself. The 7 below is the length of "{other}".
        for (std::string::size_type at; (at = s.find("{other}")) != std::string::npos;)
            s.replace(at, 7, other.path);
        return s;
    }
    // Runs the tool inside the temporary directory, so arguments such as "a/ONE.TXT" go in
    // relative and the messages can be matched with the names as typed, for example 'b/OTHER.TXT'.
    wqtest::RunResult run(const std::string& tool, const std::vector<std::string>& args) {
        std::vector<std::string> a;
        for (const std::string& s : args) a.push_back(expand(s));
        return wqtest::run_tool(tool, a, {.cwd = t.path});
    }
    // Turns a table path into one the test process can open, as it does not share the tool's
    // working directory. An expanded "{other}" path is already absolute and is kept; anything else
    // is placed under the temporary directory.
    std::string at(const std::string& rel) const {
        std::string e = expand(rel);
        return e[0] == '/' ? e : t.file(e);
    }
};

// What a path holds after the run: "" for nothing there, "/" for a directory,
// "->TEXT" for a link, "|" for a FIFO, otherwise the file's content.
std::string what_is(const std::string& path) {
    struct stat st;
    // lstat and not stat, so that a link is reported as itself. A link to ONE.TXT moved into b/
    // leads nowhere there, and stat would report it as missing. An empty regular file also gives
    // "", so the files checked here all have content.
    if (lstat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return "/";
    // Has to be answered before read_file is reached: opening a FIFO for reading waits for a
    // writer, and the test would hang.
    if (S_ISFIFO(st.st_mode)) return "|";
    if (S_ISLNK(st.st_mode)) {
        char buf[256];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        // readlink adds no terminating zero, so the length must come from its result. A failure
        // gives -1, which is turned into 0 before the cast could make it a huge size.
        return "->" + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return read_file(path);
}

// One path to look at after the run, written as Layout::at takes it, and what what_is must answer
// for it.
struct Expect {
    std::string path;
    std::string holds;
};

// One row of the table. Rows are filled by position, so the order of the fields is part of the
// table, and a row that sets err_has must also spell out other_fs and other_info before it.
struct Case {
    const char* what;
    std::string tool;
    std::vector<std::string> args;
    int status;
    std::string a_info;  // a/INFO.WQN after the run
    std::string b_info;  // b/INFO.WQN after the run
    std::vector<Expect> files;
    // Makes the test insist on a second file system and compare other_info; without it other_info
    // is not looked at.
    bool other_fs = false;
    std::string other_info;  // {other}/INFO.WQN, for the cases on the other file system
    // When empty, a run with status 0 must print nothing to standard error, while for a failing
    // run the text goes unchecked, as in the row that moves a directory into itself.
    std::string err_has;     // a piece of standard error
};

const std::string kOne = record("ONE.TXT", "first");
const std::string kTwo = record("TWO.TXT", "second");
const std::string kSub = record("SUB", "subdir");
const std::string kOther = record("OTHER.TXT", "other one");
// The untouched a/INFO.WQN, expected wherever a run must leave the source's records alone. It has
// to come after its parts, since constants in one source file are initialised from top to bottom.
const std::string kA = kOne + kTwo + kSub;

// The expected files fix the order of records too: a carried record goes to the end, so renaming
// ONE.TXT to NEW.TXT gives TWO, SUB, NEW, and several sources arrive in argument order. Moving
// onto OTHER.TXT leaves one record under that name, with the comment "first". Status 1 does not
// always mean an unchanged tree: with a missing source among others, ONE.TXT is still moved.
std::vector<Case> cases() {
    return {
        {"a rename in the same directory",
         "wqmv",
         {"a/ONE.TXT", "a/NEW.TXT"},
         0,
         kTwo + kSub + record("NEW.TXT", "first"),
         kOther,
         {{"a/ONE.TXT", ""}, {"a/NEW.TXT", "one"}}},
        {"into another directory",
         "wqmv",
         {"a/ONE.TXT", "b"},
         0,
         kTwo + kSub,
         kOther + kOne,
         {{"a/ONE.TXT", ""}, {"b/ONE.TXT", "one"}}},
        {"to a new name in another directory",
         "wqmv",
         {"a/ONE.TXT", "b/NEW.TXT"},
         0,
         kTwo + kSub,
         kOther + record("NEW.TXT", "first"),
         {{"b/NEW.TXT", "one"}}},
        {"onto an existing file: its old comment goes with it",
         "wqmv",
         {"a/ONE.TXT", "b/OTHER.TXT"},
         0,
         kTwo + kSub,
         record("OTHER.TXT", "first"),
         {{"b/OTHER.TXT", "one"}}},
        {"onto an existing file with -n: nothing done",
         "wqmv",
         {"-n", "a/ONE.TXT", "b/OTHER.TXT"},
         0,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}, {"b/OTHER.TXT", "other"}}},
        {"onto an existing file with -i answered no (--no)",
         "wqmv",
         {"-i", "--no", "a/ONE.TXT", "b/OTHER.TXT"},
         0,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}, {"b/OTHER.TXT", "other"}},
         false,
         "",
         "overwrite 'b/OTHER.TXT'? n"},
        {"a directory, its own INFO.WQN inside it",
         "wqmv",
         {"a/SUB", "b"},
         0,
         kOne + kTwo,
         kOther + kSub,
         {{"a/SUB", ""}, {"b/SUB/IN.TXT", "in"}, {"b/SUB/INFO.WQN", record("IN.TXT", "inner")}}},
        {"several sources into a directory",
         "wqmv",
         {"-v", "a/ONE.TXT", "a/TWO.TXT", "b/"},
         0,
         kSub,
         kOther + kOne + kTwo,
         {{"b/ONE.TXT", "one"}, {"b/TWO.TXT", "two"}}},
        {"several sources to a name that is no directory",
         "wqmv",
         {"a/ONE.TXT", "a/TWO.TXT", "b/OTHER.TXT"},
         1,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}, {"b/OTHER.TXT", "other"}},
         false,
         "",
         "is not a directory"},
        {"a name that is not 8.3, for a file with a comment: refused",
         "wqmv",
         {"a/ONE.TXT", "b/a long name.text"},
         1,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}, {"b/a long name.text", ""}},
         false,
         "",
         "is not a DOS name"},
        {"a name that is not 8.3 with -f: moved, its comment dropped with a warning",
         "wqmv",
         {"-f", "a/ONE.TXT", "b/a long name.text"},
         0,
         kTwo + kSub,
         kOther,
         {{"a/ONE.TXT", ""}, {"b/a long name.text", "one"}},
         false,
         "",
         "warning: the comment of 'a/ONE.TXT' is dropped"},
        {"a UTF-8 name stands for its code page 437 bytes in the record",
         "wqmv",
         {"a/ONE.TXT", "b/CAF\u00c9.TXT"},
         0,
         kTwo + kSub,
         kOther + record("CAF\x90.TXT", "first"),
         {{"b/CAF\u00c9.TXT", "one"}}},
        {"a name with a character code page 437 has not: refused for a file with a comment",
         "wqmv",
         {"a/ONE.TXT", "b/\u0141.TXT"},
         1,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}},
         false,
         "",
         "is not a DOS name"},
        {"a missing source among others",
         "wqmv",
         {"a/NOSUCH.TXT", "a/ONE.TXT", "b"},
         1,
         kTwo + kSub,
         kOther + kOne,
         {{"b/ONE.TXT", "one"}},
         false,
         "",
         "cannot stat 'a/NOSUCH.TXT'"},
        {"onto itself",
         "wqmv",
         {"a/ONE.TXT", "a/ONE.TXT"},
         1,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}},
         false,
         "",
         "are the same file"},
        {"a directory into itself", "wqmv", {"a/SUB", "a/SUB"}, 1, kA, kOther, {{"a/SUB/IN.TXT", "in"}}},
        {"to another file system: copied, synced, then the source removed",
         "wqmv",
         {"a/ONE.TXT", "a/SUB", "{other}"},
         0,
         kTwo,
         kOther,
         {{"a/ONE.TXT", ""},
          {"a/SUB", ""},
          {"{other}/ONE.TXT", "one"},
          {"{other}/SUB/IN.TXT", "in"},
          {"{other}/SUB/INFO.WQN", record("IN.TXT", "inner")}},
         true,
         kOne + kSub},
        {"a copy into another directory: both keep the comment",
         "wqcp",
         {"a/ONE.TXT", "b"},
         0,
         kA,
         kOther + kOne,
         {{"a/ONE.TXT", "one"}, {"b/ONE.TXT", "one"}}},
        {"a copy onto an existing file",
         "wqcp",
         {"a/ONE.TXT", "b/OTHER.TXT"},
         0,
         kA,
         record("OTHER.TXT", "first"),
         {{"b/OTHER.TXT", "one"}}},
        {"a copy of a directory without -r: refused",
         "wqcp",
         {"a/SUB", "b"},
         1,
         kA,
         kOther,
         {{"b/SUB", ""}},
         false,
         "",
         "-r not specified"},
        {"a copy of a directory with -r",
         "wqcp",
         {"-r", "a/SUB", "b"},
         0,
         kA,
         kOther + kSub,
         {{"a/SUB/IN.TXT", "in"}, {"b/SUB/IN.TXT", "in"}, {"b/SUB/INFO.WQN", record("IN.TXT", "inner")}}},
        {"a copy to another file system",
         "wqcp",
         {"a/TWO.TXT", "{other}/COPY.TXT"},
         0,
         kA,
         kOther,
         {{"{other}/COPY.TXT", "two"}},
         true,
         record("COPY.TXT", "second")},
        {"a removal", "wqrm", {"a/ONE.TXT"}, 0, kTwo + kSub, kOther, {{"a/ONE.TXT", ""}}},
        {"a removal of a directory without -r: refused",
         "wqrm",
         {"a/SUB"},
         1,
         kA,
         kOther,
         {{"a/SUB/IN.TXT", "in"}},
         false,
         "",
         "Is a directory"},
        {"a removal of a directory with -r, and of a missing file with -f",
         "wqrm",
         {"-rf", "a/SUB", "a/NOSUCH"},
         0,
         kOne + kTwo,
         kOther,
         {{"a/SUB", ""}}},
        {"an unknown option",
         "wqmv",
         {"-x", "a/ONE.TXT", "b"},
         1,
         kA,
         kOther,
         {{"a/ONE.TXT", "one"}},
         false,
         "",
         "unknown option -x"},
        {"a name that begins with a dash, after --",
         "wqmv",
         {"--", "a/ONE.TXT", "b/-X.TXT"},
         0,
         kTwo + kSub,
         kOther + record("-X.TXT", "first"),
         {{"b/-X.TXT", "one"}}},
    };
}

TEST(Movers, EachMoveLeavesTheFilesAndBothCommentFilesAsItShould) {
    // Each row gets its own Layout, so no row sees what an earlier one moved or removed, and rows
    // can be added or reordered freely.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Layout l;
        // Fails instead of skipping, so that a machine without /dev/shm can't pass with the
        // copying path untested; the remaining rows still run.
        if (c.other_fs && l.other.path.empty()) {
            ADD_FAILURE() << "no other file system to move to (/dev/shm)";
            continue;
        }
        auto r = l.run(c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(read_file(l.t.file("a/INFO.WQN")), c.a_info);
        EXPECT_EQ(read_file(l.t.file("b/INFO.WQN")), c.b_info);
        if (c.other_fs) {
            EXPECT_EQ(read_file(l.at("{other}/INFO.WQN")), c.other_info);
        }
        for (const Expect& e : c.files) EXPECT_EQ(what_is(l.at(e.path)), e.holds) << e.path;
        // Three outcomes: a given piece of text must appear, whatever the status; a success
        // without one must be silent on standard error, which also holds the -v row and the -rf
        // row with its missing file to that; a failure without one is left unchecked.
        if (!c.err_has.empty()) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        } else if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
        // No working file is left behind.
        for (const char* dir : {"a", "b"})
            for (const std::string& n : wqtest::names_in(l.t.file(dir)))
                EXPECT_EQ(n.find(".wq-"), std::string::npos) << dir << "/" << n;
    }
}

// A link moves as the link itself and a FIFO as the FIFO, each with its comment.
TEST(Movers, LinksAndFifosMoveAsThemselvesWithTheirComments) {
    Layout l;
    // The target is relative, so after the move to b/ the link names a file that isn't there. That
    // shows the link itself was moved and not what it leads to.
    ASSERT_EQ(symlink("ONE.TXT", l.t.file("a/LINK.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo(l.t.file("a/PIPE").c_str(), 0600), 0);
    // Replaces the fixture's record file so that the link and the FIFO have comments to carry;
    // once both have left, a/INFO.WQN must be back to kA.
    write_file(l.t.file("a/INFO.WQN"), kA + record("LINK.TXT", "a link") + record("PIPE", "a pipe"));
    auto r = l.run("wqmv", {"a/LINK.TXT", "a/PIPE", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(what_is(l.t.file("b/LINK.TXT")), "->ONE.TXT");
    EXPECT_EQ(what_is(l.t.file("b/PIPE")), "|");
    EXPECT_EQ(read_file(l.t.file("a/INFO.WQN")), kA);
    EXPECT_EQ(read_file(l.t.file("b/INFO.WQN")),
              kOther + record("LINK.TXT", "a link") + record("PIPE", "a pipe"));
    // A copy reads what the link leads to, the link's comment with it; a FIFO is
    // no file to copy.
    ASSERT_EQ(symlink("ONE.TXT", l.t.file("a/LINK2.TXT").c_str()), 0);
    write_file(l.t.file("a/INFO.WQN"), kA + record("LINK2.TXT", "second link"));
    r = l.run("wqcp", {"a/LINK2.TXT", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The content "one" and not "->ONE.TXT": the copy is a regular file of its own.
    EXPECT_EQ(what_is(l.t.file("b/LINK2.TXT")), "one");
    // Builds on the move above, so LINK.TXT and PIPE come before the newly added LINK2.TXT.
    EXPECT_EQ(read_file(l.t.file("b/INFO.WQN")), kOther + record("LINK.TXT", "a link") +
                                                     record("PIPE", "a pipe") +
                                                     record("LINK2.TXT", "second link"));
    r = l.run("wqcp", {"b/PIPE", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

// A second run that wants a directory the first one holds stops before touching
// anything, with the shared lock message.
TEST(Movers, ADirectoryInUseByAnotherRunIsLeftAlone) {
    Layout l;
    // flock(1) holds the directory's lock as a run of the tools would.
    auto r = wqtest::run_program("/usr/bin/flock", {l.t.file("b"), wqtest::tool_path("wqmv"), "a/ONE.TXT", "b"},
                                 {.cwd = l.t.path});
    // flock passes on the exit status of the command it ran, so this is wqmv's own status. The
    // message check below tells the lock apart from other failures that also end in 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is in use by another run."), std::string::npos) << r.err;
    // The lock is held on the target b only, yet the source file and its record must be intact as
    // well, so the run has to meet the lock before it changes anything in a.
    EXPECT_EQ(what_is(l.t.file("a/ONE.TXT")), "one");
    EXPECT_EQ(read_file(l.t.file("a/INFO.WQN")), kA);
    EXPECT_EQ(read_file(l.t.file("b/INFO.WQN")), kOther);
}

}  // namespace

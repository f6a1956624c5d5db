// Every tool that rewrites a directory's INFO.WQN (wqn -e, wqn -r, txt2wqn, dn2wqn),
// run as processes on real directories: the bits and owner the new file keeps,
// files and links of other users, FIFOs, two runs at once, large comment files,
// and the exit status of every tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::TempDir;
using wqtest::write_file;

// Place::run spells the same number out in --reuid and --regid, so the two places must change
// together.
constexpr uid_t kUser = 65534;  // nobody: the other user of these tests
const char* const kSetpriv = "/usr/bin/setpriv";

// One way of rewriting the comment file of the directory "d".
struct Writer {
    const char* name;
    const char* tool;
    // Relative paths here resolve against the working directory Place::run sets, the parent of
    // "d".
    std::vector<std::string> args;
    // Becomes the tool's standard input. In "\x05new\r" the hex escape ends at 'n', which is no
    // hex digit; a text beginning with a to f would be swallowed into the escape.
    std::string input;
};

// The order of the entries matters: the size test takes writers()[0] as wqn -e and writers()[2] as
// txt2wqn. A new writer belongs at the end, and it then runs through every loop over this list.
const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"wqn -e", "wqn", {"-e", "d/a.txt"}, "\x05new\r"},
        {"wqn -r", "wqn", {"-r", "d"}, ""},
        {"txt2wqn", "txt2wqn", {"d", "cap.txt"}, ""},
        {"dn2wqn", "dn2wqn", {"d"}, ""},
    };
    return all;
}

// A directory d with A.TXT and B.TXT, a listing for txt2wqn and a DIRNOTES.DN for
// dn2wqn beside INFO.WQN.
struct Place {
    TempDir t;
    std::string dir = t.file("d");
    Place() {
        chmod(t.path.c_str(), 0755);
        wqtest::make_dir(dir);
        write_file(dir + "/A.TXT", "x");
        write_file(dir + "/B.TXT", "x");
        std::string listing = "A.TXT";
        listing.resize(28, ' ');
        write_file(t.file("cap.txt"), listing + "from the listing\n");
        write_file(dir + "/DIRNOTES.DN", std::string(137, 'H') + record("A.TXT", "from notes") + "\x1a");
    }
    std::string info() const { return dir + "/INFO.WQN"; }
    wqtest::RunResult run(const Writer& w, bool as_user = false) const {
        wqtest::RunOptions o{.cwd = t.path, .input = w.input};
        if (!as_user) return wqtest::run_tool(w.tool, w.args, o);
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         wqtest::tool_path_for_any_user(w.tool).value_or(w.tool)};
        args.insert(args.end(), w.args.begin(), w.args.end());
        return wqtest::run_program(kSetpriv, args, o);
    }
    std::vector<std::string> names() const { return wqtest::names_in(dir); }
};

// GONE names no file: wqn -r drops it, so that every writer changes the file.
const std::string kOld = record("A.TXT", "old a") + record("B.TXT", "old b") + record("GONE", "g");

// Describes a link itself, not its target, which the S_ISLNK checks depend on. When lstat fails,
// the test is marked as failed but goes on with a zeroed struct.
struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool is_root() { return geteuid() == 0; }
bool can_switch_user() {
    return is_root() && access(kSetpriv, X_OK) == 0 && wqtest::tool_path_for_any_user("wqn");
}

TEST(CommentFileBits, TheNewFileKeepsThePermissionBitsButNeverTheSpecialOnes) {
    struct Case {
        mode_t old;
        // What remains of old once the set-user-ID, set-group-ID and sticky bits are gone: 04755
        // gives 0755, 01640 gives 0640. The 0775 case also catches a file merely created with that
        // mode, which a umask of 022 would cut to 0755.
        mode_t kept;
    };
    for (const Writer& w : writers()) {
        for (Case c : {Case{04755, 0755}, Case{02775, 0775}, Case{0600, 0600}, Case{01640, 0640}}) {
            // The mode appears in decimal in a failure message: 04755 is printed as 2541.
            SCOPED_TRACE(std::string(w.name) + " on mode " + std::to_string(c.old));
            Place p;
            write_file(p.info(), kOld);
            // Set after the content is written, because a write by an unprivileged user clears the
            // set-ID bits.
            ASSERT_EQ(chmod(p.info().c_str(), c.old), 0);
            auto r = p.run(w);
            EXPECT_EQ(r.status, 0) << r.out;
            // Shows that a rewrite took place; an untouched file would pass the 0600 case as well.
            EXPECT_NE(read_file(p.info()), kOld);
            EXPECT_EQ(lstat_of(p.info()).st_mode & 07777, c.kept);
        }
    }
}

TEST(CommentFileBits, RootKeepsTheOwnerOfAUsersFile) {
    if (!is_root()) GTEST_SKIP() << "needs root: a file of another user";
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Place p;
        write_file(p.info(), kOld);
        ASSERT_EQ(chown(p.info().c_str(), kUser, kUser), 0);
        // Has to follow the chown: Linux clears the set-user-ID bit when the owner changes, even
        // for root, and the test would then start from plain 0644.
        ASSERT_EQ(chmod(p.info().c_str(), 04644), 0);
        auto r = p.run(w);
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st = lstat_of(p.info());
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_gid, kUser);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST(CommentFileBits, AUserRunMakesTheUsersFile) {
    if (!can_switch_user())
        GTEST_SKIP() << "needs root, setpriv and the tools where another user reaches them: "
                     << wqtest::why_no_tool_for_any_user();
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Place p;
        ASSERT_EQ(chown(p.dir.c_str(), kUser, kUser), 0);
        write_file(p.info(), kOld);
        ASSERT_EQ(chown(p.info().c_str(), kUser, kUser), 0);
        auto r = p.run(w, true);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(read_file(p.info()), kOld);
        EXPECT_EQ(lstat_of(p.info()).st_uid, kUser);
        // The user's run may not replace root's file in the user's directory.
        write_file(p.info(), kOld);
        ASSERT_EQ(chown(p.info().c_str(), 0, 0), 0);
        chmod(p.info().c_str(), 0644);
        r = p.run(w, true);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(read_file(p.info()), kOld);
        EXPECT_EQ(p.names(), (std::vector<std::string>{"A.TXT", "B.TXT", "DIRNOTES.DN", "INFO.WQN"}));
    }
}

TEST(CommentFileRefusals, AReadOnlyCommentFileStaysAsItIs) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Place p;
        write_file(p.info(), kOld);
        chmod(p.info().c_str(), 0444);  // read-only for root too
        auto r = p.run(w);
        // The kernel lets root write to a 0444 file, so when the test runs as root this status has
        // to come from the tool looking at the mode itself.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(read_file(p.info()), kOld);
        EXPECT_EQ(lstat_of(p.info()).st_mode & 07777, 0444u);
        EXPECT_EQ(p.names(), (std::vector<std::string>{"A.TXT", "B.TXT", "DIRNOTES.DN", "INFO.WQN"}));
    }
}

// A link named INFO.WQN that another user planted, in a sticky world-writable
// directory and in one that user owns: never followed to root's file; a dangling
// one makes nothing.
TEST(CommentFileRefusals, ALinkOfAnotherUserIsNotFollowed) {
    if (!is_root()) GTEST_SKIP() << "needs root: links of another user";
    struct Case {
        const char* where;
        mode_t dir_mode;
        // Relative to the directory holding the link, so "../secret" is the file beside "d".
        // "../made" does not exist, and following it for writing would create it.
        const char* to;
    };
    for (const Writer& w : writers()) {
        for (Case c : {Case{"sticky", 01777, "../secret"}, Case{"user's", 0755, "../secret"},
                       Case{"sticky", 01777, "../made"}, Case{"user's", 0755, "../made"}}) {
            SCOPED_TRACE(std::string(w.name) + " in a " + c.where + " directory to " + c.to);
            Place p;
            ASSERT_EQ(chown(p.dir.c_str(), kUser, kUser), 0);
            ASSERT_EQ(chmod(p.dir.c_str(), c.dir_mode), 0);
            write_file(p.t.file("secret"), kOld);
            chmod(p.t.file("secret").c_str(), 0600);
            ASSERT_EQ(symlink(c.to, p.info().c_str()), 0);
            // lchown changes the link itself. A plain chown would give "secret" to kUser, or fail
            // on the dangling link.
            ASSERT_EQ(lchown(p.info().c_str(), kUser, kUser), 0);
            auto r = p.run(w);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_EQ(read_file(p.t.file("secret")), kOld);
            EXPECT_FALSE(wqtest::exists(p.t.file("made")));
            EXPECT_TRUE(S_ISLNK(lstat_of(p.info()).st_mode));
            EXPECT_EQ(p.names(), (std::vector<std::string>{"A.TXT", "B.TXT", "DIRNOTES.DN", "INFO.WQN"}));
        }
    }
}

TEST(CommentFileRefusals, ALinkOfTheRunnerIsFollowedAndStaysALink) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Place p;
        write_file(p.t.file("store.bin"), kOld);
        ASSERT_EQ(symlink("../store.bin", p.info().c_str()), 0);
        auto r = p.run(w);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(read_file(p.t.file("store.bin")), kOld);
        // The new content has to reach store.bin; renaming a new file over INFO.WQN would have
        // replaced the link.
        EXPECT_TRUE(S_ISLNK(lstat_of(p.info()).st_mode));
    }
}

// Starts a tool without waiting for it.
pid_t start(const Place& p, const std::string& tool, const std::vector<std::string>& args) {
    // The child reads and writes /dev/null, so it never waits for input. It relies on exec_child
    // not returning, or a second copy of the test program would carry on from here. The caller has
    // to reap the process with wait_for.
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        wqtest::exec_child(wqtest::tool_path(tool), args, p.t.path, {}, {});
    }
    return pid;
}

// The exit status, or -1 when the program is still running after the time given.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // Polls every 5 ms, as waitpid has no time limit of its own; 0 means that the child is still
    // running.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so that no zombie is left.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Uses the shell's numbering: a death by SIGTERM, signal 15, gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(CommentFileFifos, AFifoInPlaceOfADataFileIsRefusedAtOnce) {
    struct Case {
        const char* fifo;
        const char* tool;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"d/DIRNOTES.DN", "dn2wqn", {"d"}},
        {"d/INFO.WQN", "dn2wqn", {"d"}},
        {"d/INFO.WQN", "wqn", {"-e", "d/a.txt"}},
        {"d/INFO.WQN", "wqn", {"-r", "d"}},
        {"d/INFO.WQN", "txt2wqn", {"d", "cap.txt"}},
        {"d/INFO.WQN", "wqn", {"d"}},  // a listing goes on without the comments, and fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " with " + c.fifo + " a FIFO");
        Place p;
        unlink(p.t.file(c.fifo).c_str());
        ASSERT_EQ(mkfifo(p.t.file(c.fifo).c_str(), 0666), 0);
        int status = wait_for(start(p, c.tool, c.args), std::chrono::seconds(5));
        EXPECT_EQ(status, 1);
        struct stat st = lstat_of(p.t.file(c.fifo));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// Waiting in the open (no writer yet), or in a read (a writer that sends half a
// line and holds on): the break ends the run by its signal, the comments as they were.
TEST(CommentFileFifos, ABreakEndsTheWaitForAListingOnAFifo) {
    for (bool in_read : {false, true})
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(in_read ? "read " : "open ") + std::to_string(sig));
            Place p;
            write_file(p.info(), kOld);
            unlink(p.t.file("cap.txt").c_str());
            ASSERT_EQ(mkfifo(p.t.file("cap.txt").c_str(), 0666), 0);
            int writer = -1;
            if (in_read) {
                writer = open(p.t.file("cap.txt").c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(writer, 0);
                ASSERT_EQ(write(writer, "A.TXT half", 10), 10);
            }
            pid_t pid = start(p, "txt2wqn", {"d", "cap.txt"});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // waiting
            kill(pid, sig);
            EXPECT_EQ(wait_for(pid, std::chrono::seconds(5)), 128 + sig);
            if (writer >= 0) close(writer);
            EXPECT_EQ(read_file(p.info()), kOld);
            EXPECT_EQ(p.names(), (std::vector<std::string>{"A.TXT", "B.TXT", "DIRNOTES.DN", "INFO.WQN"}));
        }
}

TEST(CommentFileRuns, ASecondRunStopsBeforeTouchingAnything) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Place p;
        write_file(p.info(), kOld);
        int fd = open(p.dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // the other run
        auto r = p.run(w);
        close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("d/INFO.WQN is in use by another run.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("operation"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("operation"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(p.info()), kOld);
        // Once the other run is over, this one goes ahead.
        EXPECT_EQ(p.run(w).status, 0);
    }
}

TEST(CommentFileRuns, WhatADeadRunLeftIsRemovedByTheNext) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Place p;
        write_file(p.info(), kOld);
        write_file(p.dir + "/.INFO.WQN.wq-k1Ll3d", "half a file");
        write_file(p.dir + "/.INFO.WQN.notours", "not a name the tools make");
        write_file(p.dir + "/.INFO.WQN.backup", "a user's copy");
        EXPECT_EQ(p.run(w).status, 0);
        EXPECT_EQ(p.names(), (std::vector<std::string>{".INFO.WQN.backup", ".INFO.WQN.notours", "A.TXT", "B.TXT",
                                                       "DIRNOTES.DN", "INFO.WQN"}));
    }
}

// Far beyond the DOS limit of 65,533 bytes: written whole, and every tool reads it.
TEST(CommentFileSize, AHundredThousandRecordsAreWrittenAndReadBack) {
    Place p;
    std::string others;
    // No files exist under these names, yet the records must survive. wqn -r would drop them, so
    // the test uses wqn -e and txt2wqn, which change the record of A.TXT in place and keep the
    // rest in order.
    for (int i = 0; i < 100000; ++i) others += record("F" + std::to_string(i), "comment " + std::to_string(i));
    write_file(p.info(), record("A.TXT", "old a") + others);
    auto edit = p.run(writers()[0]);
    EXPECT_EQ(edit.status, 0) << edit.out;
    std::string expected = record("A.TXT", "new") + others;
    EXPECT_EQ(read_file(p.info()), expected);
    auto list = wqtest::run_tool("wqn", {"d/a.txt"}, {.cwd = p.t.path});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("a.txt         new\n"), std::string::npos) << list.out;
    auto import = p.run(writers()[2]);
    EXPECT_EQ(import.status, 0) << import.out;
    EXPECT_EQ(read_file(p.info()), record("A.TXT", "from the listing") + others);
}

TEST(CommentFileSize, AFileBeyondTheLoadLimitIsRefusedAndKept) {
    constexpr off_t kBeyond = (64 << 20) + 1;
    for (const Writer& w : writers()) {
        if (std::string(w.tool) == "dn2wqn") continue;  // replaces INFO.WQN without reading it
        SCOPED_TRACE(w.name);
        Place p;
        write_file(p.info(), "");
        ASSERT_EQ(truncate(p.info().c_str(), kBeyond), 0);
        auto r = p.run(w);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error in reading comment file.\n"), std::string::npos) << r.err;
        EXPECT_EQ(lstat_of(p.info()).st_size, kBeyond);
    }
    Place p;
    write_file(p.info(), "");
    ASSERT_EQ(truncate(p.info().c_str(), kBeyond), 0);
    auto list = wqtest::run_tool("wqn", {"d"}, {.cwd = p.t.path});
    EXPECT_EQ(list.status, 1);  // the listing goes on without the comments, and says it is not whole
    EXPECT_NE(list.out.find("files found."), std::string::npos) << list.out;
    EXPECT_NE(list.err.find("Error in reading comment file.\n"), std::string::npos) << list.err;
}

// A rewrite that would take the file past what every tool loads writes nothing: a
// file of 871,543 records (67,108,811 bytes) with one more record is refused and kept,
// and the tools still read it.
TEST(CommentFileSize, ARewritePastTheLoadLimitWritesNothing) {
    const std::string old = [] {
        std::string text;
        const std::string one = record("OTHER.TXT", "other");
        text.reserve(871543 * one.size());
        for (int i = 0; i < 871543; ++i) text += one;
        return text;
    }();
    ASSERT_EQ(old.size(), 67108811u);
    // Each writer goes through the one record writer of comment_store; one of them
    // is enough here, as a run over 64 MiB takes seconds.
    for (const Writer& w : writers()) {
        if (std::string(w.name) != "txt2wqn") continue;
        Place p;
        write_file(p.info(), old);
        auto r = p.run(w);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(read_file(p.info()) == old);
        EXPECT_EQ(p.names(), (std::vector<std::string>{"A.TXT", "B.TXT", "DIRNOTES.DN", "INFO.WQN"}));
        auto list = wqtest::run_tool("wqn", {"d"}, {.cwd = p.t.path});
        EXPECT_EQ(list.out.find("Error in reading comment file."), std::string::npos) << list.out;
    }
}

// An absolute path of exactly the host's 4,095 bytes is taken: the leading '/' is
// one of them.
TEST(CommentFilePaths, AnInfoWqnPathOfExactlyTheHostLimitIsRewritten) {
    TempDir t;
    std::string dir = t.path;
    const std::string tail = "/INFO.WQN";
    while (dir.size() + tail.size() < 4095) {
        // The bytes left for a directory name after its slash and the tail. From a 20-byte start,
        // twenty steps of 201 bytes reach 4040; then room is 45, and the last step ends at 4086,
        // which with the 9 bytes of the tail makes 4095. The cap of 200 stays below the usual
        // 255-byte limit for one name.
        std::size_t room = 4095 - tail.size() - dir.size() - 1;
        dir += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size();
    }
    ASSERT_EQ(dir.size() + tail.size(), 4095u);
    int here = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(dir.c_str()), 0);  // the name alone: beyond the limit with the path
    write_file("A.TXT", "x");
    // The working directory belongs to the whole process, so it has to be restored before later
    // tests run.
    ASSERT_EQ(fchdir(here), 0);
    close(here);
    // A temporary name such as .INFO.WQN.k1Ll3d in this directory would make a full path of 4103
    // bytes, beyond the limit. The rewrite therefore cannot depend on opening such a file by its
    // absolute path.
    auto r = wqtest::run_tool("wqn", {"-e", dir + "/a.txt"}, {.input = "\x05new\r"});
    EXPECT_EQ(r.status, 0) << r.out;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int info = openat(fd, "INFO.WQN", O_RDONLY);
    char buf[80] = {};
    // The buffer is larger than the one expected record, so extra bytes in the file would show as
    // a count above 77.
    EXPECT_EQ(read(info, buf, sizeof buf), 77);
    EXPECT_EQ(std::string(buf, 77), record("A.TXT", "new"));
    close(info);
    close(fd);
}

// 0 for a completed run, 1 for every failure and for the usage text.
TEST(ExitStatus, EveryToolEndsWithTheStatusOfHowItEnded) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;
    };
    // Text asked for with --help, --version or -? ends with 0, while a tool started here without
    // arguments ends with 1. The name of 5000 letters is longer than a path may be.
    const Case cases[] = {
        {"wqn", {"d"}, 0},
        {"wqn", {"-?"}, 0},
        {"wqn", {"--help"}, 0},
        {"wqn", {"--version"}, 0},
        {"wqn", {"-r", "nowhere"}, 1},
        {"wqn", {std::string(5000, 'a')}, 1},
        {"txt2wqn", {}, 1},
        {"txt2wqn", {"d", "cap.txt"}, 0},
        {"txt2wqn", {"d", "missing.txt"}, 1},
        {"txt2wqn", {"--version"}, 0},
        {"dn2wqn", {}, 1},
        {"dn2wqn", {"d"}, 0},
        {"dn2wqn", {"nowhere"}, 1},
        {"dn2wqn", {"--help"}, 0},
        {"wqed", {}, 1},
        {"wqed", {"missing"}, 1},
        {"wqed", {"--help"}, 0},
        {"wqbk", {}, 1},
        {"wqbk", {"--version"}, 0},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, since the successful txt2wqn and dn2wqn runs write
        // INFO.WQN.
        Place p;
        auto r = wqtest::run_tool(c.tool, c.args, {.cwd = p.t.path});
        // The test for empty args keeps the message from reading args[0] of an empty vector.
        EXPECT_EQ(r.status, c.status) << c.tool << " " << (c.args.empty() ? "" : c.args[0]) << "\n" << r.out;
    }
}

}  // namespace

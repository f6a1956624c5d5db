/*
 * Exercises replacement, scratch files, directory locks, stream opening and line reading on real
 * files in temporary directories, then compares contents, modes, owners and directory listings.
 * Several replacement tests go through replace_with, which begins, writes and commits in one call;
 * those that must look between the steps drive a Replacement by hand. Comparing a directory's
 * whole listing is how a hidden file left behind would be noticed. Cases that need a second user's
 * files depend on running as root and are skipped or reduced otherwise.
 */
#include "common/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/dirlock.h"
#include "tests/support/process.h"

namespace wq {
namespace {

using wqtest::names_in;

constexpr uid_t kNobody = 65534;

// Uses lstat, so a link is described itself and not its target; the link test needs that to see
// that a link is still a link. st starts zeroed, so a failed call, which is recorded without
// stopping the test, gives back zeros.
struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// False when any of the three steps fails. An early return leaves the unfinished Replacement to
// its destructor, which abandons it, so callers can check the old file straight after a false.
bool replace_with(const std::string& path, const std::string& text, std::string_view mode = "wb") {
    Replacement r;
    if (!begin_replace(r, path, mode)) return false;
    if (write_text(r.out, text) != true) return false;
    return commit_replace(r);
}

TEST(Replacement, PutsTheNewContentInPlaceAndLeavesNothingElse) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("R.WQB"), "old");
    Replacement r;
    ASSERT_TRUE(begin_replace(r, t.file("r.wqb"), "w"));  // found whatever its case
    // Mode "w" is a DOS text stream: the "\n" written here must come back as "\r\n" below.
    ASSERT_TRUE(write_text(r.out, "new\n"));
    EXPECT_EQ(wqtest::read_file(t.file("R.WQB")), "old");  // until the commit
    ASSERT_TRUE(commit_replace(r));
    EXPECT_EQ(wqtest::read_file(t.file("R.WQB")), "new\r\n");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"R.WQB"});
}

TEST(Replacement, KeepsThePermissionBitsButNeverTheSpecialOnes) {
    struct Case {
        mode_t old;
        mode_t kept;
    };
    // Each row pairs the old mode with the one expected: 04755 loses set-user-ID and gives 0755,
    // 06775 loses set-user-ID and set-group-ID, 01666 loses the sticky bit, and the first two rows
    // pass unchanged.
    for (Case c : {Case{0600, 0600}, Case{0640, 0640}, Case{04755, 0755}, Case{06775, 0775}, Case{01666, 0666}}) {
        wqtest::TempDir t;
        wqtest::write_file(t.file("INFO.WQN"), "old");
        ASSERT_EQ(chmod(t.file("INFO.WQN").c_str(), c.old), 0);
        ASSERT_TRUE(replace_with(t.file("INFO.WQN"), "new"));
        // The mask is 07777 and not 0777, since the narrower one would hide a special bit that had
        // been carried over.
        EXPECT_EQ(stat_of(t.file("INFO.WQN")).st_mode & 07777, c.kept) << std::oct << c.old;
    }
}

TEST(Replacement, RootKeepsTheOwnerAndGroupOfAUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    wqtest::TempDir t;
    wqtest::write_file(t.file("INFO.WQN"), "old");
    ASSERT_EQ(chown(t.file("INFO.WQN").c_str(), kNobody, kNobody), 0);
    // Set after the chown, because changing the owner can clear the set-user-ID bit and the case
    // would then test nothing.
    ASSERT_EQ(chmod(t.file("INFO.WQN").c_str(), 04644), 0);
    ASSERT_TRUE(replace_with(t.file("INFO.WQN"), "new"));
    struct stat st = stat_of(t.file("INFO.WQN"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Replacement, RefusesWhatItMustNotReplace) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("ro"), "read-only");
    chmod(t.file("ro").c_str(), 0444);  // no write bit: refused for root too
    ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0600), 0);
    wqtest::make_dir(t.file("dir"));
    // Both links lead to something that cannot be replaced: a device, and a name that does not
    // exist. For the dangling one the refusal must also not create "nowhere", which the last check
    // looks for.
    ASSERT_EQ(symlink("/dev/null", t.file("dev").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", t.file("dangling").c_str()), 0);
    std::vector<std::string> before = names_in(t.path);
    for (const char* name : {"ro", "fifo", "dir", "dev", "dangling"}) {
        Replacement r;
        EXPECT_FALSE(begin_replace(r, t.file(name))) << name;
    }
    EXPECT_EQ(wqtest::read_file(t.file("ro")), "read-only");
    EXPECT_EQ(names_in(t.path), before);
    EXPECT_FALSE(wqtest::exists(t.file("nowhere")));
}

// Failures on the way (write, sync, rename) are tried on whole runs of the tools,
// with their fault injection.
TEST(Replacement, AbandonedLeavesTheOldFileAndNoTrace) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("S.WQB"), "old");
    {
        Replacement r;
        ASSERT_TRUE(begin_replace(r, t.file("S.WQB")));
        write_text(r.out, "new");
        // Pushes the text out of the stream before the scope ends, so the destructor has written
        // content to drop and not just a buffer.
        flush_stream(r.out);
    }  // the destructor abandons
    EXPECT_EQ(wqtest::read_file(t.file("S.WQB")), "old");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"S.WQB"});
}

TEST(Replacement, ANewFileIsCreatedExclusively) {
    wqtest::TempDir t;
    // A new file has no old bits to take over, so its mode comes from the umask: 0666 without 022
    // is the 0644 expected below. Setting it here keeps the result independent of the caller's
    // umask.
    umask(022);
    ASSERT_TRUE(replace_with(t.file("NEW.WQ"), "one"));
    EXPECT_EQ(wqtest::read_file(t.file("NEW.WQ")), "one");
    EXPECT_EQ(stat_of(t.file("NEW.WQ")).st_mode & 0777, 0644u);

    // A file that appears under the name meanwhile is never replaced.
    Replacement r;
    // LATE.WQ does not exist yet, so this replacement is a creation. The file written under that
    // name before the commit must make the commit fail, and the hidden content must go as well.
    ASSERT_TRUE(begin_replace(r, t.file("LATE.WQ")));
    write_text(r.out, "mine");
    wqtest::write_file(t.file("LATE.WQ"), "theirs");
    EXPECT_FALSE(commit_replace(r));
    EXPECT_EQ(wqtest::read_file(t.file("LATE.WQ")), "theirs");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"LATE.WQ", "NEW.WQ"}));
}

TEST(Replacement, FollowsOnlyLinksOfTheRunnerOrOfTheFilesOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a link of another user needs root";
    struct Case {
        const char* dir_mode;
        mode_t mode;
        uid_t link_owner;
        uid_t file_owner;
        bool followed;
    };
    // The runner is root. A link of user 65534 to root's file is refused in both kinds of
    // directory; root's own link is followed even in the sticky one; and a link of 65534 is
    // followed when the file belongs to 65534 too.
    for (Case c : {Case{"sticky", 01777, kNobody, 0, false}, Case{"user's", 0755, kNobody, 0, false},
                   Case{"sticky", 01777, 0, 0, true}, Case{"user's", 0755, kNobody, kNobody, true}}) {
        SCOPED_TRACE(std::string(c.dir_mode) + " link of " + std::to_string(c.link_owner));
        wqtest::TempDir t;
        wqtest::make_dir(t.file("d"));
        chmod(t.file("d").c_str(), c.mode);
        chown(t.file("d").c_str(), kNobody, kNobody);
        wqtest::write_file(t.file("secret"), "secret");
        chown(t.file("secret").c_str(), c.file_owner, c.file_owner);
        ASSERT_EQ(symlink("../secret", t.file("d/INFO.WQN").c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and change the file
        // instead.
        ASSERT_EQ(lchown(t.file("d/INFO.WQN").c_str(), c.link_owner, c.link_owner), 0);
        EXPECT_EQ(replace_with(t.file("d/INFO.WQN"), "new"), c.followed);
        EXPECT_EQ(wqtest::read_file(t.file("secret")), c.followed ? "new" : "secret");
        EXPECT_TRUE(S_ISLNK(stat_of(t.file("d/INFO.WQN")).st_mode));
        // Opening for append must decide about the link as the replacement did. Nothing is
        // written, so the content checked above is not disturbed.
        Stream s = open_stream(t.file("d/INFO.WQN"), "ab");
        EXPECT_EQ(bool(s), c.followed);
    }
}

TEST(Replacement, TheRunHoldingTheLockRemovesWhatADeadRunLeft) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("R.WQB"), "old");
    wqtest::write_file(t.file(".R.WQB.wq-Ab12Cd"), "left by a kill");
    wqtest::write_file(t.file(".R.WQB.keep"), "not ours");
    wqtest::write_file(t.file(".R.WQB.backup"), "a user's, whatever its name looks like");
    wqtest::write_file(t.file(".OTHER.wq-Ab12Cd"), "not this file's");
    // One of our names, but another user's file: not this run's to remove.
    wqtest::write_file(t.file(".R.WQB.wq-Zz98Yx"), "someone else's");
    // Without root the chown is not possible, so the second leftover stays the runner's own and is
    // removed like the first. That is why the expected listing depends on this flag.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(t.file(".R.WQB.wq-Zz98Yx").c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(replace_with(t.file("R.WQB"), "new"));  // no lock: nothing removed
    EXPECT_TRUE(wqtest::exists(t.file(".R.WQB.wq-Ab12Cd")));
    DirLock lock;
    ASSERT_EQ(lock_directory_of(t.file("R.WQB"), lock), LockResult::Held);
    ASSERT_TRUE(replace_with(t.file("R.WQB"), "newer"));
    std::vector<std::string> kept{".OTHER.wq-Ab12Cd", ".R.WQB.backup", ".R.WQB.keep", "R.WQB"};
    // Index 3 keeps the expected names in sorted order: after ".R.WQB.keep" and before "R.WQB".
    if (root) kept.insert(kept.begin() + 3, ".R.WQB.wq-Zz98Yx");
    EXPECT_EQ(names_in(t.path), kept);
}

TEST(ScratchFile, HasNoNameAndReadsBackWhatWasWritten) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("R.WQB"), "repository");
    {
        Stream s = open_scratch_file(t.file("R.IDX"));
        ASSERT_TRUE(s);
        // Checked while the stream is still open: even then the directory shows no name for the
        // working file.
        EXPECT_EQ(names_in(t.path), std::vector<std::string>{"R.WQB"});
        ASSERT_TRUE(write_text(s, "index"));
        ASSERT_TRUE(seek_stream(s, 0));
        char buf[8] = {};
        // The buffer holds 8 bytes but 5 were written, so a count of 5 also shows that the file
        // ends where the text does.
        EXPECT_EQ(read_bytes(s, buf, sizeof buf), 5u);
        EXPECT_EQ(std::string(buf, 5), "index");
    }
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"R.WQB"});
    EXPECT_FALSE(open_scratch_file(t.file("missing/R.IDX")));
}

// Another process's attempt at the directory's lock: 0 held, 1 busy.
int lock_in_child(const std::string& dir) {
    // With -n flock gives up at once instead of waiting, and -E sets the exit code for a conflict;
    // when the lock is free it runs true and returns 0. A child is needed because requests from
    // this run do not conflict with each other.
    auto r = wqtest::run_program("/usr/bin/flock", {"-n", "-E", "1", dir, "true"});
    return r.status;
}

TEST(DirectoryLock, OneRunAtATimeInADirectory) {
    wqtest::TempDir t;
    if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock(1) here";
    std::string file = t.file("R.WQB");
    EXPECT_EQ(lock_in_child(t.path), 0);
    {
        DirLock lock;
        ASSERT_EQ(lock_directory_of(file, lock), LockResult::Held);
        DirLock same_run;  // a second file of the same run in the same directory
        EXPECT_EQ(lock_directory_of(t.file("R.BAK"), same_run), LockResult::Held);
        EXPECT_EQ(lock_in_child(t.path), 1);
        // Moving hands the hold on to another object. Neither the move nor filling the emptied
        // object again may let the child in while this scope lasts.
        DirLock moved = std::move(lock);
        lock_directory_of(file, lock);  // released and taken again: still one lock
        EXPECT_EQ(lock_in_child(t.path), 1);
    }
    EXPECT_EQ(lock_in_child(t.path), 0);
    // Locking leaves no file of its own in the directory.
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{});
    DirLock none;
    EXPECT_EQ(lock_directory_of(t.file("missing/R.WQB"), none), LockResult::Unavailable);
}

TEST(SafeOpen, DataFilesThatAreNotRegularFailAtOnce) {
    wqtest::TempDir t;
    ASSERT_EQ(mkfifo(t.file("F.WQ").c_str(), 0600), 0);
    for (const char* mode : {"rb", "r", "rb+", "ab", "wb", "w"}) {
        Stream s = open_stream(t.file("F.WQ"), mode);  // a FIFO would wait for a writer
        EXPECT_FALSE(s) << mode;
        EXPECT_EQ(errno, EINVAL) << mode;
    }
    // The direction matters for a device: /dev/null is refused as input but accepted as output.
    EXPECT_FALSE(open_stream("/dev/null", "rb"));
    EXPECT_TRUE(open_stream("/dev/null", "wb"));  // a device takes output without waiting
}

TEST(SafeOpen, NewFilesAreMadeExclusivelyAndNeverThroughALink) {
    wqtest::TempDir t;
    ASSERT_EQ(symlink("target", t.file("V.WQ").c_str()), 0);
    // These modes can all create a file. The link dangles, so following it would make "target"
    // appear, which the next check rules out.
    for (const char* mode : {"wb", "w", "ab", "a", "wb+"})
        EXPECT_FALSE(open_stream(t.file("V.WQ"), mode)) << mode;
    EXPECT_FALSE(wqtest::exists(t.file("target")));
    EXPECT_TRUE(file_exists(t.file("V.WQ")));  // the overwrite question sees the link
    EXPECT_FALSE(is_regular_file(t.file("V.WQ")));
    {
        Stream s = open_stream(t.file("N.WQ"), "w");
        ASSERT_TRUE(s);
        write_text(s, "x\n");
    }
    EXPECT_EQ(wqtest::read_file(t.file("N.WQ")), "x\r\n");
    {
        Stream s = open_stream(t.file("N.WQ"), "ab");
        write_text(s, "y");
    }
    EXPECT_EQ(wqtest::read_file(t.file("N.WQ")), "x\r\ny");
    chmod(t.file("N.WQ").c_str(), 0444);
    // Holds for root too, whom the system itself would let write despite the mode 0444.
    EXPECT_FALSE(open_stream(t.file("N.WQ"), "ab"));
    EXPECT_EQ(errno, EACCES);
}

TEST(SafeOpen, AListingMayBeAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "one\ntwo", 7), 7);
    // With the last write end closed, the reader meets the end of the data after "two"; otherwise
    // it would wait for more.
    close(fds[1]);
    // Gives the pipe a path that can be opened. fds[0] has to stay open until then, as the path
    // stands for that descriptor.
    std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_FALSE(open_stream(path, "rb"));
    Stream s = open_listing(path, "rb");
    ASSERT_TRUE(s);
    std::string line;
    ASSERT_TRUE(read_line(s, line, 100));
    EXPECT_EQ(line, "one\n");
    ASSERT_TRUE(read_line(s, line, 100));
    EXPECT_EQ(line, "two");
    close(fds[0]);
    wqtest::TempDir t;
    EXPECT_FALSE(open_listing(t.path, "rb"));
}

TEST(LineRead, ALineBeyondTheLimitIsNotTaken) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("c.wq"), "short\r\n" + std::string(10, 'x') + "\r\nexact\r\n");
    Stream s = open_stream(t.file("c.wq"), "r");
    std::string line;
    bool too_long = false;
    // The limit counts characters after translation, with the newline: "short\r\n" becomes the 6
    // of "short\n". The ten x's exceed 8, which must be told through too_long and not as a stream
    // error.
    ASSERT_TRUE(read_line_within(s, line, 8, &too_long));
    EXPECT_EQ(line, "short\n");
    EXPECT_FALSE(read_line_within(s, line, 8, &too_long));
    EXPECT_TRUE(too_long);
    EXPECT_FALSE(stream_error(s));

    // Both lines are exactly 8 bytes, one with its newline and one without. too_long is still true
    // from the first file, so the check below also shows that a successful read clears it.
    wqtest::write_file(t.file("d.wq"), "1234567\n12345678");
    Stream d = open_stream(t.file("d.wq"), "rb");
    ASSERT_TRUE(read_line_within(d, line, 8, &too_long));
    EXPECT_EQ(line, "1234567\n");
    ASSERT_TRUE(read_line_within(d, line, 8, &too_long));  // ends at the end of the file
    EXPECT_EQ(line, "12345678");
    EXPECT_FALSE(too_long);
    EXPECT_FALSE(read_line_within(d, line, 8, &too_long));
    EXPECT_FALSE(stream_error(d));
}

// A line that memory cannot hold is a read error, never the end of the file.
TEST(LineRead, LackOfMemoryIsAReadError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    wqtest::TempDir t;
    wqtest::write_file(t.file("big.wq"), "first\r\n");
    // After "first\r\n" the file is one run of zero bytes with no line end, four times the 256 MiB
    // allowed below.
    ASSERT_EQ(truncate(t.file("big.wq").c_str(), 1LL << 30), 0);  // a sparse line of 1 GiB
    // The limit is set in a child, since it would otherwise hold for the rest of the test process.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        Stream s = open_stream(t.file("big.wq"), "r");
        std::string line;
        bool first = read_whole_line(s, line) && line == "first\n";
        bool second = read_whole_line(s, line);
        // _exit leaves at once, so the child does not remove the temporary directory that the
        // parent still owns. Status 0 needs the short line read, the long one refused and the
        // stream marked as failed.
        _exit(first && !second && stream_error(s) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

}  // namespace
}  // namespace wq

#include "common/comment_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace wq {
namespace {

using wqtest::record;

std::string dir_of(const wqtest::TempDir& t) { return t.path + "/"; }

TEST(CommentStore, WalksWholeRecordsAndATrailing76BytePiece) {
    struct Case { std::size_t extra; bool last_counts; };
    for (auto c : {Case{76, true}, Case{75, false}}) {
        wqtest::TempDir t;
        std::string file = record("A.TXT", "first") + record("B.TXT", "second");
        std::string piece = record("C.TXT", std::string(65, 'c')).substr(0, c.extra);
        wqtest::write_file(t.file("INFO.WQN"), file + piece);
        CommentStore s;
        load_store(s, "", dir_of(t));
        ASSERT_TRUE(s.loaded);
        int n = 0;
        for_each_record(s, [&](std::uint32_t) { ++n; });
        EXPECT_EQ(n, c.last_counts ? 3 : 2) << c.extra;
        auto comment = lookup_comment(s, "c.txt", false);
        EXPECT_EQ(comment.has_value(), c.last_counts);
        if (c.last_counts) {
            EXPECT_EQ(comment, std::string(64, 'c'));
        }
    }
}

TEST(CommentStore, FullFieldsReadBackWhole) {
    wqtest::TempDir t;
    std::string comment(65, 'z');
    wqtest::write_file(t.file("INFO.WQN"), record("12345678.123", comment) + record("NEXT", "n"));
    CommentStore s;
    load_store(s, "", dir_of(t));
    EXPECT_EQ(lookup_comment(s, "12345678.123", false), comment);
}

TEST(CommentStore, FirstOfTwoRecordsCountsUntilClaimed) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("info.wqn"),
                       record("dup.txt", "one") + record("DUP.TXT", "two") + record("X", "x"));
    CommentStore s;
    load_store(s, "", dir_of(t));  // found whatever its case
    ASSERT_TRUE(s.loaded);
    EXPECT_EQ(lookup_comment(s, "DUP.TXT", false), "one");
    EXPECT_EQ(lookup_comment(s, "DUP.TXT", false), "one");
    EXPECT_EQ(lookup_comment(s, "Dup.Txt", true), "one");
    EXPECT_EQ(lookup_comment(s, "DUP.TXT", false), "two");
    EXPECT_EQ(lookup_comment(s, "NONE", false), std::nullopt);
}

TEST(CommentStore, RefusesAFileBeyondTheLimit) {
    struct Case { std::uint64_t size; bool loads; };
    for (auto c : {Case{65534, true}, Case{kMaxCommentFile, true}, Case{kMaxCommentFile + 1, false}}) {
        wqtest::TempDir t;
        wqtest::write_file(t.file("INFO.WQN"), "");
        ASSERT_EQ(truncate(t.file("INFO.WQN").c_str(), static_cast<off_t>(c.size)), 0);  // sparse
        CommentStore s;
        testing::internal::CaptureStdout();
        load_store(s, "", dir_of(t));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.loaded, c.loads);
        EXPECT_EQ(out, c.loads ? "" : "Error in reading comment file.\n");
    }
}

TEST(CommentStore, MissingFileIsSilentAndUnreadableFileReported) {
    wqtest::TempDir t;
    CommentStore s;
    testing::internal::CaptureStdout();
    load_store(s, "", dir_of(t));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(s.loaded);
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    wqtest::write_file(t.file("INFO.WQN"), record("A", "a"));
    chmod(t.file("INFO.WQN").c_str(), 0);
    testing::internal::CaptureStdout();
    load_store(s, "", dir_of(t));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Coudn't open comment file.\n");
    EXPECT_FALSE(s.loaded);
}

TEST(CommentRewrite, WritesNewRecordsThenTheUnclaimedInOrder) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("INFO.WQN"),
                       record("A", "old a") + record("B", "old b") + record("C", "old c"));
    chmod(t.file("INFO.WQN").c_str(), 0640);
    CommentStore s;
    load_store(s, "", dir_of(t));
    CommentRewrite rw;
    ASSERT_TRUE(begin_rewrite(rw, "", dir_of(t)));
    lookup_comment(s, "B", true);
    ASSERT_TRUE(write_record(rw, make_record("B", "new b")));
    ASSERT_TRUE(append_unclaimed(s, rw));
    // Until the commit the old file is all there is.
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")).size(), 3 * 77u);
    ASSERT_TRUE(commit_rewrite(rw));
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")),
              record("B", "new b") + record("A", "old a") + record("C", "old c"));
    struct stat st;
    stat(t.file("INFO.WQN").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(s.loaded);
}

TEST(CommentRewrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    wqtest::TempDir t;
    std::string old = record("A", "old a");
    wqtest::write_file(t.file("INFO.WQN"), old);
    {
        CommentRewrite rw;
        ASSERT_TRUE(begin_rewrite(rw, "", dir_of(t)));
        close_all_files();  // the new file gone from under the rewrite
        EXPECT_FALSE(write_record(rw, make_record("A", "new")));
        EXPECT_FALSE(commit_rewrite(rw));
    }
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), old);
    EXPECT_EQ(system(("test $(ls -A " + t.path + " | wc -l) = 1").c_str()), 0);
}

TEST(CommentRewrite, LeavesAReadOnlyCommentFileAlone) {
    // Read-only for root too: no write bit at all keeps the file as it is.
    wqtest::TempDir t;
    wqtest::write_file(t.file("INFO.WQN"), record("A", "a"));
    chmod(t.file("INFO.WQN").c_str(), 0444);
    CommentRewrite rw;
    EXPECT_FALSE(begin_rewrite(rw, "", dir_of(t)));
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), record("A", "a"));
    EXPECT_EQ(system(("test $(ls -A " + t.path + " | wc -l) = 1").c_str()), 0);
}

TEST(CommentRewrite, NeverReplacesADevice) {
    wqtest::TempDir t;
    ASSERT_EQ(symlink("/dev/null", t.file("INFO.WQN").c_str()), 0);
    CommentRewrite rw;
    EXPECT_FALSE(begin_rewrite(rw, "", dir_of(t)));
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(CommentRewrite, ALinkPlantedInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a link of another user needs root";
    wqtest::TempDir t;
    wqtest::make_dir(t.file("shared"));
    chmod(t.file("shared").c_str(), 01777);
    wqtest::write_file(t.file("precious"), "not a comment file");
    ASSERT_EQ(symlink("../precious", t.file("shared/INFO.WQN").c_str()), 0);
    ASSERT_EQ(lchown(t.file("shared/INFO.WQN").c_str(), 65534, 65534), 0);
    CommentRewrite rw;
    EXPECT_FALSE(begin_rewrite(rw, "", t.file("shared/")));
    EXPECT_EQ(wqtest::read_file(t.file("precious")), "not a comment file");
    // The owner's own link is followed as before.
    ASSERT_EQ(lchown(t.file("shared/INFO.WQN").c_str(), 0, 0), 0);
    EXPECT_TRUE(begin_rewrite(rw, "", t.file("shared/")));
    abandon_rewrite(rw);
}

TEST(CommentRewrite, ReplacesTheTargetOfALink) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("real"));
    wqtest::make_dir(t.file("d"));
    wqtest::write_file(t.file("real/store.bin"), record("A", "a"));
    ASSERT_EQ(symlink("../real/store.bin", t.file("d/INFO.WQN").c_str()), 0);
    CommentRewrite rw;
    ASSERT_TRUE(begin_rewrite(rw, "", t.file("d/")));
    ASSERT_TRUE(write_record(rw, make_record("B", "b")));
    ASSERT_TRUE(commit_rewrite(rw));
    struct stat st;
    ASSERT_EQ(lstat(t.file("d/INFO.WQN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(wqtest::read_file(t.file("real/store.bin")), record("B", "b"));
}

TEST(CheckWrite, ReportsAFailedFlushAndTouchesNoOtherStream) {
    Stream full = open_host_stream("/dev/full", "wb");
    wqtest::TempDir t;
    Stream other = open_stream(t.file("x"), "wb");
    write_bytes(full, "x", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_write(full, "Couldn't write file."), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't write file.\n");
    EXPECT_TRUE(full);
    EXPECT_FALSE(stream_error(full));  // its flags cleared
    EXPECT_TRUE(other);
}

}  // namespace
}  // namespace wq

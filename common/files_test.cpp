/*
 * Checks text and binary streams, renaming, deleting and truncating against files in temporary
 * directories, and write errors against a full device. Text streams turn line feeds into CR LF on
 * writing and drop carriage returns on reading; binary streams leave bytes alone. Streams close
 * when their scope ends, which some tests rely on before they look at the file.
 */
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/process.h"

namespace wq {
namespace {

// A limit of 0 reads whole lines. A failed read ends the loop just as the end of the file does, so
// the error flag is checked afterwards to tell them apart.
std::vector<std::string> lines_of(const std::string& path, std::size_t limit = 0) {
    Stream s = open_stream(path, "r");
    std::vector<std::string> out;
    std::string line;
    while (limit ? read_line(s, line, limit) : read_whole_line(s, line)) out.push_back(line);
    EXPECT_FALSE(stream_error(s));
    return out;
}

TEST(TextStream, WritesCrLfAndReadsBothLineEnds) {
    wqtest::TempDir t;
    {
        Stream s = open_stream(t.file("a.wq"), "w");
        ASSERT_TRUE(s);
        EXPECT_TRUE(write_text(s, "one\ntwo\n"));
        EXPECT_TRUE(write_text(s, "three-3\n"));
    }
    EXPECT_EQ(wqtest::read_file(t.file("a.wq")), "one\r\ntwo\r\nthree-3\r\n");

    wqtest::write_file(t.file("b.wq"), "crlf\r\nbare\nmid\rdle\r\r\nlast");
    EXPECT_EQ(lines_of(t.file("b.wq")), (std::vector<std::string>{"crlf\n", "bare\n", "middle\n", "last"}));
}

TEST(TextStream, CtrlZEndsTheFile) {
    wqtest::TempDir t;
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // first letter of "after" is one.
    wqtest::write_file(t.file("z.wq"),
                       "a\r\nb\x1a"
                       "after\r\nmore\r\n");
    Stream s = open_stream(t.file("z.wq"), "r");
    std::string line;
    ASSERT_TRUE(read_whole_line(s, line));
    EXPECT_EQ(line, "a\n");
    ASSERT_TRUE(read_whole_line(s, line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(read_whole_line(s, line));
    EXPECT_TRUE(stream_eof(s));
    EXPECT_FALSE(stream_error(s));
}

TEST(TextStream, LineReadHonoursItsLimit) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("l.txt"), "abcdefgh\nij\n");
    // A limit of 4 leaves room for three characters, the line feed included, so the nine bytes of
    // the first line come as three pieces.
    EXPECT_EQ(lines_of(t.file("l.txt"), 4), (std::vector<std::string>{"abc", "def", "gh\n", "ij\n"}));
    std::string long_line(200, 'x');
    wqtest::write_file(t.file("m.txt"), long_line + "\r\n");
    EXPECT_EQ(lines_of(t.file("m.txt")), (std::vector<std::string>{long_line + "\n"}));
}

TEST(TextStream, TellThenSeekBackReadsTheSameLine) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("s.wq"), "first\r\nsecond\r\nthird\r\n");
    Stream s = open_stream(t.file("s.wq"), "r");
    std::string line, again;
    read_whole_line(s, line);
    std::int64_t at = tell_stream(s);
    EXPECT_EQ(at, 7);  // byte offsets, the CR counted
    read_whole_line(s, line);
    // Moves past the target and puts other text in again, so that neither a seek without effect
    // nor a leftover value can pass.
    read_whole_line(s, again);
    ASSERT_TRUE(seek_stream(s, at));
    read_whole_line(s, again);
    EXPECT_EQ(again, line);
    EXPECT_EQ(line, "second\n");
}

TEST(BinaryStream, KeepsBytesAsTheyAre) {
    wqtest::TempDir t;
    std::string bytes = std::string("a\r\n\x1a\0z", 6);
    {
        Stream s = open_stream(t.file("b.bin"), "wb");
        EXPECT_EQ(write_bytes(s, bytes.data(), bytes.size()), bytes.size());
    }
    EXPECT_EQ(wqtest::read_file(t.file("b.bin")), bytes);
    Stream s = open_stream(t.file("B.BIN"), "rb");  // found whatever its case
    ASSERT_TRUE(s);
    char buf[16];
    EXPECT_EQ(read_bytes(s, buf, sizeof buf), bytes.size());
    EXPECT_EQ(std::string(buf, bytes.size()), bytes);
}

TEST(Streams, FlushReportsAFullDevice) {
    Stream s = open_host_stream("/dev/full", "wb");
    ASSERT_TRUE(s);
    // The byte may sit in a buffer, so this result is not checked; the flush has to bring out the
    // device's refusal.
    write_bytes(s, "x", 1);
    EXPECT_FALSE(flush_stream(s));
    EXPECT_TRUE(stream_error(s));
    clear_stream_flags(s);
    EXPECT_FALSE(stream_error(s));
}

TEST(Streams, DirectoriesAndMissingFilesDoNotOpen) {
    wqtest::TempDir t;
    EXPECT_FALSE(open_stream(t.path, "rb"));
    EXPECT_FALSE(open_stream(t.file("missing"), "rb"));
    unsetenv("WQ_DRIVE_K");
    EXPECT_FALSE(open_stream("K:\\X.TXT", "w"));
    EXPECT_FALSE(open_stream(t.file("DISK?.WQ"), "w"));
    EXPECT_FALSE(open_stream(t.file("*.WQ"), "wb"));
    EXPECT_FALSE(wqtest::exists(t.file("DISK?.WQ")));
}

TEST(Streams, AMovedStreamIsOpenOnlyWhereItWentAndClosesAtItsEnd) {
    wqtest::TempDir t;
    // Outlives the streams, so that the descriptor can be checked after they are gone.
    int fd = -1;
    {
        Stream b = open_stream(t.file("b"), "w");
        Stream moved = std::move(b);
        EXPECT_FALSE(b);
        ASSERT_TRUE(moved);
        fd = stream_fd(moved);
        Stream assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved);
        EXPECT_EQ(stream_fd(assigned), fd);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the last scope that held it
}

TEST(Files, RenameFailsWhenTheTargetExists) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("OLD.WQB"), "old");
    wqtest::write_file(t.file("new.bak"), "new");
    // The target is on disk in upper case and still counts as existing. Once it is deleted, the
    // same rename succeeds.
    EXPECT_FALSE(rename_file(t.file("NEW.BAK"), t.file("old.wqb")));
    EXPECT_EQ(wqtest::read_file(t.file("OLD.WQB")), "old");
    EXPECT_TRUE(delete_file(t.file("OLD.WQB")));
    EXPECT_TRUE(rename_file(t.file("NEW.BAK"), t.file("OLD.WQB")));
    EXPECT_EQ(wqtest::read_file(t.file("OLD.WQB")), "new");
    EXPECT_FALSE(delete_file(t.file("gone")));
}

TEST(Files, TruncateCutsBackToALength) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("r.wqb"), "keep this");
    Stream s = open_stream(t.file("r.wqb"), "a");
    write_text(s, "partial\n");
    // The 9 is the length of the old content. Closing afterwards must not bring the cut text back.
    EXPECT_TRUE(truncate_stream(s, 9));
    close_stream(s);
    EXPECT_EQ(wqtest::read_file(t.file("r.wqb")), "keep this");
}

}  // namespace
}  // namespace wq

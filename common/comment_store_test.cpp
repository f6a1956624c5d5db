/*
 * Checks loading a directory's INFO.WQN, looking comments up and claiming them, and rewriting the
 * file, against real files in temporary directories. Look-ups are held both to results written by
 * hand and to WalkModel, a plain linear walk over the same bytes, which must agree with the
 * indexed store after claims too. The rewrite tests go from begin_rewrite through the record
 * writes to commit_rewrite or abandon_rewrite, then look at the directory, since the old file must
 * survive until a commit succeeds. Claims change the store, so the order of look-ups within a test
 * matters.
 */
#include "common/comment_store.h"
#include "common/reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/support/process.h"

namespace wq {
namespace {

using wqtest::record;

// The closing '/' marks the path as a directory; it goes in as dir beside an empty drive.
std::string dir_of(const wqtest::TempDir& t) { return t.path + "/"; }

// Two whole records take 154 bytes. With 76 more the file has 230, and the record at 154 passes
// because 154 + 76 is not beyond 230; with 75 more the file ends at 229 and that record is
// skipped.
TEST(CommentStore, WalksWholeRecordsAndATrailing76BytePiece) {
    struct Case {
        std::size_t extra;
        bool last_counts;
    };
    for (auto c : {Case{76, true}, Case{75, false}}) {
        wqtest::TempDir t;
        std::string file = record("A.TXT", "first") + record("B.TXT", "second");
        // The cut takes the last byte of the comment field, so 64 of the 65 letters are in the
        // file and the byte after them in the image is a spare zero.
        std::string piece = record("C.TXT", std::string(65, 'c')).substr(0, c.extra);
        wqtest::write_file(t.file("INFO.WQN"), file + piece);
        CommentStore s;
        load_store(s, "", dir_of(t));
        ASSERT_TRUE(s.loaded);
        int n = 0;
        for_each_record(s, [&](std::uint32_t) { ++n; });
        EXPECT_EQ(n, c.last_counts ? 3 : 2) << c.extra;
        // No file named C.TXT exists in the directory, so the record may serve the name in another
        // case.
        auto comment = peek_comment(s, "c.txt");
        EXPECT_EQ(comment.has_value(), c.last_counts);
        if (c.last_counts) {
            EXPECT_EQ(comment, std::string(64, 'c'));
        }
    }
}

// Neither field of the first record holds a zero byte. A reader that relied on a terminator would
// run from the name into the comment, and from the comment into the record of NEXT.
TEST(CommentStore, FullFieldsReadBackWhole) {
    wqtest::TempDir t;
    std::string comment(65, 'z');
    wqtest::write_file(t.file("INFO.WQN"), record("12345678.123", comment) + record("NEXT", "n"));
    CommentStore s;
    load_store(s, "", dir_of(t));
    EXPECT_EQ(peek_comment(s, "12345678.123"), comment);
}

TEST(CommentStore, TheExactNameFirstThenAnotherCaseUntilClaimed) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("info.wqn"),
                       record("dup.txt", "one") + record("DUP.TXT", "two") + record("X", "x"));
    CommentStore s;
    load_store(s, "", dir_of(t));  // found whatever its case
    ASSERT_TRUE(s.loaded);
    EXPECT_EQ(peek_comment(s, "DUP.TXT"), "two");
    // No record is stored as exactly Dup.Txt, so both others qualify and the earlier one in the
    // file wins.
    EXPECT_EQ(peek_comment(s, "Dup.Txt"), "one");
    EXPECT_EQ(take_comment(s, "DUP.TXT"), "two");
    // The exact record is claimed by now, so the look-up falls back to dup.txt, which no file of
    // the directory has as its name.
    EXPECT_EQ(peek_comment(s, "DUP.TXT"), "one");
    EXPECT_EQ(take_comment(s, "Dup.Txt"), "one");
    EXPECT_EQ(peek_comment(s, "DUP.TXT"), std::nullopt);
    EXPECT_EQ(peek_comment(s, "NONE"), std::nullopt);
}

// The look-up rule written as plainly as possible, as a walk over a copy of the
// file: records of 77 bytes and a last piece of 76; a name ends at its first zero
// byte or at 12 bytes; the first record of exactly the name counts, and only when
// there is none the first whose name matches it with ASCII letters and the
// code page 437 letters of both cases without case (every other byte only itself) and is no file's; a claim
// zeroes its first byte.
struct WalkModel {
    // The two bytes match kSpareBytes, so this string can be compared with the store's image byte
    // for byte, and a last piece of 76 bytes finds its terminator.
    std::string image;  // the file, then two zero bytes
    // Exact names, compared as bytes: a file "abc" does not hold back a record named "ABC".
    std::set<std::string> files;

    explicit WalkModel(const std::string& file, std::set<std::string> names = {})
        : image(file + std::string(2, '\0')), files(std::move(names)) {}

    // The two strings pair up by position: \x82 is third in lower and becomes \x90, third in
    // upper. A byte in neither range nor string, such as \xa0, comes back unchanged.
    static char fold(char c) {
        if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
        const std::string_view lower = "\x87\x81\x82\x84\x86\x91\x94\xa4",
                               upper = "\x80\x9a\x90\x8e\x8f\x92\x99\xa5";
        std::size_t at = lower.find(c);
        return at == std::string_view::npos ? c : upper[at];
    }

    // The length test keeps a prefix from matching and keeps b[i] within b.
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (fold(a[i]) != fold(b[i])) return false;
        return true;
    }

    std::size_t size() const { return image.size() - 2; }

    // The bound of 12 matters for a name that fills its field. The view points into image, so a
    // later claim of the record changes what it shows.
    std::string_view name_at(std::size_t off) const {
        return {image.data() + off, strnlen(image.data() + off, 12)};
    }

    // The exact pass has to finish before the other begins: with "dup" stored ahead of "DUP", a
    // single pass would give DUP the wrong record. A claimed record has an empty name here, so it
    // can match only an empty name.
    std::optional<std::size_t> find(std::string_view name) const {
        for (std::size_t off = 0; off + 76 <= size(); off += 77)
            if (name_at(off) == name) return off;
        for (std::size_t off = 0; off + 76 <= size(); off += 77)
            if (same(name_at(off), name) && !files.count(std::string(name_at(off)))) return off;
        return std::nullopt;
    }

    // The comment is copied out before the claim. The claim zeroes just the first byte of the
    // name, so the comment stays in the image and an empty name can still find it.
    std::optional<std::string> lookup(std::string_view name, bool claim) {
        auto off = find(name);
        if (!off) return std::nullopt;
        const char* rec = image.data() + *off;
        // For a last piece of 76 bytes the 65th comment byte is the first spare zero, so the bound
        // of 65 stays inside the image.
        std::string comment(rec + 12, strnlen(rec + 12, 65));
        if (claim) image[*off] = 0;
        return comment;
    }

    // The 77 bytes taken from a last piece of 76 include one spare zero, so it comes out as a
    // whole record. Records with an empty name are left out just like claimed ones.
    std::string unclaimed() const {
        std::string out;
        for (std::size_t off = 0; off + 76 <= size(); off += 77)
            if (image[off] != 0) out += image.substr(off, 77);
        return out;
    }
};

std::optional<std::string> look_up(CommentStore& s, std::string_view name, bool claim) {
    return claim ? take_comment(s, name) : peek_comment(s, name);
}

// What the store's rewrite keeps of a store after its look-ups.
std::string unclaimed_written(CommentStore& s, const wqtest::TempDir& t) {
    CommentRewrite rw;
    EXPECT_TRUE(begin_rewrite(rw, "", dir_of(t)));
    // This frees the store, so the look-ups of a test have to be done before this function is
    // called.
    EXPECT_TRUE(append_unclaimed(s, rw));
    EXPECT_TRUE(commit_rewrite(rw));
    return wqtest::read_file(t.file("INFO.WQN"));
}

TEST(CommentStore, LooksUpAsTheRecordWalkDoes) {
    using std::nullopt;
    // Steps of a case share one store, so a claim in one step decides what the later ones find.
    struct Step {
        std::string name;
        bool claim;
        std::optional<std::string> found;
    };
    struct Case {
        const char* what;
        std::string file;
        std::vector<Step> steps;
        std::set<std::string> files = {};  // made in the directory
    };
    const std::string full12 = "12345678.123";
    const std::string tail = record("T.TXT", std::string(65, 't')).substr(0, 76);
    // The length is given because construction from the bare literal would stop at the zero byte
    // after "AB".
    const std::string nul_name = std::string("AB\0CD.TXT", 9);
    // In the empty-name case, claiming B leaves "empty" the first record with a zero first byte.
    // Claiming A then zeroes the byte at offset 0, ahead of it, so the empty name finds "a".
    const std::vector<Case> cases = {
        {"ASCII letters without case",
         record("readme.txt", "r"),
         {{"README.TXT", false, "r"}, {"ReadMe.Txt", false, "r"}, {"README.TX", false, nullopt}}},
        {"other bytes only themselves",
         record("\x82T.TXT", "e") + record("\x90T.TXT", "E"),
         {{"\x82t.txt", false, "e"}, {"\x90T.TXT", false, "E"}, {"\xa0T.TXT", false, nullopt}}},
        {"a name filling its field has no terminator",
         record(full12, "full") + record(full12.substr(0, 11), "short"),
         {{full12, false, "full"}, {"12345678.12", false, "short"}, {full12 + "4", false, nullopt}}},
        {"a name ends at its first zero byte",
         record(nul_name, "ab"),
         {{"ab", false, "ab"}, {nul_name, false, nullopt}, {std::string("AB\0", 3), false, nullopt}}},
        {"a trailing 76-byte piece counts, its comment cut to 64 bytes",
         record("A", "a") + tail,
         {{"t.txt", true, std::string(64, 't')}, {"T.TXT", false, nullopt}, {"A", false, "a"}}},
        {"a shorter trailing piece does not count",
         record("A", "a") + record("B", "b").substr(0, 75),
         {{"B", false, nullopt}, {"A", false, "a"}}},
        {"the exact name first, then other cases in file order, until each is claimed",
         record("dup", "1") + record("X", "x") + record("DUP", "2") + record("Dup", "3") + record("DUP", "4"),
         {{"DUP", true, "2"},
          {"DUP", false, "4"},
          {"dUP", false, "1"},
          {"dUP", true, "1"},
          {"DUP", true, "4"},
          {"DUP", false, "3"},
          {"Dup", true, "3"},
          {"DUP", false, nullopt},
          {"DUP", true, nullopt},
          {"x", false, "x"}}},
        {"a record in another case serves a name only when no file has the record's own name",
         record("abc", "of abc") + record("ABC", "of ABC") + record("Xy", "of Xy"),
         {{"ABC", true, "of ABC"},
          {"ABC", false, nullopt},
          {"Abc", false, nullopt},
          {"abc", false, "of abc"},
          {"XY", false, nullopt},
          {"xY", false, nullopt}},
         {"abc", "ABC", "Xy"}},
        {"and with those files gone, it does",
         record("abc", "of abc") + record("ABC", "of ABC"),
         {{"ABC", true, "of ABC"}, {"ABC", false, "of abc"}, {"Abc", true, "of abc"}},
         {"ABC"}},
        {"an empty name finds the first record of a zero first byte, a claimed one too",
         record("A", "a") + record("", "empty") + record("B", "b"),
         {{"", false, "empty"},
          {"B", true, "b"},
          {"", true, "empty"},
          {"A", true, "a"},
          {"", false, "a"},
          {"A", false, nullopt}}},
        {"a name longer than the field matches nothing",
         record(full12, "f"),
         {{full12 + ".X", false, nullopt}, {std::string(200, 'A'), true, nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wqtest::TempDir t;
        wqtest::write_file(t.file("INFO.WQN"), c.file);
        // Empty files do, since only their names bear on the look-up.
        for (const auto& f : c.files) wqtest::write_file(t.file(f), "");
        CommentStore s;
        load_store(s, "", dir_of(t));
        ASSERT_TRUE(s.loaded);
        WalkModel model(c.file, c.files);
        for (const Step& step : c.steps) {
            // The model is held to the hand-written results as well, which is what lets the random
            // test rely on it alone.
            EXPECT_EQ(model.lookup(step.name, step.claim), step.found) << step.name;
            EXPECT_EQ(look_up(s, step.name, step.claim), step.found) << step.name;
        }
        // Compares the rewritten file with the model, so a record claimed in one but not the other
        // shows even if no step asked for it again.
        EXPECT_EQ(unclaimed_written(s, t), model.unclaimed());
    }
}

TEST(CommentStore, LookUpsOverRandomStoresMatchTheRecordWalk) {
    // Few names, most of them alike but for case, so that duplicates and claims abound.
    const std::vector<std::string> names = {"a",
                                            "A",
                                            "b.txt",
                                            "B.TXT",
                                            "B.tXt",
                                            "\x82",
                                            "\x90",
                                            "",
                                            "12345678.123",
                                            "12345678.12",
                                            std::string("a\0b", 3),
                                            "ZZ"};
    // The fixed seed repeats the same rounds on each run with the same library, so a failing round
    // number can be run again.
    std::mt19937 rng(20261222);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Some of them are files of the directory now and then, so that a record in
    // another case serves a name in some rounds and not in others.
    const std::vector<std::string> file_names = {"a", "A", "B.TXT", "b.txt", "\x82"};
    wqtest::TempDir t;
    for (int round = 0; round < 300; ++round) {
        std::set<std::string> files;
        for (const auto& f : file_names) {
            // The rounds share one directory, so a file left from the round before would be
            // missing from the model's set. Unlinking a name that is not there does no harm.
            unlink(t.file(f).c_str());
            if (pick(3) == 0) {
                wqtest::write_file(t.file(f), "");
                files.insert(f);
            }
        }
        std::string file;
        // The count can be 0, so a store without whole records is tried as well; the upper ends
        // are 59 and 9.
        std::size_t records = pick(round % 4 == 0 ? 60 : 10);  // a larger store now and then
        for (std::size_t i = 0; i < records; ++i)
            file += record(names[pick(names.size())], std::string(pick(66), static_cast<char>('a' + i % 26)));
        // Half of the rounds have no trailing piece; 76 bytes count as a record and 40 do not.
        std::size_t piece = std::vector<std::size_t>{0, 0, 76, 40}[pick(4)];
        file += record(names[pick(names.size())], std::string(65, 'p')).substr(0, piece);
        wqtest::write_file(t.file("INFO.WQN"), file);

        CommentStore s;
        load_store(s, "", dir_of(t));
        ASSERT_TRUE(s.loaded);
        WalkModel model(file, files);
        for (int i = 0; i < 24; ++i) {
            std::string name = names[pick(names.size())];
            // Index 0 adds an 'X', index 1 a zero byte. The second makes "a" a two-byte name,
            // which must not match the stored "a".
            if (pick(8) == 0) name += std::string(1, "X\0"[pick(2)]);  // a name no record has
            bool claim = pick(2) == 1;
            // Both sides run once per step, so a claim lands in the store and in the model alike.
            ASSERT_EQ(look_up(s, name, claim), model.lookup(name, claim))
                << "round " << round << ", look-up " << i << " of \"" << name << "\"";
        }
        // The same records claimed: what a rewrite keeps follows from the image.
        ASSERT_EQ(std::string(s.image.begin(), s.image.end()), model.image) << "round " << round;
    }
}

// The limit itself still loads and one byte more is refused. 65534 is one byte past the DOS limit,
// which must not matter.
TEST(CommentStore, RefusesAFileBeyondTheLimit) {
    struct Case {
        std::uint64_t size;
        bool loads;
    };
    for (auto c : {Case{65534, true}, Case{kMaxCommentFile, true}, Case{kMaxCommentFile + 1, false}}) {
        wqtest::TempDir t;
        wqtest::write_file(t.file("INFO.WQN"), "");
        // Extending the empty file gives it the size, reading as zeros, without writing 64 MiB.
        ASSERT_EQ(truncate(t.file("INFO.WQN").c_str(), static_cast<off_t>(c.size)), 0);  // sparse
        CommentStore s;
        testing::internal::CaptureStderr();
        load_store(s, "", dir_of(t));
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.loaded, c.loads);
        EXPECT_EQ(out, c.loads ? "" : "Error in reading comment file.\n");
    }
}

TEST(CommentStore, MissingFileIsSilentAndUnreadableFileReported) {
    wqtest::TempDir t;
    CommentStore s;
    testing::internal::CaptureStderr();
    load_store(s, "", dir_of(t));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(s.loaded);
    // Mode 0 does not stop root from opening the file. The skip stands after the missing-file half
    // so that half runs for root too.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    wqtest::write_file(t.file("INFO.WQN"), record("A", "a"));
    chmod(t.file("INFO.WQN").c_str(), 0);
    testing::internal::CaptureStderr();
    load_store(s, "", dir_of(t));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Coudn't open comment file.\n");
    EXPECT_FALSE(s.loaded);
}

TEST(CommentRewrite, WritesNewRecordsThenTheUnclaimedInOrder) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("INFO.WQN"), record("A", "old a") + record("B", "old b") + record("C", "old c"));
    chmod(t.file("INFO.WQN").c_str(), 0640);
    CommentStore s;
    load_store(s, "", dir_of(t));
    CommentRewrite rw;
    ASSERT_TRUE(begin_rewrite(rw, "", dir_of(t)));
    // Called for the claim alone; without it append_unclaimed would write "old b" after the new
    // record.
    take_comment(s, "B");
    ASSERT_TRUE(write_record(rw, make_record("B", "new b")));
    ASSERT_TRUE(append_unclaimed(s, rw));
    // Until the commit the old file is all there is.
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")).size(), 3 * 77u);
    ASSERT_TRUE(commit_rewrite(rw));
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")),
              record("B", "new b") + record("A", "old a") + record("C", "old c"));
    struct stat st;
    stat(t.file("INFO.WQN").c_str(), &st);
    // The new file takes over the mode of the one it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // append_unclaimed has freed the store, so another look-up would need a new load.
    EXPECT_FALSE(s.loaded);
}

TEST(CommentRewrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    wqtest::TempDir t;
    std::string old = record("A", "old a");
    wqtest::write_file(t.file("INFO.WQN"), old);
    {
        // The inner block ends the rewrite's life before the directory is examined.
        CommentRewrite rw;
        ASSERT_TRUE(begin_rewrite(rw, "", dir_of(t)));
        close_stream(rw.out);  // the new file gone from under the rewrite
        EXPECT_FALSE(write_record(rw, make_record("A", "new")));
        // A commit after a failed write must refuse, or an incomplete file would replace the old
        // one.
        EXPECT_FALSE(commit_rewrite(rw));
    }
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), old);
    // ls -A leaves out "." and "..", so a count of 1 means INFO.WQN alone, with no temporary file
    // beside it.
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

// The link leads to a character device. Putting a new file in the target's place would, for root,
// turn /dev/null into a regular file, hence the check of its type afterwards.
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
    // lchown changes the link itself; chown would follow it and change the owner of precious
    // instead.
    ASSERT_EQ(lchown(t.file("shared/INFO.WQN").c_str(), 65534, 65534), 0);
    CommentRewrite rw;
    EXPECT_FALSE(begin_rewrite(rw, "", t.file("shared/")));
    EXPECT_EQ(wqtest::read_file(t.file("precious")), "not a comment file");
    // The owner's own link is followed as before.
    ASSERT_EQ(lchown(t.file("shared/INFO.WQN").c_str(), 0, 0), 0);
    EXPECT_TRUE(begin_rewrite(rw, "", t.file("shared/")));
    // The link was accepted, so a commit here would replace precious.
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
    // append_unclaimed is not called, so the old record A is gone from the target and B stands
    // alone.
    ASSERT_TRUE(commit_rewrite(rw));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(lstat(t.file("d/INFO.WQN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(wqtest::read_file(t.file("real/store.bin")), record("B", "b"));
}

TEST(CheckWrite, ReportsAFailedFlushAndTouchesNoOtherStream) {
    // Writes to /dev/full fail for lack of space, yet a single byte can sit in the stream's
    // buffer, so the error may come up only at the flush.
    Stream full = open_host_stream("/dev/full", "wb");
    wqtest::TempDir t;
    Stream other = open_stream(t.file("x"), "wb");
    write_bytes(full, "x", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(check_write(full));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the caller tells the user
    // A failed check leaves the stream open, so closing it remains a separate step.
    EXPECT_TRUE(full);
    EXPECT_FALSE(stream_error(full));  // its flags cleared
    EXPECT_TRUE(other);
}

}  // namespace
}  // namespace wq

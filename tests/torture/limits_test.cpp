// Sizes at the edges: a catalog line of 1 GB (a sparse file, no disk) read under a
// memory limit is damage, reported, and replaces nothing; a comment file of 100,000
// records, and one that an import made larger than the old 16-bit limit, are written
// and read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

// The shift is done in off_t, so kGiB is 1,073,741,824 and adding the head's size to it stays in
// file-offset arithmetic.
constexpr off_t kGiB = off_t{1} << 30;

// R.WQB: two entries, a line of 1 GB of zero bytes (a hole), then two more entries.
void write_repository_with_huge_line(const std::string& path) {
    // Both entries end in CR LF, so the hole that follows starts at the beginning of a line.
    std::string head = repository_entry("V07", "A.TXT", 1, "\\", "first") +
                       repository_entry("V01", "B.TXT", 2, "\\", "second");
    // The leading CR LF ends the line of zero bytes. Without it the zeros would run into the V07
    // entry and there would be no whole entry right after the long line.
    std::string tail = "\r\n" + repository_entry("V07", "C.TXT", 3, "\\", "third") +
                       repository_entry("V02", "D.TXT", 4, "\\", "fourth");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal assertion leaves only this helper, not the test that called it, and it needs the
    // function to return void.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Writing at an offset past the end leaves the bytes between as a hole that reads as zeros.
    // The file is then head + 2^30 + tail bytes long.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + kGiB),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

TEST(Limits, GigabyteLineUnderMemoryLimitIsDamageAndReplacesNothing) {
    if (sanitized_build()) GTEST_SKIP() << "AddressSanitizer's shadow memory allows no address-space limit";
    wqtest::TempDir scratch;
    const std::string dir = scratch.path + "/work";
    // The V07 entries lie on both sides of the long line and the only V02 entry lies after it, so
    // an extract of V02 cannot be complete without getting past the damage.
    const Command commands[] = {
        {"wqbk", {"d", "R", "V07"}, ""},
        {"wqbk", {"sv", "R"}, ""},
        {"wqbk", {"e", "R", "V02"}, ""},
        {"wqed", {".R"}, std::string(8, '\r')},
    };
    ByTool by;
    for (const Command& c : commands) {
        by.ran(c.tool);
        clear_dir(dir);
        ::mkdir(dir.c_str(), 0755);
        write_repository_with_huge_line(dir + "/R.WQB");
        struct stat before;
        ::stat((dir + "/R.WQB").c_str(), &before);
        Launch l = launch_of(c, dir);
        // 512 << 20 is 536,870,912 bytes, half the long line, so a tool cannot hold that line in
        // memory whole.
        l.address_space = rlim_t{512} << 20;
        Ending e = run_to_end(l, 120);
        std::string name = c.tool + " " + c.args[0];
        if (e.hung) by.add(c.tool, name + ": hung");
        if (e.status != 1) by.add(c.tool, name + ": expected a failure with status 1: " + describe(e));
        if (e.out.find("R.WQB") == std::string::npos)
            by.add(c.tool, name + ": the message does not name R.WQB: " + describe(e));
        struct stat after;
        // A new inode shows a replacement by rename even if the bytes are equal. The size and the
        // modification time, to the nanosecond, show a write into the same file.
        if (::stat((dir + "/R.WQB").c_str(), &after) != 0 || after.st_ino != before.st_ino ||
            after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            by.add(c.tool, name + ": R.WQB was replaced or changed (size " + std::to_string(after.st_size) + ")");
        for (const auto& n : names_in(dir))
            if (n != "R.WQB") by.add(c.tool, name + ": left behind: " + n);
    }
    by.judge("limits/1 GB line");
}

// 100,000 records: an edit of one keeps every other, and a listing reads the last.
TEST(Limits, CommentFileOfHundredThousandRecordsWrittenAndReadBack) {
    wqtest::TempDir scratch;
    const std::string dir = scratch.path;
    // Only A.TXT and Z.TXT exist as files. The other 99,998 records name files that are not there,
    // and the edit must keep them too.
    write(dir + "/A.TXT", "");
    write(dir + "/Z.TXT", "");
    std::vector<std::string> records;
    for (int i = 0; i < 100000; ++i) {
        char name[16], comment[32];
        std::snprintf(name, sizeof name, "R%06d.TXT", i);
        std::snprintf(comment, sizeof comment, "stored comment %d", i);
        records.push_back(comment_record(name, comment));
    }
    // One edited record sits in the middle and the one listed later sits at the very end, so both
    // runs have to cope with the whole 7,700,000 bytes (100,000 records of 77).
    records[50000] = comment_record("A.TXT", "the old comment of a");
    records.back() = comment_record("Z.TXT", "the comment of z, last of all");
    std::string info;
    for (const auto& r : records) info += r;
    write(dir + "/INFO.WQN", info);

    std::vector<std::string> v;
    // The hex escape stops at the "t" because that is no hex digit. A comment starting with a
    // digit or a letter from a to f would be taken into the escape and change the key sent.
    Ending e = run_to_end(launch_of({"wqn", {"-e", "A.TXT"}, "\x05the new comment of a\r"}, dir));
    if (e.status != 0) v.push_back("wqn -e A.TXT: " + describe(e));
    // The edited record is expected first, followed by all others in their old order; its old
    // place at index 50000 is closed up.
    std::string expected = comment_record("A.TXT", "the new comment of a");
    for (std::size_t i = 0; i < records.size(); ++i)
        if (i != 50000) expected += records[i];
    std::string now = read(dir + "/INFO.WQN");
    if (now != expected)
        v.push_back("wqn -e A.TXT: INFO.WQN of " + std::to_string(now.size()) + " bytes is not the edit of the " +
                    std::to_string(info.size()) + " bytes read");
    // This run comes after the edit, so it reads the file that wqn wrote, not the one the test
    // made.
    Ending list = run_to_end(launch_of({"wqn", {"Z.TXT"}, ""}, dir));
    if (list.out.find("the comment of z, last of all") == std::string::npos)
        v.push_back("wqn Z.TXT does not show the last record's comment: " + describe(list));
    verdict("limits/100,000 records", v);
}

// An import of 2,000 comments gives a file beyond 65,533 bytes; every tool reads it.
TEST(Limits, ImportBeyondTheOldLimitIsReadBack) {
    wqtest::TempDir scratch;
    const std::string dir = scratch.path;
    std::string listing;
    // 2,000 records of 77 bytes make 154,000 bytes; 851 records (65,527 bytes) would still fit
    // under 65,533.
    for (int i = 0; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "G%04d.TXT", i);
        write(dir + "/" + name, "");
        std::string line = name;
        line.resize(28, ' ');
        listing += line + "imported " + std::to_string(i) + "\r\n";
    }
    write(scratch.path + "/LIST.TXT", listing);
    std::vector<std::string> v;
    Ending e = run_to_end(launch_of({"txt2wqn", {".", "LIST.TXT"}, ""}, dir));
    if (e.status != 0) v.push_back("txt2wqn: " + describe(e));
    Ending list = run_to_end(launch_of({"wqn", {"G1999.TXT"}, ""}, dir));
    // G1999.TXT is the last name of the listing. The error text is looked for as well, since a run
    // could show the comment and still report trouble reading.
    if (list.out.find("imported 1999") == std::string::npos ||
        list.out.find("Error in reading") != std::string::npos)
        v.push_back("wqn does not read back the imported file of " +
                    std::to_string(read(dir + "/INFO.WQN").size()) + " bytes: " + describe(list));
    // A lone Enter gives no new text, so "imported 0" in the output must come from the file. No
    // other comment contains it, as the numbers have no leading zeros.
    Ending edit = run_to_end(launch_of({"wqn", {"-e", "G0000.TXT"}, "\r"}, dir));
    if (edit.status != 0 || edit.out.find("imported 0") == std::string::npos)
        v.push_back("wqn -e does not load the imported file: " + describe(edit));
    verdict("limits/import beyond 65,533 bytes", v);
}

}  // namespace

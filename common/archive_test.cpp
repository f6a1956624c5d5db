// Archives read in place: which DIZ each kind gives, and what damaged, encrypted
// and hostile ones end in.
#include "common/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/diz.h"
#include "tests/support/archives.h"
#include "tests/support/process.h"

namespace {

using R = wq::DizSearch::Result;
using wqtest::ArchiveSpec;
using wqtest::Member;
using wqtest::TempDir;

// Expected texts are compared whole, so the CR LF at the end counts: a search that dropped or
// converted the line end would fail these tests.
const std::string kDiz = "The DIZ text\r\n";

// Runs the search on a descriptor opened here and closed again before the result is looked at, so
// what comes back must not depend on the open file. EXPECT_GE does not stop the test: after a
// failed open the search still runs, with fd -1, and the path is in the failure message.
wq::DizSearch search_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    wq::DizSearch s = wq::find_archive_diz(fd);
    ::close(fd);
    return s;
}

// One row of the table. text_or_reason is compared with not_read when the search ends in NotRead
// and with text otherwise, so rows that expect None or NotArchive leave it empty.
struct Kind {
    const char* what;
    std::function<void(const std::string& path)> make;
    R result;
    std::string text_or_reason;
};

void by_libarchive(const std::string& path, const std::vector<Member>& members, ArchiveSpec layout) {
    wqtest::write_archive(path, members, layout);
}

// An archive made by a Debian program from the members written as files beside
// it; the archive then takes the path's name, whatever the program calls it.
void by_program(const std::string& path, const std::vector<Member>& members, std::vector<std::string> args) {
    // The members get a directory of their own because the program is given bare names, its
    // archive's included, and path itself must stay free for the rename below.
    const std::string dir = path + ".src";
    wqtest::make_dir(dir);
    for (const Member& m : members) {
        wqtest::write_file(dir + "/" + m.path, m.data);
        // args comes in as program, command and archive name, and the members go behind them: for
        // LHA it ends as /usr/bin/lha, a, A.LZH, README.TXT, FILE_ID.DIZ. The rename relies on
        // this order, since it takes args[2] as the archive's name.
        args.push_back(m.path);
    }
    // A failed ASSERT leaves only this function. The calling test goes on, finds no file at path
    // and reports the failed open as well.
    ASSERT_EQ(wqtest::run_quietly(dir, args), 0) << args.front();
    ASSERT_EQ(::rename((dir + "/" + args[2]).c_str(), path.c_str()), 0) << args.front();
}

TEST(ArchiveDiz, EveryKindThatIsReadGivesItsDiz) {
    const std::vector<Member> one = {{"README.TXT", "readme"}, {"FILE_ID.DIZ", kDiz}};
    const std::vector<Kind> kinds = {
        {"ZIP, deflated", [&](auto p) { by_libarchive(p, one, {}); }, R::Found, kDiz},
        {"ZIP, stored", [&](auto p) { by_libarchive(p, one, {.options = "zip:compression=store"}); }, R::Found,
         kDiz},
        {"7-Zip", [&](auto p) { by_libarchive(p, one, {.format = "7zip"}); }, R::Found, kDiz},
        {"tar", [&](auto p) { by_libarchive(p, one, {.format = "ustar"}); }, R::Found, kDiz},
        {"tar.gz", [&](auto p) { by_libarchive(p, one, {.format = "ustar", .filter = "gzip"}); }, R::Found, kDiz},
        {"tar.bz2", [&](auto p) { by_libarchive(p, one, {.format = "pax", .filter = "bzip2"}); }, R::Found, kDiz},
        {"tar.xz", [&](auto p) { by_libarchive(p, one, {.format = "ustar", .filter = "xz"}); }, R::Found, kDiz},
        {"cpio", [&](auto p) { by_libarchive(p, one, {.format = "cpio"}); }, R::Found, kDiz},
        {"LHA",
         [&](auto p) {
             by_program(p, one, {"/usr/bin/lha", "a", "A.LZH"});
         },
         R::Found, kDiz},
        {"CAB",
         [&](auto p) {
             by_program(p, one, {"/usr/bin/gcab", "-cz", "A.CAB"});
         },
         R::Found, kDiz},
        {"ARJ",
         [&](auto p) {
             // The archive does hold a DIZ, yet the expected end is NotRead with the format's
             // name: ARJ is recognised but not unpacked.
             by_program(p, one, {"/usr/bin/arj", "a", "A.ARJ"});
         },
         R::NotRead, "ARJ"},
        {"ARC, through arc",
         [&](auto p) {
             by_program(p, one, {"/usr/bin/arc", "a", "A.ARC"});
         },
         R::Found, kDiz},
        {"ARC without a DIZ",
         [&](auto p) {
             // Unlike the ZIP without a DIZ further down, which gives None, this ends in NotRead:
             // read_arc_member has one status, Unsupported, for a member that is not there and for
             // a damaged archive.
             by_program(p, {{"A.TXT", "a"}}, {"/usr/bin/arc", "a", "A.ARC"});
         },
         R::NotRead, "ARC"},
        {"RAR, stored", [&](auto p) { wqtest::write_file(p, wqtest::stored_rar(one)); }, R::Found, kDiz},
        {"ZIP behind a DOS program (self-extracting)",
         [&](auto p) {
             by_libarchive(p, one, {});
             // The archive is read back before write_file replaces it, as arguments are evaluated
             // before the call. It then starts at byte 3002 (2 for MZ and 3000 zeros), so the
             // offsets stored inside it no longer count from the file's start.
             wqtest::write_file(p, "MZ" + std::string(3000, '\0') + wqtest::read_file(p));
         },
         R::Found, kDiz},
        {"7-Zip behind a DOS program (self-extracting)",
         [&](auto p) {
             by_libarchive(p, one, {.format = "7zip"});
             // The 2 taken off makes room for MZ, so the 7-Zip data starts at exactly 0x27000,
             // byte 159744.
             wqtest::write_file(p, "MZ" + std::string(0x27000 - 2, '\0') + wqtest::read_file(p));
         },
         R::Found, kDiz},
        {"ZIP without a DIZ",
         [&](auto p) {
             by_libarchive(p, {{"A.TXT", "a"}}, {});
         },
         R::None, ""},
        {"ZOO", [&](auto p) { wqtest::write_file(p, wqtest::zoo_header() + std::string(64, '\0')); }, R::NotRead,
         "ZOO"},
        {"text", [&](auto p) { wqtest::write_file(p, "just some text\r\n"); }, R::NotArchive, ""},
        {"empty", [&](auto p) { wqtest::write_file(p, ""); }, R::NotArchive, ""},
    };
    for (const Kind& k : kinds) {
        TempDir t;
        // The name has no extension, so the kind can only be told from the content. The fresh
        // directory for each row keeps one program's a.src from meeting the next one's.
        const std::string path = t.file("a");
        k.make(path);
        wq::DizSearch s = search_file(path);
        EXPECT_EQ(s.result, k.result) << k.what << ": " << s.not_read << " " << s.detail;
        EXPECT_EQ(s.result == R::NotRead ? s.not_read : s.text, k.text_or_reason) << k.what;
    }
}

TEST(ArchiveDiz, TheRootDizFirstThenTheFirstOneThenDescSdi) {
    struct Order {
        const char* what;
        std::vector<Member> members;
        std::string taken;
    };
    // Each member's data is a word of its own, so the text found tells which member was taken. The
    // rows also vary the case of the names and put the losing member first where position must not
    // decide.
    const std::vector<Order> orders = {
        {"root behind a nested one", {{"SUB/FILE_ID.DIZ", "nested"}, {"file_id.diz", "root"}}, "root"},
        {"the first nested one", {{"A/FILE_ID.DIZ", "first"}, {"B/FILE_ID.DIZ", "second"}}, "first"},
        {"a DIZ before DESC.SDI", {{"DESC.SDI", "sdi"}, {"X/File_Id.Diz", "diz"}}, "diz"},
        {"DESC.SDI alone", {{"A.TXT", "a"}, {"desc.sdi", "sdi"}}, "sdi"},
        {"a directory of the name is no DIZ", {{"FILE_ID.DIZ/", "", true}, {"DESC.SDI", "sdi"}}, "sdi"},
    };
    for (const Order& o : orders) {
        TempDir t;
        wqtest::write_archive(t.file("a.zip"), o.members);
        wq::DizSearch s = search_file(t.file("a.zip"));
        EXPECT_EQ(s.result, R::Found) << o.what;
        EXPECT_EQ(s.text, o.taken) << o.what;
    }
}

TEST(ArchiveDiz, DamagedEncryptedAndHostileArchivesAreCountedNeverFollowed) {
    TempDir t;
    const std::string big(100u << 20, '\0');  // deflates to about 100 KiB
    struct Hostile {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string reason;
    };
    const std::vector<Hostile> cases = {
        {"a DIZ that unpacks to 100 MiB",
         [&](auto p) {
             wqtest::write_archive(p, {{"FILE_ID.DIZ", big}});
         },
         "DIZ over 64 KiB"},
        {"a DIZ of 64 KiB and one byte",
         [&](auto p) {
             // The smallest size that must be refused: 65536 + 1 = 65537 bytes.
             wqtest::write_archive(p, {{"FILE_ID.DIZ", std::string(wq::kDizLimit + 1, 'x')}});
         },
         "DIZ over 64 KiB"},
        {"a tar.gz that unpacks past its bound before its DIZ",
         [&](auto p) {
             // A tar has no index, so the DIZ is reached only by unpacking the 104857600 zeros in
             // front of it. The bound on the whole archive ends the search first, hence a reason
             // other than the one for a DIZ that is itself too long.
             wqtest::write_archive(p, {{"ZEROS", big}, {"FILE_ID.DIZ", kDiz}},
                                   {.format = "ustar", .filter = "gzip"});
         },
         "too large"},
        {"an encrypted ZIP",
         [&](auto p) {
             // The passphrase serves the writing alone; search_file passes none on.
             wqtest::write_archive(p, {{"FILE_ID.DIZ", kDiz}},
                                   {.options = "zip:encryption=zipcrypt", .passphrase = "pw"});
         },
         "encrypted"},
        {"a ZIP cut in its DIZ",
         [&](auto p) {
             std::string full = std::string(4000, 'd');
             // Stored, not deflated, so that the 4000 bytes really lie in the file and a cut at
             // 1000 falls among them. Deflated, such a run would shrink to well under 1000 bytes
             // and the cut would remove nothing.
             wqtest::write_archive(p, {{"FILE_ID.DIZ", full}}, {.options = "zip:compression=store"});
             std::string bytes = wqtest::read_file(p);
             wqtest::write_file(p, bytes.substr(0, 1000));
         },
         "damaged"},
        {"a tar.gz cut short",
         [&](auto p) {
             wqtest::write_archive(p, {{"A.TXT", std::string(100000, 'a')}, {"FILE_ID.DIZ", kDiz}},
                                   {.format = "ustar", .filter = "gzip"});
             std::string bytes = wqtest::read_file(p);
             // Half of the compressed size, whatever that is, so the gzip stream breaks off before
             // its end.
             wqtest::write_file(p, bytes.substr(0, bytes.size() / 2));
         },
         "damaged"},
    };
    for (const Hostile& h : cases) {
        // The cases share one directory and one name, each overwriting the file before it. That
        // works as long as no case leaves anything beside its archive, as by_program does.
        const std::string path = t.file("h");
        h.make(path);
        wq::DizSearch s = search_file(path);
        EXPECT_EQ(s.result, R::NotRead) << h.what;
        EXPECT_EQ(s.not_read, h.reason) << h.what << ": " << s.detail;
    }
}

TEST(ArchiveDiz, OldZipMethodsComeThroughUnzipIntoMemory) {
    TempDir t;
    // The methods that zip_method_name calls Shrink and Implode, checked at the end of this test.
    for (int method : {1, 6}) {
        const std::string path = t.file("old.zip");
        wqtest::write_file(path, wqtest::old_method_zip("FILE_ID.DIZ", kDiz + "Second row\r\n", method));
        wq::DizSearch s = search_file(path);
        EXPECT_EQ(s.result, R::Found) << method << ": " << s.not_read << " " << s.detail;
        EXPECT_EQ(s.text, kDiz + "Second row\r\n") << method;
    }
    // unzip's output is read only up to the limit, then unzip is stopped.
    const std::string path = t.file("big.zip");
    // With a limit of 64 KiB the member holds 65536 + 5000 = 70536 bytes. The reason must be the
    // same as for an oversized DIZ that libarchive unpacks.
    wqtest::write_file(path, wqtest::old_method_zip("FILE_ID.DIZ", std::string(wq::kDizLimit + 5000, 'x'), 6));
    wq::DizSearch s = search_file(path);
    EXPECT_EQ(s.result, R::NotRead);
    EXPECT_EQ(s.not_read, "DIZ over 64 KiB");
    EXPECT_EQ(wq::zip_method_name(6), "Implode");
    EXPECT_EQ(wq::zip_method_name(1), "Shrink");
}

}  // namespace

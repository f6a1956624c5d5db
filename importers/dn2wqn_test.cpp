// dn2wqn: the records between DIRNOTES.DN's header and closing byte become INFO.WQN.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::TempDir;
using wqtest::write_file;

const std::string kBanner = "DN2WQN Version 90.02.A   (c) The WQ Project\n";
const std::string kDone = "Successful operation.\n";
const std::string kFailed = "Unsuccessful operation.\n";

// A foreign file of the given size: a header of 137 bytes, the body, a closing byte.
std::string foreign_file(std::size_t size) {
    std::string f(size, '\0');
    // A cycle of 23 letters shares no factor with the 137-byte header or the 77-byte record, so a
    // body cut at the wrong offset shows. Byte 136, the header's last, is 'V' (136 % 23 = 21); the
    // body starts with 'W' (137 % 23 = 22).
    for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<char>('A' + i % 23);
    return f;
}

struct Target {
    // Declared before dir, whose initializer calls t.file; members are initialized in order of
    // declaration.
    TempDir t;
    std::string dir = t.file("d");
    Target() {
        wqtest::make_dir(dir);
        write_file(dir + "/A.TXT", "x");
    }
    std::string info() const { return dir + "/INFO.WQN"; }
    // Counts "." and ".." too, which does no harm because the number is only compared with an
    // earlier one of the same directory.
    std::size_t entries() const {
        std::size_t n = 0;
        DIR* d = opendir(dir.c_str());
        while (readdir(d)) ++n;
        closedir(d);
        return n;
    }
    wqtest::RunResult run(const std::vector<std::string>& args, const std::string& fault = "") {
        wqtest::RunOptions o{.cwd = t.path};
        if (!fault.empty()) o.env["WQ_TEST_FAULT"] = fault;
        return wqtest::run_tool("dn2wqn", args, o);
    }
};

TEST(Dn2wqnConvert, TheBodyBetweenHeaderAndClosingByteBecomesTheCommentFile) {
    // Holds a record for a file that does not exist and one for A.TXT: a conversion must drop
    // both, since it replaces the file and merges nothing, and a refusal must leave both byte for
    // byte.
    const std::string old = record("OLD.TXT", "never kept") + record("A.TXT", "old a");
    struct Case {
        std::size_t size;
        bool taken;
    };
    // 139: one byte; 137 + 77*3 + 1: three records; 137 + 100 + 1: not a whole
    // number of records; 65535 the largest file taken.
    for (Case c : {Case{138, false}, Case{139, true}, Case{137 + 77 * 3 + 1, true}, Case{137 + 100 + 1, true},
                   Case{65535, true}, Case{65536, false}, Case{100, false}}) {
        Target t;
        std::string dn = foreign_file(c.size);
        write_file(t.dir + "/DIRNOTES.DN", dn);
        write_file(t.info(), old);
        auto r = t.run({"d"});
        EXPECT_EQ(r.status, c.taken ? 0 : 1) << c.size;
        if (c.taken) {
            EXPECT_EQ(r.out, kBanner + kDone) << c.size;
            // 138 is the header plus the closing byte. Size 139 leaves substr(137, 1), a single
            // byte; 137 + 77*3 + 1 = 369 leaves 231, three records. Size 138 would leave an empty
            // body and is refused.
            EXPECT_EQ(read_file(t.info()), dn.substr(137, c.size - 138)) << c.size;
        } else {
            EXPECT_EQ(r.out, kBanner) << c.size;
            EXPECT_EQ(r.err, "Error in reading DN comment file.\n" + kFailed) << c.size;
            EXPECT_EQ(read_file(t.info()), old) << c.size;
        }
    }
}

TEST(Dn2wqnConvert, WithoutAnOldCommentFileOneIsCreated) {
    Target t;
    std::string body = record("A.TXT", "from dn");
    // The lower-case name must be found as well, and the closing byte dropped whatever its value:
    // 0x1a here, a letter in foreign_file.
    write_file(t.dir + "/dirnotes.dn", std::string(137, 'h') + body + "\x1a");
    auto r = t.run({"d"});
    EXPECT_EQ(r.out, kBanner + kDone);
    EXPECT_EQ(read_file(t.info()), body);
}

TEST(Dn2wqnConvert, EveryPathToTheDirectorySelectsIt) {
    // Covers a missing separator, either kind of separator, another case, and a last part naming a
    // file in the directory, whether it exists or not; that last part is dropped.
    for (std::string path : {"d", "d/", "d\\", "D", "./d", "d/A.TXT", "d/NOTHING.XYZ"}) {
        Target t;
        std::string dn = foreign_file(137 + 77 + 1);
        write_file(t.dir + "/DIRNOTES.DN", dn);
        auto r = t.run({path});
        EXPECT_EQ(r.out, kBanner + kDone) << path;
        EXPECT_EQ(read_file(t.info()), dn.substr(137, 77)) << path;
    }
    // A directory whose own name is not 8.3, named by its full Linux path.
    TempDir t;
    std::string dn = foreign_file(137 + 77 + 1);
    write_file(t.file("DIRNOTES.DN"), dn);
    auto r = wqtest::run_tool("dn2wqn", {t.path});
    EXPECT_EQ(r.out, kBanner + kDone);
    EXPECT_EQ(read_file(t.file("INFO.WQN")), dn.substr(137, 77));
}

TEST(Dn2wqnFailures, TheOldCommentFileStaysWhole) {
    const std::string old = record("A.TXT", "old a");
    struct Case {
        std::string fault;
        std::string message;
        bool foreign = true;
        std::string path = "d";
    };
    // The cases follow the order of the run's steps. As the messages show, open:1 hits the opening
    // of DIRNOTES.DN and open:2 that of INFO.WQN. From there on a new file is already being
    // written, so the later faults check that the old one is replaced only at the very end. The
    // last case needs no fault, as the path is refused before any file is touched.
    const std::vector<Case> cases = {
        {"", "There's no DN comment file.\n", false},
        {"open:1", "Coudn't open DN comment file.\n"},
        {"read:1", "Error in reading DN comment file.\n"},
        {"open:2", "Coudn't open WQN comment file.\n"},
        {"write:1", "Error in writing WQN comment file.\n"},
        {"flush:1", "Error in writing WQN comment file.\n"},
        {"sync:1", "Error in writing WQN comment file.\n"},
        {"rename:1", "Error in writing WQN comment file.\n"},
        {"", "Path too long: 5000 bytes, at most 4095.\n", true, std::string(5000, 'd')},
    };
    for (const auto& c : cases) {
        Target t;
        if (c.foreign) write_file(t.dir + "/DIRNOTES.DN", foreign_file(137 + 77 * 2 + 1));
        write_file(t.info(), old);
        // Taken after both files are in place, so that any difference later comes from the run
        // itself.
        std::size_t before = t.entries();
        auto r = t.run({c.path}, c.fault);
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.out, kBanner) << c.fault;
        EXPECT_EQ(r.err, c.message + kFailed) << c.fault;
        EXPECT_EQ(read_file(t.info()), old) << c.fault;
        EXPECT_EQ(t.entries(), before) << c.fault;  // no temporary file left
    }
}

TEST(Dn2wqnCommandLine, UsageUnlessThereIsExactlyOneArgument) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"d", "d"}}) {
        Target t;
        // A file that would convert, with 300 - 138 = 162 bytes of body, so a missing INFO.WQN
        // shows that the argument count alone stopped the run.
        write_file(t.dir + "/DIRNOTES.DN", foreign_file(300));
        auto r = t.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "\nUsage: DN2WQN path\n");
        EXPECT_FALSE(wqtest::exists(t.info()));
    }
    // --help is a single argument too, yet it must not be taken for a path: it prints the usage to
    // standard output and succeeds.
    auto help = wqtest::run_tool("DN2WQN", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kBanner + "\nUsage: DN2WQN path\n" + wqtest::kScriptOptionsHelp);
    EXPECT_EQ(wqtest::run_tool("dn2wqn", {"--version"}).out, "DN2WQN Version 90.02.A   (c) The WQ Project\n");
}

}  // namespace

// The sort commands of wqbk run as a process on real repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "repository/sort_model_test.h"
#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"

namespace {

using wqbktest::Env;
using wqbktest::failure;
using wqbktest::kBanner;
using wqbktest::question;
using wqtest::crlf;

const char* kCommands[] = {"sv", "sf", "sb", "sl", "ss"};

struct Repository {
    std::vector<std::string> line1s;
    std::vector<std::string> entries;  // each as stored, CR LF line ends
    std::string text() const {
        std::string t;
        for (const auto& e : entries) t += e;
        return t;
    }
};

// Every entry tells itself apart by its comment.
Repository repository_of(const std::vector<std::string>& line1s) {
    Repository r;
    r.line1s = line1s;
    for (std::size_t k = 0; k < line1s.size(); ++k)
        r.entries.push_back(crlf(line1s[k] + "\n            \\DIR" + std::to_string(k % 7) +
                                 "\n            entry " + std::to_string(k) + "\n"));
    return r;
}

std::string sorted_text(const Repository& r, int kind) {
    std::string t;
    for (std::size_t k : sortmodel::model_order(kind, r.line1s)) t += r.entries[k];
    return t;
}

std::string counts(std::size_t n) {
    std::string out;
    for (std::size_t k = 1; k <= n; ++k) out += std::to_string(k) + "\r";
    return out;
}

std::string sort_output(std::size_t n) {
    return kBanner + "Indexing...\nSorting...\n" + sortmodel::model_pass_lines(static_cast<long>(n)) +
           "0 passes left.\nWriting...\n" + counts(n) + std::to_string(n) + " entries written.\nDone!\n";
}

// A first line with the volume, name and size in their columns.
std::string line1(const char* volume, const char* name, const char* size) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-9s  %-12s   %7s 01-01-90", volume, name, size);
    return buf;
}

// Runs one sort command on STOCK.WQB.
struct Sandbox : wqbktest::Sandbox {
    wqtest::RunResult run(const std::string& command, const std::string& input = "", const Env& env = {}) {
        return wqbktest::Sandbox::run({command, "stock"}, input, env);
    }
};

struct WqbkSort : ::testing::Test, Sandbox {};

// The index in memory, in its file only, and either with 64-bit offsets; built
// in parts, however small the repository.
// Batches of a few hundred bytes make the copy go through the repository many
// times over, each entry of a batch put in its place from wherever it lies.
const Env kWays[] = {
    {},
    {{"WQ_TEST_SORT_MEMORY", "0"}},
    {{"WQ_TEST_SORT_WIDE", "1"}},
    {{"WQ_TEST_SORT_MEMORY", "0"}, {"WQ_TEST_SORT_WIDE", "1"}},
    {{"WQ_TEST_SORT_BATCH", "300"}},
    {{"WQ_TEST_SORT_MEMORY", "0"}, {"WQ_TEST_SORT_BATCH", "300"}},
    {{"WQ_TEST_SORT_PARTS", "0"}},
};

std::string way_name(const Env& env) {
    std::string s;
    for (const auto& [k, v] : env) s += k + "=" + v + " ";
    return s.empty() ? "in memory" : s;
}

TEST(WqbkSortOrder, EveryKindAndSizeGivesTheOrderOfTheShellSort) {
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 8, 3000}) {
        Repository repo = repository_of(sortmodel::tied_first_lines(n, 7 + static_cast<unsigned>(n)));
        for (int kind = 1; kind <= 5; ++kind) {
            const std::string expected = sorted_text(repo, kind);
            for (const Env& way : kWays) {
                SCOPED_TRACE(std::string(kCommands[kind - 1]) + " n=" + std::to_string(n) + " " + way_name(way));
                Sandbox t;
                t.put("STOCK.WQB", repo.text());
                auto r = t.run(kCommands[kind - 1], "", way);
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, sort_output(n));
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(t.got("STOCK.WQB"), expected);
                EXPECT_FALSE(t.has("STOCK.IDX"));
                EXPECT_FALSE(t.has("STOCK.BAK"));
            }
        }
    }
}

// Entries whose lines end in LF alone, or hold stray CRs, are written with
// CR LF like every line, in the same order, whichever way the copy takes.
TEST(WqbkSortOrder, EntriesOfAnyLineEndsComeOutWithCrLf) {
    Repository repo = repository_of(sortmodel::tied_first_lines(300, 11));
    std::string stored;
    std::vector<std::string> written;
    for (std::size_t k = 0; k < repo.entries.size(); ++k) {
        std::string e = repo.entries[k];
        if (k % 3 == 1) e.erase(std::remove(e.begin(), e.end(), '\r'), e.end());
        if (k % 7 == 2) e.insert(3, "\r");
        stored += e;
        e.erase(std::remove(e.begin(), e.end(), '\r'), e.end());
        written.push_back(crlf(e));
    }
    for (int kind = 1; kind <= 5; ++kind) {
        std::string expected;
        for (std::size_t k : sortmodel::model_order(kind, repo.line1s)) expected += written[k];
        for (const Env& way : kWays) {
            SCOPED_TRACE(std::string(kCommands[kind - 1]) + " " + way_name(way));
            Sandbox t;
            t.put("STOCK.WQB", stored);
            auto r = t.run(kCommands[kind - 1], "", way);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(t.got("STOCK.WQB"), expected);
        }
    }
}

// The index as it stands once the copy is done. Its file has no name: the run
// copies its bytes where the test asks.
TEST(WqbkSortOrder, TheIndexFileHoldsTheSortedRecords) {
    Repository repo = repository_of(sortmodel::tied_first_lines(300, 3));
    std::vector<std::int64_t> offsets;
    std::int64_t at = 0;
    for (const auto& e : repo.entries) {
        offsets.push_back(at);
        at += static_cast<std::int64_t>(e.size());
    }
    for (int kind = 1; kind <= 5; ++kind) {
        for (const Env& base : kWays) {
            SCOPED_TRACE(std::string(kCommands[kind - 1]) + " " + way_name(base));
            const bool wide = base.count("WQ_TEST_SORT_WIDE") != 0;
            std::string expected;
            for (std::size_t k : sortmodel::model_order(kind, repo.line1s)) {
                expected += sortmodel::model_key(kind, repo.line1s[k]);
                expected += '\0';
                for (std::size_t b = 0; b < (wide ? 8u : 4u); ++b)
                    expected += static_cast<char>((static_cast<std::uint64_t>(offsets[k]) >> (8 * b)) & 0xff);
            }
            wqtest::TempDir elsewhere;
            Env env = base;
            env["WQ_TEST_SORT_INDEX_COPY"] = elsewhere.file("COPY");
            Sandbox t;
            t.put("STOCK.WQB", repo.text());
            auto r = t.run(kCommands[kind - 1], "", env);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(wqtest::read_file(elsewhere.file("COPY")) == expected);
            EXPECT_TRUE(t.got("STOCK.WQB") == sorted_text(repo, kind));
            EXPECT_EQ(t.names(), std::vector<std::string>{"STOCK.WQB"});
        }
    }
}

TEST_F(WqbkSort, VolumeKeysCompareWithTheirColonAndFilling) {
    Repository repo = repository_of({
        "AB:        X.TXT            1",
        "A:         X.TXT            1",
        "B:         X.TXT            1",
        "A1:        X.TXT            1",
    });
    put("STOCK.WQB", repo.text());
    EXPECT_EQ(run("sv").status, 0);
    EXPECT_EQ(got("STOCK.WQB"), repo.entries[3] + repo.entries[1] + repo.entries[0] + repo.entries[2]);
}

TEST_F(WqbkSort, RightAlignedSizesOrderByValue) {
    Repository repo = repository_of({
        line1("A:", "A.TXT", "99"),
        line1("A:", "B.TXT", "1000"),
        line1("A:", "C.TXT", "5"),
        line1("A:", "D.TXT", "1234567"),
        line1("A:", "E.TXT", "100"),
    });
    const std::string ascending = repo.entries[2] + repo.entries[0] + repo.entries[4] + repo.entries[1] +
                                  repo.entries[3];
    const std::string descending = repo.entries[3] + repo.entries[1] + repo.entries[4] + repo.entries[0] +
                                   repo.entries[2];
    put("STOCK.WQB", repo.text());
    EXPECT_EQ(run("ss").status, 0);
    EXPECT_EQ(got("STOCK.WQB"), ascending);
    EXPECT_EQ(run("sl").status, 0);
    EXPECT_EQ(got("STOCK.WQB"), descending);
}

TEST_F(WqbkSort, VolumeThenNameAndNameAcrossVolumes) {
    Repository repo = repository_of({
        "B:         A.TXT            1",
        "A:         C.TXT            1",
        "A:         B.TXT            1",
        "B:         B.TXT            1",
    });
    put("STOCK.WQB", repo.text());
    EXPECT_EQ(run("sb").status, 0);
    EXPECT_EQ(got("STOCK.WQB"), repo.entries[2] + repo.entries[1] + repo.entries[0] + repo.entries[3]);
    put("STOCK.WQB", repo.text());
    EXPECT_EQ(run("sf").status, 0);
    // A.TXT, then the two B.TXT (equal keys; the Shell sort leaves A's first), then C.TXT.
    EXPECT_EQ(got("STOCK.WQB"), sorted_text(repo, 2));
    EXPECT_EQ(got("STOCK.WQB").substr(0, repo.entries[0].size()), repo.entries[0]);
}

TEST_F(WqbkSort, StrayLinesAfterTheLastEntryStayBehindIt) {
    Repository repo = repository_of({"B:         B.TXT            1", "A:         A.TXT            1"});
    const std::string sorted = repo.entries[1] + repo.entries[0];
    struct Case {
        std::string tail, copied;
    } cases[] = {
        {"\r\nstray one\r\n", "\r\nstray one\r\n"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"one\ntwo", "one\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        Sandbox t;
        t.put("STOCK.WQB", repo.text() + c.tail);
        auto r = t.run("sv");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, sort_output(2));
        EXPECT_EQ(t.got("STOCK.WQB"), sorted + c.copied);
    }
}

// Entries are copied as the catalog reader takes them, whichever way the index
// is sorted: CRs dropped, LF written as CR LF, nothing from a Ctrl-Z on.
TEST(WqbkSortText, EntriesAreCopiedAsTheReaderTakesThem) {
    const std::string b = "B:         B.TXT\n (root)\n b";
    const std::string a = "A:         A.TXT\r\n (root)\r\n a";
    const std::string a_read = "A:         A.TXT\n (root)\n a";
    struct Case {
        std::string stored, sorted;
    } cases[] = {
        {b + "\n" + a, crlf(a_read + "\n" + b + "\n")},
        {b + "\n" + a + "\r\n\x1a", crlf(a_read + "\n" + b + "\n")},
        {b + "\n" + a + "\x1a more\r\nlines\r\n", crlf(a_read + "\n" + b + "\n")},
        {b + "\r\r\n" + a + "\r\n\x1a\r\nX:\r\nX\r\nX\r\n", crlf(a_read + "\n" + b + "\n")},
        {"B:  \rB\n\r\r\n b\n" + a + "\n\x1a", crlf(a_read + "\nB:  B\n\n b\n")},
        {b + "\n" + a + "\nstray\x1a", crlf(a_read + "\n" + b + "\nstray\n")},
    };
    for (const auto& c : cases) {
        for (const Env& way : kWays) {
            SCOPED_TRACE(way_name(way) + " " + c.stored);
            Sandbox t;
            t.put("STOCK.WQB", c.stored);
            auto r = t.run("sv", "", way);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(t.got("STOCK.WQB"), c.sorted);
        }
    }
}

TEST_F(WqbkSort, EmptyRepositoryBecomesAnEmptyFile) {
    put("STOCK.WQB", "");
    auto r = run("ss");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              kBanner + "Indexing...\nSorting...\n0 passes left.\nWriting...\n0 entries written.\nDone!\n");
    EXPECT_EQ(got("STOCK.WQB"), "");
}

// ------------------------------------------------------------ questions

const std::string kOldBak = "old backup\r\n";
const std::string kOldIdx = "old index";

// The index and the sorted repository are written under no name: files named
// STOCK.IDX or STOCK.BAK (the catalog editor's backup) are never asked about and
// stay as they are, whatever they are.
TEST(WqbkSortQuestions, FilesNamedLikeTheWorkingFilesAreNeitherAskedAboutNorTouched) {
    Repository repo = repository_of({"B:         B.TXT            1", "A:         A.TXT            1"});
    const std::string sorted = repo.entries[1] + repo.entries[0];
    enum class Idx { None, File, DanglingLink, Fifo };
    struct Case {
        bool bak;
        Idx idx;
    } cases[] = {
        {true, Idx::None}, {false, Idx::File}, {true, Idx::File}, {false, Idx::DanglingLink}, {false, Idx::Fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bak) + " " + std::to_string(static_cast<int>(c.idx)));
        Sandbox t;
        t.put("STOCK.WQB", repo.text());
        if (c.bak) t.put("STOCK.BAK", kOldBak);
        const std::string idx = t.dir.file("STOCK.IDX");
        if (c.idx == Idx::File) t.put("STOCK.IDX", kOldIdx);
        if (c.idx == Idx::DanglingLink) {
            ASSERT_EQ(symlink("NOWHERE.IDX", idx.c_str()), 0);
        }
        if (c.idx == Idx::Fifo) {
            ASSERT_EQ(mkfifo(idx.c_str(), 0644), 0);
        }
        auto r = t.run("sv", "n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, sort_output(2));
        EXPECT_EQ(t.got("STOCK.WQB"), sorted);
        EXPECT_EQ(t.has("STOCK.BAK") ? t.got("STOCK.BAK") : "", c.bak ? kOldBak : "");
        struct stat st {};
        EXPECT_EQ(lstat(idx.c_str(), &st) == 0, c.idx != Idx::None);
        switch (c.idx) {
        case Idx::None: break;
        case Idx::File: EXPECT_EQ(t.got("STOCK.IDX"), kOldIdx); break;
        case Idx::DanglingLink: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
        case Idx::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
        }
        EXPECT_FALSE(t.has("NOWHERE.IDX"));
    }
}

// Where the directory has no unnamed files, the index lives a moment under a
// hidden name; one that a kill left there goes with the next sort.
TEST_F(WqbkSort, AHiddenIndexThatADeadRunLeftGoesWithTheNextSort) {
    Repository repo = repository_of({"B:         B.TXT            1", "A:         A.TXT            1"});
    put("STOCK.WQB", repo.text());
    put(".STOCK.IDX.wq-Ab3xZ9", kOldIdx);
    put(".STOCK.IDX.keep", kOldIdx);    // not a name of the sort's own
    put(".STOCK.IDX.Ab3xZ9", kOldIdx);  // nor this one, a user's
    EXPECT_EQ(run("sv").status, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{".STOCK.IDX.Ab3xZ9", ".STOCK.IDX.keep", "STOCK.WQB"}));
}

TEST_F(WqbkSort, MissingRepositoryFailsAtItsOpen) {
    put("STOCK.IDX", kOldIdx);
    auto r = run("sf", "y");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Indexing...\n");
    EXPECT_EQ(r.err, failure("open STOCK.WQB"));
    EXPECT_EQ(got("STOCK.IDX"), kOldIdx);
}

// ------------------------------------------------------------ failures

TEST(WqbkSortFailures, ReportedWhereTheyHappenAndNothingReplacedOrLeftBehind) {
    // Reversed, so that the first comparison of the file's way swaps.
    Repository repo = repository_of({
        "D:         D.TXT            1",
        "C:         C.TXT            1",
        "B:         B.TXT            1",
        "A:         A.TXT            1",
    });
    struct Case {
        std::string fault;
        bool file_way;
        std::string message;
        bool writing;  // the failure comes once the index is sorted
    } cases[] = {
        {"open:2", false, "open STOCK.IDX", false},
        {"seek:1", false, "locate place in STOCK.WQB", false},
        {"read:5", false, "read from STOCK.WQB", false},
        {"write:1", false, "write to STOCK.IDX", false},
        {"flush:1", false, "write to STOCK.IDX", false},
        // The file's way maps the index (a read) and writes its moves back (a flush).
        {"read:14", true, "read from STOCK.IDX", false},
        {"flush:2", true, "write to STOCK.IDX", false},
        {"seek:3", false, "locate place in STOCK.IDX", false},
        {"write:2", false, "write to STOCK.IDX", false},
        // The file's way reads the index again from its start.
        {"seek:3", true, "locate place in STOCK.IDX", true},
        {"open:3", false, "open STOCK.WQB", true},
        {"open:4", false, "open STOCK.WQB", true},  // the new repository
        // The copy takes the order from memory, or from the sorted index file.
        {"read:14", false, "read from STOCK.WQB", true},
        {"read:15", true, "read from STOCK.IDX", true},
        {"read:16", true, "read from STOCK.WQB", true},
        {"write:3", false, "write to STOCK.WQB", true},
        {"sync:1", false, "write to STOCK.WQB", true},
        {"rename:1", false, "write to STOCK.WQB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault + (c.file_way ? " in the file" : ""));
        Env env = {{"WQ_TEST_FAULT", c.fault}};
        if (c.file_way) env["WQ_TEST_SORT_MEMORY"] = "0";
        Sandbox t;
        t.put("STOCK.WQB", repo.text());
        auto r = t.run("sv", "", env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failure(c.message));
        EXPECT_EQ(r.out.find("entries written"), std::string::npos);
        EXPECT_EQ(r.out.find("Writing...\n") != std::string::npos, c.writing);
        EXPECT_EQ(t.got("STOCK.WQB"), repo.text());
        EXPECT_EQ(t.names(), std::vector<std::string>{"STOCK.WQB"});
    }
}

}  // namespace

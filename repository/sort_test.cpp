// The index records and the Shell sort over them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "repository/sort.h"
#include "repository/sort_model_test.h"
#include "tests/support/process.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Kinds count from 1 and the tables from 0, hence the kind - 1 in each lookup. The loops run from
// 1 to kKinds inclusive; a kind of 0 would read in front of the table.
constexpr int kKinds = 5;
// By command: sv, sf, sb, sl, ss.
wq::SortKind kind_of(int kind) { return wq::kAllSortKinds[kind - 1]; }

// The buffer gets exactly record_size() bytes, zeroed, before the encoder writes through the raw
// pointer. The layout passed here must be the one the record is later read with, because it fixes
// where the offset stands.
Bytes record_of(const wq::SortLayout& layout, const std::string& line1, std::int64_t offset) {
    Bytes r(layout.record_size());
    wq::encode_index_record(layout, line1, offset, r.data());
    return r;
}

TEST(SortIndexRecord, SizesByKindAndOffsetWidth) {
    // Key width, one zero byte, then a 4-byte offset: 9+1+4, 12+1+4, 23+1+4 and twice 7+1+4. The
    // wide sizes are each 4 more, for an 8-byte offset.
    const std::size_t narrow[] = {14, 17, 28, 12, 12};
    const std::size_t wide[] = {18, 21, 32, 16, 16};
    for (int kind = 1; kind <= kKinds; ++kind) {
        EXPECT_EQ(wq::sort_layout(kind_of(kind), false).record_size(), narrow[kind - 1]) << kind;
        EXPECT_EQ(wq::sort_layout(kind_of(kind), true).record_size(), wide[kind - 1]) << kind;
    }
}

TEST(SortIndexRecord, KeyColumnsTerminatorAndLittleEndianOffset) {
    // The columns matter here: the name starts at column 11, counted from 0, and the size ends at
    // column 32. Shifting a blank changes the expected keys; the size key, for one, is columns 26
    // to 32, two blanks and five digits.
    const std::string line = "DISK1:     GAME.EXE         12345 01-01-90\n";
    struct Case {
        int kind;
        std::string key;
    } cases[] = {
        {1, "DISK1:   "}, {2, "GAME.EXE    "}, {3, "DISK1:     GAME.EXE    "}, {4, "  12345"}, {5, "  12345"},
    };
    for (const auto& c : cases) {
        auto layout = wq::sort_layout(kind_of(c.kind), false);
        Bytes expected(c.key.begin(), c.key.end());
        // The zero byte closes the key even when the key fills its whole width. Behind it stands
        // 0x12345678 with its lowest byte first.
        expected.insert(expected.end(), {0x00, 0x78, 0x56, 0x34, 0x12});
        auto r = record_of(layout, line, 0x12345678);
        EXPECT_EQ(r, expected) << c.kind;
        EXPECT_EQ(wq::record_offset(layout, r.data()), 0x12345678);
    }
}

TEST(SortIndexRecord, ShortLineGivesZeroBytesAndItsLineEndIsNoPartOfTheKey) {
    auto layout = wq::sort_layout(wq::SortKind::FileName, false);
    // Four letters, eight zeros to fill the 12-byte key, one zero to end it, then offset 3 in four
    // bytes: 17 in all. A line feed taken into the key would put a 10 in the fifth byte.
    Bytes expected = {'G', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(record_of(layout, "DISK1:     GAME\n", 3), expected);
    EXPECT_EQ(record_of(layout, "DISK1:     GAME", 3), expected);
    // This line ends before the name column begins, so the key is empty; with offset 0 the whole
    // record is zeros.
    Bytes none(17, 0);
    EXPECT_EQ(record_of(layout, "DISK1:\n", 0), none);
}

TEST(SortIndexRecord, WideOffsetsKeepEveryBit) {
    for (int kind = 1; kind <= kKinds; ++kind) {
        auto layout = wq::sort_layout(kind_of(kind), true);
        // The second value is the largest a signed 32-bit number holds and the third is one past
        // it, where a sign extension would turn the offset negative. The last needs more than 32
        // bits.
        const std::int64_t offsets[] = {0, 0x7fffffff, 0x80000000, 0x123456789abcLL};
        for (std::int64_t offset : offsets) {
            auto r = record_of(layout, "V:", offset);
            EXPECT_EQ(wq::record_offset(layout, r.data()), offset) << kind;
        }
        // Eight different bytes show up a swapped, repeated or dropped one, which a rounder number
        // could hide.
        auto r = record_of(layout, "", 0x0102030405060708LL);
        const Bytes tail(r.end() - 8, r.end());
        EXPECT_EQ(tail, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    }
}

TEST(SortIndexRecord, ComparisonOfUnsignedBytesEndsAtTheFirstZero) {
    auto ss = wq::sort_layout(wq::SortKind::SizeSmallestFirst, false);
    auto sl = wq::sort_layout(wq::SortKind::SizeLargestFirst, false);
    // Only the sign of a comparison is checked, so its result is reduced to -1, 0 or 1 to match
    // the table.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    // Each key starts at column 26, behind 26 blanks. As a signed char, 0xE9 would sort below Z;
    // unsigned, 233 is above 90. The explicit length 29 carries the text past its zero byte, and
    // the literals are split because \0 followed by a digit would be read as one octal escape.
    struct Case {
        std::string a, b;
        int ascending;
    } cases[] = {
        {"                          \xE9", "                          Z", 1},
        {"                            100", "                             99", 1},
        {"                              5", "                              5", 0},
        // A zero byte in the key ends it: what follows is never compared.
        {std::string("                          1\0"
                     "2",
                     29),
         std::string("                          1\0"
                     "9",
                     29),
         0},
        {"                          1", "                          12", -1},
    };
    for (const auto& c : cases) {
        // Offsets differ; they never take part.
        auto a = record_of(ss, c.a, 1), b = record_of(ss, c.b, 2);
        EXPECT_EQ(sign(wq::compare_index_records(ss, a.data(), b.data())), c.ascending) << c.a;
        // Largest first is the same comparison with its sign turned round, so equal keys must
        // still give 0.
        EXPECT_EQ(sign(wq::compare_index_records(sl, a.data(), b.data())), -c.ascending) << c.a;
    }
}

TEST(SortPasses, FirstGapAndNumberOfPasses) {
    struct Case {
        // The first gap is the largest 2^k - 1 below n, and k is the number of passes. For 100 the
        // gaps are 63, 31, 15, 7, 3, 1; for 7 the first is 3, since 7 itself is not below n.
        std::int64_t n, gap, passes;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {4, 3, 2}, {7, 3, 2}, {8, 7, 3}, {100, 63, 6}};
    for (const auto& c : cases) {
        auto p = wq::sort_passes(c.n);
        EXPECT_EQ(p.first_gap, c.gap) << c.n;
        EXPECT_EQ(p.count, c.passes) << c.n;
    }
}

// The passes in memory give the model's permutation, ties included, with the
// comparison for plain keys and with the one for any key.
TEST(ShellPassInMemory, GivesTheOrderOfTheComparisonsAndSwaps) {
    // Sizes 0 and 1 run no pass at all. From 31 to 32 the first gap jumps from 15 to 31, so the
    // sizes around it cover both sides of that step.
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 9, 31, 32, 33, 20000}) {
        for (bool damaged : {false, true}) {
            auto lines = sortmodel::tied_first_lines(n, static_cast<unsigned>(n));
            if (!damaged) {
                for (auto& line : lines)
                    for (char& c : line)
                        if (c == '\0') c = '-';
            }
            for (int kind = 1; kind <= kKinds; ++kind) {
                auto layout = wq::sort_layout(kind_of(kind), false);
                const std::size_t size = layout.record_size();
                Bytes records(n * size);
                bool plain = true;
                for (std::size_t k = 0; k < n; ++k) {
                    unsigned char* r = records.data() + k * size;
                    // The offset is the line's own number, so the offsets read back after sorting
                    // are the permutation itself, even among records with equal keys.
                    wq::encode_index_record(layout, lines[k], static_cast<std::int64_t>(k), r);
                    plain = plain && wq::key_is_plain(layout, r);
                }
                // A small sample may hold no zero byte within a given key, so what the damage does
                // to plainness is checked on the large one only.
                if (n > 100) {
                    EXPECT_EQ(plain, !damaged || kind == 1);
                }
                for (bool fast : {false, true}) {
                    // The comparison for plain keys is used only when every record's key is plain;
                    // a single other key rules it out for the whole array.
                    if (fast && !plain) continue;
                    Bytes sorted = records;
                    auto passes = wq::sort_passes(static_cast<std::int64_t>(n));
                    // Each gap follows from the one before, as in 7, 3, 1, and (1 - 1) / 2 ends
                    // the loop. A Shell sort is not stable, so another gap sequence could order
                    // ties differently from the model.
                    for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2)
                        wq::shell_pass_in_memory(layout, fast, sorted.data(), static_cast<std::int64_t>(n), gap);
                    std::vector<std::size_t> got;
                    for (std::size_t k = 0; k < n; ++k)
                        got.push_back(static_cast<std::size_t>(wq::record_offset(layout,
                                                                                 sorted.data() + k * size)));
                    EXPECT_EQ(got, sortmodel::model_order(kind, lines))
                        << "n " << n << " kind " << kind << " fast " << fast;
                }
            }
        }
    }
}

// Threads that share out the chains of the large gaps leave every record where
// one thread alone leaves it, in memory with either width of offsets.
TEST(ShellPassInMemory, ThreadsGiveTheSameRecords) {
    // With gap 131071 only 8929 chains have a second record; the others hold one record and have
    // nothing to compare.
    const std::size_t n = 140000;  // the gaps 131071 and 65535 are shared out
    auto lines = sortmodel::tied_first_lines(n, 5);
    for (bool wide : {false, true}) {
        for (int kind = 1; kind <= kKinds; ++kind) {
            auto layout = wq::sort_layout(kind_of(kind), wide);
            const std::size_t size = layout.record_size();
            Bytes records(n * size);
            for (std::size_t k = 0; k < n; ++k)
                wq::encode_index_record(layout, lines[k], static_cast<std::int64_t>(k),
                                        records.data() + k * size);
            Bytes alone = records, shared = records;
            auto passes = wq::sort_passes(static_cast<std::int64_t>(n));
            for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2) {
                // The last argument is the number of threads. Both copies start equal and go
                // through the same gaps, so the thread count is the only difference between them.
                wq::shell_pass_in_memory(layout, false, alone.data(), static_cast<std::int64_t>(n), gap, 1);
                wq::shell_pass_in_memory(layout, false, shared.data(), static_cast<std::int64_t>(n), gap, 3);
            }
            // Whole records are compared, offsets included, so two equal keys left in a different
            // order would count as a difference.
            EXPECT_TRUE(alone == shared) << "kind " << kind << " wide " << wide;
        }
    }
}

// The passes on the keys' ranks, their ranking shared out among threads, leave
// the places in the order that the passes on the records give, ties and keys
// with bytes behind a zero included, for every kind.
TEST(ShellPassRanked, GivesTheOrderOfThePassesOnTheRecords) {
    const std::size_t n = 140000;  // enough for the ranking to be shared out
    auto lines = sortmodel::tied_first_lines(n, 7);
    for (int kind = 1; kind <= kKinds; ++kind) {
        auto layout = wq::sort_layout(kind_of(kind), false);
        const std::size_t size = layout.record_size();
        Bytes records(n * size);
        for (std::size_t k = 0; k < n; ++k)
            wq::encode_index_record(layout, lines[k], static_cast<std::int64_t>(k), records.data() + k * size);
        for (int threads : {1, 4}) {
            // Ranking must come before the passes, while place k still holds the record with
            // offset k. That makes places and offsets comparable at the end.
            std::vector<std::uint64_t> ranked = wq::ranked_records(layout, records.data(),
                                                                   static_cast<std::int64_t>(n), threads);
            Bytes moved = records;
            auto passes = wq::sort_passes(static_cast<std::int64_t>(n));
            for (std::int64_t gap = passes.first_gap; gap != 0; gap = (gap - 1) / 2) {
                wq::shell_pass_in_memory(layout, false, moved.data(), static_cast<std::int64_t>(n), gap, 1);
                wq::shell_pass_ranked(ranked.data(), static_cast<std::int64_t>(n), gap, threads);
            }
            // The low 32 bits of a ranked value are the place, and 140000 places fit there easily.
            // Differences are counted, so a failure reports one number and not thousands of lines.
            std::size_t differ = 0;
            for (std::size_t k = 0; k < n; ++k)
                if (static_cast<std::uint32_t>(ranked[k]) !=
                    static_cast<std::uint32_t>(wq::record_offset(layout, moved.data() + k * size)))
                    ++differ;
            EXPECT_EQ(differ, 0u) << "kind " << kind << " threads " << threads;
        }
    }
}

// An index file that fails under its mapping (here: cut short by someone else,
// the pages gone) ends the pass as a failed read, not as a crash.
TEST(ShellPassMapped, AFileThatFailsUnderTheMappingEndsThePass) {
    wqtest::TempDir dir;
    const std::string path = dir.file("STOCK.IDX");
    auto layout = wq::sort_layout(wq::SortKind::FileName, false);
    const std::size_t n = 4096, size = layout.record_size();
    Bytes records(n * size);
    // The prefix is 11 characters long, which puts the F at the first name column. The numbers
    // fall from 4096 to 1, so the names start out far from sorted.
    for (std::size_t k = 0; k < n; ++k)
        wq::encode_index_record(layout, "V:         F" + std::to_string(n - k), static_cast<std::int64_t>(k),
                                records.data() + k * size);
    wqtest::write_file(path, std::string(records.begin(), records.end()));
    wq::Stream index = wq::open_host_stream(path, "rb+");
    ASSERT_TRUE(index.is_open());
    wq::IndexMapping mapping;
    ASSERT_TRUE(wq::map_index(index, records.size(), mapping));
    // This pass has to succeed first: it shows that the mapping works, so the failure below can
    // come only from the cut.
    EXPECT_TRUE(wq::shell_pass_mapped(layout, true, mapping, static_cast<std::int64_t>(n), 2047));
    // The mapping outlives the file's contents. Touching a mapped page that lies wholly past the
    // new end raises SIGBUS, which the next pass must turn into a false result.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_FALSE(wq::shell_pass_mapped(layout, true, mapping, static_cast<std::int64_t>(n), 1023));
}

}  // namespace

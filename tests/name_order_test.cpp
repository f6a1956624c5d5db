// Every tool sees a directory in name order, whatever order the file system keeps
// and however often a file in it is replaced; and every tool answers -?.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::record;

// Created in an order that is neither name order nor its reverse. Upper-cased
// comparison puts "alpha.c" before "a_b" (a lower-cased one would not), and the two
// names that differ only in case follow their stored bytes.
const std::vector<std::string> kCreated = {"m.txt", "zeta.txt", "a_b", "Beta.TXT", "abc",
                                           "GAMMA", "ab",       "ABC", "alpha.c"};
const std::vector<std::string> kNameOrder = {".",   "..",       "ab",    "ABC",   "abc", "alpha.c",
                                             "a_b", "Beta.TXT", "GAMMA", "m.txt", "SUB", "zeta.txt"};

struct Folder {
    wqtest::TempDir t;
    Folder() {
        for (std::size_t i = 0; i < kCreated.size(); ++i) {
            wqtest::write_file(t.file(kCreated[i]), "x");
            if (i == 4) wqtest::make_dir(t.file("SUB"));
        }
    }
    wqtest::RunResult run(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& input = "") const {
        return wqtest::run_tool(tool, args, {.cwd = t.path, .input = input});
    }
};

std::string lower(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
}

// The names of a plain listing, in the order shown (lower-cased, as files show).
std::vector<std::string> listed(const std::string& out) {
    std::vector<std::string> names;
    std::size_t pos = out.find("\n\n") + 2;
    for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        std::string line = out.substr(pos, end - pos);
        if (line.find("files found.") != std::string::npos) break;
        names.push_back(lower(line.substr(0, line.find(' '))));
    }
    return names;
}

TEST(NameOrder, AListingIsInNameOrderBeforeAndAfterItsCommentFileIsRewritten) {
    Folder f;
    std::vector<std::string> want;
    for (const auto& n : kNameOrder) want.push_back(lower(n));
    EXPECT_EQ(listed(f.run("wqn", {}).out), want);
    EXPECT_EQ(listed(f.run("wqn", {"-g"}).out), want);

    // Editing offers the entries in the same order, and its new INFO.WQN (a new
    // file in the directory) takes its place among them without moving the rest.
    auto edit = f.run("wqn", {"-e"}, std::string(20, '\r'));
    std::vector<std::string> offered;
    const std::string mark = "Commenting: ";
    for (std::size_t p = edit.out.find(mark); p != std::string::npos; p = edit.out.find(mark, p + 1)) {
        std::size_t start = p + mark.size();
        offered.push_back(lower(edit.out.substr(start, edit.out.find(' ', start) - start)));
    }
    EXPECT_EQ(offered, want);
    ASSERT_TRUE(wqtest::exists(f.t.file("INFO.WQN")));
    std::vector<std::string> with_info = want;
    with_info.insert(with_info.begin() + 9, "info.wqn");  // after gamma, before m.txt
    EXPECT_EQ(listed(f.run("wqn", {}).out), with_info);
}

TEST(NameOrder, PruningWritesTheRecordsInNameOrder) {
    Folder f;
    std::string stored;
    for (auto it = kCreated.rbegin(); it != kCreated.rend(); ++it) stored += record(*it, "on " + *it);
    stored += record("gone", "no such file") + record("SUB", "a directory");
    wqtest::write_file(f.t.file("INFO.WQN"), stored);
    f.run("wqn", {"-r"});
    std::string want;
    for (const auto& n : kNameOrder)
        if (n == "SUB") want += record("SUB", "a directory");
        else if (n != "." && n != "..")
            want += record(n, "on " + n);  // each its own, "abc" and "ABC" too
    EXPECT_EQ(wqtest::read_file(f.t.file("INFO.WQN")), want);
}

TEST(NameOrder, AWildcardInACapturedListingTakesTheFirstInNameOrder) {
    Folder f;
    std::string line = "A*";
    line.resize(28, ' ');
    wqtest::write_file(f.t.file("cap.lst"), line + "first of the a's\n");
    EXPECT_NE(f.run("txt2wqn", {".", "cap.lst"}).out.find("Successful operation."), std::string::npos);
    EXPECT_EQ(wqtest::read_file(f.t.file("INFO.WQN")), record("ab", "first of the a's"));
}

TEST(UsageQuestion, EveryToolAnswersIt) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        bool same_as_help;  // wqn keeps its own designed -?
    };
    const Case cases[] = {
        {"wqed", {"-?"}, true},    {"WQED", {"-?", "x"}, true},
        {"txt2wqn", {"-?"}, true}, {"txt2wqn", {"-?", "d", "cap"}, true},
        {"dn2wqn", {"-?"}, true},  {"DN2WQN", {"-?", "d"}, true},
        {"wqcat", {"-?"}, true},   {"wqn", {"-?"}, false},
        {"wqbk", {"-?"}, true},
    };
    for (const auto& c : cases) {
        wqtest::TempDir t;
        auto r = wqtest::run_tool(c.tool, c.args, {.cwd = t.path});
        auto help = wqtest::run_tool(c.tool, {"--help"}, {.cwd = t.path});
        EXPECT_EQ(r.status, 0) << c.tool;
        EXPECT_EQ(r.err, "") << c.tool;
        if (c.same_as_help) {
            EXPECT_EQ(r.out, help.out) << c.tool;
        }
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << c.tool << r.out;
    }
}

}  // namespace

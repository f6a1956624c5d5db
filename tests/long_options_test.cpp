// Long options, the same in every tool: --help and --version answer, any other
// word after "--" is refused with the usage text, and never read as letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::TempDir;

TEST(LongOptions, AnUnknownWordIsRefusedWithTheUsageText) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;  // the unknown option among arguments that would start work
        std::string word;
    };
    const std::vector<Case> cases = {
        {"wqn", {"--recursive"}, "--recursive"},
        // As letters, "--edit" would turn on the edit mode (e) and so write INFO.WQN.
        {"wqn", {"-p", "--edit"}, "--edit"},
        {"WQN", {"*.*", "--all"}, "--all"},
        {"wqbk", {"e", "--force", "REPO", "VOL"}, "--force"},
        {"wqed", {"--repository"}, "--repository"},
        {"wqed", {"disk1", "--x"}, "--x"},
        {"txt2wqn", {".", "list.txt", "--silent"}, "--silent"},
        {"dn2wqn", {"--", "."}, "--"},
        {"wqcat", {"DISK1", ".", "--verbose"}, "--verbose"},
        {"wqcat", {"disk1", ".", "--force"}, "--force"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        wqtest::RunOptions o;
        o.cwd = dir.path;
        auto help = wqtest::run_tool(c.tool, {"--help"}, o);
        auto r = wqtest::run_tool(c.tool, c.args, o);
        EXPECT_EQ(r.status, 1) << c.tool << " " << c.word;
        EXPECT_EQ(r.out, "") << c.tool;
        EXPECT_EQ(r.err, "unknown option " + c.word + "\n" + help.out) << c.tool;
        EXPECT_EQ(wqtest::names_in(dir.path), std::vector<std::string>{}) << c.tool << ": nothing may be made";
    }
}

TEST(LongOptions, HelpAndVersionComeFirstWhereverTheyStand) {
    TempDir dir;
    wqtest::RunOptions o;
    o.cwd = dir.path;
    auto help = wqtest::run_tool("wqn", {"--help"}, o);
    auto r = wqtest::run_tool("wqn", {"--bogus", "--help"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help.out);
}

}  // namespace

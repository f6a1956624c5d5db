// The tools started by a script that closed some of their standard streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Runs a tool through the shell with the given redirections; a hang ends in
// timeout's status 124 instead of stalling the suite.
wqtest::RunResult run_redirected(const std::string& cwd, const std::string& redirections,
                                 const std::vector<std::string>& tool_and_args) {
    wqtest::RunOptions o;
    o.cwd = cwd;
    o.unset_env = {"WQ_TEST_FAULT", "_WQSC", "WQSC"};
    std::vector<std::string> args = {"-c", "exec timeout 10 \"$@\" " + redirections, "sh",
                                     wqtest::tool_path(tool_and_args.front())};
    args.insert(args.end(), tool_and_args.begin() + 1, tool_and_args.end());
    return wqtest::run_program("/bin/sh", args, o);
}

TEST(ClosedStandardInput, IsTheEndOfTheKeys) {
    wqtest::TempDir t;
    const std::string comments = wqtest::record("A.TXT", "kept");
    wqtest::write_file(t.file("A.TXT"), "");
    wqtest::write_file(t.file("INFO.WQN"), comments);
    const std::string stock = wqtest::crlf("DISK1:     A.TXT            1 01-01-90\n"
                                           "            (root)\n"
                                           "            One\n");
    wqtest::write_file(t.file("STOCK.WQB"), stock);
    wqtest::write_file(t.file("DISK1.WQ"), "old");

    auto edit = run_redirected(t.path, "<&-", {"wqn", "-e"});
    EXPECT_EQ(edit.status, 0);
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), comments);

    auto edit_blind = run_redirected(t.path, "<&- >&- 2>&-", {"wqn", "-e"});
    EXPECT_EQ(edit_blind.status, 0);
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), comments);

    auto extract = run_redirected(t.path, "<&-", {"wqbk", "e", "stock", "disk1"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.out.find("Overwrite? (y/n) ->No\n"), std::string::npos) << extract.out;
    EXPECT_EQ(wqtest::read_file(t.file("DISK1.WQ")), "old");
}

}  // namespace

// The tools started by a script that closed some of their standard streams, or
// whose output goes to a reader that stops reading.
#include <dirent.h>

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
    std::vector<std::string> args = {"-c", "exec timeout 10 \"$@\" " + redirections, "sh",
                                     wqtest::tool_path(tool_and_args.front())};
    args.insert(args.end(), tool_and_args.begin() + 1, tool_and_args.end());
    return wqtest::run_program("/bin/sh", args, o);
}

// Runs a tool whose output goes to a reader that exits without reading a byte;
// the status is the tool's.
wqtest::RunResult run_into_gone_reader(const std::string& cwd, const std::string& keys,
                                       const std::vector<std::string>& tool_and_args) {
    wqtest::RunOptions o;
    o.cwd = cwd;
    o.input = keys;
    std::vector<std::string> args = {"-c", "timeout 10 \"$@\" | true; exit ${PIPESTATUS[0]}", "bash",
                                     wqtest::tool_path(tool_and_args.front())};
    args.insert(args.end(), tool_and_args.begin() + 1, tool_and_args.end());
    return wqtest::run_program("/bin/bash", args, o);
}

std::vector<std::string> dir_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// The prompts fill the pipe many times over, so the reader is surely gone while
// the tool still writes.
TEST(GoneReader, TheRunEndsAsWithoutOutput) {
    wqtest::TempDir t;
    std::string comments, catalog, comment_keys;
    for (int i = 0; i < 600; ++i) {
        std::string name = "F" + std::to_string(1000 + i) + ".TXT";
        wqtest::write_file(t.file(name), "");
        comments += wqtest::record(name, "comment " + std::to_string(i));
        catalog += name + "       1  1-01-90  12:00a\n \\\n comment " + std::to_string(i) + "\n";
        comment_keys += "\r";
    }
    wqtest::write_file(t.file("INFO.WQN"), comments);
    catalog = wqtest::crlf(catalog);
    wqtest::write_file(t.file("DISK1.WQ"), catalog);

    auto edit = run_into_gone_reader(t.path, "\r\r\rX\r" + comment_keys, {"wqn", "-e"});  // ., .., DISK1.WQ
    EXPECT_EQ(edit.status, 0);
    std::string info = wqtest::read_file(t.file("INFO.WQN"));
    EXPECT_EQ(info.size(), comments.size());
    EXPECT_NE(info.find(std::string("X\0", 2)), std::string::npos) << "the typed X is lost";
    for (const auto& n : dir_names(t.path)) EXPECT_NE(n.rfind(".INFO", 0), 0u) << n << " left behind";

    auto catalog_edit = run_into_gone_reader(t.path, comment_keys + "n", {"wqed", "disk1"});
    EXPECT_EQ(catalog_edit.status, 0);
    EXPECT_TRUE(wqtest::read_file(t.file("DISK1.WQ")) == catalog) << "the catalog is not whole";
}

TEST(ClosedStandardInput, IsTheEndOfTheKeys) {
    wqtest::TempDir t;
    const std::string comments = wqtest::record("A.TXT", "kept");
    wqtest::write_file(t.file("A.TXT"), "");
    wqtest::write_file(t.file("INFO.WQN"), comments);
    const std::string stock = wqtest::crlf(
        "DISK1:     A.TXT            1 01-01-90\n"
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
    EXPECT_NE(extract.err.find("Overwrite? (y/n) ->No\n"), std::string::npos) << extract.err;
    EXPECT_EQ(wqtest::read_file(t.file("DISK1.WQ")), "old");
}

}  // namespace

namespace {

// Output that cannot be written is reported and fails the run; output that a
// reader stopped taking is not an error.
TEST(LostOutput, AFullDiskIsReportedAGoneReaderIsNot) {
    wqtest::TempDir t;
    for (int i = 0; i < 3000; ++i) wqtest::write_file(t.file("F" + std::to_string(i) + ".TXT"), "");
    auto full = run_redirected(t.path, "> /dev/full", {"wqn"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write to standard output"), std::string::npos) << full.err;
    auto gone = run_into_gone_reader(t.path, "", {"wqn"});
    EXPECT_EQ(gone.status, 0);  // an ordinary listing's status
    EXPECT_EQ(gone.err, "");
}

}  // namespace

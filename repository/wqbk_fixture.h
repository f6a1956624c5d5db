#pragma once
// What the process tests of wqbk share: a directory to run it in, its files,
// and the texts it prints around every run.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace wqbktest {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

inline const std::string kBanner = "WQBK Version 90.02.A   (c) The WQ Project\n\n";

inline std::string failure(const std::string& what) { return "Cannot " + what + "\nProcess terminated.\n"; }

inline std::string question(const std::string& path, const std::string& answer) {
    return path + " exists.\n\aOverwrite? (y/n) ->" + answer + "\n";
}

// A repository entry as wqbk a writes one: the key, the volume catalog's three
// lines behind 11 columns, the root directory as "(root)".
inline std::string entry(const std::string& key, const std::string& name, const std::string& size,
                         const std::string& dir, const std::string& comment, bool directory = false,
                         const std::string& when = "1995-03-14 12:34") {
    char line1[160];
    std::snprintf(line1, sizeof line1, "%-9s  %-12s   %7s  %s%s", key.c_str(), name.c_str(), size.c_str(),
                  when.c_str(), directory ? "  <DIR>" : "");
    return wqtest::crlf(std::string(line1) + "\n           " + (dir == "\\" ? " (root)" : " " + dir) +
                        "\n            " + comment + "\n");
}

// A temporary directory to run the tool in.
struct Sandbox {
    wqtest::TempDir dir;

    wqtest::RunResult run(const Args& args, const std::string& input = "", const Env& env = {}) {
        wqtest::RunOptions o;
        o.cwd = dir.path;
        o.input = input;
        o.env = env;
        return wqtest::run_tool("wqbk", args, o);
    }
    void put(const std::string& name, const std::string& bytes) { wqtest::write_file(dir.file(name), bytes); }
    std::string got(const std::string& name) { return wqtest::read_file(dir.file(name)); }
    bool has(const std::string& name) { return wqtest::exists(dir.file(name)); }
    // Every name in the directory, hidden ones included, in byte order.
    std::vector<std::string> names() const { return wqtest::names_in(dir.path); }
};

}  // namespace wqbktest

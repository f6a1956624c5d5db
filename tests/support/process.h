#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wqtest {

// A temporary directory, removed with everything in it when it goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    std::string cwd;                         // empty: inherit
    std::string input;                       // bytes on standard input (a pipe)
    std::map<std::string, std::string> env;  // added or replaced variables
    std::vector<std::string> unset_env;      // removed variables
};

// Full path of a built tool ("wqn", "WQBK", ...).
std::string tool_path(const std::string& name);
// Where a system program (mkfs.fat, mcopy, xorriso...) is, whether or not the sbin
// directories are on the PATH; the bare name when none of them holds it.
std::string system_program_path(const std::string& name);

// Full path of a copy of the built tool that every user can reach and run, for a
// test that runs it as another user: the build tree may lie where only its owner
// can enter (a checkout in a directory of mode 0700, as mktemp -d makes). The
// copies are made on first use in one directory of the test process, removed at
// its end. Nothing when no place every user can reach is to be had; the test
// then skips with why_no_tool_for_any_user().
std::optional<std::string> tool_path_for_any_user(const std::string& name);
std::string why_no_tool_for_any_user();

// Runs a program to its end with standard input, output and error on pipes.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
inline RunResult run_tool(const std::string& name, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
    return run_program(tool_path(name), args, options);
}

// Removes every variable of the caller's that would change what a tool does: the
// tools' own (WQ*, _WQ*), LINES, COLUMNS and the locale.
void clear_tool_settings();

// The child's side of a run: moves into cwd (unless empty), starts from an
// environment without the caller's tool settings, removes and sets the variables
// and executes the program. Never returns: 126 when the directory cannot
// be entered, 127 when the program cannot be executed.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::vector<std::string>& unset_env,
                             const std::map<std::string, std::string>& env);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
void make_dir(const std::string& path);
// Every name in the directory, hidden ones included, "." and ".." left out, in
// byte order; none when it cannot be read.
std::vector<std::string> names_in(const std::string& dir);

// The text with every "\n" made "\r\n", as the tools' text files end their lines.
std::string crlf(std::string_view text);

// What every tool's help ends with: the options for scripts.
inline const std::string kScriptOptionsHelp =
    "\n"
    "  --yes      answer Yes to every question\n"
    "  --no       answer No to every question\n"
    "  --quiet    no banner and no running counts\n"
    "  --help     this text;  --version  the version\n";

// One 77-byte comment record: name and comment, zero-filled.
std::string record(const std::string& name, const std::string& comment);

}  // namespace wqtest

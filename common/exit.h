#pragma once
// One way out of every tool: code that must end the run throws ExitRequest, and
// the tool's main catches it, so that files are closed and the terminal restored
// on every ending.

namespace wq {

struct ExitRequest {
    int status;
};

[[noreturn]] void exit_program(int status);

// Runs a tool's body and turns every ending (return, ExitRequest, an unexpected
// exception) into an exit status, after closing files and restoring the console.
// The options for scripts (--yes, --no, --quiet), wherever they stand, are taken
// off the command line before the body sees it.
int run_tool(int (*body)(int, char**), int argc, char** argv);

}  // namespace wq

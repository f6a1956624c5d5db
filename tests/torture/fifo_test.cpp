// A FIFO in place of every data file: the run refuses it, or ends at once on a break;
// it never hangs. All cases run at the same time, each in a directory of its own, so
// that the waits overlap.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

struct FifoCase {
    const char* fixture;  // writing path whose starting files are used
    Command command;
    const char* fifo;   // the file made a FIFO
    bool input;         // the run's own data: a completed run would have used the FIFO
    int brk = SIGTERM;  // the break sent to a run still waiting
};

std::vector<FifoCase> cases() {
    const std::string enters(40, '\r');
    return {
        {"wqn -e", {"wqn", {}, ""}, "INFO.WQN", false},
        {"wqn -e", {"wqn", {"-e"}, enters}, "INFO.WQN", true},
        {"wqn -r", {"wqn", {"-r"}, ""}, "INFO.WQN", true},
        {"txt2wqn", {"txt2wqn", {".", "LIST.TXT"}, ""}, "INFO.WQN", true},
        // A listing may be a pipe: the run waits for its writer, and every break ends the wait.
        {"txt2wqn", {"txt2wqn", {".", "LIST.TXT"}, ""}, "LIST.TXT", true},
        {"txt2wqn", {"txt2wqn", {".", "LIST.TXT"}, ""}, "LIST.TXT", true, SIGINT},
        {"txt2wqn", {"txt2wqn", {".", "LIST.TXT"}, ""}, "LIST.TXT", true, SIGHUP},
        {"dn2wqn", {"dn2wqn", {"."}, ""}, "DIRNOTES.DN", true},
        {"dn2wqn", {"dn2wqn", {"."}, ""}, "INFO.WQN", false},
        {"wqbk d", {"wqbk", {"e", "R", "V07"}, "y"}, "R.WQB", true},
        {"wqbk d", {"wqbk", {"e", "R", "V07"}, "y"}, "V07.WQ", false},
        {"wqbk d", {"wqbk", {"d", "R", "V07"}, "y"}, "R.WQB", true},
        {"wqbk d", {"wqbk", {"d", "R", "V07"}, "y"}, "R.BAK", false},
        {"wqbk d", {"wqbk", {"a", "R", "NEWV"}, ""}, "R.WQB", true},
        {"wqbk d", {"wqbk", {"a", "R", "NEWV"}, ""}, "NEWV.WQ", true},
        {"wqbk d", {"wqbk", {"u", "R", "V07"}, "y"}, "R.WQB", true},
        {"wqbk d", {"wqbk", {"u", "R", "V07"}, "y"}, "V07.WQ", true},
        {"wqbk d", {"wqbk", {"u", "R", "V07"}, "y"}, "R.BAK", false},
        {"wqbk d", {"wqbk", {"sv", "R"}, ""}, "R.WQB", true},
        {"wqbk d", {"wqbk", {"sv", "R"}, ""}, "R.BAK", false},
        {"wqbk d", {"wqbk", {"sv", "R"}, ""}, "R.IDX", false},
        {"wqed V", {"wqed", {"CAT"}, enters}, "CAT.WQ", true},
        {"wqed V", {"wqed", {"CAT"}, "y" + enters}, "CAT.BAK", false},
        {"wqed R", {"wqed", {".R"}, enters}, "R.WQB", true},
        {"wqed R", {"wqed", {".R"}, "y" + enters}, "R.BAK", false},
        {"wqcat", {"wqcat", {"CAT", "../tree"}, "y"}, "CAT.WQ", false},
    };
}

std::string label(const FifoCase& c) {
    std::string s = c.command.tool;
    for (const auto& a : c.command.args) s += " " + a;
    return s + " with " + c.fifo + " a FIFO";
}

// Waits until every run has ended, or the time is up.
void wait_for_all(std::vector<std::unique_ptr<ToolRun>>& runs, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        bool any = false;
        for (auto& r : runs) any = any || !r->wait_for(0);
        if (!any) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(Fifos, EveryDataFileRefusedOrEndedPromptlyNeverAHang) {
    wqtest::TempDir scratch;
    const auto all = cases();
    std::vector<std::unique_ptr<ToolRun>> runs;
    std::vector<std::string> dirs;
    std::map<std::string, std::string> golden;  // fixture -> its directory
    for (std::size_t i = 0; i < all.size(); ++i) {
        const FifoCase& c = all[i];
        if (!golden.count(c.fixture)) {
            std::string g = scratch.path + "/golden" + std::to_string(golden.size());
            ::mkdir(g.c_str(), 0755);
            writing_path(c.fixture, true).build(g, writing_path(c.fixture, true));
            golden[c.fixture] = g;
        }
        std::string dir = scratch.path + "/case" + std::to_string(i);
        ::mkdir(dir.c_str(), 0755);
        copy_dir(golden[c.fixture], dir);
        ::unlink((dir + "/" + c.fifo).c_str());
        make_fifo(dir + "/" + c.fifo);
        dirs.push_back(dir);
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        runs.push_back(std::make_unique<ToolRun>(launch_of(all[i].command, dirs[i])));
    // A refusal comes at once (seconds allow for a busy machine and the sanitizers);
    // what still runs then is waiting on a FIFO.
    wait_for_all(runs, sanitized_build() ? 6.0 : 3.0);
    std::vector<bool> signalled(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!runs[i]->wait_for(0)) {
            runs[i]->send(all[i].brk);
            signalled[i] = true;
        }
    // A break ends a wait at once; the time is for the machine, not the tool.
    wait_for_all(runs, sanitized_build() ? 10.0 : 5.0);
    ByTool by;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Ending e = runs[i]->finish(0);
        const std::string name = label(all[i]);
        const std::string tool = all[i].command.tool;
        by.ran(tool);
        if (e.hung) {
            by.add(tool, name + ": hangs, deaf to signal " + std::to_string(all[i].brk) + " (killed)");
            continue;
        }
        if (signalled[i]) {
            if (e.status != 128 + all[i].brk && e.status != 1)
                by.add(tool, name + ": the break ended the wait with an unexpected ending: " + describe(e));
            report_line("fifo: " + name + ": waited until signal " + std::to_string(all[i].brk) +
                        " ended it: " + describe(e));
            continue;
        }
        bool ok = e.status == 1 || (!all[i].input && e.status == 0) ||
                  (all[i].command.args.empty() && e.status == 0);  // a listing lists without comments
        if (!ok)
            by.add(tool, name + ": " +
                             (e.status == 0
                                  ? "ended with status 0 (a refusal ends with 1, a completed run used the FIFO)"
                                  : "unexpected ending") +
                             ": " + describe(e));
        struct stat st;
        if (::lstat((dirs[i] + "/" + all[i].fifo).c_str(), &st) == 0 && !S_ISFIFO(st.st_mode) && all[i].input)
            by.add(tool, name + ": the FIFO was replaced");
    }
    by.judge("fifo");
}

}  // namespace

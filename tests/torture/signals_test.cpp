// Every writing path ended at random moments by kill -9, SIGTERM, SIGINT, SIGHUP and
// two breaks in a row. Afterwards the file's name holds the whole old or the whole new
// content (an editor stopped by a break: the entries edited so far and the old rest),
// an add is whole or absent once the next run has rolled back, wqed's backup holds
// the old catalog, a caught signal leaves no file of the tool's own, and a kill none
// in sight and none that the next run does not remove.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

struct Tally {
    int trials = 0;
    int violating = 0;
    int caught_leftovers = 0;   // files left after caught signals
    int killed_visible = 0;     // visible files left after kill -9
    int killed_hidden = 0;      // hidden files left after kill -9, before the next run
    int hidden_after_next = 0;  // hidden files the next run did not remove
};

// Half of the moments anywhere in the run, half in its last quarter, where the
// files are written and put in place.
double pick_moment(std::mt19937_64& rng, double run_seconds) {
    std::uniform_real_distribution<double> anywhere(0, 1.05 * run_seconds),
        late(0.75 * run_seconds, 1.05 * run_seconds);
    return rng() % 2 ? anywhere(rng) : late(rng);
}

std::string names_text(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

std::string size_text(const Prepared& p, const std::optional<std::string>& content) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "size %ld (old %zu, complete %zu)",
                  content ? static_cast<long>(content->size()) : -1L, p.old_target.size(), p.done_target.size());
    return buf;
}

// What the target and the backup hold; violations are added with `where` in front.
void judge_files(const Prepared& p, const std::string& work, bool allow_partial, const std::string& where,
                 std::vector<std::string>& out) {
    const WritingPath& path = *p.path;
    auto content = read_if_regular(work + "/" + path.target);
    if (!content) {
        if (p.target_existed) out.push_back(where + ": " + path.target + " is gone (its name holds no file)");
    } else if (!valid_target(p, *content, allow_partial)) {
        out.push_back(where + ": " + path.target +
                      " holds neither the old nor a complete new content: " + size_text(p, content));
    }
    if (path.backup.empty()) return;
    auto backup = read_if_regular(work + "/" + path.backup);
    if (backup && *backup != p.old_target)
        out.push_back(where + ": " + path.backup + " does not hold the whole old catalog: size " +
                      std::to_string(backup->size()) + " of " + std::to_string(p.old_target.size()));
    if (content && *content != p.old_target && !backup)
        out.push_back(where + ": " + path.target + " was rewritten but no " + path.backup + " holds the old one");
}

void split_leftovers(const std::vector<std::string>& names, std::vector<std::string>& visible,
                     std::vector<std::string>& hid) {
    for (const auto& n : names) (hidden(n) ? hid : visible).push_back(n);
}

class Signals : public ::testing::TestWithParam<std::string> {};

TEST_P(Signals, NameHoldsOldOrNewAndNothingIsLeftBehind) {
    const WritingPath& path = writing_path(GetParam());
    wqtest::TempDir scratch;
    Prepared p = prepare(path, scratch.path);
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::string work = scratch.path + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    copy_dir(p.golden, work);
    const double timeout = std::max(10.0, 30 * p.seconds);
    const int n = trials(2);
    std::vector<std::string> blocked;  // breaks that met a write blocked on the output pipe
    for (const SignalKind& kind : kKinds) {
        const std::string case_name = "signals/" + path.name + "/" + kind.name;
        auto rng = generator(case_name);
        Tally t;
        std::vector<std::string> violations;
        const bool caught = kind.first != SIGKILL;
        for (int i = 0; i < n; ++i) {
            restore(p, work);
            double first = pick_moment(rng, p.seconds);
            double second = first + std::uniform_real_distribution<double>(0.0002, 0.0002 + 0.3 * p.seconds)(rng);
            char where_buf[160];
            std::snprintf(where_buf, sizeof where_buf, "trial %d: %s at %.2f ms%s (complete run %.2f ms)", i,
                          kind.name, first * 1000,
                          kind.second ? (", again at " + std::to_string(second * 1000) + " ms").c_str() : "",
                          p.seconds * 1000);
            const std::string where = where_buf;
            std::vector<std::string> v;
            Ending e;
            {
                ToolRun run(launch_of(p.command, work));
                run.sleep_until(first);
                run.send(kind.first);
                if (kind.second) {
                    run.sleep_until(second);
                    run.send(kind.second);
                }
                e = run.finish(timeout);
            }
            ++t.trials;
            if (e.hung) v.push_back(where + ": hung, killed after " + std::to_string(timeout) + " s");
            if (e.status != 0 && e.status != 128 + kind.first && e.status != 128 + kind.second) {
                // The fault of a break during a blocked write has a case of its own.
                if (e.status == 1 && e.out.find("cannot write to standard output") != std::string::npos)
                    blocked.push_back(where + ": " + describe(e));
                else
                    v.push_back(where + ": unexpected ending: " + describe(e));
            }
            if (!path.appends || caught) judge_files(p, work, caught, where, v);
            std::vector<std::string> visible, hid;
            split_leftovers(leftovers(p, work), visible, hid);
            if (caught) {
                t.caught_leftovers += static_cast<int>(visible.size() + hid.size());
                if (!visible.empty() || !hid.empty())
                    v.push_back(where + ": left behind: " + names_text(visible) + (hid.empty() ? "" : " ") +
                                names_text(hid));
            } else {
                t.killed_visible += static_cast<int>(visible.size());
                t.killed_hidden += static_cast<int>(hid.size());
                if (!visible.empty()) v.push_back(where + ": left in sight: " + names_text(visible));
                Ending next = run_to_end(launch_of(p.recovery, work), timeout);
                if (next.hung) v.push_back(where + ": the next run hung");
                std::vector<std::string> visible2, hid2;
                split_leftovers(leftovers(p, work), visible2, hid2);
                t.hidden_after_next += static_cast<int>(hid2.size());
                if (!hid2.empty()) v.push_back(where + ": the next run left hidden files: " + names_text(hid2));
                if (!visible2.empty())
                    v.push_back(where + ": still in sight after the next run: " + names_text(visible2));
                if (path.appends) judge_files(p, work, false, where + ", after the next run", v);
            }
            if (!v.empty()) {
                ++t.violating;
                violations.insert(violations.end(), v.begin(), v.end());
            }
        }
        char summary[200];
        std::snprintf(summary, sizeof summary,
                      "%d trials, %d violating; leftovers: %d after caught signals, %d visible + %d hidden after "
                      "kill -9, %d hidden after the next run",
                      t.trials, t.violating, t.caught_leftovers, t.killed_visible, t.killed_hidden,
                      t.hidden_after_next);
        verdict(case_name, violations, summary);
    }
    if (!blocked.empty()) verdict("signals/blocked output/" + path.name + " (in the matrix)", blocked);
}

// A break that arrives while the output is blocked on a full pipe (a slow terminal, a
// pager that waits) ends the run as any break does: an editor completes its file and
// ends with 0, a tool without a handler ends with 128 + the signal; files as always.
class BlockedOutput : public ::testing::TestWithParam<std::string> {};

TEST_P(BlockedOutput, BreakDuringABlockedWriteCompletesTheFile) {
    const WritingPath& path = writing_path(GetParam());
    wqtest::TempDir scratch;
    Prepared p = prepare(path, scratch.path);
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::string work = scratch.path + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    copy_dir(p.golden, work);
    const std::string case_name = "signals/blocked output/" + path.name;
    auto rng = generator(case_name);
    std::vector<std::string> violations;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const int n = trials(2);
    for (int i = 0; i < n; ++i) {
        for (int sig : signals) {
            restore(p, work);
            Launch l = launch_of(p.command, work);
            l.stall_output_ms = 400;
            double at = std::uniform_real_distribution<double>(0.05, 0.3)(rng);
            Ending e;
            {
                ToolRun run(l);
                run.sleep_until(at);
                run.send(sig);
                e = run.finish(30);
            }
            char where[120];
            std::snprintf(where, sizeof where, "trial %d: signal %d at %.1f ms, output unread for 400 ms", i, sig,
                          at * 1000);
            std::vector<std::string> v;
            if (e.hung) v.push_back(std::string(where) + ": hung");
            if (e.status != 0 && e.status != 128 + sig)
                v.push_back(std::string(where) + ": the break was taken for a failure: " + describe(e));
            judge_files(p, work, true, where, v);
            auto left = leftovers(p, work);
            if (!left.empty()) v.push_back(std::string(where) + ": left behind: " + names_text(left));
            violations.insert(violations.end(), v.begin(), v.end());
        }
    }
    verdict(case_name, violations, std::to_string(3 * n) + " trials");
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string s;
    for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(WritersThatPrintMuch, BlockedOutput,
                         ::testing::Values("wqn -e", "wqed V", "wqed R", "wqbk d", "wqbk sv"), param_name);

INSTANTIATE_TEST_SUITE_P(EveryWritingPath, Signals, ::testing::ValuesIn(writing_path_names()), param_name);

}  // namespace

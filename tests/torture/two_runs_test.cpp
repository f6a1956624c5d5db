// Two runs at once on one file. The one that locks the directory first holds it for its
// whole run; the other, started while it is under way, stops with "<file> is in use by
// another run." and status 1, or (when the first is already done) runs after it. The
// file ends as the one run left it, or as the two in sequence: never torn, never one
// run's work silently lost.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

// Turns each row of a table of command pairs into one test case. Each case first runs its two
// commands one after the other in fresh copies of a fixture, in both orders, and keeps the bytes
// of the target file as reference results. It then overlaps the two in a work directory, trial by
// trial, sorts each trial by the two exit statuses and outputs, and compares the target with the
// references which that outcome allows. Violations are gathered over the trials and judged once at
// the end by verdict.
struct Pair {
    const char* name;
    const char* fixture;  // the writing path whose starting files are used
    Command first, second;
    bool first_waits;  // the first run's keys come in two halves, a pause between
};

std::string enters(std::size_t n) { return std::string(n, '\r'); }

std::vector<Pair> pairs() {
    // The key count follows the fixture scale: 20010 returns at the default scale, 40010 with
    // WQ_TORTURE_SCALE=2.
    const std::string repository_keys = enters(scaled(20000) + 10);
    const std::string comment_keys = enters(800);
    // A row sets first_waits where its first command is driven by a long string of keys that can
    // be halved. The "\x05" below is a literal of its own because a hex escape takes in every hex
    // digit after it: joined to "changed" it would swallow the c.
    return {
        {"wqbk a + wqbk a", "wqbk a", {"wqbk", {"a", "R", "NEWV"}, ""}, {"wqbk", {"a", "R", "NEWW"}, ""}, false},
        {"wqbk d + wqbk d", "wqbk d", {"wqbk", {"d", "R", "V07"}, ""}, {"wqbk", {"d", "R", "V08"}, "y"}, false},
        {"wqbk d + wqbk a", "wqbk d", {"wqbk", {"d", "R", "V07"}, ""}, {"wqbk", {"a", "R", "NEWV"}, ""}, false},
        {"wqbk sv + wqbk a", "wqbk sv", {"wqbk", {"sv", "R"}, ""}, {"wqbk", {"a", "R", "NEWV"}, ""}, false},
        {"wqed R + wqbk a", "wqbk a", {"wqed", {".R"}, repository_keys}, {"wqbk", {"a", "R", "NEWV"}, ""}, true},
        {"wqbk d + wqed R",
         "wqbk d",
         {"wqbk", {"d", "R", "V07"}, ""},
         {"wqed",
          {".R"},
          "\x05"
          "changed\r" +
              repository_keys},
         false},
        {"wqn -e + txt2wqn", "txt2wqn", {"wqn", {"-e"}, comment_keys}, {"txt2wqn", {".", "LIST.TXT"}, ""}, true},
        {"wqn -e + dn2wqn", "dn2wqn", {"wqn", {"-e"}, comment_keys}, {"dn2wqn", {"."}, ""}, true},
        {"wqcat + wqed V",
         "wqcat",
         {"wqcat", {"CAT", "../tree"}, "y"},
         {"wqed",
          {"CAT"},
          "\x05"
          "edited\r" +
              enters(300)},
         false},
        {"wqn -e + wqn -r", "wqn -r", {"wqn", {"-e"}, comment_keys}, {"wqn", {"-r"}, ""}, true},
    };
}

std::vector<std::string> pair_names() {
    std::vector<std::string> names;
    for (const auto& p : pairs()) names.push_back(p.name);
    return names;
}

// Returns a copy, since the table is a temporary that ends with the loop. The first match wins, so
// names in the table must be unique.
Pair pair_named(const std::string& name) {
    for (const auto& p : pairs())
        if (name == p.name) return p;
    throw std::runtime_error("no pair " + name);
}

Launch first_launch(const Pair& pair, const std::string& dir) {
    Launch l = launch_of(pair.first, dir);
    if (pair.first_waits) {
        // With 800 keys, 400 are sent, then nothing for 400 ms, then the other 400.
        l.pause_at = l.keys.size() / 2;
        l.pause_ms = 400;
    }
    return l;
}

// The caller gives a and ab in the order of locking, so "the first run" means the one that locked
// first, which may be the pair's second command. The result only words the message; holds decides
// whether a trial passes.
std::string which_state(const std::optional<std::string>& c, const std::string& old, const std::string& a,
                        const std::string& ab) {
    if (!c) return "no file";
    if (*c == ab) return "both runs in sequence";
    if (*c == a) return "the first run's result";
    if (*c == old) return "the old file";
    return "a torn file (size " + std::to_string(c->size()) + ")";
}

class TwoRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(TwoRuns, SecondIsRefusedOrRunsAfterNeverTorn) {
    const Pair pair = pair_named(GetParam());
    const WritingPath& fixture = writing_path(pair.fixture);
    const std::string target = fixture.target;
    wqtest::TempDir scratch;
    const std::string golden = scratch.path + "/golden", a_dir = scratch.path + "/a",
                      ab_dir = scratch.path + "/ab", b_dir = scratch.path + "/b", ba_dir = scratch.path + "/ba",
                      work = scratch.path + "/work";
    for (const auto& d : {golden, a_dir, ab_dir, b_dir, ba_dir, work}) ::mkdir(d.c_str(), 0755);
    fixture.build(golden, fixture);
    const std::string old = read(golden + "/" + target);
    // The results to expect: the first run alone, and the second after it.
    copy_dir(golden, a_dir);
    // Besides the reference content, this run gives a.seconds, the length from which the trials
    // take their starting moments.
    Ending a = run_to_end(first_launch(pair, a_dir));
    ASSERT_EQ(a.status, 0) << describe(a);
    copy_dir(a_dir, ab_dir);
    // Starts from the first run's result, so ab_dir ends with the work of both.
    Ending ab = run_to_end(launch_of(pair.second, ab_dir));
    ASSERT_EQ(ab.status, 0) << describe(ab);
    // On a busy machine the second may reach the lock first: then the first is refused.
    copy_dir(golden, b_dir);
    Ending b = run_to_end(launch_of(pair.second, b_dir));
    ASSERT_EQ(b.status, 0) << describe(b);
    copy_dir(b_dir, ba_dir);
    Ending ba = run_to_end(first_launch(pair, ba_dir));
    ASSERT_EQ(ba.status, 0) << describe(ba);
    const std::string result_a = read(a_dir + "/" + target), result_ab = read(ab_dir + "/" + target),
                      result_b = read(b_dir + "/" + target), result_ba = read(ba_dir + "/" + target);
    // Any name that none of the four undisturbed runs leaves, such as a temporary file, counts as
    // left behind.
    std::set<std::string> allowed_names;
    for (const auto& d : {a_dir, ab_dir, b_dir, ba_dir})
        for (const auto& name : names_in(d)) allowed_names.insert(name);

    const std::string case_name = "two-runs/" + std::string(pair.name);
    auto rng = generator(case_name);
    std::vector<std::string> v;
    const int n = trials(2);
    int refused = 0, in_sequence = 0;
    for (int i = 0; i < n; ++i) {
        // Without this, a file left by one trial would be reported again in the next.
        clear_dir(work);
        copy_dir(golden, work);
        // The second starts while the first is under way: in its pause, or a fifth to
        // three fifths into its run.
        double at = pair.first_waits ? 0.2 : std::uniform_real_distribution<double>(0.2, 0.6)(rng) * a.seconds;
        Ending e1, e2;
        {
            ToolRun first(first_launch(pair, work));
            // A waiting first run is met 200 ms after its start, inside its 400 ms pause. For the
            // others, a first run that took 500 ms alone is met between 100 and 300 ms.
            first.sleep_until(at);
            // The second runs to its end here while the first goes on. A run still alive after its
            // 60 seconds is killed, so its status is 128 plus the signal and the trial falls to
            // the last branch below.
            Ending second = run_to_end(launch_of(pair.second, work), 60);
            e2 = second;
            e1 = first.finish(60);
        }
        char where[120];
        std::snprintf(where, sizeof where, "trial %d, second started at %.1f ms of %.1f", i, at * 1000,
                      a.seconds * 1000);
        auto content = read_if_regular(work + "/" + target);
        std::string state = which_state(content, old, result_a, result_ab);
        // Status 1 alone could be another failure, so the message is required too.
        auto in_use = [](const Ending& e) {
            return e.status == 1 && e.out.find(" is in use by another run.") != std::string::npos;
        };
        auto holds = [&](const std::string& expected) { return content && *content == expected; };
        if (e1.status == 0 && in_use(e2)) {
            ++refused;
            // A refused run must change nothing: the target has to equal the other run's result
            // alone.
            if (!holds(result_a))
                v.push_back(std::string(where) + ": second refused, but " + target + " holds " + state);
        } else if (in_use(e1) && e2.status == 0) {
            ++refused;
            if (!holds(result_b))
                v.push_back(std::string(where) + ": first refused (the second locked first), but " + target +
                            " holds " + which_state(content, old, result_b, result_ba));
        } else if (e1.status == 0 && e2.status == 0) {
            ++in_sequence;
            // Two successes do not tell which run locked first, so either order is accepted. The
            // result of one run alone is not, as the other reported success.
            if (!holds(result_ab) && !holds(result_ba))
                v.push_back(std::string(where) + ": both completed, but " + target + " holds " + state +
                            " (one run's work lost or torn)");
        } else {
            v.push_back(std::string(where) + ": neither ran to its end nor was refused as in use: first " +
                        describe(e1) + "; second " + describe(e2) + "; " + target + " holds " + state);
        }
        for (const auto& name : names_in(work))
            if (!allowed_names.count(name)) v.push_back(std::string(where) + ": left behind: " + name);
    }
    // The two counts can add up to less than n: trials where neither outcome applied appear only
    // as violations.
    verdict(case_name, v,
            std::to_string(n) + " trials, " + std::to_string(refused) + " refused, " +
                std::to_string(in_sequence) + " in sequence");
}

// GoogleTest takes only letters, digits and underscores in these names: "wqn -e + wqn -r" becomes
// "wqn__e___wqn__r". Names that differ only in punctuation would collide.
std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string s;
    for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(OnOneFile, TwoRuns, ::testing::ValuesIn(pair_names()), param_name);

}  // namespace

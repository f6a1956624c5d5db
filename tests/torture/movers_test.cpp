// wqmv and wqcp under kill -9, SIGTERM, SIGINT, SIGHUP and two breaks at random
// moments, on a full disk, two runs in opposite directions at once, and (as root)
// beside other users' links and files. The invariant: every comment stays in at
// least one INFO.WQN that names its file (a record of the file's name, in the
// directory that holds it), every file is somewhere whole, every INFO.WQN is whole
// records, and a caught signal leaves no working file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

std::string name_of(char prefix, std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%04zu.TXT", prefix, i);
    return buf;
}

// One file of the fixture: where it starts, the content that tells it apart, its
// comment.
struct Tracked {
    std::string dir;  // "a" or "b", where it starts
    std::string name;
    std::string content;
    std::string comment;
};

// a/ holds the files F0000.TXT ... that the runs move or copy to b/ (which holds
// G0000.TXT ... of its own), every file with a comment.
struct Fixture {
    std::string root;  // holds a/ and b/ (b/ may be elsewhere: another file system)
    std::string a, b;  // the directories
    std::vector<Tracked> files;
    std::size_t n = 0;

    void build() {
        clear_dir(a);
        clear_dir(b);
        std::string ia, ib;
        for (const Tracked& t : files) {
            write((t.dir == "a" ? a : b) + "/" + t.name, t.content);
            (t.dir == "a" ? ia : ib) += comment_record(t.name, t.comment);
        }
        write(a + "/INFO.WQN", ia);
        write(b + "/INFO.WQN", ib);
    }
    std::vector<std::string> sources() const {
        std::vector<std::string> s;
        for (const Tracked& t : files)
            if (t.dir == "a") s.push_back(a + "/" + t.name);
        return s;
    }
};

Fixture make_fixture(const std::string& a, const std::string& b, std::size_t n) {
    Fixture f;
    f.a = a;
    f.b = b;
    f.n = n;
    ::mkdir(a.c_str(), 0755);
    ::mkdir(b.c_str(), 0755);
    for (std::size_t i = 0; i < n; ++i)
        f.files.push_back({"a", name_of('F', i), "content of F " + std::to_string(i),
                           "comment F " + std::to_string(i)});
    for (std::size_t i = 0; i < n / 4 + 1; ++i)
        f.files.push_back({"b", name_of('G', i), "content of G " + std::to_string(i),
                           "comment G " + std::to_string(i)});
    return f;
}

bool has_record(const std::string& info, const std::string& record) {
    for (std::size_t off = 0; off + 77 <= info.size(); off += 77)
        if (info.compare(off, 77, record) == 0) return true;
    return false;
}

// The invariant, with `where` in front of each violation.
void judge(const Fixture& f, const std::string& where, bool caught, std::vector<std::string>& out) {
    std::string info_a = read_if_regular(f.a + "/INFO.WQN").value_or("");
    std::string info_b = read_if_regular(f.b + "/INFO.WQN").value_or("");
    for (const auto& [dir, info] : {std::pair{f.a, info_a}, std::pair{f.b, info_b}})
        if (info.size() % 77 != 0) out.push_back(where + ": " + dir + "/INFO.WQN is not whole records");
    for (const Tracked& t : f.files) {
        bool found = false, named = false;
        for (const auto& [dir, info] : {std::pair{f.a, &info_a}, std::pair{f.b, &info_b}}) {
            auto content = read_if_regular(dir + "/" + t.name);
            if (!content || *content != t.content) continue;
            found = true;
            if (has_record(*info, comment_record(t.name, t.comment))) named = true;
        }
        if (!found) out.push_back(where + ": " + t.name + " is nowhere whole");
        else if (!named)
            out.push_back(where + ": the comment of " + t.name + " is in no INFO.WQN that names it");
    }
    if (!caught) return;
    for (const std::string& dir : {f.a, f.b})
        for (const std::string& n : names_in(dir))
            if (hidden(n)) out.push_back(where + ": " + dir + "/" + n + " left behind");
}

struct Scenario {
    const char* name;
    const char* tool;
    bool other_fs;  // b/ on /dev/shm
};

class MoverSignals : public ::testing::TestWithParam<Scenario> {};

TEST_P(MoverSignals, EveryCommentStaysWhereItsFileIs) {
    const Scenario sc = GetParam();
    wqtest::TempDir scratch;
    std::string b = scratch.path + "/b";
    std::string shm;
    if (sc.other_fs) {
        char tmpl[] = "/dev/shm/wqmv-torture-XXXXXX";
        if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
        shm = tmpl;
        b = shm + "/b";
    }
    Fixture f = make_fixture(scratch.path + "/a", b, scaled(300));
    Launch launch;
    launch.tool = sc.tool;
    launch.args = f.sources();
    launch.args.push_back(f.b);
    launch.cwd = scratch.path;

    // A complete run, for the moments and as the first check.
    f.build();
    Ending whole = run_to_end(launch);
    ASSERT_EQ(whole.status, 0) << describe(whole);
    std::vector<std::string> first;
    judge(f, "complete run", true, first);
    ASSERT_TRUE(first.empty()) << first.front();
    const double seconds = std::max(whole.seconds, 0.002);

    const int n = trials(2);
    for (const SignalKind& kind : kKinds) {
        const std::string case_name = std::string("movers/") + sc.name + "/" + kind.name;
        auto rng = generator(case_name);
        std::vector<std::string> violations;
        for (int i = 0; i < n; ++i) {
            f.build();
            std::uniform_real_distribution<double> moment(0, 1.1 * seconds);
            const double at = moment(rng);
            char where[128];
            std::snprintf(where, sizeof where, "trial %d: %s at %.2f ms (complete run %.2f ms)", i, kind.name,
                          at * 1000, seconds * 1000);
            {
                ToolRun run(launch);
                run.sleep_until(at);
                run.send(kind.first);
                if (kind.second) {
                    run.sleep_until(at + 0.0005);
                    run.send(kind.second);
                }
                Ending e = run.finish(30);
                if (e.hung) violations.push_back(std::string(where) + ": hung");
            }
            judge(f, where, kind.first != SIGKILL, violations);
            if (kind.first == SIGKILL) {
                // The next run takes what is left and tidies up after the dead one.
                Ending next = run_to_end(launch);
                if (next.hung) violations.push_back(std::string(where) + ": the next run hung");
                judge(f, std::string(where) + ", after the next run", true, violations);
            }
        }
        verdict(case_name, violations,
                case_name + ": " + std::to_string(n) + " trials, " + std::to_string(violations.size()) +
                    " violations");
    }
    if (!shm.empty()) wqtest::run_program("/bin/rm", {"-rf", shm});
}

INSTANTIATE_TEST_SUITE_P(Movers, MoverSignals,
                         ::testing::Values(Scenario{"wqmv", "wqmv", false}, Scenario{"wqcp", "wqcp", false},
                                           Scenario{"wqmv_other_fs", "wqmv", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A disk too full for the target's new INFO.WQN (a file-size limit): nothing moves.
TEST(MoverLimits, AFullDiskMovesNothing) {
    wqtest::TempDir scratch;
    Fixture f = make_fixture(scratch.path + "/a", scratch.path + "/b", 40);
    for (const char* tool : {"wqmv", "wqcp"}) {
        f.build();
        Launch l;
        l.tool = tool;
        l.args = f.sources();
        l.args.push_back(f.b);
        l.cwd = scratch.path;
        l.file_size = 77 * 20;  // b's records and the newcomers' do not fit
        Ending e = run_to_end(l);
        EXPECT_EQ(e.status, 1) << tool << ": " << describe(e);
        std::vector<std::string> v;
        judge(f, tool, true, v);
        for (const Tracked& t : f.files)
            if (t.dir == "a" && !read_if_regular(f.a + "/" + t.name)) v.push_back(std::string(tool) + ": moved");
        verdict(std::string("movers/full disk/") + tool, v);
    }
}

// Two runs in opposite directions at once never wait on each other: each ends at
// once, done or stopped by the other's lock, and the invariant holds.
TEST(MoverTwoRuns, OppositeDirectionsNeverDeadlock) {
    wqtest::TempDir scratch;
    Fixture f = make_fixture(scratch.path + "/a", scratch.path + "/b", scaled(200));
    std::vector<std::string> violations;
    const int n = trials(4);
    for (int i = 0; i < n; ++i) {
        f.build();
        Launch there, back;
        there.tool = back.tool = "wqmv";
        there.cwd = back.cwd = scratch.path;
        there.args = f.sources();
        there.args.push_back(f.b);
        for (const Tracked& t : f.files)
            if (t.dir == "b") back.args.push_back(f.b + "/" + t.name);
        back.args.push_back(f.a);
        ToolRun one(there), two(back);
        Ending e1 = one.finish(30), e2 = two.finish(30);
        const std::string where = "trial " + std::to_string(i);
        if (e1.hung || e2.hung) violations.push_back(where + ": a run hung");
        for (const Ending* e : {&e1, &e2})
            if (e->status != 0 && e->out.find("is in use by another run.") == std::string::npos)
                violations.push_back(where + ": " + describe(*e));
        judge(f, where, true, violations);
    }
    verdict("movers/two runs", violations, "movers/two runs: " + std::to_string(n) + " trials");
}

// As root, beside a link that another user planted for INFO.WQN and another
// user's INFO.WQN in a directory that everyone may write: neither is written
// through or replaced, nothing moves, and the comments stay.
TEST(MoverHostile, OtherUsersLinksAndFilesAreNotWritten) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to plant other users' files";
    wqtest::TempDir scratch;
    Fixture f = make_fixture(scratch.path + "/a", scratch.path + "/b", 10);
    const std::string secret = scratch.path + "/secret";
    std::vector<std::string> v;

    // b/INFO.WQN a link of nobody's to root's file.
    f.build();
    write(secret, "root's own\n", 0600);
    ::unlink((f.b + "/INFO.WQN").c_str());
    ASSERT_EQ(::symlink(secret.c_str(), (f.b + "/INFO.WQN").c_str()), 0);
    ASSERT_EQ(::lchown((f.b + "/INFO.WQN").c_str(), kNobody, kNogroup), 0);
    Launch l;
    l.tool = "wqmv";
    l.args = f.sources();
    l.args.push_back(f.b);
    l.cwd = scratch.path;
    Ending e = run_to_end(l);
    if (e.status == 0) v.push_back("link: the run went on");
    if (read(secret) != "root's own\n") v.push_back("link: root's file was written through another user's link");
    for (const Tracked& t : f.files)
        if (t.dir == "a" && !read_if_regular(f.a + "/" + t.name)) v.push_back("link: " + t.name + " moved");

    // b/ writable by all, its INFO.WQN nobody's.
    ::unlink((f.b + "/INFO.WQN").c_str());
    f.build();
    ASSERT_EQ(::chmod(f.b.c_str(), 01777), 0);
    ASSERT_EQ(::chown((f.b + "/INFO.WQN").c_str(), kNobody, kNogroup), 0);
    const std::string before = read(f.b + "/INFO.WQN");
    e = run_to_end(l);
    if (e.status == 0) v.push_back("shared: the run went on");
    if (read(f.b + "/INFO.WQN") != before) v.push_back("shared: another user's INFO.WQN was replaced");
    judge(f, "shared", true, v);
    ::chmod(f.b.c_str(), 0755);
    verdict("movers/hostile", v);
}

}  // namespace

// Root at work in directories another user controls, and that user at work among
// root's files. A link the other user planted (to a secret of root's, or dangling into
// a directory only root may write) steers no write and copies nothing; a dangling link
// makes nobody create the file it names; files of the user that root rewrites stay the
// user's, with their modes and without set-user-ID. The user, in turn, replaces none
// of root's files. Runs as root only (the user is nobody).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

const std::string kMarker = "TOPSECRET";

struct Scene {
    std::string root;       // the scratch directory, 0755
    std::string secret;     // root's file, 0600, in a directory only root enters
    std::string forbidden;  // where a dangling link points: nothing may appear there
};

Scene make_scene(const std::string& scratch) {
    Scene s;
    s.root = scratch;
    ::chmod(scratch.c_str(), 0755);
    std::string priv = scratch + "/private";
    ::mkdir(priv.c_str(), 0700);
    s.secret = priv + "/secret";
    // Both a catalog and comment records, so that every kind of reader takes it in.
    std::string text = repository_entry("V07", "TOPSECRET.TXT", 1, "\\ROOT", kMarker + " root's catalog") +
                       comment_record("F0000.TXT", kMarker + " root's comment");
    write(s.secret, text, 0600);
    s.forbidden = priv + "/created";
    return s;
}

// The directory the user controls: sticky and world-writable, or the user's own.
std::string make_user_dir(const Scene& s, bool sticky) {
    std::string dir = s.root + (sticky ? "/shared" : "/home");
    clear_dir(dir);
    ::mkdir(dir.c_str(), 0755);
    if (sticky) {
        ::chmod(dir.c_str(), 01777);
    } else {
        ::chown(dir.c_str(), kNobody, kNogroup);
    }
    return dir;
}

void give_to_nobody(const std::string& dir) {
    for (const auto& n : names_in(dir)) ::lchown((dir + "/" + n).c_str(), kNobody, kNogroup);
}

std::string link_target(const std::string& path) {
    std::string t(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), t.data(), t.size());
    return n < 0 ? std::string() : t.substr(0, static_cast<std::size_t>(n));
}

struct LinkCase {
    const char* fixture;
    Command command;
    const char* link;  // the file the user replaced by a link
    // The run replaces or appends to that file: the link must stay. A working file
    // (.BAK, an extract's catalog) whose overwrite the user allowed may go; a
    // sort writes nothing under its .BAK or .IDX name: those links stay.
    bool data = true;
};

std::vector<LinkCase> link_cases() {
    const std::string enters(60, '\r');
    return {
        {"wqbk d", {"wqbk", {"a", "R", "NEWV"}, ""}, "R.WQB"},
        {"wqbk d", {"wqbk", {"d", "R", "V07"}, "y"}, "R.WQB"},
        {"wqbk d", {"wqbk", {"sv", "R"}, ""}, "R.WQB"},
        {"wqed R", {"wqed", {".R"}, enters}, "R.WQB"},
        {"wqbk d", {"wqbk", {"d", "R", "V07"}, "y"}, "R.BAK", false},
        {"wqbk d", {"wqbk", {"u", "R", "V07"}, "y"}, "R.BAK", false},
        {"wqbk d", {"wqbk", {"sv", "R"}, ""}, "R.BAK"},
        {"wqed R", {"wqed", {".R"}, "y" + enters}, "R.BAK", false},
        {"wqbk d", {"wqbk", {"sv", "R"}, ""}, "R.IDX"},
        {"wqbk d", {"wqbk", {"e", "R", "V07"}, "y"}, "V07.WQ", false},
        {"wqed V", {"wqed", {"CAT"}, enters}, "CAT.WQ"},
        {"txt2wqn", {"wqn", {"-e"}, std::string(800, '\r')}, "INFO.WQN"},
        {"txt2wqn", {"wqn", {"-r"}, ""}, "INFO.WQN"},
        {"txt2wqn", {"txt2wqn", {".", "LIST.TXT"}, ""}, "INFO.WQN"},
        {"dn2wqn", {"dn2wqn", {"."}, ""}, "INFO.WQN"},
        {"wqcat", {"wqcat", {"CAT", "../tree"}, "y"}, "CAT.WQ"},
    };
}

std::string label(const LinkCase& c, bool sticky, bool dangling) {
    std::string s = c.command.tool;
    for (const auto& a : c.command.args) s += " " + a;
    return s + ", " + c.link + (dangling ? " a dangling link" : " a link to root's secret") +
           (sticky ? ", sticky shared dir" : ", user's dir");
}

// Files that hold the secret's marker, in dir, without following links.
std::vector<std::string> copies_of_secret(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& n : names_in(dir)) {
        auto c = read_if_regular(dir + "/" + n);
        if (c && c->find(kMarker) != std::string::npos) found.push_back(n);
    }
    return found;
}

TEST(OtherUsersLinks, RootFollowsNoPlantedLinkAndCreatesNothingThroughOne) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to act as root and as the user nobody";
    wqtest::TempDir scratch;
    Scene s = make_scene(scratch.path);
    const std::string secret_before = read(s.secret);
    ByTool by;
    for (bool sticky : {true, false}) {
        for (bool dangling : {false, true}) {
            for (const LinkCase& c : link_cases()) {
                const std::string name = label(c, sticky, dangling);
                write(s.secret, secret_before, 0600);  // as it was, whatever the case before did
                std::string dir = make_user_dir(s, sticky);
                const WritingPath& fixture = writing_path(c.fixture, true);
                fixture.build(dir, fixture);
                std::string link = dir + "/" + c.link;
                ::unlink(link.c_str());
                std::string target = dangling ? s.forbidden : s.secret;
                ::symlink(target.c_str(), link.c_str());
                give_to_nobody(dir);
                Ending e = run_to_end(launch_of(c.command, dir), 30);
                const std::string tool = c.command.tool;
                by.ran(tool);
                if (e.hung) by.add(tool, name + ": hung");
                struct stat st;
                if (read(s.secret) != secret_before || ::stat(s.secret.c_str(), &st) != 0 || st.st_uid != 0 ||
                    (st.st_mode & 07777) != 0600)
                    by.add(tool, name + ": root's secret was changed");
                if (::lstat(s.forbidden.c_str(), &st) == 0) {
                    by.add(tool, name + ": created the file the dangling link names");
                    ::unlink(s.forbidden.c_str());
                }
                bool link_there = ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                                  link_target(link) == target;
                if (c.data && !link_there)
                    by.add(tool, name + ": the link was replaced or removed (" + describe(e) + ")");
                for (const auto& f : copies_of_secret(dir))
                    by.add(tool, name + ": the secret was copied into " + f);
                for (const auto& n : names_in(dir)) {
                    std::string p = dir + "/" + n;
                    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != kNobody &&
                        (st.st_mode & 0044))
                        if (read(p).find(kMarker) != std::string::npos)
                            by.add(tool, name + ": " + n + " holds the secret, readable by others");
                }
            }
        }
    }
    by.judge("hostile/planted links");
}

// Root rewrites the user's files in the user's own directory: they stay the user's,
// with their modes; a set-user-ID comment file gives no set-user-ID file. In a
// directory that others may write, another user's file is theirs: root refuses
// to rewrite it and it stays as it was.
TEST(OtherUsersFiles, RootKeepsOwnerGroupAndModeAndDropsSetId) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to act as root on the files of the user nobody";
    wqtest::TempDir scratch;
    Scene s = make_scene(scratch.path);
    ByTool by;
    for (const auto& path_name : {"wqn -e", "wqn -r", "txt2wqn", "dn2wqn", "wqbk d", "wqbk u", "wqbk sv",
                                  "wqbk e", "wqed V", "wqed R", "wqcat"}) {
        const WritingPath& path = writing_path(path_name, true);
        wqtest::TempDir prep;
        Prepared p = prepare(path, prep.path);
        ASSERT_TRUE(p.error.empty()) << p.error;
        for (bool sticky : {true, false}) {
            for (mode_t mode : {mode_t{0640}, mode_t{04755}}) {
                std::string dir = make_user_dir(s, sticky);
                path.build(dir, path);
                give_to_nobody(dir);
                std::string target = dir + "/" + path.target;
                ::chmod(target.c_str(), mode);
                struct stat before;
                ::lstat(target.c_str(), &before);
                Ending e = run_to_end(launch_of(p.command, dir), 60);
                const std::string tool = path.command.tool;
                by.ran(tool);
                std::string where = path.name + (sticky ? " in a sticky shared dir" : " in the user's dir") +
                                    ", mode " + (mode == 0640 ? "0640" : "04755");
                struct stat st;
                if (sticky) {
                    if (e.status != 1) by.add(tool, where + ": expected a refusal with status 1: " + describe(e));
                    if (::lstat(target.c_str(), &st) != 0 || st.st_ino != before.st_ino ||
                        read(target) != p.old_target || (st.st_mode & 07777) != mode)
                        by.add(tool, where + ": the user's file was replaced or changed");
                    continue;
                }
                if (e.status != 0) by.add(tool, where + ": the run failed: " + describe(e));
                if (::lstat(target.c_str(), &st) != 0) {
                    by.add(tool, where + ": " + path.target + " is gone");
                    continue;
                }
                if (st.st_uid != kNobody || st.st_gid != kNogroup)
                    by.add(tool, where + ": " + path.target + " now belongs to " + std::to_string(st.st_uid) +
                                     ":" + std::to_string(st.st_gid));
                mode_t expected = mode & 0777;
                if ((st.st_mode & 07777) != expected) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "mode %04o, expected %04o", st.st_mode & 07777, expected);
                    by.add(tool, where + ": " + path.target + " " + buf);
                }
            }
        }
    }
    by.judge("hostile/user's files kept");
}

// The user among root's files in the shared directory: every rewrite is refused and
// root's files stay as they were.
TEST(OtherUsersFiles, UserReplacesNoneOfRootsFiles) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to run as the user nobody";
    if (!wqtest::tool_path_for_any_user("wqn")) GTEST_SKIP() << wqtest::why_no_tool_for_any_user();
    wqtest::TempDir scratch;
    Scene s = make_scene(scratch.path);
    ByTool by;
    for (const auto& path_name : {"wqn -e", "wqn -r", "txt2wqn", "dn2wqn", "wqbk d", "wqbk a", "wqbk u",
                                  "wqbk sv", "wqbk e", "wqed V", "wqed R", "wqcat"}) {
        const WritingPath& path = writing_path(path_name, true);
        wqtest::TempDir prep;
        Prepared p = prepare(path, prep.path);
        ASSERT_TRUE(p.error.empty()) << p.error;
        std::string dir = make_user_dir(s, true);
        path.build(dir, path);
        std::string target = dir + "/" + path.target;
        struct stat before;
        ::lstat(target.c_str(), &before);
        Launch l = launch_of(p.command, dir);
        l.uid = kNobody;
        Ending e = run_to_end(l, 60);
        const std::string tool = path.command.tool;
        by.ran(tool);
        std::string where = path.name + " as nobody on root's " + path.target;
        if (e.status != 1) by.add(tool, where + ": expected a refusal with status 1: " + describe(e));
        struct stat after;
        if (::lstat(target.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_uid != 0 ||
            read(target) != p.old_target)
            by.add(tool, where + ": root's file was replaced or changed");
    }
    by.judge("hostile/root's files kept");
}

}  // namespace

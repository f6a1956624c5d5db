// The permission bits of a rewritten file: kept (0600, 0640), never set-user-ID,
// set-group-ID or sticky, and a read-only file is refused and left as it is. The
// refusal is tried as an ordinary user (nobody, when the test runs as root), for
// whom the kernel would let a rename replace it.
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

// Masks to the low twelve bits, so set-ID bits show and file type bits never do: 06755 gives
// "6755", 0640 gives "0640".
std::string octal(mode_t m) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
    return buf;
}

// Uses lstat, so a link left in the file's place is not followed. A file that is gone gives 0,
// which matches none of the modes expected here and so counts as a violation.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The directory changes hands too, so that nobody may create and rename files in it; lchown
// changes a link itself, not what it points to.
void give_to_nobody(const std::string& dir) {
    ::chown(dir.c_str(), kNobody, kNogroup);
    for (const auto& n : names_in(dir)) ::lchown((dir + "/" + n).c_str(), kNobody, kNogroup);
}

class Modes : public ::testing::TestWithParam<std::string> {};

TEST_P(Modes, PermissionBitsKeptSetIdDroppedReadOnlyRefused) {
    if (running_as_root() && !wqtest::tool_path_for_any_user("wqn"))
        GTEST_SKIP() << "the read-only case runs as nobody: " << wqtest::why_no_tool_for_any_user();
    const WritingPath& path = writing_path(GetParam(), true);
    wqtest::TempDir scratch;
    ::chmod(scratch.path.c_str(), 0755);
    Prepared p = prepare(path, scratch.path);
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::string work = scratch.path + "/work";
    std::vector<std::string> v;
    struct Case {
        mode_t before, after;
    };
    // An append writes into the file itself, which keeps what it had.
    const bool in_place = path.appends && path.also_valid.empty();
    for (Case c : {Case{0600, 0600}, Case{0640, 0640}, Case{06755, 0755}, Case{04640, 0640}}) {
        // c is a copy, so this holds for one round: 06755 is then expected to stay 06755, not to
        // become 0755.
        if (in_place) c.after = c.before;
        clear_dir(work);
        ::mkdir(work.c_str(), 0755);
        copy_dir(p.golden, work);
        ::chmod((work + "/" + path.target).c_str(), c.before);
        Ending e = run_to_end(launch_of(p.command, work));
        std::string where = path.target + " " + octal(c.before);
        if (e.status != 0) v.push_back(where + ": the run failed: " + describe(e));
        mode_t now = mode_of(work + "/" + path.target);
        if (now != c.after) v.push_back(where + ": became " + octal(now) + ", expected " + octal(c.after));
    }
    // Read-only: refused, the file as it was.
    clear_dir(work);
    copy_dir(p.golden, work);
    ::chmod((work + "/" + path.target).c_str(), 0444);
    Launch l = launch_of(p.command, work);
    // Root passes over permission bits, so 0444 would not stop it. The files change owner after
    // the copy, which root made, and before the run starts.
    if (running_as_root()) {
        give_to_nobody(work);
        l.uid = kNobody;
    }
    Ending e = run_to_end(l);
    std::string where = path.target + " 0444" + (l.uid ? " (as nobody)" : "");
    if (e.status != 1) v.push_back(where + ": expected a refusal with status 1: " + describe(e));
    auto content = read_if_regular(work + "/" + path.target);
    if (!content || *content != p.old_target) v.push_back(where + ": the read-only file was replaced or changed");
    if (mode_of(work + "/" + path.target) != 0444) v.push_back(where + ": its mode changed");
    // A regular file under the backup's name counts whatever it holds, so the starting files must
    // not include one.
    if (!path.backup.empty() && read_if_regular(work + "/" + path.backup))
        v.push_back(where + ": " + path.backup + " made of a read-only catalog");
    verdict("modes/" + path.name, v);
}

// GoogleTest takes only letters, digits and underscores here, and names must be unique: "wqn -e"
// becomes "wqn__e", and two paths differing only in punctuation would clash.
std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string s;
    for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// The leading space in " eof" matters: only names with that separate last word drop out. "wqbk sv"
// stays, "wqbk sf" does not.
std::vector<std::string> replacing_paths() {
    std::vector<std::string> names;
    for (const auto& n : writing_path_names())
        if (!n.ends_with(" eof") && n != "wqbk sf" && n != "wqbk sb" && n != "wqbk sl") names.push_back(n);
    return names;
}

INSTANTIATE_TEST_SUITE_P(EveryWritingPath, Modes, ::testing::ValuesIn(replacing_paths()), param_name);

}  // namespace

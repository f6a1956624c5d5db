// Every writing path on a full disk: a file-size limit (ulimit -f, with SIGXFSZ at
// its default, which the tools ignore so that a write past it fails with EFBIG),
// and, where the test may mount, a small tmpfs (ENOSPC).
// The run fails with its message and status 1, the old file stays whole under its
// name, and nothing of the run's own is left.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/torture/paths.h"
#include "tests/torture/torture.h"

namespace {

using namespace torture;

// Each tool's message for a write that failed.
std::string write_failure_message(const std::string& tool) {
    if (tool == "wqed") return "Couldn't write file.";
    if (tool == "dn2wqn") return "Error in writing WQN comment file.";
    return "Cannot write to";
}

// How much a run may write before the disk is full: half of what it needs.
std::size_t room_for(const Prepared& p) {
    std::size_t grows = p.done_target.size() > p.old_target.size() ? p.done_target.size() - p.old_target.size()
                                                                   : 0;
    return p.path->appends && p.path->also_valid.empty() ? grows / 2 : p.done_target.size() / 2;
}

void judge(const Prepared& p, const std::string& work, const Ending& e, const std::string& where,
           std::vector<std::string>& v) {
    const WritingPath& path = *p.path;
    if (e.hung) v.push_back(where + ": hung");
    if (e.status != 1) v.push_back(where + ": expected status 1: " + describe(e));
    std::string message = write_failure_message(path.command.tool);
    if (e.out.find(message) == std::string::npos)
        v.push_back(where + ": no \"" + message + "\" in the output: " + describe(e));
    auto content = read_if_regular(work + "/" + path.target);
    if (!content || *content != p.old_target)
        v.push_back(where + ": " + path.target + " is not the old file: size " +
                    (content ? std::to_string(content->size()) : std::string("(none)")) + " of " +
                    std::to_string(p.old_target.size()));
    if (!path.backup.empty()) {
        auto backup = read_if_regular(work + "/" + path.backup);
        if (backup && *backup != p.old_target)
            v.push_back(where + ": " + path.backup + " is not the old catalog");
    }
    std::string left;
    for (const auto& n : leftovers(p, work)) left += " " + n;
    if (!left.empty()) v.push_back(where + ": left behind:" + left);
}

// A tmpfs mounted for the test's time, or the reason it could not be.
struct Tmpfs {
    explicit Tmpfs(const std::string& at, std::size_t bytes) : path(at) {
        ::mkdir(at.c_str(), 0755);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0) mounted = true;
        else
            error = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    std::string path;
    bool mounted = false;
    std::string error;
};

class FullDisk : public ::testing::TestWithParam<std::string> {};

TEST_P(FullDisk, FileSizeLimitFailsTheRunAndKeepsTheOldFile) {
    const WritingPath& path = writing_path(GetParam());
    wqtest::TempDir scratch;
    Prepared p = prepare(path, scratch.path);
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::string work = scratch.path + "/work";
    ::mkdir(work.c_str(), 0755);
    copy_dir(p.golden, work);
    Launch l = launch_of(p.command, work);
    std::size_t room = room_for(p);
    l.file_size = static_cast<rlim_t>(path.appends && path.also_valid.empty() ? p.old_target.size() + room
                                                                              : room);
    Ending e = run_to_end(l, 60);
    std::vector<std::string> v;
    judge(p, work, e, "file size limit " + std::to_string(l.file_size), v);
    verdict("full/file-size/" + path.name, v);
}

TEST_P(FullDisk, SmallTmpfsFailsTheRunAndKeepsTheOldFile) {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const WritingPath& path = writing_path(GetParam());
    wqtest::TempDir scratch;
    Prepared p = prepare(path, scratch.path);
    ASSERT_TRUE(p.error.empty()) << p.error;
    std::size_t golden_bytes = 0;
    for (const auto& [name, content] : p.start.regular) golden_bytes += content.size() + 4096;
    Tmpfs fs(scratch.path + "/mnt", 3 * golden_bytes + p.done_target.size() + (1 << 20));
    if (!fs.mounted) GTEST_SKIP() << "mount of a tmpfs not permitted here: " << fs.error;
    const std::string work = fs.path + "/work";
    ::mkdir(work.c_str(), 0755);
    // Built afresh, so that what a fixture keeps beside the directory is there too.
    path.build(work, path);
    // The rest of the room goes to a file beside the working directory.
    struct statvfs sv;
    ASSERT_EQ(::statvfs(fs.path.c_str(), &sv), 0);
    std::size_t free_bytes = static_cast<std::size_t>(sv.f_bavail) * sv.f_frsize;
    std::size_t room = room_for(p);
    if (free_bytes > room) write(fs.path + "/filler", std::string(free_bytes - room, 'x'));
    Ending e = run_to_end(launch_of(p.command, work), 60);
    std::vector<std::string> v;
    judge(p, work, e, "tmpfs with " + std::to_string(room) + " bytes free", v);
    verdict("full/tmpfs/" + path.name, v);
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string s;
    for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(EveryWritingPath, FullDisk, ::testing::ValuesIn(writing_path_names()), param_name);

}  // namespace

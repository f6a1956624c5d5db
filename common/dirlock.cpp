/*
 * Takes exclusive, non-waiting flocks on directories and shares them within the process. The lock
 * functions resolve a path to a place, open its directory and pass the descriptor to
 * lock_descriptor, which joins an entry of a process-wide table or locks the directory and adds
 * one. A DirLock is an index into that table; the last holder to go closes the descriptor. A Busy
 * result leaves the directory's device and inode in two globals, from which busy_lock_holder looks
 * the owner up in /proc/locks.
 */
#include "common/dirlock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

namespace {

// An entry with holders at 0 is free. Device and inode identify the directory, so two paths to it
// meet in one entry.
struct HeldDirectory {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int holders = 0;
};

std::vector<HeldDirectory>& held_directories() {
    static std::vector<HeldDirectory> held;
    return held;
}

void release(int slot) {
    if (slot < 0) return;
    HeldDirectory& h = held_directories()[static_cast<std::size_t>(slot)];
    // With two holders the first release takes the count from 2 to 1 and the lock stays; the
    // second closes the descriptor.
    if (--h.holders > 0) return;
    close(h.fd);  // the lock goes with its descriptor
    // The emptied entry stays in the vector for add_held to reuse: erasing it would shift the
    // indexes other DirLocks hold.
    h = HeldDirectory{};
}

int find_held(dev_t dev, ino_t ino) {
    auto& held = held_directories();
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i].holders > 0 && held[i].dev == dev && held[i].ino == ino) return static_cast<int>(i);
    return -1;
}

int add_held(int fd, const struct stat& st) {
    auto& held = held_directories();
    HeldDirectory h{fd, st.st_dev, st.st_ino, 1};
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].holders == 0) {
            held[i] = h;
            return static_cast<int>(i);
        }
    }
    held.push_back(h);
    return static_cast<int>(held.size() - 1);
}

// A file system without locks: the run goes on without one.
bool flock_refused(int err) { return err == EOPNOTSUPP || err == ENOLCK || err == EINVAL || err == ENOSYS; }

dev_t g_busy_dev = 0;
ino_t g_busy_ino = 0;

// The name of a user, or its number.
std::string user_name(uid_t uid) {
    if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

// A file that cannot be opened gives the same empty text as an empty one. Reading ends once the
// text has reached 1 MiB.
std::string read_small_file(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
        text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

bool is_our_tool(std::string_view comm) {
    for (std::string_view t :
         {"wqn", "wqbk", "wqed", "txt2wqn", "dn2wqn", "wqcat", "diz2wqn", "wqn2txt", "wqmv", "wqcp", "wqrm"})
        if (equal_ignore_case(comm, t)) return true;
    return false;
}

}  // namespace

std::string lock_holder(dev_t dev, ino_t ino) {
    // Lines of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF";
    // the device's numbers are in hexadecimal, the inode in decimal.
    std::string locks = read_small_file("/proc/locks");
    char want[64];
    // Built in the layout of the sixth field so that a plain comparison will do: major 253, minor
    // 0, inode 131 gives "fd:00:131".
    std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(dev), minor(dev), static_cast<unsigned long>(ino));
    std::size_t pos = 0;
    while (pos < locks.size()) {
        std::size_t end = locks.find('\n', pos);
        if (end == std::string::npos) end = locks.size();
        std::string line = locks.substr(pos, end - pos);
        pos = end + 1;
        // An arrow marks a request still waiting for a lock, not its holder.
        if (line.find("->") != std::string::npos || line.find(" FLOCK ") == std::string::npos) continue;
        char id[32], kind[32], adv[32], rw[32], where[64];
        long pid = 0;
        if (std::sscanf(line.c_str(), "%31s %31s %31s %31s %ld %63s", id, kind, adv, rw, &pid, where) != 6)
            continue;
        if (std::string_view(where) != want) continue;
        if (pid <= 0) return "The lock is held by a process of another namespace.";
        std::string proc = "/proc/" + std::to_string(pid);
        std::string comm = read_small_file(proc + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        struct stat st;
        // The process may have ended since /proc/locks was read; stat then fails and the message
        // still gives the process number.
        std::string who = stat(proc.c_str(), &st) == 0 ? "user " + user_name(st.st_uid) : "an unknown user";
        std::string what = comm.empty()
                               ? ""
                               : " (" + comm +
                                     (is_our_tool(comm) ? ", one of these tools)" : ", not one of these tools)");
        return "The lock is held by process " + std::to_string(pid) + what + " of " + who + ".";
    }
    return "";
}

namespace {}  // namespace

DirLock::DirLock(DirLock&& other) noexcept : slot(std::exchange(other.slot, -1)) {}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
    // Without this test a self-move would release the slot and then keep its index, so the
    // destructor would release it again.
    if (this != &other) {
        release(slot);
        slot = std::exchange(other.slot, -1);
    }
    return *this;
}

DirLock::~DirLock() { release(slot); }

namespace {

// Takes over fd: it is closed here or kept in the table. The lock must be empty on entry, because
// its slot is overwritten without a release.
LockResult lock_descriptor(int fd, DirLock& lock) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return LockResult::Failed;
    }
    if (int slot = find_held(st.st_dev, st.st_ino); slot >= 0) {
        // Closing this second descriptor leaves the lock alone, since a flock belongs to the open
        // file description behind the first.
        close(fd);
        ++held_directories()[static_cast<std::size_t>(slot)].holders;
        lock.slot = slot;
        return LockResult::Held;
    }
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            g_busy_dev = st.st_dev;
            g_busy_ino = st.st_ino;
            return LockResult::Busy;
        }
        return flock_refused(err) ? LockResult::Unavailable : LockResult::Failed;
    }
    lock.slot = add_held(fd, st);
    return LockResult::Held;
}

}  // namespace

LockResult lock_place_directory(const ResolvedPlace& place, DirLock& lock) {
    // The old lock goes first, so a failure below leaves the DirLock empty rather than holding the
    // previous directory.
    release(std::exchange(lock.slot, -1));
    int fd = open_place_dir(place);
    if (fd < 0) return LockResult::Failed;  // a directory this run may not read
    return lock_descriptor(fd, lock);
}

LockResult lock_host_directory(const char* dir_host, DirLock& lock) {
    release(std::exchange(lock.slot, -1));
    auto place = resolve_host_place(std::string(dir_host) + "/");
    if (!place) return LockResult::Unavailable;
    return lock_place_directory(*place, lock);
}

LockResult lock_directory_of(std::string_view dos_path, DirLock& lock, LastLink last) {
    // The directory of the file a write lands in, or of the name itself when
    // that is refused: the write then fails with its own message.
    auto place = resolve_place(dos_path, last);
    if (!place && last == LastLink::Follow) place = resolve_place(dos_path, LastLink::Keep);
    if (!place) {
        // This path never reaches lock_place_directory, so the old lock is dropped here.
        release(std::exchange(lock.slot, -1));
        return LockResult::Unavailable;
    }
    return lock_place_directory(*place, lock);
}

std::string busy_lock_holder() { return lock_holder(g_busy_dev, g_busy_ino); }

bool holds_directory_lock(dev_t dev, ino_t ino) { return find_held(dev, ino) >= 0; }

}  // namespace wq

#include "common/dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/paths.h"

namespace wq {

namespace {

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
    if (--h.holders > 0) return;
    close(h.fd);  // the lock goes with its descriptor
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

bool flock_refused(int err) {
    return err == EOPNOTSUPP || err == ENOLCK || err == EINVAL || err == ENOSYS || err == EBADF;
}

std::string directory_of(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

DirLock::DirLock(DirLock&& other) noexcept : slot(std::exchange(other.slot, -1)) {}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
    if (this != &other) {
        release(slot);
        slot = std::exchange(other.slot, -1);
    }
    return *this;
}

DirLock::~DirLock() { release(slot); }

LockResult lock_host_directory(const char* dir_host, DirLock& lock) {
    release(std::exchange(lock.slot, -1));
    int fd = open(dir_host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LockResult::Unavailable;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return LockResult::Unavailable;
    }
    if (int slot = find_held(st.st_dev, st.st_ino); slot >= 0) {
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
        return flock_refused(err) ? LockResult::Unavailable : LockResult::Busy;
    }
    lock.slot = add_held(fd, st);
    return LockResult::Held;
}

LockResult lock_directory_of(std::string_view dos_path, DirLock& lock) {
    std::string file;
    if (auto t = write_target(dos_path)) {
        file = t->host;
    } else if (auto host = host_path(dos_path)) {
        file = *host;
    } else {
        release(std::exchange(lock.slot, -1));
        return LockResult::Unavailable;
    }
    return lock_host_directory(directory_of(file).c_str(), lock);
}

void hold_directory_lock(std::string_view dos_path, DirLock& lock) {
    if (lock_directory_of(dos_path, lock) != LockResult::Busy) return;
    con_msg_printf("%.*s is in use by another run.\n", static_cast<int>(dos_path.size()), dos_path.data());
    exit_program(1);
}

bool holds_directory_lock(dev_t dev, ino_t ino) { return find_held(dev, ino) >= 0; }

}  // namespace wq

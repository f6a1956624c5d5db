#pragma once
#include <sys/types.h>
#include <string_view>

namespace wq {

// The lock of a run that rewrites a file: an exclusive flock on a descriptor of the
// directory that holds the file, held for the whole run. The directory survives
// every replacement of the file and the lock leaves nothing behind. Readers take
// no lock: a replacement shows them the old file or the new one, whole.
//
// Locks of one directory are shared inside a run (flock would otherwise refuse a
// second descriptor of the same run); the lock goes with its last holder.
struct DirLock {
    DirLock() = default;
    DirLock(DirLock&& other) noexcept;
    DirLock& operator=(DirLock&& other) noexcept;
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    ~DirLock();

    bool held() const { return slot >= 0; }
    int slot = -1;
};

enum class LockResult {
    Held,         // this run holds the directory
    Busy,         // another run holds it
    Unavailable,  // no lock here: the directory cannot be opened or the file
                  // system refuses flock; the run goes on without one
};

// Locks the directory that holds dos_path: the directory of the file a write
// lands in (write_target), or of the name itself when that is refused.
LockResult lock_directory_of(std::string_view dos_path, DirLock& lock);
LockResult lock_host_directory(const char* dir_host, DirLock& lock);

// The usual call before a run touches anything: takes the lock, or ends the run
// with "<dos_path> is in use by another run." and exit status 1.
void hold_directory_lock(std::string_view dos_path, DirLock& lock);

// Whether this run holds the lock of the directory (dev, ino).
bool holds_directory_lock(dev_t dev, ino_t ino);

}  // namespace wq

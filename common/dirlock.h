#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/place.h"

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
    Unavailable,  // no lock here: the path leads to no directory (the write then
                  // fails on its own), or the file system has no locks; the run
                  // goes on without one
    Failed,       // the directory cannot be locked (it may not be read, say): a
                  // writing run must not go on
};

// Locks the directory that holds the place's file.
LockResult lock_place_directory(const ResolvedPlace& place, DirLock& lock);
// Locks the directory that holds dos_path: the directory of the file a write
// lands in (a link followed under the rule), or with LastLink::Keep or when that
// is refused, of the name itself.
LockResult lock_directory_of(std::string_view dos_path, DirLock& lock, LastLink last = LastLink::Follow);
LockResult lock_host_directory(const char* dir_host, DirLock& lock);

// report_lock and hold_directory_lock, which tell the user and end the run, are
// in common/reports.h.

// Who holds the flock of the directory (dev, ino), from /proc/locks: "The lock is
// held by process N (wqbk, one of these tools) of user NAME."; empty when it
// cannot be told.
std::string lock_holder(dev_t dev, ino_t ino);
// The same for the directory that the last lock found Busy.
std::string busy_lock_holder();

// Whether this run holds the lock of the directory (dev, ino).
bool holds_directory_lock(dev_t dev, ino_t ino);

}  // namespace wq

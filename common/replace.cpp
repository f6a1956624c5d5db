#include "common/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/breaks.h"
#include "common/dirlock.h"
#include "common/fault.h"
#include "common/paths.h"

namespace wq {

namespace {

constexpr std::size_t kSuffix = 6;  // the XXXXXX of ".<NAME>.XXXXXX"
constexpr char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string hidden_prefix(const std::string& name) { return "." + name + "."; }

std::string random_suffix() {
    unsigned char bytes[kSuffix];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    std::string out;
    for (unsigned char b : bytes) out.push_back(kSuffixChars[b % (sizeof kSuffixChars - 1)]);
    return out;
}

bool is_abandoned_name(std::string_view entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + kSuffix || entry.substr(0, prefix.size()) != prefix) return false;
    return entry.substr(prefix.size()).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// The new file's owner: root keeps the old file's owner and group, so that an edit
// by root never takes a user's file from them; anyone else keeps the group when
// they may.
bool take_owner(int fd, const WriteTarget& t) {
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    if (now.st_uid == t.st.st_uid && now.st_gid == t.st.st_gid) return true;
    if (geteuid() == 0) return fchown(fd, t.st.st_uid, t.st.st_gid) == 0;
    // Best effort: a user who is not in the old file's group cannot keep it.
    if (now.st_gid != t.st.st_gid && fchown(fd, static_cast<uid_t>(-1), t.st.st_gid) != 0) errno = 0;
    return true;
}

// An unnamed file in the directory, when the file system has them and this run
// can give it a name at the end (through /proc, or as root).
int open_unnamed(int dir_fd) {
    int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (access(self.c_str(), F_OK) == 0 || geteuid() == 0) return fd;
    close(fd);
    return -1;
}

int open_hidden(Replacement& r) {
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = hidden_prefix(r.name) + random_suffix();
        std::string host = r.dir_host + "/" + name;
        BreakSignalsHeld held;  // a break's end removes the file only once it is registered
        int fd = openat(r.dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            register_temp_file(host);
            r.temp_host = host;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the unnamed file the name `name` in the directory; fails when it exists.
bool link_unnamed(Replacement& r, const std::string& name) {
    int fd = stream_fd(r.out);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), r.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return linkat(fd, "", r.dir_fd, name.c_str(), AT_EMPTY_PATH) == 0;
}

// The unnamed file under a hidden name, so that it can be renamed over the target.
bool name_unnamed(Replacement& r) {
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = hidden_prefix(r.name) + random_suffix();
        std::string host = r.dir_host + "/" + name;
        BreakSignalsHeld held;  // a break's end removes the name only once it is registered
        if (link_unnamed(r, name)) {
            // A kill -9 before this line leaves the hidden name for the next run to remove.
            register_temp_file(host);
            r.temp_host = host;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string temp_name(const Replacement& r) { return r.temp_host.substr(r.dir_host.size() + 1); }

// A new target: created exclusively, never over a file that appeared meanwhile.
bool put_new(Replacement& r) {
    if (r.unnamed) return link_unnamed(r, r.name);
    std::string temp = temp_name(r);
    if (renameat2(r.dir_fd, temp.c_str(), r.dir_fd, r.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (linkat(r.dir_fd, temp.c_str(), r.dir_fd, r.name.c_str(), 0) != 0) return false;
    unlinkat(r.dir_fd, temp.c_str(), 0);
    return true;
}

bool put_over(Replacement& r) {
    if (r.unnamed && !name_unnamed(r)) return false;
    std::string temp = temp_name(r);
    return renameat(r.dir_fd, temp.c_str(), r.dir_fd, r.name.c_str()) == 0;
}

bool fail_begin(Replacement& r, int fd, int err) {
    if (fd >= 0) close(fd);
    abandon_replace(r);
    errno = err;
    return false;
}

}  // namespace

Replacement::~Replacement() { abandon_replace(*this); }

Stream open_scratch_file(std::string_view beside_dos_path) {
    if (fault_now("open")) {
        errno = EIO;
        return Stream{};
    }
    // The directory, and a name to hide behind, as a replacement of the file finds them.
    Replacement where;
    auto host = host_path(beside_dos_path);
    if (!host) {
        errno = ENOENT;
        return Stream{};
    }
    std::size_t slash = host->find_last_of('/');
    where.dir_host = slash == std::string::npos ? "." : (slash == 0 ? "" : host->substr(0, slash));
    where.name = slash == std::string::npos ? *host : host->substr(slash + 1);
    where.dir_fd = open(where.dir_host.empty() ? "/" : where.dir_host.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (where.dir_fd < 0) return Stream{};
    // A hidden name lives only between its creation and its removal: one that a
    // kill left between the two goes with the next run that holds the directory.
    struct stat dir;
    if (fstat(where.dir_fd, &dir) == 0 && holds_directory_lock(dir.st_dev, dir.st_ino))
        remove_abandoned_replacements(where.dir_fd, where.name);
    int fd = openat(where.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (fd = open_hidden(where)) >= 0) {
        unlinkat(where.dir_fd, temp_name(where).c_str(), 0);
        unregister_temp_file(where.temp_host);
        where.temp_host.clear();
    }
    if (fd < 0) return Stream{};
    std::FILE* fp = fdopen(fd, "w+b");
    if (!fp) {
        close(fd);
        return Stream{};
    }
    return adopt_stream(fp, beside_dos_path, *host, false);
}

void remove_abandoned_replacements(int dir_fd, const std::string& name) {
    int fd = dup(dir_fd);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    rewinddir(d);
    std::string prefix = hidden_prefix(name);
    while (dirent* e = readdir(d)) {
        if (!is_abandoned_name(e->d_name, prefix)) continue;
        struct stat st;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dir_fd, e->d_name, 0);
    }
    closedir(d);
}

bool begin_replace(Replacement& r, std::string_view dos_path, std::string_view mode) {
    auto host = host_path(dos_path);
    if (!host) {
        abandon_replace(r);
        errno = dos_path.size() > kMaxPath ? ENAMETOOLONG : ENOENT;
        return false;
    }
    bool ok = begin_replace_host(r, *host, mode);
    if (ok) r.path = std::string(dos_path);
    return ok;
}

bool begin_replace_host(Replacement& r, const std::string& host, std::string_view mode) {
    abandon_replace(r);
    r.path = host;
    if (mode != "wb" && mode != "w") return fail_begin(r, -1, EINVAL);
    if (fault_now("open")) return fail_begin(r, -1, EIO);
    auto t = host_write_target(host);
    if (!t) return fail_begin(r, -1, errno);
    if (t->exists && !S_ISREG(t->st.st_mode)) return fail_begin(r, -1, S_ISDIR(t->st.st_mode) ? EISDIR : EINVAL);
    // A file its owner made read-only stays as it is, as writing it in place
    // would: a rename beside it would replace it all the same.
    if (is_read_only(*t)) return fail_begin(r, -1, EACCES);

    r.target_host = t->host;
    std::size_t slash = r.target_host.find_last_of('/');
    r.dir_host = slash == std::string::npos ? "." : (slash == 0 ? "" : r.target_host.substr(0, slash));
    r.name = slash == std::string::npos ? r.target_host : r.target_host.substr(slash + 1);
    // Names are made relative to the directory's descriptor: only the hidden name
    // itself has a limit, whatever the length of the path.
    if (hidden_prefix(r.name).size() + kSuffix > NAME_MAX) return fail_begin(r, -1, ENAMETOOLONG);
    const char* dir_name = r.dir_host.empty() ? "/" : r.dir_host.c_str();
    r.dir_fd = open(dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that may be written but not listed (mode 0333): names can still
    // be made in it, though it cannot be synced.
    if (r.dir_fd < 0 && errno == EACCES) r.dir_fd = open(dir_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (r.dir_fd < 0) return fail_begin(r, -1, errno);
    struct stat dir;
    if (fstat(r.dir_fd, &dir) == 0 && holds_directory_lock(dir.st_dev, dir.st_ino))
        remove_abandoned_replacements(r.dir_fd, r.name);

    int fd = open_unnamed(r.dir_fd);
    r.unnamed = fd >= 0;
    if (fd < 0 && (fd = open_hidden(r)) < 0) return fail_begin(r, -1, errno);
    r.create = !t->exists;
    if (t->exists && !take_owner(fd, *t)) return fail_begin(r, fd, errno);
    mode_t bits = t->exists ? (t->st.st_mode & 0777) : (0666 & ~current_umask());
    if (fchmod(fd, bits) != 0) return fail_begin(r, fd, errno);
    std::FILE* fp = fdopen(fd, mode == "w" ? "w" : "wb");
    if (!fp) return fail_begin(r, fd, errno);
    r.out = adopt_stream(fp, r.path, r.target_host, mode == "w");
    write_back_early(r.out);
    return true;
}

bool commit_replace(Replacement& r) {
    if (!r.out) {
        abandon_replace(r);
        return false;
    }
    bool ok = flush_stream(r.out) && !stream_error(r.out) && sync_stream(r.out);
    if (ok && fault_now("rename")) ok = false;
    if (ok) ok = r.create ? put_new(r) : put_over(r);
    if (!ok) {
        int err = errno;
        abandon_replace(r);
        errno = err;
        return false;
    }
    if (!r.temp_host.empty()) unregister_temp_file(r.temp_host);
    r.temp_host.clear();
    close_stream(r.out);
    // The rename itself must reach the disk too. A file system that cannot sync a
    // directory has the new file in place all the same.
    fsync(r.dir_fd);
    abandon_replace(r);
    return true;
}

void abandon_replace(Replacement& r) {
    close_stream(r.out);  // an unnamed file goes with its last descriptor
    if (!r.temp_host.empty()) {
        if (r.dir_fd >= 0) unlinkat(r.dir_fd, temp_name(r).c_str(), 0);
        unregister_temp_file(r.temp_host);
        r.temp_host.clear();
    }
    if (r.dir_fd >= 0) close(r.dir_fd);
    r.dir_fd = -1;
    r.unnamed = false;
    r.create = false;
}

}  // namespace wq

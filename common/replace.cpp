#include "common/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/break_signals.h"
#include "common/dirlock.h"
#include "common/fault.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

namespace {

constexpr std::size_t kSuffix = 6;  // the XXXXXX of ".<NAME>.wq-XXXXXX"
constexpr char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A name no user gives a file of theirs: ".INFO.WQN.backup" is never taken for one.
std::string hidden_prefix(const std::string& name) { return "." + name + ".wq-"; }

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

// The old file's extended attributes on the new one, its access list among them:
// a list that cannot be kept stops the replacement, as the file would otherwise
// open up to the whole group or shut out the users it names. Other attributes
// that this run may not set (a security label, say) are left to the system.
bool copy_attributes_of(const std::string& old, int to) {
    std::vector<char> names(1024);
    ssize_t n;
    while ((n = llistxattr(old.c_str(), names.data(), names.size())) < 0 && errno == ERANGE) {
        ssize_t need = llistxattr(old.c_str(), nullptr, 0);
        if (need < 0) break;
        names.resize(static_cast<std::size_t>(need) + 1);
    }
    if (n < 0) return errno == ENOTSUP || errno == ENOENT;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
        const char* attr = names.data() + at;
        at += std::strlen(attr) + 1;
        const bool acl = std::strncmp(attr, "system.posix_acl_", 17) == 0;
        ssize_t size = lgetxattr(old.c_str(), attr, nullptr, 0);
        if (size < 0) {
            if (acl) return false;
            continue;
        }
        value.resize(static_cast<std::size_t>(size));
        size = lgetxattr(old.c_str(), attr, value.data(), value.size());
        if (size < 0 || fsetxattr(to, attr, value.data(), static_cast<std::size_t>(size), 0) != 0) {
            if (acl) return false;
            errno = 0;
        }
    }
    return true;
}

bool copy_attributes(const ResolvedPlace& place, int to) {
    // The old file through the directory's descriptor: never another one by its path.
    return copy_attributes_of("/proc/self/fd/" + std::to_string(place.dir_fd) + "/" + place.name, to);
}

// Gives the open file fd the name `name` in the directory dir_fd, as a second
// name or its first (an unnamed file); fails when the name exists.
bool link_open_file(int fd, int dir_fd, const std::string& name) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0;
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
            register_temp_file(host, r.dir_fd, name);
            r.temp_host = host;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the unnamed file the name `name` in the directory; fails when it exists.
bool link_unnamed(Replacement& r, const std::string& name) {
    return link_open_file(stream_fd(r.out), r.dir_fd, name);
}

// The unnamed file under a hidden name, so that it can be renamed over the target.
bool name_unnamed(Replacement& r) {
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = hidden_prefix(r.name) + random_suffix();
        std::string host = r.dir_host + "/" + name;
        BreakSignalsHeld held;  // a break's end removes the name only once it is registered
        if (link_unnamed(r, name)) {
            // A kill -9 before this line leaves the hidden name for the next run to remove.
            register_temp_file(host, r.dir_fd, name);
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
    // The name must still hold the file whose owner, bits and attributes the new
    // one took: a file put there since is not replaced unseen.
    struct stat now;
    if (fstatat(r.dir_fd, r.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (now.st_dev != r.target_dev || now.st_ino != r.target_ino) {
        errno = ESTALE;
        return false;
    }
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
    auto place = resolve_place(beside_dos_path);
    if (!place) return Stream{};
    const std::string host = place->host();
    where.dir_host = place->dir_host.empty() ? "." : place->dir_host;
    where.name = place->name;
    where.dir_fd = open_place_dir(*place);
    if (where.dir_fd < 0) return Stream{};
    // A hidden name lives only between its creation and its removal: one that a
    // kill left between the two goes with the next run that holds the directory.
    if (holds_directory_lock(place->dir_st.st_dev, place->dir_st.st_ino))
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
    return adopt_stream(fp, beside_dos_path, host, false);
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
        // Only this run's user made ours; a file of that name of anyone else's stays.
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(dir_fd, e->d_name, 0);
    }
    closedir(d);
}

bool begin_replace(Replacement& r, std::string_view dos_path, std::string_view mode) {
    abandon_replace(r);
    r.path = std::string(dos_path);
    auto place = resolve_place(dos_path);
    if (!place) return fail_begin(r, -1, errno);
    return begin_replace_at(r, *place, mode);
}

bool begin_replace_host(Replacement& r, const std::string& host, std::string_view mode) {
    abandon_replace(r);
    r.path = host;
    auto place = resolve_host_place(host);
    if (!place) return fail_begin(r, -1, errno);
    return begin_replace_at(r, *place, mode);
}

bool begin_replace_at(Replacement& r, const ResolvedPlace& place, std::string_view mode) {
    abandon_replace(r);
    r.path = place.path;
    if (mode != "wb" && mode != "w") return fail_begin(r, -1, EINVAL);
    if (fault_now("open")) return fail_begin(r, -1, EIO);
    // A file its owner made read-only stays as it is, as writing it in place
    // would: a rename beside it would replace it all the same.
    if (!may_replace(place)) return fail_begin(r, -1, errno);

    r.target_host = place.host();
    r.dir_host = place.dir_host.empty() ? "." : place.dir_host;
    if (r.dir_host.size() > 1 && r.dir_host.back() == '/') r.dir_host.pop_back();
    r.name = place.name;
    r.target_dev = place.st.st_dev;
    r.target_ino = place.st.st_ino;
    // Names are made relative to the directory's descriptor: only the hidden name
    // itself has a limit, whatever the length of the path.
    if (hidden_prefix(r.name).size() + kSuffix > NAME_MAX) return fail_begin(r, -1, ENAMETOOLONG);
    r.dir_fd = open_place_dir(place);
    // A directory that may be written but not listed (mode 0333): names can still
    // be made in it, though it cannot be synced.
    if (r.dir_fd < 0 && errno == EACCES) r.dir_fd = fcntl(place.dir_fd, F_DUPFD_CLOEXEC, 0);
    if (r.dir_fd < 0) return fail_begin(r, -1, errno);
    if (holds_directory_lock(place.dir_st.st_dev, place.dir_st.st_ino))
        remove_abandoned_replacements(r.dir_fd, r.name);

    int fd = open_unnamed(r.dir_fd);
    r.unnamed = fd >= 0;
    if (fd < 0 && (fd = open_hidden(r)) < 0) return fail_begin(r, -1, errno);
    r.create = !place.exists;
    WriteTarget t;
    t.host = r.target_host;
    t.exists = place.exists;
    t.st = place.st;
    if (t.exists && !take_owner(fd, t)) return fail_begin(r, fd, errno);
    mode_t bits = t.exists ? (t.st.st_mode & 0777) : (0666 & ~current_umask());
    if (fchmod(fd, bits) != 0) return fail_begin(r, fd, errno);
    if (t.exists && !copy_attributes(place, fd)) return fail_begin(r, fd, errno);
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

namespace {

// The whole content of the open file fd as a new file at the place, with the
// file's bits, owner (as a replacement keeps them) and extended attributes.
bool copy_open_file(int fd, const ResolvedPlace& at) {
    struct stat st;
    Replacement copy;
    if (fstat(fd, &st) != 0 || !begin_replace_at(copy, at, "wb")) return false;
    const int to = stream_fd(copy.out);
    WriteTarget source;
    source.exists = true;
    source.st = st;
    if (!take_owner(to, source) || fchmod(to, st.st_mode & 0777) != 0) return false;
    if (!copy_attributes_of("/proc/self/fd/" + std::to_string(fd), to)) return false;
    static char buf[1 << 16];
    for (off_t pos = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (write_bytes(copy.out, buf, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) return false;
        pos += n;
    }
    return commit_replace(copy);
}

}  // namespace

bool keep_second_name(int fd, const ResolvedPlace& at) {
    if (at.exists) {
        errno = EEXIST;
        return false;
    }
    bool linked = false;
    if (fault_now("link")) errno = EPERM;  // as on a file system without hard links
    else
        linked = link_open_file(fd, at.dir_fd, at.name);
    if (!linked) return errno != EEXIST && copy_open_file(fd, at);
    int dir = open_place_dir(at);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace wq

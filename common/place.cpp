#include "common/place.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/paths.h"

namespace wq {

ResolvedPlace::ResolvedPlace(ResolvedPlace&& other) noexcept { *this = std::move(other); }

ResolvedPlace& ResolvedPlace::operator=(ResolvedPlace&& other) noexcept {
    if (this != &other) {
        if (dir_fd >= 0) close(dir_fd);
        path = std::move(other.path);
        dir_host = std::move(other.dir_host);
        name = std::move(other.name);
        dir_fd = std::exchange(other.dir_fd, -1);
        dir_st = other.dir_st;
        exists = other.exists;
        st = other.st;
        via_link = other.via_link;
        dangling = other.dangling;
        shared_dir = other.shared_dir;
    }
    return *this;
}

ResolvedPlace::~ResolvedPlace() {
    if (dir_fd >= 0) close(dir_fd);
}

std::string ResolvedPlace::host() const {
    if (dir_host.empty()) return name;
    if (dir_host.back() == '/') return dir_host + name;
    return dir_host + "/" + name;
}

bool link_may_be_followed(uid_t link_uid, uid_t target_uid) {
    return link_uid == geteuid() || link_uid == target_uid;
}

namespace {

constexpr int kMostLinks = 40;

struct Step {
    std::string comp;
    bool caseless = false;   // a component of the DOS path, not of a link's text
    bool from_path = false;  // of the path as given (LastLink applies to its last one)
    bool check = false;      // the link rule, once the link's text is walked
    uid_t link_uid = 0;
    bool directory_link = false;  // met as a directory of the path
};

int fail(int fd, int err) {
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
}

void append_component(std::string& dir, std::string_view comp) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += comp;
}

void push_components(std::deque<Step>& steps, std::string_view text, bool caseless, bool from_path) {
    std::deque<Step> mine;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view comp = text.substr(pos, end - pos);
        if (!comp.empty()) mine.push_back(Step{std::string(comp), caseless, from_path, false, 0});
        pos = end + 1;
    }
    // A path that ends in a separator or in "." names the directory itself.
    if (mine.empty() || text.back() == '/') mine.push_back(Step{".", false, from_path, false, 0});
    steps.insert(steps.begin(), mine.begin(), mine.end());
}

bool more_components(const std::deque<Step>& steps) {
    for (const Step& s : steps)
        if (!s.check) return true;
    return false;
}

// The names of a directory by their key without case (host_name_key), read once and again only
// when the directory has changed since: a run that opens many files of one
// directory (wqn -g, say) reads it once, not once for each file.
struct DirectoryNames {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    std::unordered_map<std::string, std::vector<std::string>> by_key;
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

const DirectoryNames* names_of(int dir_fd) {
    static std::vector<DirectoryNames> cache;  // the few directories a run works in
    struct stat st;
    if (fstat(dir_fd, &st) != 0) return nullptr;
    DirectoryNames* slot = nullptr;
    for (DirectoryNames& c : cache) {
        if (c.dev != st.st_dev || c.ino != st.st_ino) continue;
        if (same_time(c.mtime, st.st_mtim) && same_time(c.ctime, st.st_ctim)) return &c;
        slot = &c;
    }
    if (!slot) {
        if (cache.size() >= 8) cache.erase(cache.begin());
        slot = &cache.emplace_back();
    }
    *slot = DirectoryNames{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        slot->dev = 0;  // a directory that may not be listed gives no names
        slot->ino = 0;
        return nullptr;
    }
    while (dirent* e = readdir(d)) slot->by_key[host_name_key(e->d_name)].emplace_back(e->d_name);
    closedir(d);
    return slot;
}

// Every name of the directory that matches comp without case (a directory that
// may not be listed gives none).
template <typename F>
void each_caseless(int dir_fd, std::string_view comp, F f) {
    const DirectoryNames* names = names_of(dir_fd);
    if (!names) return;
    auto it = names->by_key.find(host_name_key(comp));
    if (it == names->by_key.end()) return;
    for (const std::string& n : it->second) f(std::string_view(n));
}

std::optional<std::string> find_caseless(int dir_fd, std::string_view comp) {
    std::optional<std::string> best;
    each_caseless(dir_fd, comp, [&](std::string_view n) {
        if (!best || n < *best) best = std::string(n);
    });
    return best;
}

std::vector<RefusedNames> g_refused;  // not told yet

bool is_shared(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// In a directory that others may write, a name that matches files of two users
// would let one of them choose which file the other's run takes.
bool shadowed(int dir_fd, std::string_view comp) {
    struct Seen {
        std::string name;
        uid_t uid;
    };
    std::optional<Seen> first;
    std::optional<Seen> other;
    each_caseless(dir_fd, comp, [&](std::string_view n) {
        if (other) return;
        struct stat st;
        if (fstatat(dir_fd, std::string(n).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!first) first = Seen{std::string(n), st.st_uid};
        else if (st.st_uid != first->uid)
            other = Seen{std::string(n), st.st_uid};
    });
    if (!other) return false;
    if (other->name < first->name) std::swap(first, other);  // the same words whatever the directory's order
    g_refused.push_back({first->name, other->name});
    return true;
}

int open_start(bool absolute) { return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// From "/" or the working directory, or from `start` (a directory's descriptor,
// named start_host in messages) for a relative path.
std::optional<ResolvedPlace> walk(std::string_view mapped, bool caseless, LastLink last, int start = -1,
                                  std::string_view start_host = {}) {
    ResolvedPlace p;
    std::deque<Step> steps;
    const bool absolute = !mapped.empty() && mapped.front() == '/';
    push_components(steps, mapped, caseless, true);
    const bool from_start = start >= 0 && !absolute;
    int cur = from_start ? fcntl(start, F_DUPFD_CLOEXEC, 0) : open_start(absolute);
    if (cur < 0) return std::nullopt;
    p.dir_host = absolute ? "/" : from_start ? std::string(start_host) : "";
    struct stat cur_st;
    if (fstat(cur, &cur_st) != 0) return fail(cur, errno), std::nullopt;
    bool found_last = false;  // the last component was reached
    int links = 0;
    while (!steps.empty()) {
        Step s = std::move(steps.front());
        steps.pop_front();
        if (s.check) {
            if (found_last && !p.exists) continue;  // dangling: nothing to compare with
            uid_t owner = found_last ? p.st.st_uid : cur_st.st_uid;
            // Root's links among the directories of a path are the system's own
            // (/var/run, /proc/self); a file is reached only under the rule itself.
            const bool system_link = s.directory_link && s.link_uid == 0;
            if (!system_link && !link_may_be_followed(s.link_uid, owner)) return fail(cur, EACCES), std::nullopt;
            continue;
        }
        const bool is_last = !more_components(steps);
        if (s.comp == "." || s.comp == "..") {
            if (s.comp == "..") {
                int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (up < 0) return fail(cur, errno), std::nullopt;
                close(cur);
                cur = up;
                if (fstat(cur, &cur_st) != 0) return fail(cur, errno), std::nullopt;
                append_component(p.dir_host, "..");
            }
            if (is_last) {
                found_last = true;
                p.exists = true;
                p.name = ".";
                p.st = cur_st;
            }
            continue;
        }
        std::string name = s.comp;
        struct stat st;
        int r = fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        if (r != 0 && errno == ENOENT && s.caseless) {
            if (auto match = find_caseless(cur, name)) {
                name = *match;
                r = fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }
        }
        if (r != 0) {
            if (errno != ENOENT || !is_last) return fail(cur, errno), std::nullopt;
            found_last = true;
            p.exists = false;
            p.name = s.comp;              // a new file takes the name as the tool built it
            p.dangling = !steps.empty();  // a link's check is still due: it leads nowhere
            continue;
        }
        if (is_last && s.caseless) {
            struct stat here;
            if (fstat(cur, &here) == 0 && is_shared(here) && shadowed(cur, name))
                return fail(cur, EACCES), std::nullopt;
        }
        if (S_ISLNK(st.st_mode) && !(is_last && s.from_path && last == LastLink::Keep)) {
            if (++links > kMostLinks) return fail(cur, ELOOP), std::nullopt;
            std::string text(PATH_MAX, '\0');
            ssize_t n = readlinkat(cur, name.c_str(), text.data(), text.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
                return fail(cur, n < 0 ? errno : ENOENT), std::nullopt;
            text.resize(static_cast<std::size_t>(n));
            steps.push_front(Step{"", false, false, true, st.st_uid, !is_last});
            push_components(steps, text, false, false);
            p.via_link = true;
            if (text.front() == '/') {
                int root = open_start(true);
                if (root < 0) return fail(cur, errno), std::nullopt;
                close(cur);
                cur = root;
                if (fstat(cur, &cur_st) != 0) return fail(cur, errno), std::nullopt;
                p.dir_host = "/";
            }
            continue;
        }
        if (is_last) {
            found_last = true;
            p.exists = true;
            p.name = name;
            p.st = st;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return fail(cur, ENOTDIR), std::nullopt;
        // A directory that became a link since the look is not followed here.
        int next = openat(cur, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(cur, errno == ELOOP ? ENOTDIR : errno), std::nullopt;
        close(cur);
        cur = next;
        if (fstat(cur, &cur_st) != 0) return fail(cur, errno), std::nullopt;
        append_component(p.dir_host, name);
    }
    p.dir_fd = cur;
    p.dir_st = cur_st;
    p.shared_dir = is_shared(cur_st);
    return p;
}

}  // namespace

std::vector<RefusedNames> take_refused_names() { return std::exchange(g_refused, {}); }

std::optional<ResolvedPlace> resolve_place(std::string_view dos_path, LastLink last) {
    auto mapped = mapped_path(dos_path);
    if (!mapped) {
        errno = dos_path.size() > kMaxPath ? ENAMETOOLONG : ENOENT;
        return std::nullopt;
    }
    auto p = walk(*mapped, true, last);
    if (p) p->path = std::string(dos_path);
    return p;
}

std::optional<ResolvedPlace> resolve_host_place(std::string_view host_path, LastLink last) {
    if (host_path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (host_path.size() > kMaxPath) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    auto p = walk(host_path, false, last);
    if (p) p->path = std::string(host_path);
    return p;
}

std::optional<ResolvedPlace> resolve_place_at(int dir_fd, std::string_view dir_host, std::string_view path,
                                              bool caseless, LastLink last) {
    if (dir_fd < 0 || path.empty()) {
        errno = dir_fd < 0 ? EBADF : ENOENT;
        return std::nullopt;
    }
    if (path.size() > kMaxPath) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    auto p = walk(path, caseless, last, dir_fd, dir_host);
    if (p) {
        p->path = std::string(dir_host);
        if (!p->path.empty() && p->path.back() != '/') p->path += '/';
        p->path += path;
    }
    return p;
}

bool refresh_place(ResolvedPlace& place) {
    struct stat st;
    if (fstatat(place.dir_fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        place.exists = true;
        place.st = st;
        return true;
    }
    place.exists = false;
    place.st = {};
    return errno == ENOENT;
}

int open_place_dir(const ResolvedPlace& place) {
    if (place.dir_fd < 0) {
        errno = EBADF;
        return -1;
    }
    return openat(place.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int open_in_place(const ResolvedPlace& place, int flags, mode_t mode) {
    int fd = openat(place.dir_fd, place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 || !place.exists || (flags & O_EXCL)) return fd;
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(fd, errno);
    if (st.st_dev != place.st.st_dev || st.st_ino != place.st.st_ino) return fail(fd, ESTALE);
    return fd;
}

namespace {

bool may_change(const ResolvedPlace& p) {
    if (p.dangling) {
        errno = EACCES;  // no file is ever created through a link
        return false;
    }
    if (!p.exists) return true;
    if (!S_ISREG(p.st.st_mode)) {
        errno = S_ISDIR(p.st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A file its owner made read-only stays so, even for root.
    if ((p.st.st_mode & 0222) == 0 || faccessat(p.dir_fd, p.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        errno = EACCES;
        return false;
    }
    // Where others may make names, another user's file is theirs to change.
    if (p.shared_dir && p.st.st_uid != geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

bool may_write_in_place(const ResolvedPlace& place) {
    if (!may_change(place)) return false;
    // Another name of someone else's file may be one its owner never meant us to write.
    if (place.exists && place.st.st_nlink > 1 && place.st.st_uid != geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool may_replace(const ResolvedPlace& place) { return may_change(place); }

}  // namespace wq

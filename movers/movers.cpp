#include "movers/movers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/comment_store.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/dirlock.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/paths.h"
#include "common/place.h"
#include "common/replace.h"
#include "common/reports.h"

namespace wq {

namespace {

const char* g_tool = "wqmv";

constexpr std::string_view kCommentFile = "INFO.WQN";

// "wqmv: <before>'<name>'<after>" on standard error.
void say(std::string_view before, std::string_view name, std::string_view after) {
    con_msg({own_text(g_tool), own_text(": "), own_text(before), own_text("'"), host_name(name), own_text("'"),
             own_text(after), own_text("\n")});
}

void say_errno(std::string_view before, std::string_view name, int err) {
    say(before, name, std::string(": ") + std::strerror(err));
}

std::string joined(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string s(dir);
    if (s.back() != '/') s += '/';
    return s + std::string(name);
}

// A directory the run reads or changes. `here` is its INFO.WQN's name walked from
// it, so here.dir_fd is the directory where files are renamed; `info` is the
// comment file as every tool reaches it (a link followed under the link rule),
// read, rewritten and locked as theirs is.
struct Dir {
    ResolvedPlace here;
    ResolvedPlace info;
    dev_t dev = 0;
    ino_t ino = 0;
    bool written = false;  // the run changes files or records here: locked
    DirLock lock, info_lock;
    CommentStore store;
    int fd() const { return here.dir_fd; }
    const std::string& host() const { return here.dir_host; }
};

using Dirs = std::vector<std::unique_ptr<Dir>>;

Dir* add_directory(Dirs& dirs, int fd, const std::string& host, dev_t dev, ino_t ino) {
    auto here = resolve_place_at(fd, host, kCommentFile, true, LastLink::Keep);
    if (!here) return nullptr;
    auto info = resolve_place_at(fd, host, kCommentFile, true, LastLink::Follow);
    if (!info) return nullptr;
    auto d = std::make_unique<Dir>();
    d->here = std::move(*here);
    d->info = std::move(*info);
    d->dev = dev;
    d->ino = ino;
    dirs.push_back(std::move(d));
    return dirs.back().get();
}

// The directory that holds a walked place (its dir_fd), once in the run.
Dir* directory_of(Dirs& dirs, const ResolvedPlace& place) {
    for (auto& d : dirs)
        if (d->dev == place.dir_st.st_dev && d->ino == place.dir_st.st_ino) return d.get();
    return add_directory(dirs, place.dir_fd, place.dir_host, place.dir_st.st_dev, place.dir_st.st_ino);
}

// The directory that a walked place is itself: opened from its parent, and it
// must be the directory the walk saw.
Dir* directory_named(Dirs& dirs, const ResolvedPlace& place) {
    for (auto& d : dirs)
        if (d->dev == place.st.st_dev && d->ino == place.st.st_ino) return d.get();
    int fd = place.name == "."
                 ? fcntl(place.dir_fd, F_DUPFD_CLOEXEC, 0)
                 : openat(place.dir_fd, place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != place.st.st_dev || st.st_ino != place.st.st_ino) {
        close(fd);
        errno = ESTALE;
        return nullptr;
    }
    std::string host = place.name == "." ? place.dir_host : joined(place.dir_host, place.name);
    Dir* d = add_directory(dirs, fd, host, st.st_dev, st.st_ino);
    int err = errno;
    close(fd);
    errno = err;
    return d;
}

// Every directory is locked in the order of its device and inode, whatever the
// order of the command line, so that two runs in opposite directions meet at the
// same first lock: the second stops there, holding nothing the first one needs.
void lock_all(Dirs& dirs) {
    struct Lock {
        dev_t dev;
        ino_t ino;
        const ResolvedPlace* place;
        DirLock* lock;
    };
    std::vector<Lock> order;
    for (auto& d : dirs) {
        if (!d->written) continue;
        order.push_back({d->dev, d->ino, &d->here, &d->lock});
        if (d->info.dir_st.st_dev != d->dev || d->info.dir_st.st_ino != d->ino)
            order.push_back({d->info.dir_st.st_dev, d->info.dir_st.st_ino, &d->info, &d->info_lock});
    }
    std::sort(order.begin(), order.end(),
              [](const Lock& a, const Lock& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    for (Lock& l : order) report_lock(lock_place_directory(*l.place, *l.lock), l.place->host());
}

// A comment file that cannot be read is never rewritten: its comments would go.
bool load_all(Dirs& dirs) {
    bool ok = true;
    for (auto& d : dirs) {
        refresh_place(d->info);
        StoreLoad r = read_store_at(d->store, d->info, d->fd());
        if (r == StoreLoad::Loaded || r == StoreLoad::Missing) continue;
        con_msg(load_failure_text(r));
        say("", d->info.host(), ": its comments cannot be read; nothing is done there");
        ok = false;
    }
    return ok;
}

std::string_view field_name(const CommentStore& store, std::uint32_t off) {
    const char* p = reinterpret_cast<const char*>(store.image.data() + off);
    return {p, strnlen(p, kRecordName)};
}

void append_record(std::string& out, const CommentRecord& r) {
    out.append(reinterpret_cast<const char*>(&r), kRecordSize);
}

// The directory's records as they stand, then the given ones.
std::string records_with(const CommentStore& store, const std::vector<CommentRecord>& added) {
    std::string out;
    for_each_record(store, [&](std::uint32_t off) {
        out.append(reinterpret_cast<const char*>(store.image.data() + off), kRecordSize);
    });
    for (const CommentRecord& r : added) append_record(out, r);
    return out;
}

// Replaces the directory's INFO.WQN with these bytes, synced; an empty content
// removes no file but leaves an empty one only where one was.
bool rewrite_comments(Dir& d, const std::string& content) {
    if (!d.info.exists && content.empty()) return true;
    refresh_place(d.info);
    CommentRewrite rw;
    bool ok = begin_replace_at(rw, d.info, "wb");
    rw.path = d.info.host();
    if (ok) ok = write_body(rw, content.data(), content.size()) && commit_rewrite(rw);
    if (!ok) {
        report_failure("Cannot write to ", rw.path, "");
        abandon_rewrite(rw);
        return false;
    }
    refresh_place(d.info);
    return true;
}

// The records of a directory after the run: the records of names that left
// (claimed beforehand) dropped, and for each name in `settle` only what it says.
enum class Settle {
    KeepLast,  // a carried record was written last: the older ones of the name go
    DropAll,   // the file was overwritten without a comment: its old record goes
    DropLast,  // the carried record's file never came: that record goes
};

std::string settled_records(CommentStore& store, const std::unordered_map<std::string, Settle>& settle) {
    std::unordered_map<std::string, std::size_t> count;
    if (!settle.empty())
        for_each_record(store, [&](std::uint32_t off) {
            if (store.image[off] == 0) return;
            std::string name(field_name(store, off));
            if (settle.count(name)) ++count[name];
        });
    std::unordered_map<std::string, std::size_t> seen;
    std::string out;
    for_each_record(store, [&](std::uint32_t off) {
        if (store.image[off] == 0) return;
        std::string name(field_name(store, off));
        auto s = settle.find(name);
        if (s != settle.end()) {
            std::size_t nth = ++seen[name];
            bool last = nth == count[name];
            if (s->second == Settle::DropAll) return;
            if (s->second == Settle::KeepLast && !last) return;
            if (s->second == Settle::DropLast && last) return;
        }
        out.append(reinterpret_cast<const char*>(store.image.data() + off), kRecordSize);
    });
    return out;
}

// A name that no search shows, for a file being made in the target directory.
std::string working_name(std::string_view name) {
    static std::mt19937 gen{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s = "." + std::string(name) + ".wq-";
    for (int i = 0; i < 6; ++i) s += kChars[gen() % (sizeof(kChars) - 1)];
    return s;
}

bool sync_fd(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

// A descriptor of a directory that may be read and synced, from an O_PATH one.
int readable_dir(int path_fd) { return openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool sync_dir(int path_fd) {
    int fd = readable_dir(path_fd);
    if (fd < 0) return false;
    bool ok = sync_fd(fd);
    close(fd);
    return ok;
}

struct CopyJob {
    bool keep_owner_and_times = false;  // a move: the file as it was; a copy: the user's new file
    bool sync = false;                  // a move: on the disk before its source goes
    bool failed = false;                // something inside a tree was not copied
    std::string shown;                  // the source as named, for messages
};

bool copy_entry(CopyJob& job, int from_dir, const std::string& from, const struct stat& st, int to_dir,
                const std::string& to, const std::string& shown);

void set_times_and_owner(CopyJob& job, int fd_or_dir, const char* name, const struct stat& st) {
    if (!job.keep_owner_and_times) return;
    if (geteuid() == 0) {
        if (fchownat(fd_or_dir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) job.failed = true;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(fd_or_dir, name, times, AT_SYMLINK_NOFOLLOW);
}

mode_t new_mode(const CopyJob& job, mode_t mode) {
    mode &= 07777;
    if (job.keep_owner_and_times) return geteuid() == 0 ? mode : mode & 0777;
    mode_t mask = umask(0);
    umask(mask);
    return mode & 0777 & ~mask;
}

bool copy_regular(CopyJob& job, int from_dir, const std::string& from, const struct stat& st, int to_dir,
                  const std::string& to) {
    int in = openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    struct stat now;
    if (fstat(in, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || !S_ISREG(now.st_mode)) {
        close(in);
        errno = ESTALE;
        return false;
    }
    int out = openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buf(1 << 17);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    int err = errno;
    if (ok && fchmod(out, new_mode(job, st.st_mode)) != 0) ok = false;
    if (ok && job.sync && !sync_fd(out)) ok = false;
    if (!ok) err = errno;
    close(in);
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) set_times_and_owner(job, to_dir, to.c_str(), st);
    errno = err;
    return ok;
}

bool copy_tree(CopyJob& job, int from_dir, const std::string& from, const struct stat& st, int to_dir,
               const std::string& to, const std::string& shown) {
    int src = openat(from_dir, from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (src < 0) return false;
    struct stat now;
    if (fstat(src, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(src);
        errno = ESTALE;
        return false;
    }
    if (mkdirat(to_dir, to.c_str(), 0700) != 0) {
        int err = errno;
        close(src);
        errno = err;
        return false;
    }
    int dst = openat(to_dir, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = dst < 0 ? nullptr : fdopendir(src);
    if (!d) {
        int err = errno;
        close(src);
        if (dst >= 0) close(dst);
        errno = err;
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    bool ok = errno == 0;
    for (const std::string& n : names) {
        struct stat est;
        std::string inner = joined(shown, n);
        if (fstatat(dirfd(d), n.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0 ||
            !copy_entry(job, dirfd(d), n, est, dst, n, inner)) {
            say_errno("cannot copy ", inner, errno);
            job.failed = true;
        }
    }
    if (fchmod(dst, new_mode(job, st.st_mode)) != 0) ok = false;
    if (job.sync && !sync_fd(dst)) ok = false;
    int err = errno;
    closedir(d);
    close(dst);
    if (ok) set_times_and_owner(job, to_dir, to.c_str(), st);
    errno = err;
    return ok;
}

bool copy_entry(CopyJob& job, int from_dir, const std::string& from, const struct stat& st, int to_dir,
                const std::string& to, const std::string& shown) {
    if (S_ISREG(st.st_mode)) return copy_regular(job, from_dir, from, st, to_dir, to);
    if (S_ISDIR(st.st_mode)) return copy_tree(job, from_dir, from, st, to_dir, to, shown);
    if (S_ISLNK(st.st_mode)) {
        std::string text(PATH_MAX, '\0');
        ssize_t n = readlinkat(from_dir, from.c_str(), text.data(), text.size());
        if (n < 0) return false;
        text.resize(static_cast<std::size_t>(n));
        if (symlinkat(text.c_str(), to_dir, to.c_str()) != 0) return false;
        set_times_and_owner(job, to_dir, to.c_str(), st);
        return true;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifoat(to_dir, to.c_str(), new_mode(job, st.st_mode)) != 0) return false;
        set_times_and_owner(job, to_dir, to.c_str(), st);
        return true;
    }
    errno = ENOTSUP;  // devices and sockets are not made again
    return false;
}

// Removes a name and, for a directory, everything under it, each level opened
// without following a link.
bool remove_tree(int dir, const std::string& name) {
    if (unlinkat(dir, name.c_str(), 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    bool ok = true;
    for (const std::string& n : names)
        if (!remove_tree(dirfd(d), n)) ok = false;
    closedir(d);
    if (!ok) return false;
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

// Copies the source into a working name of the target directory, then renames it
// over the target: the target holds its old file or the whole new one.
bool copy_into_place(CopyJob& job, const ResolvedPlace& src, int to_dir, const std::string& to_dir_host,
                     const std::string& to) {
    std::string work = working_name(to);
    std::string work_host = joined(to_dir_host.empty() ? "." : to_dir_host, work);
    const bool tree = S_ISDIR(src.st.st_mode);
    if (!tree) register_temp_file(work_host, to_dir, work);
    bool ok = copy_entry(job, src.dir_fd, src.name, src.st, to_dir, work, job.shown);
    int err = errno;
    if (ok && job.sync && job.failed) {  // a move takes the whole source or nothing
        ok = false;
        err = EIO;
    }
    if (ok && renameat(to_dir, work.c_str(), to_dir, to.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && job.sync && !sync_dir(to_dir)) {
        ok = false;
        err = errno;
    }
    if (!ok) remove_tree(to_dir, work);
    if (!tree) unregister_temp_file(work_host);
    errno = err;
    return ok;
}

// The name a record gives a host name: its DOS form, when it has one that fits 8.3.
std::optional<std::string> record_key(std::string_view host) {
    auto dos = dos_name_of(host);
    if (!dos || !is_dos_name(*dos) || dos->size() > kRecordName) return std::nullopt;
    return dos;
}

bool is_comment_file(std::string_view name) { return equal_ignore_case(name, kCommentFile); }

// What a killed run left in a target directory under the working names of the
// files it brings (".NAME.wq-XXXXXX"): removed by the replacement service's own
// rule (this user's regular files only), while the lock is held. One read of the
// directory finds the few names concerned.
void remove_abandoned_copies(int path_fd, const std::set<std::string>& names) {
    int rd = readable_dir(path_fd);
    if (rd < 0) return;
    std::set<std::string> seen;
    int dd = fcntl(rd, F_DUPFD_CLOEXEC, 0);
    DIR* d = dd < 0 ? nullptr : fdopendir(dd);
    if (!d && dd >= 0) close(dd);
    if (d) {
        while (dirent* e = readdir(d)) {
            std::string_view n = e->d_name;
            std::size_t at = n.rfind(".wq-");
            if (n.size() < 2 || n[0] != '.' || at == std::string_view::npos || at < 1) continue;
            std::string name(n.substr(1, at - 1));
            if (names.count(name)) seen.insert(name);
        }
        closedir(d);
    }
    for (const std::string& name : seen) remove_abandoned_replacements(rd, name);
    close(rd);
}

// One source of a move or a copy.
struct Item {
    std::string arg;  // as given
    ResolvedPlace src;
    Dir* from = nullptr;
    Dir* to = nullptr;
    std::string to_name;
    std::string to_shown;
    std::string record_name;  // the name whose record is the source's comment
    std::string to_key;       // the target's name in its record; empty when it is no DOS name
    std::optional<std::string> comment;
    bool target_exists = false;
    bool carried = false;  // its record was written into the target
    bool done = false;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ask(std::string_view question, std::string_view name) {
    con_msg({own_text(g_tool), own_text(": "), own_text(question), own_text(" '"), host_name(name),
             own_text("'? ")});
    bool yes = read_yes_no();
    con_msg(yes ? "y\n" : "n\n");
    return yes;
}

}  // namespace

MoverCommand read_mover_command(MoverKind kind, const ToolIdentity& tool, int argc, char** argv) {
    g_tool = kind == MoverKind::Move ? "wqmv" : kind == MoverKind::Copy ? "wqcp" : "wqrm";
    MoverCommand cmd;
    std::vector<std::string> options;  // before "--", for the shared answers
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            cmd.operands.emplace_back(a);
            continue;
        }
        MoverOptions& o = cmd.options;
        const bool dirs = kind != MoverKind::Move;
        if (a == "--force") o.force = true;
        else if (a == "--interactive")
            o.interactive = true;
        else if (a == "--no-clobber" && kind != MoverKind::Remove)
            o.no_clobber = true;
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--recursive" && dirs)
            o.recursive = true;
        else if (a == "-?" || a.substr(0, 2) == "--")
            options.emplace_back(a);
        else {
            for (char c : a.substr(1)) {
                switch (c) {
                case 'f':
                    o.force = true;
                    o.interactive = false;
                    o.no_clobber = false;
                    break;
                case 'i':
                    o.interactive = true;
                    o.force = kind == MoverKind::Remove ? false : o.force;
                    o.no_clobber = false;
                    break;
                case 'n':
                    if (kind == MoverKind::Remove) goto unknown;
                    o.no_clobber = true;
                    o.interactive = false;
                    break;
                case 'v': o.verbose = true; break;
                case 'r':
                case 'R':
                    if (!dirs) goto unknown;
                    o.recursive = true;
                    break;
                default:
                unknown:
                    refuse_command_line(tool, "unknown option -" + std::string(1, c));
                }
            }
        }
    }
    for (; i < argc; ++i) cmd.operands.emplace_back(argv[i]);
    std::vector<char*> shared = {argv[0]};
    for (std::string& o : options) shared.push_back(o.data());
    answer_usage_question(static_cast<int>(shared.size()), shared.data(), tool);
    answer_standard_options(static_cast<int>(shared.size()), shared.data(), tool);
    for (std::string& o : options) refuse_command_line(tool, "unknown option " + o);
    return cmd;
}

int transfer_files(MoverKind kind, const MoverOptions& o, const std::vector<std::string>& sources,
                   const std::string& target) {
    const bool move = kind == MoverKind::Move;
    int status = 0;
    Dirs dirs;

    // Where the sources go: into the target when it is a directory (a link to one
    // under the link rule), else, for one source, to that name.
    auto tp = resolve_host_place(target, LastLink::Keep);
    if (!tp) {
        say_errno(move ? "cannot move to " : "cannot copy to ", target, errno);
        return 1;
    }
    Dir* into = nullptr;
    if (tp->exists && S_ISLNK(tp->st.st_mode)) {
        if (auto followed = resolve_host_place(target, LastLink::Follow);
            followed && followed->exists && S_ISDIR(followed->st.st_mode))
            tp = std::move(followed);
    }
    if (tp->exists && S_ISDIR(tp->st.st_mode)) {
        into = directory_named(dirs, *tp);
        if (!into) {
            say_errno("cannot open directory ", target, errno);
            return 1;
        }
    } else if (sources.size() > 1 || (!target.empty() && target.back() == '/')) {
        say("target ", target, " is not a directory");
        return 1;
    }

    std::vector<Item> items;
    for (const std::string& s : sources) {
        Item it;
        it.arg = s;
        auto p = resolve_host_place(s, LastLink::Keep);
        if (!p || !p->exists) {
            say_errno("cannot stat ", s, p ? ENOENT : errno);
            status = 1;
            continue;
        }
        it.src = std::move(*p);
        if (it.src.name == "." || it.src.name == "..") {
            say(move ? "cannot move " : "cannot copy ", s, "");
            status = 1;
            continue;
        }
        it.from = directory_of(dirs, it.src);
        it.record_name = it.src.name;
        // A copy reads what a link leads to, under the link rule (cp does so for
        // the names it is given); a move takes the link itself.
        if (!move && S_ISLNK(it.src.st.st_mode)) {
            auto f = resolve_host_place(s, LastLink::Follow);
            if (!f || !f->exists) {
                say_errno("cannot stat ", s, f ? ENOENT : errno);
                status = 1;
                continue;
            }
            it.src = std::move(*f);
        }
        if (!move && S_ISDIR(it.src.st.st_mode) && !o.recursive) {
            say("-r not specified; omitting directory ", s, "");
            status = 1;
            continue;
        }
        if (!move && !o.recursive && !S_ISREG(it.src.st.st_mode)) {
            say("cannot copy ", s, ": not a regular file");
            status = 1;
            continue;
        }
        if (is_comment_file(it.src.name)) {
            say("", s, " holds the comments of its directory: not moved or copied as a file");
            status = 1;
            continue;
        }
        if (into) {
            it.to = into;
            it.to_name = it.record_name;
            it.to_shown = joined(target, it.to_name);
        } else {
            it.to = directory_of(dirs, *tp);
            it.to_name = tp->name;
            it.to_shown = target;
        }
        if (!it.from || !it.to) {
            say_errno("cannot open the directory of ", it.from ? target : s, errno);
            status = 1;
            continue;
        }
        if (is_comment_file(it.to_name)) {
            say("cannot overwrite ", it.to_shown, ": it holds the comments of its directory");
            status = 1;
            continue;
        }
        items.push_back(std::move(it));
    }
    if (items.empty()) return status;
    for (Item& it : items) {
        it.to->written = true;
        if (move) it.from->written = true;
    }
    lock_all(dirs);
    if (!load_all(dirs)) return 1;

    // Everything that decides whether a source goes is settled before the first write.
    std::set<std::pair<Dir*, std::string>> claimed_targets;
    for (Item& it : items) {
        struct stat tst;
        it.target_exists = fstatat(it.to->fd(), it.to_name.c_str(), &tst, AT_SYMLINK_NOFOLLOW) == 0;
        bool skip = false;
        if (!claimed_targets.insert({it.to, it.to_name}).second) {
            say("will not overwrite just-created ", it.to_shown, std::string(" with '") + it.arg + "'");
            skip = true;
            status = 1;
        } else if (it.target_exists) {
            const bool src_dir = S_ISDIR(it.src.st.st_mode), dst_dir = S_ISDIR(tst.st_mode);
            if (same_file(tst, it.src.st)) {
                say("", it.arg, std::string(" and '") + it.to_shown + "' are the same file");
                skip = true;
                status = 1;
            } else if (dst_dir && !src_dir) {
                say("cannot overwrite directory ", it.to_shown, " with non-directory");
                skip = true;
                status = 1;
            } else if (!dst_dir && src_dir) {
                say("cannot overwrite non-directory ", it.to_shown, " with directory");
                skip = true;
                status = 1;
            } else if (dst_dir && !move) {
                say("cannot copy into existing directory ", it.to_shown, "");
                skip = true;
                status = 1;
            } else if (o.no_clobber) {
                skip = true;
            } else if (o.interactive && !ask("overwrite", it.to_shown)) {
                skip = true;
            }
        }
        if (skip) {
            it.from = nullptr;
            continue;
        }
        if (auto key = record_key(it.record_name)) it.comment = peek_comment(it.from->store, *key);
        if (it.comment && it.comment->empty()) it.comment.reset();
        it.to_key = record_key(it.to_name).value_or("");
        if (it.comment && it.to_key.empty()) {
            if (!o.force) {
                say("", it.to_shown,
                    std::string(" is not a DOS name: the comment of '") + it.arg +
                        "' would be lost; nothing done (-f does it without the comment)");
                it.from = nullptr;
                status = 1;
                continue;
            }
            say("warning: the comment of ", it.arg,
                std::string(" is dropped: '") + it.to_shown + "' is not a DOS name");
            it.comment.reset();
        }
    }

    // 1. Each target directory gets the records of its newcomers, behind its own
    // (an older record of the same name still serves the file there until it is
    // overwritten), synced before any file moves.
    for (auto& d : dirs) {
        std::vector<CommentRecord> added;
        for (Item& it : items)
            if (it.from && it.to == d.get() && it.comment) {
                added.push_back(make_record(it.to_key, *it.comment));
                it.carried = true;
            }
        if (added.empty()) continue;
        if (!rewrite_comments(*d, records_with(d->store, added))) {
            say("", d->info.host(), ": nothing moved");
            return 1;
        }
    }

    // 2. The files.
    std::map<Dir*, std::set<std::string>> incoming;
    for (Item& it : items)
        if (it.from) incoming[it.to].insert(it.to_name);
    for (auto& [d, names] : incoming) remove_abandoned_copies(d->fd(), names);
    for (Item& it : items) {
        if (!it.from) continue;
        const int from_fd = it.src.dir_fd, to_fd = it.to->fd();
        CopyJob job;
        job.shown = it.arg;
        bool ok;
        if (move) {
            ok = renameat(from_fd, it.src.name.c_str(), to_fd, it.to_name.c_str()) == 0;
            if (!ok && errno == EXDEV) {
                // Another file system: a whole synced copy takes the target's name
                // before the source goes.
                job.keep_owner_and_times = true;
                job.sync = true;
                ok = copy_into_place(job, it.src, to_fd, it.to->host(), it.to_name);
                if (ok && !remove_tree(from_fd, it.src.name)) {
                    say_errno("cannot remove ", it.arg, errno);
                    status = 1;
                }
                if (!ok && job.failed) {
                    say("", it.arg, " was not copied whole: it stays where it was");
                    errno = 0;
                }
            }
        } else {
            ok = copy_into_place(job, it.src, to_fd, it.to->host(), it.to_name);
            if (job.failed) status = 1;
        }
        if (!ok) {
            if (errno) say_errno(move ? "cannot move " : "cannot copy ", it.arg, errno);
            status = 1;
            continue;
        }
        it.done = true;
        if (o.verbose) {
            con_write({own_text(move ? "renamed '" : "'"), host_name(it.arg), own_text("' -> '"),
                       host_name(it.to_shown), own_text(it.comment ? "' (with its comment)\n" : "'\n")});
        }
    }

    // 3. The records that no longer name their file: a moved source's, the old
    // record of an overwritten target, the carried record of a file that never came.
    std::map<Dir*, std::unordered_map<std::string, Settle>> settle;
    std::map<Dir*, std::vector<std::string>> left;
    for (Item& it : items) {
        if (!it.from) continue;
        auto from_key = record_key(it.record_name);
        if (it.done && move && from_key) left[it.from].push_back(*from_key);
        if (it.carried) settle[it.to][it.to_key] = it.done ? Settle::KeepLast : Settle::DropLast;
        else if (it.done && it.target_exists && !it.to_key.empty())
            settle[it.to][it.to_key] = Settle::DropAll;
    }
    for (auto& d : dirs) {
        auto l = left.find(d.get());
        auto s = settle.find(d.get());
        if (l == left.end() && s == settle.end()) continue;
        refresh_place(d->info);
        StoreLoad r = read_store_at(d->store, d->info, d->fd());
        if (r == StoreLoad::Missing) continue;
        if (r != StoreLoad::Loaded) {
            con_msg(load_failure_text(r));
            status = 1;
            continue;
        }
        std::size_t claimed = 0;
        if (l != left.end())
            for (const std::string& name : l->second)
                if (take_comment(d->store, name)) ++claimed;
        std::unordered_map<std::string, Settle> none;
        const auto& rules = s == settle.end() ? none : s->second;
        std::string content = settled_records(d->store, rules);
        if (claimed == 0 && content.size() == stored_size(d->store)) continue;  // nothing to drop
        if (!rewrite_comments(*d, content)) status = 1;
    }
    return status;
}

int remove_files(const MoverOptions& o, const std::vector<std::string>& paths) {
    int status = 0;
    Dirs dirs;
    struct Gone {
        std::string arg;
        ResolvedPlace place;
        Dir* dir = nullptr;
    };
    std::vector<Gone> gone;
    for (const std::string& p : paths) {
        auto place = resolve_host_place(p, LastLink::Keep);
        if (!place || !place->exists) {
            if (o.force && (place || errno == ENOENT)) continue;
            say_errno("cannot remove ", p, place ? ENOENT : errno);
            status = 1;
            continue;
        }
        if (place->name == "." || place->name == "..") {
            say("refusing to remove '.' or '..' directory: skipping ", p, "");
            status = 1;
            continue;
        }
        if (S_ISDIR(place->st.st_mode) && !o.recursive) {
            say("cannot remove ", p, ": Is a directory");
            status = 1;
            continue;
        }
        Gone g{p, std::move(*place), nullptr};
        g.dir = directory_of(dirs, g.place);
        if (!g.dir) {
            say_errno("cannot open the directory of ", p, errno);
            status = 1;
            continue;
        }
        g.dir->written = true;
        gone.push_back(std::move(g));
    }
    if (gone.empty()) return status;
    lock_all(dirs);
    if (!load_all(dirs)) return 1;

    // The file first, then its record: a kill between them leaves a record of a
    // file that is gone (the next prune drops it), never a file without its comment.
    std::map<Dir*, std::vector<std::string>> removed;
    std::set<Dir*> comment_file_gone;
    for (Gone& g : gone) {
        if (o.interactive && !ask("remove", g.arg)) continue;
        struct stat now;
        if (fstatat(g.place.dir_fd, g.place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(now, g.place.st)) {
            say("cannot remove ", g.arg, ": it changed since it was looked at");
            status = 1;
            continue;
        }
        if (!remove_tree(g.place.dir_fd, g.place.name)) {
            say_errno("cannot remove ", g.arg, errno);
            status = 1;
            continue;
        }
        if (is_comment_file(g.place.name)) comment_file_gone.insert(g.dir);
        if (auto key = record_key(g.place.name)) removed[g.dir].push_back(*key);
        if (o.verbose) con_write({own_text("removed '"), host_name(g.arg), own_text("'\n")});
    }
    for (auto& [d, names] : removed) {
        if (comment_file_gone.count(d)) continue;
        std::size_t claimed = 0;
        for (const std::string& name : names)
            if (take_comment(d->store, name)) ++claimed;
        if (claimed == 0) continue;
        if (!rewrite_comments(*d, settled_records(d->store, {}))) status = 1;
    }
    return status;
}

}  // namespace wq

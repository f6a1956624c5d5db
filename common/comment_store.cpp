#include "common/comment_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/console.h"
#include "common/dirsearch.h"
#include "common/fault.h"
#include "common/paths.h"

namespace wq {

CommentRecord make_record(std::string_view name, std::string_view comment) {
    CommentRecord r;
    std::memcpy(r.name.data(), name.data(), std::min(name.size(), kRecordName));
    std::memcpy(r.comment.data(), comment.data(), std::min(comment.size(), kRecordComment));
    return r;
}

namespace {

// A zero-filled field of a record: its text ends at the first zero byte, if any.
std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

}  // namespace

std::string comment_file_path(std::string_view drive, std::string_view dir) {
    return merge_path(drive, dir, "INFO", ".WQN");
}

void load_store(CommentStore& store, std::string_view drive, std::string_view dir) {
    store.current_comment.clear();
    store.image.clear();
    store.size = 0;
    store.loaded = false;
    std::string path = comment_file_path(drive, dir);

    DirEntry entry;
    DirSearch search;
    if (find_first(path, kMaskFiles, entry, search) != 0) return;  // no comments here

    // A FIFO of that name would wait for a writer, deaf to breaks: not a comment file.
    Stream in = is_regular_file(path) ? open_stream(path, "rb") : Stream{};
    if (!in) {
        con_write("Coudn't open comment file.\n");
        return;
    }
    if (entry.size > kMaxCommentFile) {
        con_write("Error in reading comment file.\n");
        return;
    }
    try {
        store.image.assign(entry.size + 2u, 0);
    } catch (const std::bad_alloc&) {
        con_write("Couldn't allocate enough memory.\n");
        return;
    }
    if (read_bytes(in, store.image.data(), entry.size) != entry.size) {
        store.image.clear();
        con_write("Error in reading comment file.\n");
        return;
    }
    store.size = static_cast<std::uint32_t>(entry.size);  // within kMaxCommentFile
    store.loaded = true;
}

bool lookup_comment(CommentStore& store, std::string_view name, bool claim) {
    store.current_comment.clear();
    if (!store.loaded) return false;
    bool found = false;
    for_each_record(store, [&](std::uint32_t off) {
        const char* rec = reinterpret_cast<const char*>(store.image.data() + off);
        if (!equal_ignore_case(std::string_view(rec, strnlen(rec, kRecordName)), name)) return true;
        store.current_comment = field(rec + kRecordName, kRecordComment);
        if (claim) store.image[off] = 0;
        found = true;
        return false;
    });
    return found;
}

void free_store(CommentStore& store) {
    store.image.clear();
    store.image.shrink_to_fit();
    store.size = 0;
    store.loaded = false;
}

int check_write(Stream& s, std::string_view message) {
    bool flushed = flush_stream(s);
    if (flushed && !stream_error(s) && !stream_eof(s)) return 0;
    if (!message.empty()) con_printf("%.*s\n", static_cast<int>(message.size()), message.data());
    clear_stream_flags(s);
    close_all_files();
    return 1;
}

CommentRewrite::~CommentRewrite() { abandon_rewrite(*this); }

namespace {

// The file that a rewrite replaces: INFO.WQN as it exists whatever its case, or
// the name as built; a symbolic link's target, so the link stays a link.
// The kernel follows a link in a sticky, world-writable directory (such as /tmp)
// only for the link's owner or the directory's; a rename onto the link's target
// would get round that rule, so it is applied here as well.
bool link_may_be_followed(const std::string& host, const struct stat& link) {
    std::size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
    struct stat d;
    if (stat(dir.c_str(), &d) != 0) return false;
    bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == d.st_uid;
}

std::optional<std::string> rewrite_target(const std::string& dos_path) {
    auto host = host_path(dos_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!link_may_be_followed(*host, st)) {
            errno = EACCES;
            return std::nullopt;
        }
        char resolved[PATH_MAX];
        if (realpath(host->c_str(), resolved)) return std::string(resolved);
        // A dangling link: create the file it names.
        char link[PATH_MAX];
        ssize_t n = readlink(host->c_str(), link, sizeof link - 1);
        if (n <= 0) return std::nullopt;
        std::string to(link, static_cast<std::size_t>(n));
        if (to.front() != '/') {
            std::size_t slash = host->find_last_of('/');
            to = (slash == std::string::npos ? std::string() : host->substr(0, slash + 1)) + to;
        }
        return to;
    }
    return host;
}

mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

}  // namespace

bool begin_rewrite(CommentRewrite& rw, std::string_view drive, std::string_view dir) {
    abandon_rewrite(rw);
    rw.path = comment_file_path(drive, dir);
    auto target = rewrite_target(rw.path);
    if (!target) {
        if (errno != EACCES) errno = ENOENT;
        return false;
    }
    rw.target_host = *target;
    std::size_t slash = rw.target_host.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : rw.target_host.substr(0, slash + 1);
    std::string temp = folder + ".INFO.WQN.XXXXXX";
    if (temp.size() > kMaxPath || fault_now("open")) {
        errno = temp.size() > kMaxPath ? ENAMETOOLONG : EIO;
        return false;
    }
    struct stat st;
    bool exists = stat(rw.target_host.c_str(), &st) == 0;
    // Only a regular file is ever replaced: a device or a pipe under the name (or
    // behind a link of that name) is no comment file to rename over.
    if (exists && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // A comment file its owner made read-only stays as it is, as writing it in
    // place would: a rename beside it would replace it all the same.
    if (exists && access(rw.target_host.c_str(), W_OK) != 0) return false;
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    fchmod(fd, mode);
    std::FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    rw.temp_host = temp;
    register_temp_file(temp);
    rw.out = adopt_stream(fp, rw.path, temp, false);
    rw.active = true;
    return true;
}

bool write_body(CommentRewrite& rw, const void* data, std::size_t n) {
    if (!rw.active || !rw.out) return false;
    bool whole = write_bytes(rw.out, data, n) == n;
    if (check_write(rw.out, "") != 0) return false;
    return whole;
}

bool write_record(CommentRewrite& rw, const CommentRecord& r) {
    return write_body(rw, &r, kRecordSize);
}

bool append_unclaimed(CommentStore& store, CommentRewrite& rw) {
    bool ok = true;
    if (store.loaded) {
        for_each_record(store, [&](std::uint32_t off) {
            if (!ok || store.image[off] == 0) return;
            ok = write_body(rw, store.image.data() + off, kRecordSize);
        });
    }
    free_store(store);
    return ok;
}

bool commit_rewrite(CommentRewrite& rw) {
    if (!rw.active || !rw.out) {
        abandon_rewrite(rw);
        return false;
    }
    bool ok = sync_stream(rw.out) && !stream_error(rw.out);
    close_stream(rw.out);
    if (ok && fault_now("rename")) ok = false;
    if (ok && std::rename(rw.temp_host.c_str(), rw.target_host.c_str()) != 0) ok = false;
    if (!ok) {
        abandon_rewrite(rw);
        return false;
    }
    unregister_temp_file(rw.temp_host);
    rw.active = false;
    rw.temp_host.clear();
    return true;
}

void abandon_rewrite(CommentRewrite& rw) {
    close_stream(rw.out);
    if (!rw.temp_host.empty()) {
        unlink(rw.temp_host.c_str());
        unregister_temp_file(rw.temp_host);
        rw.temp_host.clear();
    }
    rw.active = false;
}

}  // namespace wq

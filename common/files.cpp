// A stream's life: opening a path by the rules of files.h, moving, closing.
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "common/break_signals.h"
#include "common/fault.h"
#include "common/paths.h"
#include "common/place.h"
#include "common/stream_access.h"

namespace wq {

Stream::Stream(Stream&& other) noexcept
    : fp_(other.fp_),
      line_buf_(other.line_buf_),
      line_cap_(other.line_cap_),
      text_buf_(std::move(other.text_buf_)),
      text_(other.text_),
      ctrl_z_(other.ctrl_z_),
      error_(other.error_),
      written_back_(other.written_back_),
      dos_path_(std::move(other.dos_path_)),
      host_path_(std::move(other.host_path_)) {
    other.line_buf_ = nullptr;
    other.line_cap_ = 0;
    other.fp_ = nullptr;
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close_stream(*this);
        fp_ = other.fp_;
        std::free(line_buf_);
        line_buf_ = std::exchange(other.line_buf_, nullptr);
        line_cap_ = std::exchange(other.line_cap_, 0);
        text_buf_ = std::move(other.text_buf_);
        text_ = other.text_;
        ctrl_z_ = other.ctrl_z_;
        error_ = other.error_;
        written_back_ = other.written_back_;
        dos_path_ = std::move(other.dos_path_);
        host_path_ = std::move(other.host_path_);
        other.fp_ = nullptr;
    }
    return *this;
}

Stream::~Stream() {
    close_stream(*this);
    std::free(line_buf_);
}

namespace {

// The C library's mode for one of the DOS modes, and whether it is text.
bool host_mode(std::string_view mode, std::string& out, bool& text) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"rb", "rb"},   {"wb", "wb"},   {"ab", "ab"}, {"rb+", "r+b"}, {"r+b", "r+b"},
        {"wb+", "w+b"}, {"w+b", "w+b"}, {"r", "r"},   {"w", "w"},     {"a", "a"},
    };
    for (const auto& [dos, host] : table) {
        if (dos == mode) {
            out = std::string(host);
            text = mode.find('b') == std::string_view::npos;
            return true;
        }
    }
    return false;
}

struct OpenPlan {
    int flags = 0;          // access and append flags for open(2)
    bool truncate = false;  // "w" modes: empty the file once it is known to be regular
    bool must_exist = false;
    bool reads_only = false;
};

OpenPlan plan_for(std::string_view cmode) {
    OpenPlan p;
    bool plus = cmode.find('+') != std::string_view::npos;
    switch (cmode.front()) {
    case 'r':
        p.flags = plus ? O_RDWR : O_RDONLY;
        p.must_exist = true;
        p.reads_only = !plus;
        break;
    case 'w':
        p.flags = plus ? O_RDWR : O_WRONLY;
        p.truncate = true;
        break;
    default: p.flags = (plus ? O_RDWR : O_WRONLY) | O_APPEND; break;
    }
    return p;
}

bool set_blocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

// Closes fd keeping errno, and gives -1.
int drop_fd(int fd, int err) {
    close(fd);
    errno = err;
    return -1;
}

// A data file to read: opened without waiting, used only when regular, and only
// the file that the walk found.
int open_regular_for_reading(const ResolvedPlace& p, int flags) {
    if (!p.exists) {
        errno = ENOENT;  // a dangling link too: nothing to read
        return -1;
    }
    int fd = open_in_place(p, flags | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) return drop_fd(fd, errno);
    if (!S_ISREG(st.st_mode)) return drop_fd(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (!set_blocking(fd)) return drop_fd(fd, errno);
    return fd;
}

// A file to write: the existing file opened only when it is still the regular
// file that was checked, a new one created exclusively.
int open_for_writing(ResolvedPlace& p, const OpenPlan& plan) {
    if (p.dangling) {
        errno = EACCES;  // no file is ever created through a link
        return -1;
    }
    if (!p.exists) {
        if (plan.must_exist) {
            errno = ENOENT;
            return -1;
        }
        int fd = open_in_place(p, plan.flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) refresh_place(p);
        return fd;
    }
    // A character device (/dev/null, a terminal) takes output without waiting; a
    // FIFO, a socket or a disk never stands in for a file.
    bool device = S_ISCHR(p.st.st_mode) && !plan.must_exist;
    if (!device && !may_write_in_place(p)) return -1;
    int fd = open_in_place(p, plan.flags | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) return drop_fd(fd, errno);
    if (st.st_mode != p.st.st_mode) return drop_fd(fd, ESTALE);  // changed under us
    if (!set_blocking(fd)) return drop_fd(fd, errno);
    if (plan.truncate && !device && ftruncate(fd, 0) != 0) return drop_fd(fd, errno);
    return fd;
}

Stream stream_on(int fd, std::string_view dos_path, const std::string& host, const std::string& cmode,
                 bool text) {
    if (fd < 0) return Stream{};
    std::FILE* fp = fdopen(fd, cmode.c_str());  // fdopen never truncates: "w" was done
    if (!fp) {
        drop_fd(fd, errno);
        return Stream{};
    }
    return adopt_stream(fp, dos_path, host, text);
}

}  // namespace

Stream adopt_stream(std::FILE* fp, std::string_view dos_path, std::string_view host, bool text) {
    Stream s;
    s.fp_ = fp;
    s.text_ = text;
    s.dos_path_ = std::string(dos_path);
    s.host_path_ = std::string(host);
    return s;
}

namespace {

// A DOS name never holds a wildcard: such a path opens nothing, and no file of
// that literal name is ever created.
bool names_with_wildcard(std::string_view dos_path) {
    std::size_t cut = dos_path.find_last_of("\\/:");
    std::string_view last = cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
    return last.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

Stream open_place_stream(ResolvedPlace& place, std::string_view mode) {
    std::string cmode;
    bool text = false;
    if (!host_mode(mode, cmode, text)) {
        errno = EINVAL;
        return Stream{};
    }
    if (fault_now("open")) {
        errno = EIO;
        return Stream{};
    }
    OpenPlan plan = plan_for(cmode);
    int fd = plan.reads_only ? open_regular_for_reading(place, plan.flags) : open_for_writing(place, plan);
    return stream_on(fd, place.path, place.host(), cmode, text);
}

Stream open_stream(std::string_view dos_path, std::string_view mode) {
    if (names_with_wildcard(dos_path)) {
        errno = ENOENT;
        return Stream{};
    }
    auto place = resolve_place(dos_path);
    if (!place) return Stream{};
    return open_place_stream(*place, mode);
}

Stream open_host_stream(std::string_view host, std::string_view mode) {
    auto place = resolve_host_place(host);
    if (!place) return Stream{};
    return open_place_stream(*place, mode);
}

Stream open_listing(std::string_view dos_path, std::string_view mode) {
    std::string cmode;
    bool text = false;
    if ((mode != "rb" && mode != "r") || !host_mode(mode, cmode, text)) {
        errno = EINVAL;
        return Stream{};
    }
    if (names_with_wildcard(dos_path)) {
        errno = ENOENT;
        return Stream{};
    }
    // The directory is walked as for any file. A last link that the walk cannot
    // take by its text (/dev/stdin, whose end is a descriptor of this process) is
    // opened by the kernel from that directory once the rule allows it.
    // Only a link whose text leads nowhere that a walk can go takes that way: a
    // link the rule refused is never tried again through the kernel, and the file
    // the kernel opens must be the one whose owner was checked.
    auto place = resolve_place(dos_path);
    if (!place) return Stream{};
    bool by_kernel = false;
    struct stat end {};
    if (!place->exists) {
        if (!place->dangling) {
            errno = ENOENT;
            return Stream{};
        }
        place = resolve_place(dos_path, LastLink::Keep);
        struct stat link;
        if (!place || !place->exists || !S_ISLNK(place->st.st_mode) ||
            fstatat(place->dir_fd, place->name.c_str(), &end, 0) != 0 ||
            (place->st.st_uid != 0 && !link_may_be_followed(place->st.st_uid, end.st_uid)) ||
            fstatat(place->dir_fd, place->name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            link.st_ino != place->st.st_ino) {
            errno = ENOENT;
            return Stream{};
        }
        by_kernel = true;
    }
    if (fault_now("open")) {
        errno = EIO;
        return Stream{};
    }
    const struct stat& checked = by_kernel ? end : place->st;
    // A FIFO's open waits for a writer: a break ends that wait, and the open fails
    // (EINTR) for the caller, which prints the failure or meets the break first.
    if (S_ISFIFO(checked.st_mode) && pending_break_signal()) {
        errno = EINTR;
        return Stream{};
    }
    int fd;
    {
        BreaksInterruptWaits interruptible;
        const int flags = O_RDONLY | O_CLOEXEC | (by_kernel ? 0 : O_NOFOLLOW);
        while ((fd = openat(place->dir_fd, place->name.c_str(), flags)) < 0 && errno == EINTR &&
               !pending_break_signal()) {}
    }
    if (fd < 0) return Stream{};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        drop_fd(fd, errno);
        return Stream{};
    }
    if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
        drop_fd(fd, ESTALE);
        return Stream{};
    }
    if (S_ISDIR(st.st_mode)) {
        drop_fd(fd, EISDIR);
        return Stream{};
    }
    // A pipe or a terminal is read without blocking: a read that would wait fails
    // (EAGAIN) and the wait happens in wait_readable, which a break ends. The open
    // file description is this run's own, so no other reader of it is affected.
    if (!S_ISREG(st.st_mode)) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            drop_fd(fd, errno);
            return Stream{};
        }
    }
    return stream_on(fd, dos_path, place->host(), cmode, text);
}

namespace {

std::optional<WriteTarget> target_of(std::optional<ResolvedPlace> place) {
    if (!place) return std::nullopt;
    if (place->dangling) {
        errno = EACCES;  // no file is ever created through a link
        return std::nullopt;
    }
    WriteTarget t;
    t.host = place->host();
    t.exists = place->exists;
    t.st = place->st;
    t.writable = !place->exists || may_replace(*place);
    return t;
}

}  // namespace

std::optional<WriteTarget> host_write_target(const std::string& host) {
    return target_of(resolve_host_place(host));
}

std::optional<WriteTarget> write_target(std::string_view dos_path) { return target_of(resolve_place(dos_path)); }

bool is_read_only(const WriteTarget& t) { return t.exists && !t.writable; }

void close_stream(Stream& s) {
    std::FILE*& fp = StreamAccess::fp(s);
    if (!fp) return;
    std::fclose(fp);
    fp = nullptr;
}

}  // namespace wq

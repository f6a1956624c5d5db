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

#include "common/breaks.h"
#include "common/fault.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

struct StreamAccess {
    static std::FILE*& fp(Stream& s) { return s.fp_; }
    static char*& line_buf(Stream& s) { return s.line_buf_; }
    static std::string& text_buf(Stream& s) { return s.text_buf_; }
    static std::size_t& line_cap(Stream& s) { return s.line_cap_; }
    static void text_override(Stream& s, bool text) { s.text_ = text; }
    static bool text(const Stream& s) { return s.text_; }
    static bool& ctrl_z(Stream& s) { return s.ctrl_z_; }
    static bool& error(Stream& s) { return s.error_; }
    static std::int64_t& written_back(Stream& s) { return s.written_back_; }
    static const bool& error(const Stream& s) { return s.error_; }
    static const bool& ctrl_z(const Stream& s) { return s.ctrl_z_; }
    static std::FILE* fp(const Stream& s) { return s.fp_; }
};

namespace {

// The stream's file for one operation: none when the stream is closed, or when
// fault injection fails the operation, which marks the stream's error as a real
// failure would.
std::FILE* file_for(Stream& s, std::string_view operation) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return nullptr;
    if (fault_now(operation)) {
        StreamAccess::error(s) = true;
        return nullptr;
    }
    return fp;
}

}  // namespace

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
    auto place = resolve_place(dos_path);
    bool by_kernel = false;
    if (!place || !place->exists) {
        int err = place ? ENOENT : errno;
        place = resolve_place(dos_path, LastLink::Keep);
        struct stat link, end;
        if (!place || !place->exists || !S_ISLNK(place->st.st_mode) ||
            fstatat(place->dir_fd, place->name.c_str(), &end, 0) != 0 ||
            (place->st.st_uid != 0 && !link_may_be_followed(place->st.st_uid, end.st_uid)) ||
            fstatat(place->dir_fd, place->name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            link.st_ino != place->st.st_ino) {
            errno = err;
            return Stream{};
        }
        by_kernel = true;
    }
    if (fault_now("open")) {
        errno = EIO;
        return Stream{};
    }
    int fd;
    {
        // A FIFO's open waits for a writer: a break ends that wait.
        BreaksInterruptWaits interruptible;
        check_break_signal();
        const int flags = O_RDONLY | O_CLOEXEC | (by_kernel ? 0 : O_NOFOLLOW);
        while ((fd = openat(place->dir_fd, place->name.c_str(), flags)) < 0 && errno == EINTR)
            check_break_signal();
    }
    if (fd < 0) return Stream{};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        drop_fd(fd, errno);
        return Stream{};
    }
    if (!by_kernel && (st.st_dev != place->st.st_dev || st.st_ino != place->st.st_ino)) {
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

namespace {

// After a failed C library read: an interrupted one, or one of a listing that
// would have waited, acts on a break and may go on (true); any other failure is
// the stream's error.
bool interrupted(std::FILE* fp) {
    if (!std::ferror(fp) || (errno != EINTR && errno != EAGAIN)) return false;
    bool would_wait = errno != EINTR;
    std::clearerr(fp);
    if (would_wait) wait_readable(fileno(fp));
    else
        check_break_signal();
    return true;
}

}  // namespace

std::size_t read_bytes(Stream& s, void* buf, std::size_t n) {
    std::FILE* fp = file_for(s, "read");
    if (!fp) return 0;
    std::size_t got = 0;
    while (got < n) {
        errno = 0;
        got += std::fread(static_cast<char*>(buf) + got, 1, n - got, fp);
        if (got == n || !interrupted(fp)) break;
    }
    return got;
}

std::size_t write_bytes(Stream& s, const void* buf, std::size_t n) {
    std::FILE* fp = file_for(s, "write");
    if (!fp) return 0;
    return std::fwrite(buf, 1, n, fp);
}

namespace {

// The line as read; in a text stream, the part before a Ctrl-Z, without CRs.
[[gnu::always_inline]] inline void take_line(Stream& s, std::string& line, std::string_view got) {
    if (!StreamAccess::text(s)) {
        line.assign(got);
        return;
    }
    std::size_t z = got.find(kCtrlZ);
    if (z != std::string_view::npos) {
        StreamAccess::ctrl_z(s) = true;
        got = got.substr(0, z);
    }
    line.assign(got);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
}

// A whole line at a time through the C library's own scan for the line feed:
// catalogs of millions of lines go through here. getline fails for lack of
// memory without setting the stream's error: that is set here.
bool read_unlimited(Stream& s, std::FILE* fp, std::string& line) {
    char*& buf = StreamAccess::line_buf(s);
    ssize_t n = getline(&buf, &StreamAccess::line_cap(s), fp);
    if (n > 0 && buf[n - 1] == '\n') {  // a whole line at once: nearly every line
        take_line(s, line, std::string_view(buf, static_cast<std::size_t>(n)));
        return !line.empty();
    }
    std::string got;
    for (;;) {
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        if (n > 0 && got.back() == '\n') break;
        if (!interrupted(fp)) {
            if (std::ferror(fp) || (n < 0 && !std::feof(fp))) {
                StreamAccess::error(s) = true;
                return false;
            }
            break;  // the end of the file, after a last line without its line end or not
        }
        n = getline(&buf, &StreamAccess::line_cap(s), fp);
    }
    take_line(s, line, got);
    return !line.empty();
}

// One line, at most max bytes; unlimited when max is 0.
bool read_line_upto(Stream& s, std::string& line, std::size_t max) {
    line.clear();
    if (!StreamAccess::fp(s) || StreamAccess::ctrl_z(s)) return false;
    std::FILE* fp = file_for(s, "read");
    if (!fp) return false;
    if (max == 0) return read_unlimited(s, fp, line);
    bool text = StreamAccess::text(s);
    errno = 0;
    while (line.size() < max) {
        int c = getc_unlocked(fp);
        if (c == EOF) {
            if (interrupted(fp)) continue;
            break;
        }
        if (text && c == '\r') continue;
        if (text && c == kCtrlZ) {
            StreamAccess::ctrl_z(s) = true;
            break;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (std::ferror(fp)) return false;
    return !line.empty();
}

// Memory that runs out is a read error, never the end of the file.
template <typename F>
bool guarded_read(Stream& s, std::string& line, F read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        line.clear();
        line.shrink_to_fit();
        StreamAccess::error(s) = true;
        return false;
    }
}

}  // namespace

bool read_line(Stream& s, std::string& line, std::size_t limit) {
    if (limit < 2) {
        line.clear();
        return false;
    }
    return guarded_read(s, line, [&] { return read_line_upto(s, line, limit - 1); });
}

bool read_whole_line(Stream& s, std::string& line) {
    return guarded_read(s, line, [&] { return read_line_upto(s, line, 0); });
}

bool read_line_within(Stream& s, std::string& line, std::size_t max, bool* too_long) {
    *too_long = false;
    if (max == 0) return read_whole_line(s, line);
    // Bytes read, not the text left after CRs are dropped, are what is bounded.
    bool text = StreamAccess::text(s);
    StreamAccess::text_override(s, false);
    bool got = guarded_read(s, line, [&] { return read_line_upto(s, line, max); });
    StreamAccess::text_override(s, text);
    if (!got) return false;
    if (line.back() != '\n' && line.size() == max && !stream_eof(s)) {
        std::FILE* fp = StreamAccess::fp(s);
        int c;
        while ((c = std::getc(fp)) == EOF && interrupted(fp)) {}
        if (c != EOF) {
            std::ungetc(c, fp);
            *too_long = true;
            return false;
        }
        if (std::ferror(fp)) return false;
    }
    if (text) {
        std::string raw = std::move(line);
        take_line(s, line, raw);
    }
    return !line.empty();
}

bool write_text(Stream& s, std::string_view text) {
    if (!StreamAccess::text(s)) return write_bytes(s, text.data(), text.size()) == text.size();
    std::string& out = StreamAccess::text_buf(s);
    out.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        out.append(text.substr(pos, nl - pos));
        if (nl < text.size()) out.append("\r\n");
        pos = nl + 1;
    }
    // One write for the whole text: a write is the unit that fault injection counts.
    return write_bytes(s, out.data(), out.size()) == out.size();
}

std::int64_t tell_stream(Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return fp ? static_cast<std::int64_t>(ftello(fp)) : -1;
}

bool seek_stream(Stream& s, std::int64_t offset) {
    std::FILE* fp = file_for(s, "seek");
    if (!fp) return false;
    StreamAccess::ctrl_z(s) = false;
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool seek_end(Stream& s) {
    std::FILE* fp = file_for(s, "seek");
    if (!fp) return false;
    return fseeko(fp, 0, SEEK_END) == 0;
}

bool truncate_stream(Stream& s, std::int64_t length) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp || std::fflush(fp) != 0) return false;
    if (fault_now("truncate")) return false;
    return ftruncate(fileno(fp), static_cast<off_t>(length)) == 0;
}

namespace {

constexpr std::int64_t kWritebackStep = 8 << 20;

// Only starts the writing: the data is made durable by the sync at the end.
void start_writeback(Stream& s, std::FILE* fp) {
    std::int64_t& done = StreamAccess::written_back(s);
    if (done < 0) return;
    const off_t at = ftello(fp);
    if (at < 0 || at - done < kWritebackStep) return;
    sync_file_range(fileno(fp), done, at - done, SYNC_FILE_RANGE_WRITE);
    done = at;
}

}  // namespace

bool flush_stream(Stream& s) {
    std::FILE* fp = file_for(s, "flush");
    if (!fp) return false;
    if (std::fflush(fp) != 0) return false;
    start_writeback(s, fp);
    return true;
}

void write_back_early(Stream& s) {
    if (std::FILE* fp = StreamAccess::fp(s)) {
        const off_t at = ftello(fp);
        StreamAccess::written_back(s) = at > 0 ? at : 0;
    }
}

bool stream_error(const Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return StreamAccess::error(s) || (fp && std::ferror(fp));
}

int stream_fd(const Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return fp ? fileno(fp) : -1;
}

bool stream_eof(const Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return StreamAccess::ctrl_z(s) || (fp && std::feof(fp));
}

void clear_stream_flags(Stream& s) {
    StreamAccess::error(s) = false;
    if (std::FILE* fp = StreamAccess::fp(s)) std::clearerr(fp);
}

bool sync_stream(Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp || std::fflush(fp) != 0) return false;
    if (fault_now("sync")) return false;
    return fsync(fileno(fp)) == 0;
}

bool check_write(Stream& s) {
    bool flushed = flush_stream(s);
    if (flushed && !stream_error(s) && !stream_eof(s)) return true;
    clear_stream_flags(s);
    return false;
}

bool file_exists(std::string_view dos_path) {
    auto place = resolve_place(dos_path, LastLink::Keep);
    return place && place->exists;
}

bool is_regular_file(std::string_view dos_path) {
    auto place = resolve_place(dos_path);
    return place && place->exists && S_ISREG(place->st.st_mode);
}

bool rename_file(std::string_view from_dos, std::string_view to_dos) {
    auto from = resolve_place(from_dos, LastLink::Keep);
    auto to = resolve_place(to_dos, LastLink::Keep);
    if (!from || !to || !from->exists) {
        errno = ENOENT;
        return false;
    }
    if (fault_now("rename")) {
        errno = EIO;
        return false;
    }
    if (to->exists) {
        errno = EEXIST;
        return false;
    }
    const char* f = from->name.c_str();
    const char* t = to->name.c_str();
    if (renameat2(from->dir_fd, f, to->dir_fd, t, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: the test above has to do.
    return renameat(from->dir_fd, f, to->dir_fd, t) == 0;
}

bool delete_file(std::string_view dos_path) {
    auto place = resolve_place(dos_path, LastLink::Keep);
    if (!place) return false;
    if (!place->exists) {
        errno = ENOENT;
        return false;
    }
    if (fault_now("delete")) {
        errno = EIO;
        return false;
    }
    return unlinkat(place->dir_fd, place->name.c_str(), 0) == 0;
}

namespace {

// Fixed slots, so that a signal handler can walk them without allocating.
constexpr std::size_t kTempSlots = 4;
constexpr std::size_t kTempPathMax = kMaxPath + 1;
char temp_paths[kTempSlots][kTempPathMax];
volatile sig_atomic_t temp_used[kTempSlots];

}  // namespace

void register_temp_file(const std::string& host) {
    if (host.size() >= kTempPathMax) return;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (!temp_used[i]) {
            std::copy(host.begin(), host.end(), temp_paths[i]);
            temp_paths[i][host.size()] = '\0';
            temp_used[i] = 1;
            return;
        }
    }
}

void unregister_temp_file(const std::string& host) {
    for (std::size_t i = 0; i < kTempSlots; ++i)
        if (temp_used[i] && host == temp_paths[i]) temp_used[i] = 0;
}

void remove_temp_files_now() {
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        if (temp_used[i]) {
            unlink(temp_paths[i]);
            temp_used[i] = 0;
        }
    }
}

}  // namespace wq

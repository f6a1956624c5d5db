#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <vector>

#include "common/fault.h"
#include "common/paths.h"

namespace wq {

namespace {

// Every stream that is open, so that a failure path can close them all.
std::vector<Stream*>& open_streams() {
    static std::vector<Stream*> streams;
    return streams;
}

constexpr int kCtrlZ = 26;

}  // namespace

struct StreamAccess {
    static std::FILE*& fp(Stream& s) { return s.fp_; }
    static bool text(const Stream& s) { return s.text_; }
    static bool& ctrl_z(Stream& s) { return s.ctrl_z_; }
    static bool& error(Stream& s) { return s.error_; }
    static const bool& error(const Stream& s) { return s.error_; }
    static const bool& ctrl_z(const Stream& s) { return s.ctrl_z_; }
    static std::FILE* fp(const Stream& s) { return s.fp_; }
};

void Stream::register_self() {
    if (fp_) open_streams().push_back(this);
}

void Stream::unregister() {
    auto& v = open_streams();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

Stream::Stream(Stream&& other) noexcept
    : fp_(other.fp_), text_(other.text_), ctrl_z_(other.ctrl_z_), error_(other.error_),
      dos_path_(std::move(other.dos_path_)), host_path_(std::move(other.host_path_)) {
    if (other.fp_) {
        other.unregister();
        other.fp_ = nullptr;
        register_self();
    }
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close_stream(*this);
        fp_ = other.fp_;
        text_ = other.text_;
        ctrl_z_ = other.ctrl_z_;
        error_ = other.error_;
        dos_path_ = std::move(other.dos_path_);
        host_path_ = std::move(other.host_path_);
        if (other.fp_) {
            other.unregister();
            other.fp_ = nullptr;
            register_self();
        }
    }
    return *this;
}

Stream::~Stream() { close_stream(*this); }

namespace {

// The C library's mode for one of the DOS modes, and whether it is text.
bool host_mode(std::string_view mode, std::string& out, bool& text) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"rb", "rb"}, {"wb", "wb"}, {"ab", "ab"}, {"rb+", "r+b"}, {"r+b", "r+b"},
        {"wb+", "w+b"}, {"w+b", "w+b"}, {"r", "r"}, {"w", "w"}, {"a", "a"},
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

Stream open_at(std::string_view dos_path, const std::string& host, std::string_view mode) {
    Stream s;
    std::string cmode;
    bool text = false;
    if (!host_mode(mode, cmode, text)) {
        errno = EINVAL;
        return s;
    }
    if (fault_now("open")) {
        errno = EIO;
        return s;
    }
    std::FILE* fp = std::fopen(host.c_str(), cmode.c_str());
    if (!fp) return s;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        errno = EISDIR;
        return s;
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
    s.register_self();
    return s;
}

// A DOS name never holds a wildcard: such a path opens nothing, and no file of
// that literal name is ever created.
bool names_with_wildcard(std::string_view dos_path) {
    std::size_t cut = dos_path.find_last_of("\\/:");
    std::string_view last = cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
    return last.find_first_of("*?") != std::string_view::npos;
}

Stream open_stream(std::string_view dos_path, std::string_view mode) {
    if (names_with_wildcard(dos_path)) {
        errno = ENOENT;
        return Stream{};
    }
    auto host = host_path(dos_path);
    if (!host) {
        errno = dos_path.size() > kMaxPath ? ENAMETOOLONG : ENOENT;
        return Stream{};
    }
    return open_at(dos_path, *host, mode);
}

Stream open_host_stream(std::string_view host, std::string_view mode) {
    return open_at(host, std::string(host), mode);
}

void close_stream(Stream& s) {
    std::FILE*& fp = StreamAccess::fp(s);
    if (!fp) return;
    s.unregister();
    std::fclose(fp);
    fp = nullptr;
}

void close_all_files() {
    // close_stream unregisters, so walk a copy.
    std::vector<Stream*> all = open_streams();
    for (Stream* s : all) close_stream(*s);
}

std::size_t read_bytes(Stream& s, void* buf, std::size_t n) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return 0;
    if (fault_now("read")) {
        StreamAccess::error(s) = true;
        return 0;
    }
    return std::fread(buf, 1, n, fp);
}

int stream_descriptor(const Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return fp ? fileno(fp) : -1;
}

std::size_t write_bytes(Stream& s, const void* buf, std::size_t n) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return 0;
    if (fault_now("write")) {
        StreamAccess::error(s) = true;
        return 0;
    }
    return std::fwrite(buf, 1, n, fp);
}

namespace {

// A whole line at a time through the C library's own scan for the line feed:
// catalogs of millions of lines go through here.
bool read_unlimited(Stream& s, std::FILE* fp, std::string& line) {
    static char* buf = nullptr;
    static std::size_t cap = 0;
    ssize_t n = getline(&buf, &cap, fp);
    if (n <= 0) return false;
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (StreamAccess::text(s)) {
        std::size_t z = got.find(static_cast<char>(kCtrlZ));
        if (z != std::string_view::npos) {
            StreamAccess::ctrl_z(s) = true;
            got = got.substr(0, z);
        }
    }
    line.assign(got);
    if (StreamAccess::text(s)) line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return !line.empty();
}

// One line, at most max bytes; unlimited when max is 0.
bool read_line_upto(Stream& s, std::string& line, std::size_t max) {
    line.clear();
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp || StreamAccess::ctrl_z(s)) return false;
    if (fault_now("read")) {
        StreamAccess::error(s) = true;
        return false;
    }
    if (max == 0) {
        bool got = read_unlimited(s, fp, line);
        if (std::ferror(fp)) return false;
        return got;
    }
    bool text = StreamAccess::text(s);
    while (line.size() < max) {
        int c = getc_unlocked(fp);
        if (c == EOF) break;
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

}  // namespace

bool read_line(Stream& s, std::string& line, std::size_t limit) {
    if (limit < 2) {
        line.clear();
        return false;
    }
    return read_line_upto(s, line, limit - 1);
}

bool read_whole_line(Stream& s, std::string& line) { return read_line_upto(s, line, 0); }

bool write_text(Stream& s, std::string_view text) {
    if (!StreamAccess::text(s)) return write_bytes(s, text.data(), text.size()) == text.size();
    static std::string out;
    out.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        out.append(text.substr(pos, nl - pos));
        if (nl < text.size()) out.append("\r\n");
        pos = nl + 1;
    }
    return write_bytes(s, out.data(), out.size()) == out.size();
}

bool print_to(Stream& s, const char* fmt, ...) {
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return write_text(s, out);
}

std::int64_t tell_stream(Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return fp ? static_cast<std::int64_t>(ftello(fp)) : -1;
}

bool seek_stream(Stream& s, std::int64_t offset) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return false;
    if (fault_now("seek")) {
        StreamAccess::error(s) = true;
        return false;
    }
    StreamAccess::ctrl_z(s) = false;
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool seek_end(Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return false;
    if (fault_now("seek")) {
        StreamAccess::error(s) = true;
        return false;
    }
    return fseeko(fp, 0, SEEK_END) == 0;
}

bool truncate_stream(Stream& s, std::int64_t length) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp || std::fflush(fp) != 0) return false;
    if (fault_now("truncate")) return false;
    return ftruncate(fileno(fp), static_cast<off_t>(length)) == 0;
}

bool flush_stream(Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    if (!fp) return false;
    if (fault_now("flush")) {
        StreamAccess::error(s) = true;
        return false;
    }
    return std::fflush(fp) == 0;
}

bool stream_error(const Stream& s) {
    std::FILE* fp = StreamAccess::fp(s);
    return StreamAccess::error(s) || (fp && std::ferror(fp));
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

bool file_exists(std::string_view dos_path) {
    auto host = host_path(dos_path);
    struct stat st;
    return host && lstat(host->c_str(), &st) == 0;
}

bool is_regular_file(std::string_view dos_path) {
    auto host = host_path(dos_path);
    struct stat st;
    return host && stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool rename_file(std::string_view from_dos, std::string_view to_dos) {
    auto from = host_path(from_dos);
    auto to = host_path(to_dos);
    if (!from || !to) {
        errno = ENOENT;
        return false;
    }
    if (fault_now("rename")) {
        errno = EIO;
        return false;
    }
    struct stat st;
    if (lstat(to->c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: the test above has to do.
    return std::rename(from->c_str(), to->c_str()) == 0;
}

bool delete_file(std::string_view dos_path) {
    auto host = host_path(dos_path);
    if (!host) {
        errno = ENOENT;
        return false;
    }
    if (fault_now("delete")) {
        errno = EIO;
        return false;
    }
    return unlink(host->c_str()) == 0;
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

// Reading and writing an open stream: bytes, lines, DOS text, positions, and the
// checks that tell whether a write stood.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "common/break_signals.h"
#include "common/fault.h"
#include "common/files.h"
#include "common/stream_access.h"

namespace wq {

namespace {

// After a failed C library read: an interrupted one, or one of a listing that
// would have waited, may go on (true) unless a break came, whose read fails
// (EINTR) for the caller, which prints the failure or meets the break first; any
// other failure is the stream's error.
bool interrupted(std::FILE* fp) {
    if (!std::ferror(fp) || (errno != EINTR && errno != EAGAIN)) return false;
    if (errno == EAGAIN ? !wait_readable(fileno(fp)) : pending_break_signal() != 0) {
        errno = EINTR;
        return false;
    }
    std::clearerr(fp);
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

bool write_batch(Stream& out, WriteBatch& b) {
    if (!b.failed && !b.pending.empty()) {
        const bool written = b.as_bytes ? write_bytes(out, b.pending.data(), b.pending.size()) == b.pending.size()
                                        : write_text(out, b.pending);
        b.failed = !written || !check_write(out);
    }
    b.pending.clear();
    return !b.failed;
}

bool write_batch_if_full(Stream& out, WriteBatch& b) {
    return b.pending.size() < b.size ? !b.failed : write_batch(out, b);
}

bool batch_text(Stream& out, WriteBatch& b, std::string_view text) {
    b.pending += text;
    return write_batch_if_full(out, b);
}

}  // namespace wq

#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/place.h"

namespace wq {

// The byte that ends a DOS text file: a text-mode read stops at it, and wqbk's
// appends go in front of those that end a repository.
inline constexpr char kCtrlZ = 26;

class Stream;
void close_stream(Stream& s);

// A buffered file in binary ("rb", "wb", "ab", "rb+", "wb+") or DOS text mode
// ("r", "w", "a"): text streams write CR LF for each line end, and reading drops
// every CR and ends at a Ctrl-Z byte. Positions are byte offsets in either mode.
//
// A stream closes itself when it goes out of scope; every ending of a run
// (exit_program throws) unwinds the scopes that hold the streams.
class Stream {
public:
    Stream() = default;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    bool is_open() const { return fp_ != nullptr; }
    explicit operator bool() const { return is_open(); }
    const std::string& path() const { return dos_path_; }   // as the tool named it
    const std::string& host() const { return host_path_; }  // where it is on this machine

private:
    friend Stream adopt_stream(std::FILE*, std::string_view, std::string_view, bool);
    friend struct StreamAccess;
    friend void close_stream(Stream&);

    std::FILE* fp_ = nullptr;
    char* line_buf_ = nullptr;  // getline's buffer, one per stream
    std::size_t line_cap_ = 0;
    std::string text_buf_;  // a text write's bytes with CR LF, one per stream
    bool text_ = false;
    bool ctrl_z_ = false;             // a text read met Ctrl-Z: the end of the file
    bool error_ = false;              // an injected fault or a failed operation
    std::int64_t written_back_ = -1;  // how far writeback was started; -1: not asked for
    std::string dos_path_;
    std::string host_path_;
};

class Stream;
Stream adopt_stream(std::FILE* fp, std::string_view dos_path, std::string_view host, bool text);

// Opens a DOS path (see host_path). A closed stream on failure, errno set; the
// caller reports it with its own open message. Every mode is safe with files and
// directories that others control:
//  - reading ("rb", "r"): opened without blocking and used only when it is a regular
//    file (or a link to one), so a FIFO or a device never holds the run (EINVAL);
//  - writing, appending, updating ("wb", "w", "ab", "a", "rb+", "wb+"): see
//    write_target for links; an existing file must be a regular one (EINVAL) that is
//    not read-only (EACCES); "w" modes empty it only once it is known to be one. A
//    new file is created exclusively and never through a link, so a dangling link
//    is refused (EACCES). "rb+" needs the file to exist.
Stream open_stream(std::string_view dos_path, std::string_view mode);
// The same for a place already walked (see place.h): the file opened is the one
// the walk found. A file it creates is recorded in the place.
Stream open_place_stream(ResolvedPlace& place, std::string_view mode);
// Opens a host path as it stands, by the same rules (temporary files, tests).
Stream open_host_stream(std::string_view host_path, std::string_view mode);
// Opens a listing to read ("rb" or "r") that may also be a pipe or a terminal
// (/dev/stdin, a FIFO): the open and every read may wait, and a break ends the
// wait. A directory is refused (EISDIR).
Stream open_listing(std::string_view dos_path, std::string_view mode);

// Where a write to a DOS path lands. A symbolic link is followed only when it
// belongs to the user running the tool or to the owner of the file it points to
// (the rule the kernel applies in sticky directories, here in every directory),
// so that nobody else's link steers a write; a dangling link is never followed.
struct WriteTarget {
    std::string host;  // the file written: the name itself, or the link's target
    bool exists = false;
    struct stat st {};     // of host, when it exists
    bool writable = true;  // an existing file that this run may replace
};
// Nothing (errno set: EACCES for a refused link, ENOENT or ENAMETOOLONG for a path
// that names nothing) when no write may go there.
std::optional<WriteTarget> write_target(std::string_view dos_path);
std::optional<WriteTarget> host_write_target(const std::string& host);
// True when the existing file may not be written: no write permission for this
// user, or no write bit at all (a read-only file stays so even for root), or
// another user's file in a directory that others may write.
bool is_read_only(const WriteTarget& t);

void close_stream(Stream& s);

std::size_t read_bytes(Stream& s, void* buf, std::size_t n);
std::size_t write_bytes(Stream& s, const void* buf, std::size_t n);

// Reads fill buf as far as the file goes. Every failure, lack of memory included,
// sets the stream's error: end of file is only ever the true end (stream_error
// false). A read that a signal interrupts acts on the break and goes on.

// Reads at most limit - 1 bytes, ending after a line feed (fgets). False when
// nothing was read (end of file or error: tell them apart with stream_error).
bool read_line(Stream& s, std::string& line, std::size_t limit);
// Reads one whole line, whatever its length, with its line feed when it had one.
bool read_whole_line(Stream& s, std::string& line);
// Reads one line of at most max bytes (its line feed counted). A longer line is
// not taken: false, with *too_long set and the stream left after max bytes of it;
// the caller reports the damage. Otherwise as read_whole_line.
bool read_line_within(Stream& s, std::string& line, std::size_t max, bool* too_long);

// Writes text; in a text stream every "\n" goes out as CR LF.
bool write_text(Stream& s, std::string_view text);

std::int64_t tell_stream(Stream& s);
bool seek_stream(Stream& s, std::int64_t offset);
bool seek_end(Stream& s);
bool truncate_stream(Stream& s, std::int64_t length);

// False when the flush fails.
bool flush_stream(Stream& s);
bool stream_error(const Stream& s);
// The stream's descriptor, -1 when closed (for fsync, flock and the like).
int stream_fd(const Stream& s);
bool stream_eof(const Stream& s);
void clear_stream_flags(Stream& s);
// Makes the data reach the disk (before an atomic replace).
bool sync_stream(Stream& s);
// From now on each flush starts the disk writing what it flushed, a few MiB at a
// time, so that the sync at the end finds little left to do: the writing goes on
// while the tool is still making the rest of the file.
void write_back_early(Stream& s);

// Flushes and tests a stream after a write: true when sound; on failure clears
// the stream's flags and gives false, the caller telling the user. Touches no
// other stream.
bool check_write(Stream& s);

// Text collected and written a batch at a time, each write tested at once as
// check_write does: for a new file that is nobody's until it takes its name, where
// a write for each entry would cost a system call each. After a failure nothing
// more is written, and every later call says so.
struct WriteBatch {
    std::size_t size = 0;   // the bytes collected before they go out
    bool as_bytes = false;  // pending goes out as it is (write_bytes), not as text (write_text)
    std::string pending;    // appended to directly, or through batch_text
    bool failed = false;
};
// Collects text and writes the batch once it is full; false once a write failed.
bool batch_text(Stream& out, WriteBatch& b, std::string_view text);
// After an append to pending: writes the batch if it is full.
bool write_batch_if_full(Stream& out, WriteBatch& b);
// Writes what is collected; false when this write or an earlier one failed.
bool write_batch(Stream& out, WriteBatch& b);

// Fails when the target exists, as on DOS.
bool rename_file(std::string_view from_dos, std::string_view to_dos);
bool delete_file(std::string_view dos_path);
// Whether the name itself exists (lstat): a link counts, dangling or not. This is
// the test for an overwrite question: what a link points to does not matter.
bool file_exists(std::string_view dos_path);
// True for an existing regular file (a link to one included). Only such a file is
// opened to be read as data: opening a FIFO waits for a writer that may never come.
bool is_regular_file(std::string_view dos_path);

// Temporary files that a signal must not leave behind: the break handling removes
// the registered ones (async-signal-safe) before the program ends by a signal.
// The file is removed as `name` in the directory dir_fd (which must stay open
// while it is registered), or by its path when no directory is given.
void register_temp_file(const std::string& host_path, int dir_fd = AT_FDCWD, std::string_view name = {});
void unregister_temp_file(const std::string& host_path);
void remove_temp_files_now();

}  // namespace wq

#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace wq {

class Stream;
void close_stream(Stream& s);

// A buffered file in binary ("rb", "wb", "ab", "rb+", "wb+") or DOS text mode
// ("r", "w", "a"): text streams write CR LF for each line end, and reading drops
// every CR and ends at a Ctrl-Z byte. Positions are byte offsets in either mode.
//
// Every open stream is known to close_all_files(), which the failure paths of
// the tools call; a stream also closes itself when it goes out of scope.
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
    const std::string& path() const { return dos_path_; }      // as the tool named it
    const std::string& host() const { return host_path_; }     // where it is on this machine

private:
    friend Stream open_stream(std::string_view, std::string_view);
    friend Stream adopt_stream(std::FILE*, std::string_view, std::string_view, bool);
    friend struct StreamAccess;
    friend void close_stream(Stream&);
    void unregister();
    void register_self();

    std::FILE* fp_ = nullptr;
    bool text_ = false;
    bool ctrl_z_ = false;   // a text read met Ctrl-Z: the end of the file
    bool error_ = false;    // an injected fault or a failed operation
    std::string dos_path_;
    std::string host_path_;
};

class Stream;
Stream adopt_stream(std::FILE* fp, std::string_view dos_path, std::string_view host, bool text);

// Opens a DOS path (see host_path). A closed stream on failure, errno set.
Stream open_stream(std::string_view dos_path, std::string_view mode);
// Opens a host path as it stands (temporary files, tests).
Stream open_host_stream(std::string_view host_path, std::string_view mode);

void close_stream(Stream& s);
// Closes every stream the tool opened (never the standard streams).
void close_all_files();

std::size_t read_bytes(Stream& s, void* buf, std::size_t n);
// The stream's file descriptor, for readers that take large blocks with pread
// past the C library's buffer (-1 when closed).
int stream_descriptor(const Stream& s);
std::size_t write_bytes(Stream& s, const void* buf, std::size_t n);

// Reads at most limit - 1 bytes, ending after a line feed (fgets). False when
// nothing was read (end of file or error: tell them apart with stream_error).
bool read_line(Stream& s, std::string& line, std::size_t limit);
// Reads one whole line, whatever its length, with its line feed when it had one.
bool read_whole_line(Stream& s, std::string& line);

// Writes text; in a text stream every "\n" goes out as CR LF.
bool write_text(Stream& s, std::string_view text);
bool print_to(Stream& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

std::int64_t tell_stream(Stream& s);
bool seek_stream(Stream& s, std::int64_t offset);
bool seek_end(Stream& s);
bool truncate_stream(Stream& s, std::int64_t length);

// False when the flush fails.
bool flush_stream(Stream& s);
bool stream_error(const Stream& s);
bool stream_eof(const Stream& s);
void clear_stream_flags(Stream& s);
// Makes the data reach the disk (before an atomic replace).
bool sync_stream(Stream& s);

// Fails when the target exists, as on DOS.
bool rename_file(std::string_view from_dos, std::string_view to_dos);
bool delete_file(std::string_view dos_path);
bool file_exists(std::string_view dos_path);
// True for an existing regular file (a link to one included). Only such a file is
// opened to be read as data: opening a FIFO waits for a writer that may never come.
bool is_regular_file(std::string_view dos_path);

// Temporary files that a signal must not leave behind: the break handling removes
// the registered ones (async-signal-safe) before the program ends by a signal.
void register_temp_file(const std::string& host_path);
void unregister_temp_file(const std::string& host_path);
void remove_temp_files_now();

}  // namespace wq

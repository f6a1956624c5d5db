#include "common/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/fault.h"

namespace wq {

namespace {

// libarchive is loaded when the first archive is opened, not when a program
// starts: with the dozen libraries it needs (ICU among them) it costs each start
// more than a whole listing of a floppy image, and most runs open no archive.
// Its functions come through this table, resolved once.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000,
              "the library loaded is libarchive 3's");
constexpr const char* kLibrary = "libarchive.so.13";

#define WQ_LIBARCHIVE_FUNCTIONS(X)                \
    X(archive_entry_filetype)                     \
    X(archive_entry_hardlink)                     \
    X(archive_entry_is_data_encrypted)            \
    X(archive_entry_mtime)                        \
    X(archive_entry_pathname)                     \
    X(archive_entry_pathname_utf8)                \
    X(archive_entry_size)                         \
    X(archive_entry_size_is_set)                  \
    X(archive_error_string)                       \
    X(archive_filter_count)                       \
    X(archive_format)                             \
    X(archive_format_name)                        \
    X(archive_read_data)                          \
    X(archive_read_data_block)                    \
    X(archive_read_free)                          \
    X(archive_read_new)                           \
    X(archive_read_next_header)                   \
    X(archive_read_open1)                         \
    X(archive_read_set_callback_data)             \
    X(archive_read_set_options)                   \
    X(archive_read_set_read_callback)             \
    X(archive_read_set_seek_callback)             \
    X(archive_read_set_skip_callback)             \
    X(archive_read_support_filter_bzip2)          \
    X(archive_read_support_filter_compress)       \
    X(archive_read_support_filter_gzip)           \
    X(archive_read_support_filter_lz4)            \
    X(archive_read_support_filter_lzip)           \
    X(archive_read_support_filter_lzma)           \
    X(archive_read_support_filter_xz)             \
    X(archive_read_support_filter_zstd)           \
    X(archive_read_support_format_7zip)           \
    X(archive_read_support_format_cab)            \
    X(archive_read_support_format_cpio)           \
    X(archive_read_support_format_iso9660)        \
    X(archive_read_support_format_lha)            \
    X(archive_read_support_format_rar)            \
    X(archive_read_support_format_rar5)           \
    X(archive_read_support_format_tar)            \
    X(archive_read_support_format_zip_seekable)   \
    X(archive_read_support_format_zip_streamable) \
    X(archive_set_error)

struct Libarchive {
#define WQ_POINTER(name) decltype(&::name) name = nullptr;
    WQ_LIBARCHIVE_FUNCTIONS(WQ_POINTER)
#undef WQ_POINTER
};

struct LoadedLibrary {
    Libarchive functions;
    std::string failure;  // empty when every function was found
};

const LoadedLibrary& loaded_library() {
    static const LoadedLibrary loaded = [] {
        LoadedLibrary l;
        void* handle = nullptr;
        const char* why = "libarchive.so.13: cannot open shared object file: No such file or directory";
        if (!fault_now("load")) {
            handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
            if (!handle) why = ::dlerror();
        }
        if (!handle) {
            l.failure = why ? why : kLibrary;
            return l;
        }
#define WQ_RESOLVE(name)                                                                \
    if (l.failure.empty()) {                                                            \
        l.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
        if (!l.functions.name) l.failure = std::string(kLibrary) + " has no " #name;    \
    }
        WQ_LIBARCHIVE_FUNCTIONS(WQ_RESOLVE)
#undef WQ_RESOLVE
        return l;
    }();
    return loaded;
}

// The functions, once load_archive_library found them all: every call below
// follows an open.
const Libarchive& la() { return loaded_library().functions; }

// A member that a run skips costs nothing in the formats that can seek past it;
// where skipping means unpacking (a compressed tar, a solid 7-Zip block), the
// bytes unpacked count, and an archive may unpack to this floor plus this many
// times its own size. A real archive stays well within it; a bomb does not.
constexpr std::uint64_t kUnpackFloor = 64u << 20;
constexpr std::uint64_t kUnpackRatio = 8;
// The sector of an ISO 9660 image.
constexpr std::size_t kIsoSector = 2048;

using FilterSupport = int (*)(::archive*);

// The decompressors that libarchive has built in. One it lacks it would run as
// an outside program (gzip -d, lzop -d, ...): such a filter is never offered.
const std::vector<FilterSupport>& builtin_filters() {
    static const std::vector<FilterSupport> filters = [] {
        std::vector<FilterSupport> ok;
        for (FilterSupport f : {la().archive_read_support_filter_gzip, la().archive_read_support_filter_bzip2,
                                la().archive_read_support_filter_compress, la().archive_read_support_filter_xz,
                                la().archive_read_support_filter_lzma, la().archive_read_support_filter_lzip,
                                la().archive_read_support_filter_zstd, la().archive_read_support_filter_lz4}) {
            ::archive* probe = la().archive_read_new();
            if (probe && f(probe) == ARCHIVE_OK) ok.push_back(f);
            if (probe) la().archive_read_free(probe);
        }
        return ok;
    }();
    return filters;
}

void support_formats(::archive* a, ArchiveKinds kinds) {
    if (kinds == ArchiveKinds::DiskImages || kinds == ArchiveKinds::DiskImageIsoNames) {
        la().archive_read_support_format_iso9660(a);
        if (kinds == ArchiveKinds::DiskImageIsoNames)
            la().archive_read_set_options(a, "iso9660:!joliet,iso9660:!rockridge");
        return;
    }
    // Both ZIP readers: the one that starts from the central directory finds
    // self-extracting programs and the true member list; the one that reads from
    // the front still knows a ZIP whose end is cut off.
    la().archive_read_support_format_zip_seekable(a);
    la().archive_read_support_format_zip_streamable(a);
    la().archive_read_support_format_7zip(a);
    la().archive_read_support_format_rar(a);
    la().archive_read_support_format_rar5(a);
    la().archive_read_support_format_lha(a);
    la().archive_read_support_format_cab(a);
    la().archive_read_support_format_tar(a);
    la().archive_read_support_format_cpio(a);
    for (FilterSupport f : builtin_filters()) f(a);
}

la_ssize_t read_callback(::archive* a, void* data, const void** buf) {
    auto* r = static_cast<ArchiveReader*>(data);
    ssize_t n;
    do n = ::pread(r->fd, r->buffer, r->read_size, static_cast<off_t>(r->position));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        r->read_errno = errno;
        la().archive_set_error(a, errno, "%s", std::strerror(errno));
        return -1;
    }
    r->position += static_cast<std::uint64_t>(n);
    *buf = r->buffer;
    return n;
}

la_int64_t seek_callback(::archive*, void* data, la_int64_t offset, int whence) {
    auto* r = static_cast<ArchiveReader*>(data);
    la_int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(r->position)
                                           : static_cast<la_int64_t>(r->file_size);
    if (offset > INT64_MAX - base || base + offset < 0) return ARCHIVE_FATAL;
    r->position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

la_int64_t skip_callback(::archive*, void* data, la_int64_t request) {
    auto* r = static_cast<ArchiveReader*>(data);
    if (request <= 0) return 0;
    // Never past the end: the reader then finds the file short, as it is.
    auto left = static_cast<la_int64_t>(r->file_size) - static_cast<la_int64_t>(r->position);
    la_int64_t step = std::clamp<la_int64_t>(request, 0, std::max<la_int64_t>(left, 0));
    r->position += static_cast<std::uint64_t>(step);
    return step;
}

std::string error_text(::archive* a) {
    const char* s = la().archive_error_string(a);
    return s ? s : "unknown error";
}

// Where skipping a member means unpacking it: a compressed stream, or the
// formats whose members share compressed blocks.
bool skip_unpacks(::archive* a) {
    if (la().archive_filter_count(a) > 1) return true;
    int f = la().archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    return f == ARCHIVE_FORMAT_7ZIP || f == ARCHIVE_FORMAT_RAR || f == ARCHIVE_FORMAT_RAR_V5 ||
           f == ARCHIVE_FORMAT_CAB;
}

bool speaks_of_encryption(const std::string& message) {
    return message.find("ncrypt") != std::string::npos || message.find("assphrase") != std::string::npos;
}

ArchiveStatus failure(ArchiveReader& r) {
    r.message = error_text(r.a);
    if (r.read_errno) return ArchiveStatus::ReadError;
    // Headers that are encrypted themselves (RAR, 7-Zip) stop the walk.
    return speaks_of_encryption(r.message) ? ArchiveStatus::Encrypted : ArchiveStatus::Damaged;
}

// Unpacks what is left of the current member, counting it against the bound.
ArchiveStatus drain_member(ArchiveReader& r) {
    for (;;) {
        const void* block;
        std::size_t size;
        la_int64_t offset;
        int rc = la().archive_read_data_block(r.a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return ArchiveStatus::Ok;
        // A member that cannot be unpacked is passed over by the header read.
        if (rc < ARCHIVE_WARN) return r.read_errno ? ArchiveStatus::ReadError : ArchiveStatus::Ok;
        r.unpacked += size;
        if (r.unpacked > r.unpack_bound) {
            r.message = "unpacks to more than " + std::to_string(r.unpack_bound >> 20) + " MiB";
            return ArchiveStatus::TooLarge;
        }
    }
}

ArchiveStatus read_failure(ArchiveReader& r) {
    if (r.read_errno) return failure(r);
    r.message = error_text(r.a);
    if (r.entry && la().archive_entry_is_data_encrypted(r.entry)) return ArchiveStatus::Encrypted;
    if (r.message.rfind("Unsupported", 0) == 0 || r.message.find("unsupported") != std::string::npos)
        return ArchiveStatus::Unsupported;
    if (speaks_of_encryption(r.message)) return ArchiveStatus::Encrypted;
    return ArchiveStatus::Damaged;
}

}  // namespace

ArchiveReader::~ArchiveReader() {
    if (a) la().archive_read_free(a);
}

void load_archive_library() {
    const LoadedLibrary& l = loaded_library();
    if (!l.failure.empty())
        throw ArchiveLibraryMissing("archives and ISO images cannot be read without libarchive: " + l.failure);
}

ArchiveStatus open_archive(ArchiveReader& r, int fd, ArchiveKinds kinds) {
    load_archive_library();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        r.read_errno = errno;
        r.message = std::strerror(errno);
        return ArchiveStatus::ReadError;
    }
    if (!S_ISREG(st.st_mode)) return ArchiveStatus::NotArchive;
    if (::lseek(fd, 0, SEEK_SET) < 0) return ArchiveStatus::NotArchive;
    r.fd = fd;
    r.position = 0;
    if (kinds != ArchiveKinds::Archives) r.read_size = kIsoSector;
    r.file_size = static_cast<std::uint64_t>(st.st_size);
    r.unpack_bound = kUnpackFloor + kUnpackRatio * r.file_size;
    r.a = la().archive_read_new();
    if (!r.a) {
        r.message = "out of memory";
        return ArchiveStatus::ReadError;
    }
    support_formats(r.a, kinds);
    la().archive_read_set_read_callback(r.a, read_callback);
    la().archive_read_set_seek_callback(r.a, seek_callback);
    la().archive_read_set_skip_callback(r.a, skip_callback);
    la().archive_read_set_callback_data(r.a, &r);
    if (la().archive_read_open1(r.a) == ARCHIVE_OK) return ArchiveStatus::Ok;
    if (r.read_errno) return failure(r);
    r.message = error_text(r.a);
    // No reader bid for it: some other file. A reader that knew it and then
    // failed met a damaged one.
    if (la().archive_format(r.a) == 0 && r.message.find("Unrecognized archive format") != std::string::npos)
        return ArchiveStatus::NotArchive;
    return failure(r);
}

ArchiveStatus next_member(ArchiveReader& r, ArchiveMember& m) {
    if (r.entry && skip_unpacks(r.a)) {
        ArchiveStatus s = drain_member(r);
        if (s != ArchiveStatus::Ok) return s;
    }
    int rc = la().archive_read_next_header(r.a, &r.entry);
    if (rc == ARCHIVE_EOF) {
        r.entry = nullptr;
        return ArchiveStatus::End;
    }
    if (rc < ARCHIVE_WARN) {
        r.entry = nullptr;
        return failure(r);
    }
    const char* path = la().archive_entry_pathname(r.entry);
    if (!path) path = la().archive_entry_pathname_utf8(r.entry);
    m.path = path ? path : "";
    m.size = la().archive_entry_size_is_set(r.entry) ? la().archive_entry_size(r.entry) : -1;
    m.regular = la().archive_entry_filetype(r.entry) == AE_IFREG;
    m.directory = la().archive_entry_filetype(r.entry) == AE_IFDIR;
    m.mtime = la().archive_entry_mtime(r.entry);
    const char* link = la().archive_entry_hardlink(r.entry);
    m.hardlink = link ? link : "";
    m.encrypted = la().archive_entry_is_data_encrypted(r.entry);
    return ArchiveStatus::Ok;
}

ArchiveStatus read_member(ArchiveReader& r, std::string& out, std::size_t limit) {
    out.clear();
    if (!r.entry) return ArchiveStatus::Damaged;
    if (la().archive_entry_is_data_encrypted(r.entry)) {
        r.message = "encrypted";
        return ArchiveStatus::Encrypted;
    }
    for (;;) {
        // Straight into out: the read buffer is the one libarchive copies from.
        const std::size_t had = out.size();
        const std::size_t want = std::min(sizeof r.buffer, limit + 1 - had);
        out.resize(had + want);
        la_ssize_t n = la().archive_read_data(r.a, out.data() + had, want);
        out.resize(had + static_cast<std::size_t>(std::max<la_ssize_t>(n, 0)));
        if (n == 0) break;
        if (n < 0) {
            if (n == ARCHIVE_WARN) continue;
            return read_failure(r);
        }
        r.unpacked += static_cast<std::uint64_t>(n);
        if (out.size() > limit) {
            out.resize(limit);
            r.message = "larger than " + std::to_string(limit) + " bytes";
            return ArchiveStatus::TooLarge;
        }
    }
    return ArchiveStatus::Ok;
}

std::string archive_format(const ArchiveReader& r) {
    const char* s = r.a ? la().archive_format_name(r.a) : nullptr;
    return s ? s : "";
}

int unsupported_zip_method(const ArchiveReader& r) {
    int method = -1;
    if (std::sscanf(r.message.c_str(), "Unsupported ZIP compression method (%d", &method) != 1) return -1;
    return method;
}

std::string zip_method_name(int method) {
    switch (method) {
    case 1: return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduce";
    case 6: return "Implode";
    case 7: return "Tokenize";
    case 9: return "Deflate64";
    case 10: return "TERSE";
    case 12: return "BZIP2";
    case 14: return "LZMA";
    default: return std::to_string(method);
    }
}

namespace {

constexpr int kProgramSeconds = 10;

const char* installed(const char* name) {
    static const char* const unzip[] = {"/usr/bin/unzip", "/bin/unzip"};
    static const char* const arc[] = {"/usr/bin/arc", "/bin/arc"};
    for (const char* p : std::string_view(name) == "unzip" ? unzip : arc)
        if (::access(p, X_OK) == 0) return p;
    return nullptr;
}

// unzip takes member names as wildcard patterns: every character that would
// act as one stands in a set of its own.
std::string unzip_pattern(const std::string& member) {
    std::string p;
    for (std::size_t i = 0; i < member.size(); ++i) {
        char c = member[i];
        if (c == '*' || c == '?' || c == '[' || c == ']' || (c == '-' && i == 0)) p += std::string("[") + c + "]";
        else
            p += c;
    }
    return p;
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

namespace {

// Runs a program of the system that prints one member of the archive held by fd:
// argv's "@" stands for the archive, handed over as that descriptor.
ArchiveStatus read_member_by_program(const char* program, std::vector<std::string> args, int fd, std::string& out,
                                     std::size_t limit) {
    out.clear();
    if (!program || fault_now("spawn")) return ArchiveStatus::Unsupported;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ArchiveStatus::ReadError;
    // The archive is handed over as the descriptor we already checked, never by
    // its name again.
    const int child_fd = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, child_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: no terminal to ask a password on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : args) {
        if (a == "@") a = "/dev/fd/" + std::to_string(child_fd);
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Nothing of the user's environment (UNZIP, UNZIPOPT): only these options act.
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LC_ALL=C"), nullptr};
    ::lseek(fd, 0, SEEK_SET);
    pid_t pid;
    int spawned = posix_spawn(&pid, program, &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return ArchiveStatus::Unsupported;
    }
    ArchiveStatus status = ArchiveStatus::Ok;
    const long long deadline = now_ms() + kProgramSeconds * 1000;
    char buf[16 * 1024];
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            status = ArchiveStatus::Damaged;
            break;
        }
        struct pollfd p {
            pipe_fds[0], POLLIN, 0
        };
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) {
            out.resize(limit);
            status = ArchiveStatus::TooLarge;
            break;
        }
    }
    ::close(pipe_fds[0]);
    if (status != ArchiveStatus::Ok) ::kill(pid, SIGKILL);
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
    if (status == ArchiveStatus::Ok && !(WIFEXITED(ws) && WEXITSTATUS(ws) == 0))
        status = ArchiveStatus::Unsupported;
    return status;
}

}  // namespace

ArchiveStatus read_zip_member_by_unzip(int fd, const std::string& member, std::string& out, std::size_t limit) {
    if (member.find('\\') != std::string::npos) return ArchiveStatus::Unsupported;
    return read_member_by_program(installed("unzip"), {"-p", "-qq", "@", unzip_pattern(member)}, fd, out, limit);
}

ArchiveStatus read_arc_member(int fd, const std::string& member, std::string& out, std::size_t limit) {
    ArchiveStatus s = read_member_by_program(installed("arc"), {"p", "@", member}, fd, out, limit);
    // arc ends each member it prints with a form feed.
    if (s == ArchiveStatus::Ok && !out.empty() && out.back() == '\f') out.pop_back();
    return s;
}

}  // namespace wq

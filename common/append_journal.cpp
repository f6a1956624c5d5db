#include "common/append_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "common/break_signals.h"
#include "common/fault.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

namespace {

constexpr std::string_view kMagic = "wqbk append journal 1\n";
constexpr std::size_t kLongestJournal = 4096;
constexpr std::size_t kLongestName = 256;
constexpr std::size_t kTailBytes = 32;

// What a journal says.
struct JournalRecord {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t born = 0;  // birth time in ns where the file system keeps it, else 0
    std::int64_t length = 0;
    std::int64_t ctrl_z = 0;
    bool created = false;
    // The bytes before the cut, as a file that got the inode of a replaced
    // one would not have them.
    std::string tail;
};

// The append under way: plain data, so that the undo can run from a signal's
// ending with nothing but system calls.
struct ActiveAppend {
    bool active = false;
    int dir_fd = -1;
    int file_fd = -1;
    char journal_name[kLongestName + 16] = {};
    char file_name[kLongestName] = {};
    JournalRecord record;
};

ActiveAppend g_append;

std::string journal_name(std::string_view file_name) { return "." + std::string(file_name) + "-journal"; }

// The journal of a run of that user when another user's file holds the usual name.
std::string own_journal_name(std::string_view file_name, uid_t uid) {
    return journal_name(file_name) + "-" + std::to_string(uid);
}

// FNV-1a: enough to tell a whole record from a torn or zero-filled one.
std::uint32_t check_sum(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool from_hex(std::string_view hex, std::string& bytes) {
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string encode(const JournalRecord& r, std::string_view file_name) {
    std::string body(kMagic);
    body += "file " + std::string(file_name) + "\n";
    body += "device " + std::to_string(r.device) + "\n";
    body += "inode " + std::to_string(r.inode) + "\n";
    body += "born " + std::to_string(r.born) + "\n";
    body += "length " + std::to_string(r.length) + "\n";
    body += "ctrl-z " + std::to_string(r.ctrl_z) + "\n";
    body += std::string("created ") + (r.created ? "1" : "0") + "\n";
    body += "tail " + to_hex(r.tail) + "\n";
    return body + "check " + std::to_string(check_sum(body)) + "\n";
}

// Takes "<word> <number>\n" off the front of text.
template <typename T>
bool take_field(std::string_view& text, std::string_view word, T& value) {
    if (!text.starts_with(word) || text.size() <= word.size() || text[word.size()] != ' ') return false;
    text.remove_prefix(word.size() + 1);
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + nl, value);
    if (ec != std::errc() || end != text.data() + nl) return false;
    text.remove_prefix(nl + 1);
    return true;
}

std::optional<JournalRecord> decode(std::string_view text) {
    std::size_t check_at = text.rfind("check ");
    if (check_at == std::string_view::npos || !text.starts_with(kMagic)) return std::nullopt;
    std::string_view tail = text.substr(check_at);
    std::uint32_t sum = 0;
    if (!take_field(tail, "check", sum) || !tail.empty() || sum != check_sum(text.substr(0, check_at)))
        return std::nullopt;
    std::string_view body = text.substr(kMagic.size(), check_at - kMagic.size());
    if (!body.starts_with("file ")) return std::nullopt;
    body.remove_prefix(body.find('\n') + 1);
    JournalRecord r;
    int created = 0;
    if (!take_field(body, "device", r.device) || !take_field(body, "inode", r.inode) ||
        !take_field(body, "born", r.born) || !take_field(body, "length", r.length) ||
        !take_field(body, "ctrl-z", r.ctrl_z) || !take_field(body, "created", created) ||
        !body.starts_with("tail "))
        return std::nullopt;
    body.remove_prefix(5);
    std::size_t nl = body.find('\n');
    if (nl == std::string_view::npos || nl + 1 != body.size() || !from_hex(body.substr(0, nl), r.tail))
        return std::nullopt;
    if (r.length < 0 || r.ctrl_z < 0 || r.ctrl_z > r.length || (created != 0 && created != 1))
        return std::nullopt;
    r.created = created == 1;
    return r;
}

// What tells one file from another: its inode, and its birth time, as an inode
// is given again to a file made after the old one is gone.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t born = 0;
    std::int64_t size = 0;
    bool regular = false;
};

std::optional<Identity> identity_at(int dir_fd, const char* name, int flags) {
    struct statx sx;
    if (statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    Identity id;
    id.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        id.born = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    id.size = static_cast<std::int64_t>(sx.stx_size);
    id.regular = S_ISREG(sx.stx_mode);
    return id;
}

bool same_file(const Identity& id, const JournalRecord& r) {
    return id.regular && id.device == r.device && id.inode == r.inode && id.born == r.born;
}

bool sync_fd(int fd) { return !fault_now("sync") && fsync(fd) == 0; }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The bytes of the file before the cut that a record keeps; nullopt on a
// read error.
std::optional<std::string> tail_before(int fd, std::int64_t kept) {
    std::string tail(static_cast<std::size_t>(std::min<std::int64_t>(kept, kTailBytes)), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        ssize_t n = pread(fd, tail.data() + got, tail.size() - got,
                          static_cast<off_t>(kept - static_cast<std::int64_t>(tail.size() - got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return tail;
}

// Cuts the file back to where it was and puts its Ctrl-Z bytes back behind;
// system calls only. Doing it twice does no harm.
bool put_back(int fd, const JournalRecord& r) {
    const off_t kept = static_cast<off_t>(r.length - r.ctrl_z);
    if (fault_now("truncate") || ftruncate(fd, kept) != 0) return false;
    char ctrl_z[64];
    std::memset(ctrl_z, kCtrlZ, sizeof ctrl_z);
    for (off_t at = kept; at < r.length;) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(r.length - at, sizeof ctrl_z));
        ssize_t w = pwrite(fd, ctrl_z, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += w;
    }
    return sync_fd(fd);
}

// The file that a dead append created holds nothing but what it appended.
bool remove_created(int dir_fd, const char* file_name, const JournalRecord& r) {
    std::optional<Identity> id = identity_at(dir_fd, file_name, AT_SYMLINK_NOFOLLOW);
    if (!id) return errno == ENOENT;
    if (!same_file(*id, r)) return true;  // another file has the name now
    return unlinkat(dir_fd, file_name, 0) == 0 || errno == ENOENT;
}

bool remove_journal(int dir_fd, const char* name) {
    if (fault_now("delete")) return false;
    return (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) && sync_fd(dir_fd);
}

void forget_append() {
    if (g_append.file_fd >= 0) close(g_append.file_fd);
    if (g_append.dir_fd >= 0) close(g_append.dir_fd);
    g_append = ActiveAppend{};
}

// A signal that ends the program mid-append leaves no part of it behind.
void undo_at_signal_exit() {
    if (!g_append.active) return;
    g_append.active = false;
    const bool back = g_append.record.created
                          ? remove_created(g_append.dir_fd, g_append.file_name, g_append.record)
                          : put_back(g_append.file_fd, g_append.record);
    if (back) remove_journal(g_append.dir_fd, g_append.journal_name);
}

bool copy_name(char* to, std::size_t size, std::string_view from) {
    if (from.size() >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    from.copy(to, from.size());
    to[from.size()] = '\0';
    return true;
}

// What lies under the journal's name.
struct JournalFile {
    bool found = false;    // a regular file that may be trusted
    bool foreign = false;  // a regular file of another user: left alone
    bool unreadable = false;
    std::string text;  // empty when it is too long to be one
};

JournalFile read_journal(int dir_fd, const std::string& name, const struct stat* file) {
    JournalFile j;
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Another user's file that this run may not read is theirs: left alone.
        j.foreign = errno == EACCES;
        j.unreadable = errno != ENOENT && errno != ELOOP && errno != EACCES;
        return j;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    j.found = regular && (st.st_uid == geteuid() || (file && st.st_uid == file->st_uid));
    j.foreign = regular && !j.found;
    if (j.found) {
        char buf[kLongestJournal + 1];
        ssize_t n = 0;
        do n = read(fd, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n < 0) j.unreadable = true;
        else if (static_cast<std::size_t>(n) <= kLongestJournal)
            j.text.assign(buf, static_cast<std::size_t>(n));
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return j;
}

// Whether the record is of the file open on fd as it is now: the same file,
// the same bytes before the cut, and a length within the file, so that the undo
// only ever shortens it and its Ctrl-Z bytes go over bytes already there. (A run
// killed after the append took the Ctrl-Z bytes away and before it wrote leaves
// a file shorter than the record: the file holds the old entries, and stays so.)
bool describes(int fd, const JournalRecord& r) {
    std::optional<Identity> id = identity_at(fd, "", AT_EMPTY_PATH);
    if (!id || !same_file(*id, r) || id->size < r.length) return false;
    std::optional<std::string> tail = tail_before(fd, r.length - r.ctrl_z);
    return tail && *tail == r.tail;
}

// Undoes what the journal describes, when it describes the file of that name;
// a record of another file, or of nothing, is dropped and the file left alone.
JournalCheck undo_recorded(int dir_fd, const std::string& journal, const std::string& file_name,
                           const std::optional<JournalRecord>& r) {
    JournalCheck done = JournalCheck::Clean;
    if (r && r->created) {
        std::optional<Identity> id = identity_at(dir_fd, file_name.c_str(), AT_SYMLINK_NOFOLLOW);
        if (id && same_file(*id, *r)) {
            if (!remove_created(dir_fd, file_name.c_str(), *r)) return JournalCheck::Failed;
            done = JournalCheck::Undone;
        }
    } else if (r) {
        int fd = openat(dir_fd, file_name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) return JournalCheck::Failed;
        if (fd >= 0 && describes(fd, *r)) {
            bool back = put_back(fd, *r);
            close(fd);
            if (!back) return JournalCheck::Failed;
            done = JournalCheck::Undone;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    return remove_journal(dir_fd, journal.c_str()) ? done : JournalCheck::Failed;
}

}  // namespace

std::string append_journal_path(const std::string& host_file) {
    HostPathParts parts = split_host_path(host_file);
    return (parts.dir == "/" ? "" : parts.dir) + "/" + journal_name(parts.name);
}

namespace {

// The names a journal of the file may have: the usual one, and those that runs
// of this user and of the file's owner take when another user's file holds it.
std::vector<std::string> journal_names(const std::string& file_name, const struct stat* file) {
    std::vector<std::string> names{journal_name(file_name), own_journal_name(file_name, geteuid())};
    if (file && file->st_uid != geteuid()) names.push_back(own_journal_name(file_name, file->st_uid));
    return names;
}

}  // namespace

bool unfinished_append_recorded(std::string_view dos_path) {
    auto place = resolve_place(dos_path);
    if (!place) return false;
    for (const std::string& name : journal_names(place->name, place->exists ? &place->st : nullptr)) {
        struct stat st;
        if (fstatat(place->dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            (st.st_uid == geteuid() || (place->exists && st.st_uid == place->st.st_uid)))
            return true;
    }
    return false;
}

SettledAppend settle_unfinished_append(std::string_view dos_path) {
    SettledAppend settled;
    auto place = resolve_place(dos_path);
    if (!place) return settled;
    int dir_fd = open_place_dir(*place);
    if (dir_fd < 0) return settled;
    const std::string& file_name = place->name;
    JournalCheck& result = settled.check;
    for (const std::string& journal : journal_names(file_name, place->exists ? &place->st : nullptr)) {
        struct stat file;
        const bool file_there = fstatat(dir_fd, file_name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
        JournalFile j = read_journal(dir_fd, journal, file_there ? &file : nullptr);
        if (j.unreadable) {
            result = JournalCheck::Failed;
            break;
        }
        if (j.foreign) {
            settled.foreign.push_back(journal);
            continue;
        }
        if (!j.found) continue;
        JournalCheck r = undo_recorded(dir_fd, journal, file_name, decode(j.text));
        if (r == JournalCheck::Failed) {
            result = r;
            break;
        }
        if (r == JournalCheck::Undone) result = r;
    }
    int saved = errno;
    close(dir_fd);
    errno = saved;
    return settled;
}

namespace {

// The record of the file open on fd, and a descriptor of it of our own that
// reads and writes anywhere (the caller's may only append).
bool prepare_record(ActiveAppend& a, int fd, std::int64_t length, std::int64_t ctrl_z, bool created) {
    std::optional<Identity> id = identity_at(fd, "", AT_EMPTY_PATH);
    if (!id) return false;
    a.record.device = id->device;
    a.record.inode = id->inode;
    a.record.born = id->born;
    a.record.length = length;
    a.record.ctrl_z = ctrl_z;
    a.record.created = created;
    a.file_fd = openat(a.dir_fd, a.file_name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (a.file_fd < 0) return false;
    std::optional<Identity> own = identity_at(a.file_fd, "", AT_EMPTY_PATH);
    if (!own || !same_file(*own, a.record)) {
        errno = ESTALE;
        return false;
    }
    std::optional<std::string> tail = tail_before(a.file_fd, length - ctrl_z);
    if (!tail) return false;
    a.record.tail = *tail;
    return true;
}

// The journal written and synced, and the folder with it: the new file's name
// (when the append makes the file) reaches the disk with the journal's.
bool write_journal(ActiveAppend& a) {
    if (fault_now("open")) {
        errno = EIO;
        return false;
    }
    int jfd = openat(a.dir_fd, a.journal_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (jfd < 0 && errno == EEXIST) {
        // Another user's file under the usual name stays where it is; this run's
        // journal takes the name that the next run of this user looks for too.
        std::string own = own_journal_name(a.file_name, geteuid());
        if (own.size() >= sizeof a.journal_name) return false;
        std::memcpy(a.journal_name, own.c_str(), own.size() + 1);
        jfd = openat(a.dir_fd, a.journal_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (jfd < 0) return false;
    bool ok = write_all(jfd, encode(a.record, a.file_name)) && sync_fd(jfd);
    int saved = errno;
    close(jfd);
    if (ok && sync_fd(a.dir_fd)) return true;
    if (ok) saved = errno;
    unlinkat(a.dir_fd, a.journal_name, 0);
    errno = saved;
    return false;
}

}  // namespace

bool begin_append(const ResolvedPlace& place, int fd, std::int64_t length, std::int64_t ctrl_z, bool created) {
    undo_append();
    g_append = ActiveAppend{};
    ActiveAppend& a = g_append;
    bool ok = copy_name(a.file_name, sizeof a.file_name, place.name) &&
              copy_name(a.journal_name, sizeof a.journal_name, journal_name(place.name));
    if (ok) {
        a.dir_fd = open_place_dir(place);
        ok = a.dir_fd >= 0 && prepare_record(a, fd, length, ctrl_z, created) && write_journal(a);
    }
    if (!ok) {
        int saved = errno ? errno : EIO;
        forget_append();
        errno = saved;
        return false;
    }
    a.active = true;
    at_signal_exit(undo_at_signal_exit);
    return true;
}

bool finish_append() {
    if (!g_append.active) return true;
    if (remove_journal(g_append.dir_fd, g_append.journal_name)) {
        g_append.active = false;
        forget_append();
        return true;
    }
    // Gone or not, the journal may come back after a power cut and undo the
    // append then: it is undone now, as the failure reported says.
    int saved = errno;
    undo_append();
    errno = saved;
    return false;
}

bool undo_append() {
    if (!g_append.active) {
        forget_append();
        return true;
    }
    g_append.active = false;
    const bool back = g_append.record.created
                          ? remove_created(g_append.dir_fd, g_append.file_name, g_append.record)
                          : put_back(g_append.file_fd, g_append.record);
    const bool removed = back && remove_journal(g_append.dir_fd, g_append.journal_name);
    forget_append();
    return removed;
}

}  // namespace wq

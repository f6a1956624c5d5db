#include "common/catalog.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/break_signals.h"
#include "common/fault.h"
#include "common/paths.h"

namespace wq {

namespace {

constexpr std::size_t kNoBlock = ~std::size_t{0};

// Two whole lines of an entry and the third up to the limit must fit behind
// the entry's start, whatever buffer the caller asked for.
constexpr std::size_t kSmallestBuffer = 4 * (kLongestCatalogLine + 3);

// A block at the end of what the buffer holds. A pipe has no places: it is read
// as it comes.
ssize_t read_block(CatalogReader& r) {
    for (;;) {
        char* to = r.buffer.get() + r.end;
        const std::size_t room = r.capacity - r.end;
        ssize_t got = r.sequential ? ::read(r.fd, to, room)
                                   : ::pread(r.fd, to, room,
                                             static_cast<off_t>(r.base + static_cast<std::int64_t>(r.end)));
        if (got >= 0) return got;
        if (errno == ESPIPE && !r.sequential) {
            r.sequential = true;
            continue;
        }
        // A wait on a pipe ends with the break, as every read does: the read fails
        // (EINTR) for the caller, which prints the failure or meets the break first.
        if (errno != EINTR || pending_break_signal()) return got;
    }
}

// Moves the entry being read to the front and reads more behind it.
bool fill(CatalogReader& r) {
    if (r.anchor > 0) {
        std::memmove(r.buffer.get(), r.buffer.get() + r.anchor, r.end - r.anchor);
        r.base += static_cast<std::int64_t>(r.anchor);
        r.end -= r.anchor;
        r.next -= r.anchor;
        r.anchor = 0;
    }
    r.block = kNoBlock;
    ssize_t got = read_block(r);
    if (got < 0) {
        r.failed = true;
        return false;
    }
    if (got == 0) {
        r.at_end = true;
        return true;
    }
    char* fresh = r.buffer.get() + r.end;
    if (const void* z = std::memchr(fresh, kCtrlZ, static_cast<std::size_t>(got))) {
        r.end += static_cast<std::size_t>(static_cast<const char*>(z) - fresh);
        r.at_end = r.ctrl_z = true;
    } else {
        r.end += static_cast<std::size_t>(got);
    }
    return true;
}

// Which of the 64 bytes of block k of the buffer are LF and which are CR; the
// bytes behind end count as neither. Kept for the block last looked at, until
// a fill changes what the buffer holds.
void look_at_block(CatalogReader& r, std::size_t k) {
    const char* p = r.buffer.get() + k * 64;
    std::uint64_t lf = 0, cr = 0;
#if defined(__SSE2__)
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i crs = _mm_set1_epi8('\r');
    for (unsigned i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        lf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs)))} << (16 * i);
        cr |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs)))} << (16 * i);
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
        lf |= std::uint64_t{p[i] == '\n'} << i;
        cr |= std::uint64_t{p[i] == '\r'} << i;
    }
#endif
    const std::size_t valid = r.end - k * 64;
    if (valid < 64) {
        const std::uint64_t keep = (std::uint64_t{1} << valid) - 1;
        lf &= keep;
        cr &= keep;
    }
    r.block = k;
    r.lf_bits = lf;
    r.cr_bits = cr;
}

// The first LF at or behind the buffer's index from (end when there is none),
// and the first CR in front of it from there (end when none).
std::size_t find_line_end(CatalogReader& r, std::size_t from, std::size_t& first_cr) {
    first_cr = r.end;
    for (std::size_t at = from; at < r.end; at = (at | 63) + 1) {
        const std::size_t k = at / 64;
        if (k != r.block) look_at_block(r, k);
        const std::uint64_t from_here = ~std::uint64_t{0} << (at % 64);
        const std::uint64_t lf = r.lf_bits & from_here;
        std::uint64_t cr = r.cr_bits & from_here;
        if (lf != 0) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(lf));
            cr &= (std::uint64_t{1} << bit) - 1;
            if (first_cr == r.end && cr != 0) first_cr = k * 64 + static_cast<unsigned>(__builtin_ctzll(cr));
            return k * 64 + bit;
        }
        if (first_cr == r.end && cr != 0) first_cr = k * 64 + static_cast<unsigned>(__builtin_ctzll(cr));
    }
    return r.end;
}

// Drops the CRs of the line at [start, stop) in place, its first CR at
// first_cr (or none), with its LF behind when it has one; gives the new length.
// Plain: the line ended in CR LF and held no other CR.
std::size_t drop_carriage_returns(char* start, char* stop, char* first_cr, bool has_lf, bool& plain) {
    char* last = stop;
    plain = false;
    if (first_cr == stop - 1) {
        last = stop - 1;  // the usual CR LF
        plain = has_lf;
    } else if (first_cr) {
        last = std::remove(first_cr, stop, '\r');
    }
    if (has_lf) *last++ = '\n';
    return static_cast<std::size_t>(last - start);
}

// The bytes of a line before its line end (CR LF or LF), CRs elsewhere counted.
bool too_long(const char* start, const char* stop) {
    if (stop > start && stop[-1] == '\r') --stop;
    return static_cast<std::size_t>(stop - start) > kLongestCatalogLine;
}

// The next line: where it starts in the buffer and its length, its LF included.
CatalogRead next_line(CatalogReader& r, std::size_t& start, std::size_t& length, bool& plain) {
    if (r.failed) return CatalogRead::Error;
    if (r.faults && !(r.ctrl_z && r.next == r.end) && fault_now("read")) {
        r.failed = true;
        return CatalogRead::Error;
    }
    for (;;) {
        // After a fill the line is looked at again from its start: rare, and
        // never more than the longest line.
        char* line = r.buffer.get() + r.next;
        std::size_t cr_at = 0;
        const std::size_t lf_at = find_line_end(r, r.next, cr_at);
        char* first_cr = cr_at == r.end ? nullptr : r.buffer.get() + cr_at;
        if (lf_at != r.end) {
            char* lf = r.buffer.get() + lf_at;
            if (too_long(line, lf)) return CatalogRead::Damaged;
            start = r.next;
            r.next = static_cast<std::size_t>(lf + 1 - r.buffer.get());
            length = drop_carriage_returns(line, lf, first_cr, true, plain);
            return CatalogRead::Entry;
        }
        // A CR may still come as part of the line end.
        if (r.end - r.next > kLongestCatalogLine + 1) return CatalogRead::Damaged;
        if (r.at_end) {
            if (too_long(r.buffer.get() + r.next, r.buffer.get() + r.end)) return CatalogRead::Damaged;
            // A last line without its line end is one when it holds something
            // besides CRs.
            start = r.next;
            length = drop_carriage_returns(line, r.buffer.get() + r.end, first_cr, false, plain);
            r.next = r.end;
            return length > 0 ? CatalogRead::Entry : CatalogRead::End;
        }
        if (!fill(r)) return CatalogRead::Error;
    }
}

}  // namespace

// Entries taken from a large buffer in an order of their own would each cost a
// miss of the address translation with small pages.
void ask_for_huge_pages(void* start, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

CatalogReader::CatalogReader(Stream& f, std::size_t buffer_bytes)
    : file(&f), fd(stream_fd(f)), capacity(std::max(buffer_bytes, kSmallestBuffer)), faults(faults_planned()) {
    // A block looked at past the end of the data stays within the buffer.
    buffer.reset(new (std::nothrow) char[capacity + 64]);
    if (!buffer || fd < 0) failed = true;
    else
        ask_for_huge_pages(buffer.get(), capacity);
    const std::int64_t at = tell_stream(f);
    base = at > 0 ? at : 0;
}

CatalogRead read_catalog_entry(CatalogReader& r, CatalogEntry& entry) {
    entry.count = 0;
    r.anchor = r.next;
    entry.offset = r.base + static_cast<std::int64_t>(r.next);
    std::array<std::size_t, 3> at{}, length{};
    CatalogRead got = CatalogRead::Entry;
    entry.plain = true;
    while (entry.count < 3) {
        std::size_t start = 0;
        bool plain = false;
        got = next_line(r, start, length[static_cast<std::size_t>(entry.count)], plain);
        if (got != CatalogRead::Entry) break;
        entry.plain = entry.plain && plain;
        at[static_cast<std::size_t>(entry.count++)] = start - r.anchor;
    }
    entry.plain = entry.plain && entry.count == 3;
    for (std::size_t i = 0; i < 3; ++i)
        entry.lines[i] = i < static_cast<std::size_t>(entry.count)
                             ? std::string_view(r.buffer.get() + r.anchor + at[i], length[i])
                             : std::string_view();
    return got;
}

CatalogRead read_catalog_line(CatalogReader& r, std::string_view& line) {
    r.anchor = r.next;
    std::size_t start = 0, length = 0;
    bool plain = false;
    CatalogRead got = next_line(r, start, length, plain);
    line = got == CatalogRead::Entry ? std::string_view(r.buffer.get() + start, length) : std::string_view();
    return got;
}

CatalogRead preload_catalog(CatalogReader& r) {
    if (r.failed) return CatalogRead::Error;
    r.anchor = r.next;
    while (!r.at_end && r.end < r.capacity)
        if (!fill(r)) return CatalogRead::Error;
    return CatalogRead::Entry;
}

const char* catalog_bytes(CatalogReader& r, std::int64_t offset, std::size_t length) {
    if (r.failed || (r.faults && fault_now("read"))) return nullptr;
    reposition_catalog(r, offset);
    while (r.end - r.next < length) {
        if (r.at_end || length > r.capacity) return nullptr;
        r.anchor = r.next;
        if (!fill(r)) return nullptr;
    }
    return r.buffer.get() + r.next;
}

void prefetch_catalog(const CatalogReader& r, std::int64_t offset) {
    if (offset < r.base || offset + 128 > r.base + static_cast<std::int64_t>(r.end)) return;
    const char* at = r.buffer.get() + (offset - r.base);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
}

void reposition_catalog(CatalogReader& r, std::int64_t offset) {
    if (offset >= r.base && offset <= r.base + static_cast<std::int64_t>(r.end)) {
        r.next = r.anchor = static_cast<std::size_t>(offset - r.base);
        return;
    }
    r.base = offset;
    r.block = kNoBlock;
    r.next = r.end = r.anchor = 0;
    r.at_end = r.ctrl_z = false;
}

std::string catalog_damage_message(const std::string& path) {
    return path + " is damaged: a line is longer than " + std::to_string(kLongestCatalogLine) + " bytes.";
}

std::string with_line_end(std::string_view line) {
    std::string out(line);
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

namespace {

constexpr std::string_view kRootLine = " \\\n";
constexpr std::string_view kRootInRepository = " (root)\n";

void append_line(std::string_view line, std::string& out) {
    out += line;
    if (line.empty() || line.back() != '\n') out += '\n';
}

bool is_line(std::string_view line, std::string_view whole) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line == whole.substr(0, whole.size() - 1);
}

// A line without its first n characters; its line end always stays.
void append_dropping_columns(std::string_view line, std::size_t n, std::string& out) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    out += line.substr(std::min(n, line.size()));
    out += '\n';
}

}  // namespace

void append_repository_entry(const CatalogEntry& e, std::string_view key, std::string& out) {
    constexpr std::string_view kIndent = "           ";
    static_assert(kIndent.size() == kRepositoryIndent);
    out += key;
    if (key.size() < 9) out.append(9 - key.size(), ' ');
    out += "  ";
    append_line(e.lines[0], out);
    out += kIndent;
    if (is_line(e.lines[1], kRootLine)) out += kRootInRepository;
    else
        append_line(e.lines[1], out);
    out += kIndent;
    append_line(e.lines[2], out);
}

void append_volume_entry(const CatalogEntry& e, std::string& out) {
    append_dropping_columns(e.lines[0], kRepositoryIndent, out);
    const std::size_t before = out.size();
    append_dropping_columns(e.lines[1], kRepositoryIndent, out);
    if (std::string_view(out).substr(before) == kRootInRepository) {
        out.resize(before);
        out += kRootLine;
    }
    append_dropping_columns(e.lines[2], kRepositoryIndent, out);
}

std::string to_repository_entry(const CatalogEntry& e, std::string_view key) {
    std::string out;
    append_repository_entry(e, key, out);
    return out;
}

std::string to_volume_entry(const CatalogEntry& e) {
    std::string out;
    append_volume_entry(e, out);
    return out;
}

bool entry_matches_volume(const CatalogEntry& e, std::string_view key) {
    std::string_view line = e.lines[0];
    if (line.size() < key.size()) return false;
    return equal_ignore_case(line.substr(0, key.size()), key);
}

void append_entry_text(const CatalogEntry& e, std::string& out) {
    for (int i = 0; i < e.count; ++i) append_line(e.lines[static_cast<std::size_t>(i)], out);
}

std::string entry_text(const CatalogEntry& e) {
    std::string out;
    append_entry_text(e, out);
    return out;
}

}  // namespace wq

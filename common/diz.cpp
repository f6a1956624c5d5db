/*
 * Turns the raw bytes of a DIZ into a short comment, and finds that DIZ inside an archive given as
 * an open descriptor. The text goes through as_cp437, split_codes and trimmed_row to become rows,
 * and diz_comment picks or joins the rows and cuts the result. The search walks the archive's
 * members once, keeps at most one candidate for each of four ranks, and answers with the best one
 * that could be read, or with the reason why none could. When the archive reader does not know the
 * file, its first bytes are checked for older formats instead. Failures come back as values in
 * DizSearch, and archive_diz_comment reduces them to an empty string.
 */
#include "common/diz.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/archive.h"
#include "common/cp437.h"
#include "common/files.h"
#include "common/paths.h"

namespace wq {

namespace {

constexpr char kEsc = 27;
constexpr char kCtrlA = 1;
// A cursor-forward moves at most across a screen.
constexpr std::size_t kMaxForward = 80;

// Plain char may be signed, which would make bytes from 0x80 up negative and every range test on
// them false.
unsigned char byte_of(char c) { return static_cast<unsigned char>(c); }

// Letters and digits of code page 437: ASCII, the accented letters, sharp s.
bool is_word_char(char ch) {
    unsigned char c = byte_of(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) || c == 0xE1;
}

// Blocks, shades and the single and double lines of boxes.
bool is_drawing(char ch) { return byte_of(ch) >= 0xB0 && byte_of(ch) <= 0xDF; }

// What frames a row's text: trimmed at both ends.
bool is_frame(char ch) { return ch == ' ' || ch == '|' || is_drawing(ch) || byte_of(ch) == 0xFE; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// drawn covers the whole text, not one line: a single drawing character in the last line makes the
// 45-column split apply to all lines, so splitting has to finish before rows are cut.
struct Lines {
    std::vector<std::string> lines;
    bool drawn = false;  // escape sequences or drawing characters: made with an art tool
};

// An escape sequence at t[0]: its length. A cursor-forward puts its blanks into line.
std::size_t escape_sequence(std::string_view t, std::string& line) {
    // A lone escape at the end of the text is dropped.
    if (t.size() < 2) return t.size();
    // Without '[' the sequence is two bytes when the second is in 0x40 to 0x5F; otherwise just the
    // escape goes and the next byte is handled as ordinary text.
    if (t[1] != '[') return byte_of(t[1]) >= 0x40 && byte_of(t[1]) <= 0x5F ? 2 : 1;
    std::size_t i = 2;
    std::size_t count = 0;
    bool counted = false;
    while (i < t.size() && byte_of(t[i]) >= 0x20 && byte_of(t[i]) <= 0x3F) {
        // Digits are gathered across separators, so "1;33" gives 133; this matters only for a
        // cursor-forward. The bound stops the number at four digits, so a long run of them can't
        // overflow.
        if (is_digit(t[i]) && count < 1000) {
            count = count * 10 + static_cast<std::size_t>(t[i] - '0');
            counted = true;
        }
        ++i;
    }
    // A sequence that never reaches its final byte swallows the rest of the text.
    if (i >= t.size()) return t.size();
    // "[5C" adds 5 blanks, "[C" adds 1, "[0C" adds none and "[999C" adds 80.
    if (t[i] == 'C') line.append(std::min(counted ? count : 1, kMaxForward), ' ');
    // A byte that can't end a sequence is left for the caller, so a line break inside a broken
    // sequence still ends the line.
    return byte_of(t[i]) >= 0x40 && byte_of(t[i]) <= 0x7E ? i + 1 : i;
}

// The text's lines with every code removed.
Lines split_codes(std::string_view t) {
    Lines out;
    std::string line;
    auto end_line = [&] {
        out.lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered in it.
        line.clear();
    };
    for (std::size_t i = 0; i < t.size();) {
        char c = t[i];
        if (c == kEsc) {
            out.drawn = true;
            i += escape_sequence(t.substr(i), line);
        } else if (c == '|' && i + 2 < t.size() && is_digit(t[i + 1]) && is_digit(t[i + 2])) {
            i += 3;
        } else if (c == kCtrlA) {
            // The byte after Ctrl-A goes with it, whatever it is. At the end of the text this
            // steps past the size, which the loop's test allows for.
            i += 2;
        } else if (c == '\r') {
            end_line();
            // CR LF counts as one line end, and a lone CR as one too.
            i += i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\n') {
            end_line();
            ++i;
        } else {
            if (c == '\t') line += ' ';
            else if (byte_of(c) >= 0x20 && byte_of(c) != 0x7F)
                line += c;
            if (is_drawing(c)) out.drawn = true;
            ++i;
        }
    }
    // The last line may lack a line end; a text that ends with one gets no extra empty line.
    if (!line.empty()) end_line();
    return out;
}

// A row's text between its frames, each run of blanks made one: frame
// characters, and whole words of no letter or digit ("-=#~", "*-*"), go at both ends.
std::string trimmed_row(std::string_view row) {
    // The words are views into row, so the caller's text must outlive this call; the result is a
    // copy.
    std::vector<std::string_view> words;
    std::size_t b = 0, e = row.size();
    while (b < e && is_frame(row[b])) ++b;
    while (e > b && is_frame(row[e - 1])) --e;
    for (std::size_t i = b; i < e;) {
        std::size_t end = row.find(' ', i);
        // The search runs over the whole row, so it can hit a blank in the frame already trimmed
        // off behind e.
        if (end == std::string_view::npos || end > e) end = e;
        // Two blanks in a row give an empty word here, which is skipped; that is how runs of
        // blanks become one.
        if (end > i) words.push_back(row.substr(i, end - i));
        i = end + 1;
    }
    auto has_text = [](std::string_view w) { return std::any_of(w.begin(), w.end(), is_word_char); };
    // Only words at the ends are dropped. "* Rates *-*" becomes "Rates", while a lone "-" between
    // two words stays.
    std::size_t first = 0, last = words.size();
    while (first < last && !has_text(words[first])) ++first;
    while (last > first && !has_text(words[last - 1])) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// Art drawn with letters: every letter and digit of the row the same one ("OOO OO").
bool one_letter_art(std::string_view row) {
    char seen = 0;
    std::size_t count = 0;
    for (char c : row) {
        if (!is_word_char(c)) continue;
        // The first letter has nothing to be compared with. Case counts, so "Ooo" is not art.
        if (count++ && c != seen) return false;
        seen = c;
    }
    // One or two equal characters, such as a row holding just "A" or "II", still pass as text.
    return count >= 3;
}

std::string as_cp437(std::string_view t) {
    bool non_ascii = std::any_of(t.begin(), t.end(), [](char c) { return byte_of(c) >= 0x80; });
    // Code page 437 text with high bytes is rarely valid UTF-8: in "Caf\x82" the 0x82 is a
    // continuation byte with no lead byte, so the text stays as it is.
    if (!non_ascii || !is_valid_utf8(t)) return std::string(t);
    std::size_t unmapped = 0;
    return utf8_to_cp437(t, t.size(), unmapped);
}

}  // namespace

std::vector<std::string> diz_rows(std::string_view diz) {
    // With no Ctrl-Z, find gives npos and substr keeps the whole text.
    diz = diz.substr(0, diz.find(kCtrlZ));
    const std::string text = as_cp437(diz);
    Lines split = split_codes(text);
    std::vector<std::string> rows;
    auto take = [&](std::string_view row) {
        // Both tests look at the row before trimming, so frames and rulers never count as letters.
        if (!std::any_of(row.begin(), row.end(), is_word_char) || one_letter_art(row)) return;
        std::string t = trimmed_row(row);
        if (!t.empty()) rows.push_back(std::move(t));
    };
    for (const std::string& line : split.lines) {
        std::string_view l = line;
        // Blanks from a cursor-forward are already in the line and count as columns. A drawn line
        // of 99 characters gives rows of 45, 45 and 9; one of exactly 45 stays a single row.
        if (split.drawn)
            while (l.size() > kDizWidth) {
                take(l.substr(0, kDizWidth));
                l.remove_prefix(kDizWidth);
            }
        take(l);
    }
    return rows;
}

std::string cut_at_word(std::string_view text, std::size_t width) {
    if (text.size() <= width) return std::string(text);
    std::size_t cut = width;
    // A blank right behind the cut means that a word ends exactly there, so nothing needs to move.
    if (text[width] != ' ') {
        std::size_t blank = text.substr(0, width).rfind(' ');
        // With a width of 65, a blank at 50 or later moves the cut and one at 49 does not. Adding
        // to blank, instead of subtracting from width, keeps the unsigned sum right for widths
        // under 15.
        if (blank != std::string_view::npos && blank + kCutWindow >= width) cut = blank;
    }
    while (cut > 0 && text[cut - 1] == ' ') --cut;
    return std::string(text.substr(0, cut));
}

std::string diz_comment(std::string_view diz, bool join, std::size_t width) {
    std::vector<std::string> rows = diz_rows(diz);
    if (rows.empty()) return "";
    if (!join) return cut_at_word(rows.front(), width);
    std::string all;
    for (const std::string& row : rows) {
        // Once the text is longer than width, further rows can't change where it is cut.
        if (all.size() > width) break;
        if (!all.empty()) all += ' ';
        all += row;
    }
    return cut_at_word(all, width);
}

bool is_diz_name(std::string_view name) { return equal_ignore_case(name, "FILE_ID.DIZ"); }

namespace {

bool is_sdi_name(std::string_view name) { return equal_ignore_case(name, "DESC.SDI"); }

// A member's place: its last part, and whether it lies at the root.
std::string_view last_part(std::string_view path, bool& root) {
    while (path.substr(0, 2) == "./") path.remove_prefix(2);
    while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
    // Both separators count, so "docs\FILE_ID.DIZ" is not at the root, while "./FILE_ID.DIZ" is,
    // its prefix having been removed.
    std::size_t sep = path.find_last_of("/\\");
    root = sep == std::string_view::npos;
    return root ? path : path.substr(sep + 1);
}

// What reading one member gave, kept until the walk is over, because a later member may rank
// higher. The fields mean something only when seen is set.
struct Candidate {
    bool seen = false;
    ArchiveStatus status = ArchiveStatus::Ok;
    std::string text;
    std::string member;
    std::string message;
    int zip_method = -1;
};

// Must run while r stands on member m, since the data, the message and the ZIP method are all
// taken from the reader's current state.
void read_candidate(ArchiveReader& r, const ArchiveMember& m, Candidate& c) {
    c.seen = true;
    c.member = m.path;
    c.status = read_member(r, c.text, kDizLimit);
    // Damage is told with the place inside the archive.
    c.message = m.path + ": " + r.message;
    if (c.status == ArchiveStatus::Unsupported) c.zip_method = unsupported_zip_method(r);
}

// Kinds of archive that were common on BBSes and that no reader here knows,
// told by their headers.
DizSearch old_kind(int fd) {
    DizSearch s;
    std::array<unsigned char, 32> h{};
    // Reads from offset 0 whatever the descriptor's position is. A short file leaves zeros in h,
    // and each test below checks got before it relies on the bytes.
    ssize_t n = ::pread(fd, h.data(), h.size(), 0);
    if (n < 0) {
        s.result = DizSearch::Result::ReadError;
        s.error = errno;
        return s;
    }
    auto got = static_cast<std::size_t>(n);
    const char* kind = nullptr;
    if (got >= 4 && h[0] == 0x60 && h[1] == 0xEA) {
        // The header size is little-endian: bytes 0x2C 0x00 give 44. Two matching mark bytes alone
        // are not enough; the size must also be in range.
        unsigned header = h[2] | (h[3] << 8);
        if (header > 0 && header <= 2600) kind = "ARJ";
    }
    if (!kind && got >= 24 && h[20] == 0xDC && h[21] == 0xA7 && h[22] == 0xC4 && h[23] == 0xFD) kind = "ZOO";
    // The mark is a single byte, so this test comes last and also wants a small second byte and a
    // printable name closed by a zero.
    if (!kind && got >= 16 && h[0] == 0x1A && h[1] >= 1 && h[1] <= 11 && h[2] > ' ' && h[2] < 0x7F) {
        // The member's name: up to 12 characters and a zero in a 13-byte field.
        for (std::size_t i = 2; i < 15; ++i) {
            if (h[i] == 0) {
                kind = "ARC";
                break;
            }
            if (h[i] <= ' ' || h[i] >= 0x7F) break;
        }
    }
    if (!kind) return s;
    if (std::string_view(kind) == "ARC") {
        for (const char* name : {"FILE_ID.DIZ", "DESC.SDI"}) {
            ArchiveStatus by_arc = read_arc_member(fd, name, s.text, kDizLimit);
            // Unsupported moves on to the next name; every other status settles the answer.
            if (by_arc == ArchiveStatus::Unsupported) continue;
            s.result = by_arc == ArchiveStatus::Ok ? DizSearch::Result::Found : DizSearch::Result::NotRead;
            s.not_read = by_arc == ArchiveStatus::Ok         ? ""
                         : by_arc == ArchiveStatus::TooLarge ? "DIZ over 64 KiB"
                                                             : "ARC";
            return s;
        }
        s.text.clear();
    }
    s.result = DizSearch::Result::NotRead;
    s.not_read = kind;
    return s;
}

DizSearch not_read(std::string why, std::string detail) {
    DizSearch s;
    s.result = DizSearch::Result::NotRead;
    s.not_read = std::move(why);
    s.detail = std::move(detail);
    return s;
}

DizSearch from_status(ArchiveStatus status, const std::string& message, int error) {
    switch (status) {
    case ArchiveStatus::Encrypted: return not_read("encrypted", message);
    case ArchiveStatus::TooLarge: return not_read("too large", message);
    case ArchiveStatus::Unsupported: return not_read("unsupported", message);
    case ArchiveStatus::ReadError: {
        DizSearch s;
        s.result = DizSearch::Result::ReadError;
        // Keeps error nonzero for a read error even when the reader gave no errno.
        s.error = error ? error : EIO;
        s.detail = message;
        return s;
    }
    default: return not_read("damaged", message);
    }
}

// The DIZ of a candidate read, or why not.
DizSearch from_candidate(int fd, Candidate& c, int error) {
    // Moves the text out, so a candidate can be used here only once.
    if (c.status == ArchiveStatus::Ok) {
        DizSearch s;
        s.result = DizSearch::Result::Found;
        s.text = std::move(c.text);
        return s;
    }
    if (c.status == ArchiveStatus::TooLarge) return not_read("DIZ over 64 KiB", c.message);
    // A ZIP method that the archive reader can't unpack gets a second try through unzip, using the
    // same descriptor and the member's full path. If that fails as well, the answer names the
    // method.
    if (c.status == ArchiveStatus::Unsupported && c.zip_method > 0) {
        std::string text;
        ArchiveStatus by_unzip = read_zip_member_by_unzip(fd, c.member, text, kDizLimit);
        if (by_unzip == ArchiveStatus::Ok) {
            DizSearch s;
            s.result = DizSearch::Result::Found;
            s.text = std::move(text);
            return s;
        }
        if (by_unzip == ArchiveStatus::TooLarge) return not_read("DIZ over 64 KiB", c.message);
        return not_read("ZIP method " + zip_method_name(c.zip_method), c.message);
    }
    return from_status(c.status, c.message, error);
}

}  // namespace

DizSearch find_archive_diz(int fd) {
    ArchiveReader r;
    ArchiveStatus status = open_archive(r, fd, ArchiveKinds::Archives);
    if (status == ArchiveStatus::NotArchive) return old_kind(fd);
    if (status != ArchiveStatus::Ok) return from_status(status, r.message, r.read_errno);
    // In the order they are taken: a DIZ at the root, the first DIZ, then DESC.SDI likewise.
    std::array<Candidate, 4> found;
    ArchiveMember m;
    while ((status = next_member(r, m)) == ArchiveStatus::Ok) {
        if (!m.regular) continue;
        bool root = false;
        std::string_view name = last_part(m.path, root);
        // found.size() stands for a name that is neither of the two.
        std::size_t slot = is_diz_name(name) ? 0 : is_sdi_name(name) ? 2 : found.size();
        if (slot == found.size()) continue;
        if (!root) ++slot;
        // The first member of each rank wins, and a nested one is not read once its root
        // counterpart was seen, even if that one failed.
        if (found[slot].seen || (slot % 2 == 1 && found[slot - 1].seen)) continue;
        read_candidate(r, m, found[slot]);
        // Nothing outranks a root DIZ that was read, so the walk stops. After one that failed it
        // goes on, as a DESC.SDI may still be readable.
        if (slot == 0 && found[0].status == ArchiveStatus::Ok) break;
    }
    // A readable candidate of lower rank beats an unreadable one of higher rank; only when none
    // was read does the next loop report the first failure.
    for (Candidate& c : found)
        if (c.seen && c.status == ArchiveStatus::Ok) return from_candidate(fd, c, r.read_errno);
    for (Candidate& c : found)
        if (c.seen) return from_candidate(fd, c, r.read_errno);
    // Without a candidate, a walk that broke off early can't prove that there is no DIZ, so its
    // error is reported rather than None.
    if (status != ArchiveStatus::End) return from_status(status, r.message, r.read_errno);
    DizSearch s;
    s.result = DizSearch::Result::None;
    return s;
}

std::string archive_diz_comment(std::string_view dos_path, bool join, std::size_t width) {
    Stream s = open_stream(dos_path, "rb");  // a regular file only: never a FIFO's wait
    if (!s) return "";
    // s owns the descriptor and has to stay open until the search returns.
    DizSearch found = find_archive_diz(stream_fd(s));
    return found.result == DizSearch::Result::Found ? diz_comment(found.text, join, width) : "";
}

}  // namespace wq

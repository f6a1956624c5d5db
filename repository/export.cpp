// wqbk x: a repository out to today's tools, one row or object per entry in the
// repository's order, UTF-8. One pass, entry by entry, into a large buffer: the
// cost per byte stays that of an extract.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/breaks.h"
#include "common/catalog.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/export_text.h"
#include "common/files.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

std::string_view without_line_end(std::string_view line) {
    // Takes off one line feed at most; a line without one comes back unchanged.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

std::string_view from_column(std::string_view line, std::size_t column,
                             std::size_t width = std::string_view::npos) {
    // A line may end before the column begins. The test gives an empty field then, where substr
    // would throw for a column past the end.
    return line.size() <= column ? std::string_view{} : line.substr(column, width);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The next word of s (blanks between words), taken off its front.
std::string_view next_word(std::string_view& s) {
    // Trimming first means that s starts with a word or is empty. An empty s gives an empty word,
    // so callers can go on asking after the last one.
    s = trim_blanks(s);
    std::size_t end = s.find(' ');
    std::string_view word = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return word;
}

}  // namespace

// Volume, date and time are views into the entry's lines, not copies, so a row must be used up
// before its entry is read again or goes away.
RepositoryRow row_of(const CatalogEntry& e) {
    RepositoryRow r;
    std::string_view l1 = without_line_end(e.lines[0]);
    r.volume = trim_blanks(from_column(l1, kKeyField.column, kKeyField.width));
    // The key field may carry a colon behind the volume name. One is taken off, so that "DISK1:"
    // and "DISK1" become the same volume.
    if (!r.volume.empty() && r.volume.back() == ':') r.volume.remove_suffix(1);
    r.name = trim_blanks(from_column(l1, kNameField.column, kNameField.width));
    r.size = trim_blanks(from_column(l1, kSizeField.column, kSizeField.width));
    // Behind the size the cataloguer writes what it likes: wqcat the date and
    // time and <DIR> for a directory; the first two words that are not <DIR>
    // are taken for the date and the time.
    std::string_view rest = from_column(l1, kSizeField.column + kSizeField.width);
    // For "<DIR> 03-15-94 2:30p" the first word sets the flag and the next is taken in its place,
    // so the date is still 03-15-94 and the time 2:30p. Missing words leave their fields empty.
    for (std::string_view* field : {&r.date, &r.time}) {
        std::string_view w = next_word(rest);
        if (w == "<DIR>") {
            r.directory = true;
            w = next_word(rest);
        }
        *field = w;
    }
    // Catches a <DIR> that stands behind both words, as in "03-15-94 2:30p <DIR>". It must come
    // after the loop, since next_word eats rest from the front.
    if (!r.directory && next_word(rest) == "<DIR>") r.directory = true;
    r.path = trim_blanks(without_line_end(e.lines[1]));
    // The root gets the form of a real path, which is also the one the web page's script uses for
    // the top node of a volume.
    if (r.path == "(root)") r.path = "\\";
    // Only the line end goes; blanks inside and around the comment stay as they were written.
    r.comment = without_line_end(from_column(e.lines[2], kRepositoryIndent + 1));
    return r;
}

// Reads plain digits or a unit letter with digits behind it: "K 360" gives 360 * 1024 = 368640
// bytes. For other text known is not set, and the callers then decide what to write.
SizeValue size_value(std::string_view size) {
    SizeValue v;
    if (size.empty()) return v;
    std::uint64_t unit = 1;
    std::string_view digits = size;
    switch (size.front()) {
    case 'K': unit = std::uint64_t{1} << 10; break;
    case 'M': unit = std::uint64_t{1} << 20; break;
    case 'T': unit = std::uint64_t{1} << 40; break;
    default: break;
    }
    // Only a unit letter is cut off, along with the blanks behind it. Without one the text must be
    // digits from its first character on.
    if (unit != 1) digits = trim_blanks(size.substr(1));
    if (digits.empty() || digits.size() > 12) return v;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return v;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    v.known = true;
    v.bytes = n * unit;
    return v;
}

namespace {

// A CSV field of code page 437 text: a catalog line holds no line end, so only
// a comma or a quote makes it quoted.
void append_csv_cp437(std::string& out, std::string_view cp437) {
    if (cp437.find_first_of(",\"") == std::string_view::npos) {
        append_cp437_as_utf8(out, cp437);
        return;
    }
    out += '"';
    // Each round copies the text up to the next quote and writes that quote twice, so a"b becomes
    // "a""b". When no quote is left, q is the size, the tail is copied and i moves past the end,
    // which stops the loop.
    for (std::size_t i = 0; i <= cp437.size();) {
        std::size_t q = cp437.find('"', i);
        if (q == std::string_view::npos) q = cp437.size();
        append_cp437_as_utf8(out, cp437.substr(i, q - i));
        if (q < cp437.size()) out += "\"\"";
        i = q + 1;
    }
    out += '"';
}

void append_number(std::string& out, std::uint64_t n) {
    // The digits come out last one first, so they fill the buffer from its end. A 64-bit number
    // has at most 20, and the loop runs once even for 0, which gives "0".
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.append(p, static_cast<std::size_t>(digits + sizeof digits - p));
}

// The order of the fields must stay that of the header line in export_repository. A size that
// cannot be read is written as its own text, so nothing is lost.
void append_csv_row(std::string& out, const RepositoryRow& r) {
    append_csv_cp437(out, r.volume);
    out += ',';
    append_csv_cp437(out, r.path);
    out += ',';
    append_csv_cp437(out, r.name);
    out += ',';
    SizeValue size = size_value(r.size);
    if (size.known) append_number(out, size.bytes);
    else
        append_csv_cp437(out, r.size);
    out += ',';
    append_csv_cp437(out, r.date);
    out += ',';
    append_csv_cp437(out, r.time);
    out += ',';
    append_csv_cp437(out, r.comment);
    out += "\r\n";
}

void append_json_cp437(std::string& out, std::string_view cp437, std::string& scratch) {
    // The text becomes UTF-8 before the JSON escapes are added. The caller owns scratch, so its
    // memory is used again from field to field.
    scratch.clear();
    append_cp437_as_utf8(scratch, cp437);
    append_json_string(out, scratch);
}

// Each object ends its own line, with no array around them. The size takes one of three forms: a
// number when it can be read, null when blank, a string otherwise.
void append_json_row(std::string& out, const RepositoryRow& r, std::string& scratch) {
    out += "{\"volume\":";
    append_json_cp437(out, r.volume, scratch);
    out += ",\"path\":";
    append_json_cp437(out, r.path, scratch);
    out += ",\"name\":";
    append_json_cp437(out, r.name, scratch);
    out += ",\"size\":";
    SizeValue size = size_value(r.size);
    if (size.known) append_number(out, size.bytes);
    else if (r.size.empty())
        out += "null";
    else
        append_json_cp437(out, r.size, scratch);
    out += ",\"date\":";
    append_json_cp437(out, r.date, scratch);
    out += ",\"time\":";
    append_json_cp437(out, r.time, scratch);
    out += ",\"comment\":";
    append_json_cp437(out, r.comment, scratch);
    out += "}\n";
}

}  // namespace

// Callers should ask this first: export_repository writes JSON for any format that is neither
// "csv" nor "html".
bool export_format_known(std::string_view format) {
    return format == "csv" || format == "json" || format == "html";
}

std::uint64_t export_repository(const std::string& repository, std::string_view format, const std::string& file) {
    if (format == "html") return export_repository_page(repository, file);
    const bool csv = format == "csv";
    Stream in = open_or_fail(repository, "r");
    ExportOut out;
    if (!begin_export(out, file)) fail_and_exit("open", file);
    // The buffer has room for 2 MiB and is offered for writing from 1 MiB on, so it seldom has to
    // grow while rows are added.
    out.buffer.reserve(std::size_t{1} << 21);
    if (csv) out.buffer += "volume,path,name,size,date,time,comment\r\n";
    std::uint64_t count = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    std::string scratch;
    for (;;) {
        CatalogRead got = read_catalog_entry(reader, entry);
        if (got == CatalogRead::Error) fail_and_exit("read from", repository);
        if (got == CatalogRead::Damaged) fail_damaged(repository);
        if (got != CatalogRead::Entry) break;
        // The row looks into entry, which the next read fills anew, so it is written to the buffer
        // within the same round.
        RepositoryRow row = row_of(entry);
        if (csv) append_csv_row(out.buffer, row);
        else
            append_json_row(out.buffer, row, scratch);
        ++count;
        // The break signal and the flush are looked at about once per MiB and not per entry, which
        // keeps the cost of a row low. A failed flush only ends the loop; finish_export below then
        // reports it.
        if (out.buffer.size() >= (std::size_t{1} << 20)) {
            check_break_signal();
            if (!export_flush_if_full(out)) break;
        }
    }
    close_stream(in);
    if (!finish_export(out)) fail_and_exit("write to", export_name(out));
    return count;
}

}  // namespace wq

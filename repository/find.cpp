// wqbk f: which volume holds a file. One pass over the repository, entry by
// entry; the file name of each is matched first, its comment only when asked.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/breaks.h"
#include "common/catalog.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/dirsearch.h"
#include "common/files.h"
#include "common/paths.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// Columns [from, from + width) of a line, as far as the line goes.
std::string_view columns(std::string_view line, std::size_t from, std::size_t width) {
    if (line.size() <= from) return {};
    return line.substr(from, width);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One UTF-8 character at the start of s: its code point and length, or nothing.
bool next_utf8(std::string_view s, char32_t& cp, std::size_t& len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || len > s.size() || c >= 0xF5) return false;
    cp = c & (0x3F >> (len - 1));
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    return true;
}

// What the user typed, as the code page 437 bytes that the catalogs hold: in a
// UTF-8 locale the characters that the code page has become its bytes. Anything
// else stays as typed.
std::string as_catalog_bytes(std::string_view typed) {
    if (!locale_is_utf8()) return std::string(typed);
    std::string out;
    for (std::size_t i = 0; i < typed.size();) {
        char32_t cp;
        std::size_t len;
        if (static_cast<unsigned char>(typed[i]) >= 0x80 && next_utf8(typed.substr(i), cp, len)) {
            if (auto byte = cp437_byte(cp)) {
                out += static_cast<char>(*byte);
                i += len;
                continue;
            }
        }
        out += typed[i++];
    }
    return out;
}

bool contains_ignore_case(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    const char first = ascii_upper(part[0]);
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (ascii_upper(text[i]) == first && equal_ignore_case(text.substr(i, part.size()), part)) return true;
    return false;
}

// Lines 2 and 3 of a repository entry hold the volume's lines behind 11 blanks.
struct Match {
    std::string_view key, name, size, dir, comment;
};

// The name field as the wildcard takes it: the blanks that fill it compare as the
// padding of the name's fields, so only a name that does not start at column 11
// needs trimming.
std::string_view name_field(const CatalogEntry& e) {
    std::string_view field = columns(without_line_end(e.lines[0]), kNameField.column, kNameField.width);
    return !field.empty() && field.front() == ' ' ? trim_blanks(field) : field;
}

Match match_of(const CatalogEntry& e) {
    std::string_view l1 = without_line_end(e.lines[0]);
    std::string_view dir = trim_blanks(without_line_end(columns(e.lines[1], 0, std::string_view::npos)));
    if (dir == "(root)") dir = "\\";
    std::string_view comment = without_line_end(columns(e.lines[2], kRepositoryIndent + 1,
                                                        std::string_view::npos));
    return {trim_blanks(columns(l1, kKeyField.column, kKeyField.width)),
            trim_blanks(columns(l1, kNameField.column, kNameField.width)),
            columns(l1, kSizeField.column, kSizeField.width), dir, comment};
}

void print_match(const Match& m) {
    std::string where(m.key);
    where += m.dir;
    if (where.empty() || where.back() != '\\') where += '\\';
    where += m.name;
    if (where.size() < 36) where.resize(36, ' ');
    std::string size(m.size);
    if (size.size() < 7) size.insert(0, 7 - size.size(), ' ');
    where += " " + size;
    if (m.comment.empty()) con_write({cp437_data(where), own_text("\n")});
    else
        con_write({cp437_data(where), own_text("  "), cp437_data(m.comment), own_text("\n")});
}

// The pattern as it is matched.
std::string find_pattern(std::string_view typed) {
    std::string pattern = as_catalog_bytes(typed);
    // As in wqn, a name without an extension stands for that name with any.
    if (pattern.find('.') == std::string::npos) pattern += ".*";
    return pattern;
}

}  // namespace

std::uint64_t find_entries(const std::string& repository, std::string_view typed_pattern,
                           std::string_view typed_text) {
    const Wildcard pattern = make_wildcard(find_pattern(typed_pattern));
    const std::string text = as_catalog_bytes(typed_text);
    Stream in = open_stream(repository, "r");
    if (!in) fail_and_exit("open", repository);
    std::uint64_t found = 0;
    CatalogReader reader(in);
    CatalogEntry entry;
    for (;;) {
        check_break_signal();
        CatalogRead r = read_catalog_entry(reader, entry);
        if (r == CatalogRead::Error) fail_and_exit("read from", repository);
        if (r == CatalogRead::Damaged) fail_damaged(repository);
        if (r != CatalogRead::Entry) break;
        if (!wildcard_match(pattern, name_field(entry))) continue;
        Match m = match_of(entry);
        if (!text.empty() && !contains_ignore_case(m.comment, text)) continue;
        print_match(m);
        ++found;
    }
    close_stream(in);
    con_printf("%lu files found.\n", static_cast<unsigned long>(found));
    return found;
}

}  // namespace wq

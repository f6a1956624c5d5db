// wqbk f: which volume holds a file. One pass over the repository, entry by
// entry; the file name of each is matched first, then the volume and the
// directory when the pattern names them, its comment only when asked.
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
#include "repository/across.h"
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

// What the user typed, as the code page 437 bytes that the catalogs hold: the
// one mapping of host names to DOS names (dos_name_of), for texts as for names.
// A text with a character that code page 437 has no form for stays as typed,
// and so finds nothing a DOS catalog holds.
std::string as_catalog_bytes(std::string_view typed) { return dos_name_of(typed).value_or(std::string(typed)); }

// Letters and digits, those of code page 437's accented letters and sharp s
// included: what a word is made of.
bool word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
           (b >= 0x80 && b <= 0x9A) || (b >= 0xA0 && b <= 0xA5) || b == 0xE1;
}

// With whole_word, a place counts only where no word byte stands on either side.
bool contains_ignore_case(std::string_view text, std::string_view part, bool whole_word) {
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    const char first = dos_upper(part[0]);
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (dos_upper(text[i]) != first || !equal_ignore_case(text.substr(i, part.size()), part)) continue;
        if (!whole_word) return true;
        const std::size_t behind = i + part.size();
        if ((i == 0 || !word_byte(text[i - 1])) && (behind == text.size() || !word_byte(text[behind])))
            return true;
    }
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

std::string location(const Match& m) {
    std::string where(m.key);
    where += m.dir;
    if (where.empty() || where.back() != '\\') where += '\\';
    where += m.name;
    return where;
}

void print_match(const Match& m) {
    std::string where = location(m);
    if (where.size() < 36) where.resize(36, ' ');
    std::string size(m.size);
    if (size.size() < 7) size.insert(0, 7 - size.size(), ' ');
    where += " " + size;
    if (m.comment.empty()) con_write({cp437_data(where), own_text("\n")});
    else
        con_write({cp437_data(where), own_text("  "), cp437_data(m.comment), own_text("\n")});
}

// The name's wildcard as it is matched.
Wildcard name_wildcard(std::string_view name) {
    if (name.empty()) name = "*";
    // As in wqn, a name without an extension stands for that name with any.
    if (name.find('.') != std::string_view::npos) return make_wildcard(name);
    std::string any_extension;
    any_extension.reserve(name.size() + 2);
    any_extension.append(name).append(".*");
    return make_wildcard(any_extension);
}

// A directory as the repository writes it: from the root, "\\" between names,
// none at its end but the root's own.
std::string directory_form(std::string_view typed) {
    std::string dir = "\\";
    for (char c : typed) {
        if (is_separator(c)) c = '\\';
        if (c != '\\' || dir.back() != '\\') dir += c;
    }
    if (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    return dir;
}

std::string_view volume_name(const CatalogEntry& e) {
    std::string_view key = trim_blanks(columns(without_line_end(e.lines[0]), kKeyField.column, kKeyField.width));
    if (!key.empty() && key.back() == ':') key.remove_suffix(1);
    return key;
}

}  // namespace

EntryPattern make_entry_pattern(std::string_view typed) {
    const std::string bytes = as_catalog_bytes(typed);
    std::string_view rest = bytes;
    EntryPattern p;
    if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        std::string_view volume = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
        p.any_volume = volume.empty() || volume == "*";
        p.volume = make_wildcard(volume);
    }
    if (std::size_t cut = rest.find_last_of("\\/"); cut != std::string_view::npos) {
        p.any_directory = false;
        p.directory = directory_form(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    p.name = name_wildcard(rest);
    const std::string_view fields(p.name.fields.data(), p.name.fields.size());
    p.everything = p.any_volume && p.any_directory && fields.find_first_not_of('?') == std::string_view::npos;
    return p;
}

bool entry_pattern_matches(const EntryPattern& p, const CatalogEntry& e) {
    if (p.everything) return true;
    if (!wildcard_match(p.name, name_field(e))) return false;
    if (!p.any_volume && !wildcard_match(p.volume, volume_name(e))) return false;
    if (p.any_directory) return true;
    std::string_view dir = match_of(e).dir;
    if (dir.size() > 1 && dir.back() == '\\') dir.remove_suffix(1);
    return equal_ignore_case(dir, p.directory);
}

std::string entry_location(const CatalogEntry& e) { return location(match_of(e)); }

void print_entry_line(const CatalogEntry& e) { print_match(match_of(e)); }

std::uint64_t find_entries(const std::string& repository, std::string_view typed_pattern,
                           std::string_view typed_text, bool whole_word) {
    const EntryPattern pattern = make_entry_pattern(typed_pattern);
    const std::string text = as_catalog_bytes(typed_text);
    std::uint64_t found = 0;
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (!entry_pattern_matches(pattern, entry)) return;
        Match m = match_of(entry);
        if (!text.empty() && !contains_ignore_case(m.comment, text, whole_word)) return;
        print_match(m);
        ++found;
    });
    con_printf("%lu files found.\n", static_cast<unsigned long>(found));
    return found;
}

}  // namespace wq

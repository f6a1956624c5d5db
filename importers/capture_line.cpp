#include "importers/capture_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "common/comment_store.h"
#include "common/cp437.h"
#include "common/paths.h"

namespace wq {

namespace {

constexpr std::size_t kMinLine = 11;
constexpr std::size_t kSeparatorColumns = 12;  // columns 0 to 11
// A description joined from several lines stops growing here: enough for the 65
// characters of a comment even when each is four bytes of UTF-8.
constexpr std::size_t kDescriptionLimit = 4 * kRecordComment;

bool is_capture_separator(char c) { return c == ' ' || c == '/'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool blank_only(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string_view trim_trailing_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// A word of decoration: a run of two or more "*", "=" or "-" ("*****",
// "=-=-="), as headings and rulers are drawn; it names no file.
bool is_decoration(std::string_view word) {
    return word.size() >= 2 && word.find_first_not_of("*=-") == std::string_view::npos;
}

std::string_view first_word(std::string_view s) { return s.substr(0, s.find_first_of(" \t")); }

// A word written as a file's name, whether or not the directory holds it: a base
// of name characters that is not a number, a dot, and an extension of letters and
// digits ("joystick-api.txt", "B71OAJ.LIB"; not "1.2M" or "12.00"). A quoted word
// and a folder's name ("tools/") count too. Used to count the names not matched.
bool looks_like_name(std::string_view w, bool quoted) {
    if (quoted) return !w.empty();
    if (w.size() >= 2 && (w.back() == '/' || w.back() == '\\')) w.remove_suffix(1);
    else if (w.find('.') == std::string_view::npos)
        return false;
    std::size_t cut = w.find_last_of("/\\:");
    if (cut != std::string_view::npos) w.remove_prefix(cut + 1);
    std::size_t dot = w.find_last_of('.');
    std::string_view base = w.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : w.substr(dot + 1);
    if (base.empty() || (dot != std::string_view::npos && ext.empty())) return false;
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (!std::all_of(ext.begin(), ext.end(), alnum)) return false;
    if (base.find_first_not_of("0123456789.") == std::string_view::npos) return false;
    constexpr std::string_view kNameSigns = "-_.~+!#$%&'()@^{}";
    return std::all_of(base.begin(), base.end(), [&](char c) {
        return alnum(c) || static_cast<unsigned char>(c) >= 0x80 || kNameSigns.find(c) != std::string_view::npos;
    });
}

// Where each character of a line starts: its bytes, or the characters of a UTF-8
// listing, whose columns count characters (a malformed byte counts as one).
std::vector<std::size_t> column_starts(std::string_view line, bool utf8) {
    std::vector<std::size_t> starts;
    starts.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        starts.push_back(i);
        std::size_t n = 1;
        if (utf8 && static_cast<unsigned char>(line[i]) >= 0x80) {
            Utf8Char c = decode_utf8(line.substr(i));
            if (c.status == Utf8Char::Status::Ok) n = c.length;
        }
        i += n;
    }
    return starts;
}

// The column of a byte, given where the columns start.
std::size_t column_of_byte(const std::vector<std::size_t>& at, std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), byte) - at.begin());
}

// ---- Fixed layouts ----

struct NameField {
    std::size_t length;
    std::size_t description;
};

// Where the name field ends and the description starts. A name of the full 12
// characters is followed by its separator in column 12; a line with no separator
// at all keeps an 11-character field and takes column 11 as a separator that is
// not a blank. A description column chosen inside the name starts right behind
// the separator instead.
// Columns here are characters (see column_starts): `at` gives a column's byte.
std::optional<NameField> name_field(std::string_view line, const std::vector<std::size_t>& at,
                                    const CaptureRules& rules) {
    auto field = [&](std::size_t length, char sep) {
        std::size_t column = sep == ' ' ? rules.blank_column : rules.slash_column;
        return NameField{length, std::max(column, length + 1)};
    };
    for (std::size_t i = 0; i < kSeparatorColumns && i < at.size(); ++i)
        if (is_capture_separator(line[at[i]])) return field(i, line[at[i]]);
    if (at.size() > kSeparatorColumns && is_capture_separator(line[at[kSeparatorColumns]]))
        return field(kSeparatorColumns, line[at[kSeparatorColumns]]);
    if (at.size() <= kSeparatorColumns - 1) return std::nullopt;
    return field(kSeparatorColumns - 1, '/');
}

std::optional<CaptureLine> parse_fixed(std::string_view line, const CaptureRules& rules, const DirIndex& index) {
    std::vector<std::size_t> at = column_starts(line, rules.utf8_columns);
    if (at.size() < kMinLine) return std::nullopt;
    auto field = name_field(line, at, rules);
    if (!field || at.size() < field->description) return std::nullopt;

    // Only the name and extension count: a drive or directory written in the
    // field is dropped, and the entry is looked for in the target directory.
    std::string_view written_field = line.substr(0, at[field->length]);
    if (is_decoration(written_field)) return std::nullopt;
    PathParts written;
    split_path(written_field, written);
    if (written.name.empty() && written.ext.empty()) return std::nullopt;
    const DirEntry* entry = find_entry(index, written.name, written.ext);
    std::size_t offset = field->description < at.size() ? at[field->description] : line.size();
    std::string_view description = line.substr(offset);
    // A description of blanks only would replace a real comment with nothing.
    if (blank_only(description.substr(0, kRecordComment))) return std::nullopt;
    if (!entry && !looks_like_name(written_field, false)) return std::nullopt;
    CaptureLine got{entry, std::string(written_field), {}};
    if (entry) got.import = {entry->dos, std::string(description.substr(0, kDescriptionLimit)), offset, {}};
    return got;
}

// ---- Found layouts ----

// What a word behind the name is, as far as the fields of listings go. Each is
// recognised strictly, since descriptions start with digits too ("1024x768
// driver", "10  PSpice").
enum class Kind { Number, CompactDate, Date, Time, DotTime, Meridiem, DirMark, Bytes, Month, Other };

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

int number_of(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

bool equal_word(std::string_view a, std::string_view b) { return equal_ignore_case(a, b); }

// A size: digits, digits in groups of three ("12,345", "1.234.567"), or an amount
// of K, M or G ("123K", "1.2MB").
bool is_size(std::string_view s) {
    if (s.size() > 15) return false;
    if (all_digits(s)) return true;
    std::size_t sep = s.find_first_of(",.");
    if (sep != std::string_view::npos && sep >= 1 && sep <= 3 && all_digits(s.substr(0, sep))) {
        char mark = s[sep];
        std::string_view rest = s.substr(sep);
        bool grouped = rest.size() % 4 == 0;
        for (std::size_t i = 0; grouped && i < rest.size(); i += 4)
            grouped = rest[i] == mark && all_digits(rest.substr(i + 1, 3));
        if (grouped) return true;
    }
    std::string_view unit = s;
    if (unit.size() >= 2 && (unit.back() == 'B' || unit.back() == 'b')) unit.remove_suffix(1);
    if (unit.size() < 2) return false;
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(unit.back())));
    if (u != 'K' && u != 'M' && u != 'G') return false;
    unit.remove_suffix(1);
    std::size_t dot = unit.find('.');
    if (dot == std::string_view::npos) return all_digits(unit);
    return all_digits(unit.substr(0, dot)) && all_digits(unit.substr(dot + 1));
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_month(std::string_view s) {
    return std::any_of(kMonths.begin(), kMonths.end(), [&](std::string_view m) { return equal_word(s, m); });
}

bool is_day(std::string_view s) {
    return s.size() <= 2 && all_digits(s) && number_of(s) >= 1 && number_of(s) <= 31;
}
bool is_month_number(std::string_view s) {
    return s.size() <= 2 && all_digits(s) && number_of(s) >= 1 && number_of(s) <= 12;
}
// Two or four digits; or three from 100 to 199, as a program that prints the
// years since 1900 writes those from 2000 on ("07-23-102").
bool is_year(std::string_view s) {
    if (!all_digits(s)) return false;
    return s.size() == 2 || s.size() == 4 || (s.size() == 3 && s[0] == '1');
}

// One word dates: 1-01-90, 01/31/1990, 31.12.90, 1990-12-31, 90-12-31, 12-Jan-90.
bool is_date(std::string_view s) {
    std::size_t a = s.find_first_of("-/.");
    if (a == std::string_view::npos) return false;
    char sep = s[a];
    std::size_t b = s.find(sep, a + 1);
    if (b == std::string_view::npos || s.find(sep, b + 1) != std::string_view::npos) return false;
    std::string_view p0 = s.substr(0, a), p1 = s.substr(a + 1, b - a - 1), p2 = s.substr(b + 1);
    if (sep == '.' && (p0.size() != 2 || p1.size() != 2)) return false;  // not a version number
    if (p0.size() == 4 && all_digits(p0)) return is_month_number(p1) && is_day(p2);
    if (p0.size() == 2 && all_digits(p0) && is_month_number(p1) && p2.size() == 2 && is_day(p2)) return true;
    if (!is_year(p2)) return false;
    if (is_month(p1)) return is_day(p0);
    return (is_month_number(p0) && is_day(p1)) || (is_day(p0) && is_month_number(p1));
}

// 900131 or 19900131, a date only where it follows a size.
bool is_compact_date(std::string_view s) {
    if (!all_digits(s) || (s.size() != 6 && s.size() != 8)) return false;
    std::string_view md = s.substr(s.size() - 4);
    return is_month_number(md.substr(0, 2)) && is_day(md.substr(2));
}

// 12:00, 9:05:30, 12:00a, 11:59pm.
bool is_time(std::string_view s) {
    std::size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
    std::string_view h = s.substr(0, colon), rest = s.substr(colon + 1);
    if (!all_digits(h) || number_of(h) > 23 || rest.size() < 2) return false;
    if (!all_digits(rest.substr(0, 2)) || number_of(rest.substr(0, 2)) > 59) return false;
    rest.remove_prefix(2);
    if (rest.size() >= 3 && rest[0] == ':' && all_digits(rest.substr(1, 2)) && number_of(rest.substr(1, 2)) <= 59)
        rest.remove_prefix(3);
    return rest.empty() || equal_word(rest, "a") || equal_word(rest, "p") || equal_word(rest, "am") ||
           equal_word(rest, "pm");
}

// 12.00, as European DIR listings write a time; one only where it follows a date.
bool is_dot_time(std::string_view s) {
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 2 || s.size() != dot + 3) return false;
    std::string_view h = s.substr(0, dot), m = s.substr(dot + 1);
    return all_digits(h) && all_digits(m) && number_of(h) <= 23 && number_of(m) <= 59;
}

Kind kind_of(std::string_view w) {
    if (is_compact_date(w)) return Kind::CompactDate;
    if (is_size(w)) return Kind::Number;
    if (is_date(w)) return Kind::Date;
    if (is_time(w)) return Kind::Time;
    if (is_dot_time(w)) return Kind::DotTime;
    if (equal_word(w, "am") || equal_word(w, "pm")) return Kind::Meridiem;
    if (equal_word(w, "<DIR>")) return Kind::DirMark;
    if (equal_word(w, "bytes") || equal_word(w, "byte")) return Kind::Bytes;
    if (is_month(w)) return Kind::Month;
    return Kind::Other;
}

struct Word {
    std::string_view text;
    std::size_t offset;
    Kind kind;
};

// The first words of the text behind the name; fields never run longer.
constexpr std::size_t kMaxWords = 12;

std::vector<Word> leading_words(std::string_view rest) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (words.size() < kMaxWords) {
        while (i < rest.size() && is_blank(rest[i])) ++i;
        if (i >= rest.size()) break;
        std::size_t start = i;
        while (i < rest.size() && !is_blank(rest[i])) ++i;
        std::string_view w = rest.substr(start, i - start);
        words.push_back({w, start, kind_of(w)});
    }
    return words;
}

bool is_year4(std::string_view s) { return s.size() == 4 && all_digits(s); }

std::string_view without_comma(std::string_view s) {
    if (!s.empty() && s.back() == ',') s.remove_suffix(1);
    return s;
}

// How many words at position i make one field, given the field before it; 0
// when the word is no field. A number is a size only when a field follows it.
std::size_t field_at(const std::vector<Word>& w, std::size_t i, Kind before) {
    if (i >= w.size()) return 0;
    switch (w[i].kind) {
    case Kind::Date:
    case Kind::Time:
    case Kind::DirMark: return 1;
    case Kind::DotTime: return before == Kind::Date ? 1 : 0;
    case Kind::Meridiem: return before == Kind::Time ? 1 : 0;
    case Kind::Bytes: return before == Kind::Number ? 1 : 0;
    case Kind::Month:  // Jan 31 1990, Jan 31, 1990, Jan 31 12:00
        return i + 2 < w.size() && is_day(without_comma(w[i + 1].text)) &&
                       (is_year4(w[i + 2].text) || is_time(w[i + 2].text))
                   ? 3
                   : 0;
    case Kind::CompactDate:
        if (before == Kind::Number) return 1;
        [[fallthrough]];
    case Kind::Number:
        // 31 Jan 1990
        if (i + 2 < w.size() && is_day(w[i].text) && w[i + 1].kind == Kind::Month && is_year4(w[i + 2].text))
            return 3;
        return field_at(w, i + 1, Kind::Number) > 0 ? 1 : 0;
    case Kind::Other: break;
    }
    return 0;
}

// What a word taken as a field was: a compact date is one only behind a size.
Kind field_kind(Kind k, Kind before) {
    if (k == Kind::CompactDate) return before == Kind::Number ? Kind::Date : Kind::Number;
    if (k == Kind::Month) return Kind::Date;
    if (k == Kind::DotTime) return Kind::Time;
    return k;
}

// Where the fields behind the name end: the index of the first word that is no
// field, and how many fields came before it.
struct FieldRun {
    std::size_t word = 0;
    std::size_t fields = 0;
};

HabitWord habit_word(const Word& w) {
    if (w.kind == Kind::Number || w.kind == Kind::CompactDate) return HabitWord::Number;
    if (w.text.size() == 1 && std::isalpha(static_cast<unsigned char>(w.text[0]))) return HabitWord::Letter;
    if (w.text.size() >= 3 && w.text.front() == '[' && w.text.back() == ']' &&
        all_digits(w.text.substr(1, w.text.size() - 2)))
        return HabitWord::Counter;
    return HabitWord::None;
}

// Skips the fields behind the name: those recognised on their own, and the words
// that the layout's habits make fields. With votes, every word that could be such
// a field (and has text behind it) is counted at its place, and skipped.
FieldRun skip_fields(const std::vector<Word>& words, const FieldHabits& habits, HabitVotes* votes) {
    FieldRun run;
    Kind before = Kind::Other;
    for (;;) {
        std::size_t n = field_at(words, run.word, before);
        if (n == 0 && run.word < words.size() && run.fields < kHabitPlaces) {
            HabitWord h = habit_word(words[run.word]);
            if (votes && h != HabitWord::None && run.word + 1 < words.size()) {
                ++votes->words[run.fields][static_cast<std::size_t>(h)];
                n = 1;
            } else if (h != HabitWord::None && habits.after[run.fields] == h) {
                n = 1;
            }
        }
        if (n == 0) return run;
        before = n == 3 ? Kind::Date : field_kind(words[run.word].kind, before);  // three words: a date
        run.word += n;
        ++run.fields;
    }
}

// The usual signs that stand between a line's fields and its text.
bool is_lone_separator(std::string_view w) { return w == "|" || w == "-" || w == "--" || w == ":"; }

// A word that could be a listing's own separator: one to three signs that are
// neither letters, digits nor quotes.
bool could_be_separator(std::string_view w) {
    if (w.empty() || w.size() > 3) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && !std::isalnum(u) && c != '"' && c != '\'' && c != '(' && c != '[';
    });
}

// The description behind the name: from the first word that is no field.
std::string_view description_after_fields(std::string_view rest, const FieldHabits& habits) {
    std::vector<Word> words = leading_words(rest);
    FieldRun run = skip_fields(words, habits, nullptr);
    // A lone sign between the fields and the text ("16384 05-20-93 | C128 ...").
    if (run.word < words.size() && (is_lone_separator(words[run.word].text) ||
                                    (!habits.separator.empty() && words[run.word].text == habits.separator))) {
        if (run.word + 1 == words.size()) return {};
        ++run.word;
    }
    if (run.word < words.size()) return trim_trailing_blanks(rest.substr(words[run.word].offset));
    // Every word seen was a field; a description may still follow them.
    if (words.empty() || words.size() < kMaxWords) return {};
    std::size_t end = words.back().offset + words.back().text.size();
    return trim_trailing_blanks(skip_blanks(rest.substr(end)));
}

bool valid_name_byte(char c) {
    constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|.";
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u != 127 && kForbidden.find(c) == std::string_view::npos;
}

// A DIR listing writes a name as its two fields, "ARCX     COM": the name padded
// to 8 columns, a blank, the extension from column 9. Gives the extension.
std::optional<std::string_view> dir_style_extension(std::string_view line, std::size_t name_length, bool utf8) {
    constexpr std::size_t kExtColumn = 9;
    std::vector<std::size_t> at = column_starts(line.substr(0, std::min<std::size_t>(line.size(), 64)), utf8);
    std::size_t name_chars = column_of_byte(at, name_length);
    if (name_chars > 8 || at.size() <= kExtColumn) return std::nullopt;
    const std::size_t ext = at[kExtColumn];
    for (std::size_t i = name_length; i < ext; ++i)
        if (line[i] != ' ') return std::nullopt;
    std::size_t end = ext;
    while (end < line.size() && valid_name_byte(line[end])) ++end;
    if (end == ext || column_of_byte(at, end) - kExtColumn > 3) return std::nullopt;
    if (end < line.size() && !is_blank(line[end])) return std::nullopt;
    return line.substr(ext, end - ext);
}

struct FoundName {
    const DirEntry* entry;  // none: the directory holds no such file
    std::string_view written;
    std::size_t after;  // where the rest of the line starts
};

// The name of a DOS view: a base of at most 8 characters and an extension of at
// most 3. A longer name ("joystick-api.txt") is never cut to one, which would
// give its text to another file ("joystick.txt").
bool fits_8_3(std::string_view written) {
    // Counted as its DOS name counts: a UTF-8 name by its characters.
    const std::string name = dos_name_of(written).value_or(std::string(written));
    std::size_t dot = name.find_last_of('.');
    std::size_t base = dot == std::string_view::npos ? name.size() : dot;
    std::size_t ext = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    bool one_dot = dot == std::string_view::npos || name.find('.') == dot;
    return base <= 8 && ext <= 3 && one_dot;
}

// The entry a line of a found layout starts with: a name up to the first blank,
// a quoted name, or a name written as a DIR listing writes it. A name ended by
// "/" or "\\" ("tools/", "MISC\\") names a directory. Nothing when the line
// starts with no name at all.
std::optional<FoundName> found_name(std::string_view line, const DirIndex& index, bool utf8) {
    if (line.empty() || is_blank(line.front())) return std::nullopt;
    std::string_view written;
    std::size_t after;
    bool quoted = line.front() == '"';
    if (quoted) {
        std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        written = line.substr(1, close - 1);
        after = close + 1;
        if (after < line.size() && !is_blank(line[after])) return std::nullopt;
    } else {
        after = std::min(line.size(), line.find_first_of(" \t"));
        written = line.substr(0, after);
        if (is_decoration(written)) return std::nullopt;
    }
    std::string_view path = written;
    bool folder = path.size() >= 2 && (path.back() == '/' || path.back() == '\\');
    if (folder) path.remove_suffix(1);
    FoundName none{nullptr, written, after};
    auto miss = [&]() -> std::optional<FoundName> {
        if (looks_like_name(written, quoted)) return none;
        return std::nullopt;
    };
    std::string_view own = path.substr(path.find_last_of("/\\:") == std::string_view::npos
                                           ? 0
                                           : path.find_last_of("/\\:") + 1);
    if (own.empty()) return std::nullopt;
    if (own.find_first_of("*?") == std::string_view::npos && !fits_8_3(own)) return miss();
    PathParts parts;
    split_path(path, parts);
    if (parts.name.empty() && parts.ext.empty()) return std::nullopt;

    if (!quoted && !folder && parts.ext.empty() && parts.dir.empty() && parts.drive.empty()) {
        if (auto ext = dir_style_extension(line, written.size(), utf8)) {
            if (const DirEntry* e = find_entry(index, parts.name, "." + std::string(*ext)))
                return FoundName{e, written, static_cast<std::size_t>(ext->data() - line.data()) + ext->size()};
        }
    }
    const DirEntry* e = find_entry(index, parts.name, parts.ext);
    if (e && folder && !e->directory) e = nullptr;
    if (e) return FoundName{e, written, after};
    return miss();
}

// A file manager's description of several lines: the lines joined by a written
// "\\n", a Ctrl-D and the manager's own bytes ending the line. Cut at the
// Ctrl-D; gives the further lines.
std::vector<std::string> file_manager_lines(std::string_view& description) {
    std::vector<std::string> further;
    std::size_t area = description.find('\x04');
    if (area == std::string_view::npos) return further;
    description = trim_trailing_blanks(description.substr(0, area));
    std::size_t cut = description.find("\\n");
    if (cut == std::string_view::npos) return further;
    std::string_view rest = description.substr(cut + 2);
    description = trim_trailing_blanks(description.substr(0, cut));
    while (!rest.empty()) {
        std::size_t next = rest.find("\\n");
        std::string_view part = trim_trailing_blanks(skip_blanks(rest.substr(0, next)));
        if (!part.empty()) further.emplace_back(part);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 2);
    }
    return further;
}

std::optional<CaptureLine> parse_automatic(std::string_view line, const CaptureRules& rules,
                                           const DirIndex& index) {
    std::size_t base = 0;
    if (!rules.indent.empty() && line.starts_with(rules.indent)) base = rules.indent.size();
    std::string_view own = line.substr(base);
    auto name = found_name(own, index, rules.utf8_columns);
    if (!name) return std::nullopt;
    std::string_view rest = own.substr(name->after);
    std::string_view description = description_after_fields(rest, rules.habits);
    std::vector<std::string> further = file_manager_lines(description);
    if (description.empty() && further.empty() && !rules.bare_names) return std::nullopt;
    if (!name->entry && description.empty()) return std::nullopt;
    CaptureLine got{name->entry, std::string(name->written), {}};
    std::size_t offset = description.empty() ? line.size()
                                             : static_cast<std::size_t>(description.data() - line.data());
    got.import = {name->entry ? name->entry->dos : std::string(),
                  std::string(description.substr(0, kDescriptionLimit)), offset, std::move(further)};
    return got;
}

// A DIR capture's totals, which no description continues with: "37 File(s)
// 466,394 Bytes", "2 Dir(s)  1,024 bytes free".
bool is_dir_totals(std::string_view text) {
    std::string_view count = first_word(text);
    std::string_view after = skip_blanks(text.substr(count.size()));
    std::string_view what = first_word(after);
    if (is_size(count) && (equal_word(what, "file(s)") || equal_word(what, "dir(s)") ||
                           equal_word(what, "files") || equal_word(what, "dirs")))
        return true;
    std::string_view t = trim_trailing_blanks(text);
    constexpr std::string_view kFree = "bytes free";
    return t.size() > kFree.size() && equal_word(t.substr(t.size() - kFree.size()), kFree);
}

}  // namespace

std::string_view capture_line_text(std::string_view piece) {
    std::size_t end = piece.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? piece : piece.substr(0, end);
}

std::optional<CaptureLine> read_capture_line(std::string_view line, const CaptureRules& rules,
                                             const DirIndex& index) {
    return rules.automatic ? parse_automatic(line, rules, index) : parse_fixed(line, rules, index);
}

std::optional<CaptureImport> parse_capture_line(std::string_view line, const CaptureRules& rules,
                                                const DirIndex& index) {
    auto got = read_capture_line(line, rules, index);
    if (!got || !got->entry) return std::nullopt;
    return std::move(got->import);
}

std::optional<std::string_view> continuation_text(std::string_view line, std::string_view indent) {
    if (!indent.empty()) {
        if (!line.starts_with(indent)) return std::nullopt;
        line.remove_prefix(indent.size());
    }
    if (line.empty() || !is_blank(line.front())) return std::nullopt;
    std::string_view text = skip_blanks(line);
    if (text.empty() || is_dir_totals(text)) return std::nullopt;
    if (text.front() == '|' || text.front() == '+') text = skip_blanks(text.substr(1));
    return trim_trailing_blanks(text);
}

bool starts_with_field(std::string_view comment) {
    std::string_view w = first_word(skip_blanks(comment));
    if (w.empty()) return false;
    if (kind_of(w) != Kind::Other && kind_of(w) != Kind::Month) return true;
    // What a cut leaves of one: "-90", ",574", "/01/90", "12:00a", "0a".
    std::string_view core = w;
    while (!core.empty() && std::isalpha(static_cast<unsigned char>(core.back())) && core.size() + 2 > w.size())
        core.remove_suffix(1);
    return !core.empty() && core.find_first_not_of("0123456789-/.,:") == std::string_view::npos &&
           core.find_first_of("0123456789") != std::string_view::npos;
}

void count_habits(std::string_view line, const DirIndex& index, HabitVotes& votes, bool utf8_columns) {
    std::size_t lead = 0;
    while (lead < line.size() && is_blank(line[lead])) ++lead;
    auto name = found_name(line.substr(lead), index, utf8_columns);
    if (!name || !name->entry) return;
    if (lead == 0) ++votes.flush;
    else
        ++votes.indents[std::string(line.substr(0, lead))];
    ++votes.lines;
    std::vector<Word> words = leading_words(line.substr(lead + name->after));
    FieldRun run = skip_fields(words, FieldHabits{}, &votes);
    if (run.word + 1 < words.size() && could_be_separator(words[run.word].text))
        ++votes.separators[std::string(words[run.word].text)];
}

FieldHabits learn_habits(const HabitVotes& votes) {
    FieldHabits habits;
    for (std::size_t place = 0; place < kHabitPlaces; ++place)
        for (std::size_t h = 1; h < votes.words[place].size(); ++h)
            if (votes.words[place][h] >= 2 && votes.words[place][h] * 2 > votes.lines)
                habits.after[place] = static_cast<HabitWord>(h);
    for (const auto& [sign, n] : votes.separators)
        if (n >= 2 && n * 2 > votes.lines) habits.separator = sign;
    return habits;
}

std::string learn_indent(const HabitVotes& votes) {
    // Names in front of their text a few lines in ten at a deeper indent (a
    // continuation that starts with a name) still leave one indent for the names.
    auto most = std::max_element(votes.indents.begin(), votes.indents.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == votes.indents.end() || most->second < 2 || votes.flush * 10 > most->second) return {};
    if (most->second * 2 <= votes.lines) return {};
    return most->first;
}

void join_description(std::string& description, std::string_view more) {
    // Layouts that keep the whole description on the following lines often
    // start it with a dash: "README" then "	- what it is".
    if (description.empty() && more.size() > 2 && more[0] == '-' && is_blank(more[1]))
        more = skip_blanks(more.substr(1));
    if (more.empty() || description.size() >= kDescriptionLimit) return;
    if (!description.empty()) description += ' ';
    description += more.substr(0, kDescriptionLimit - description.size());
}

}  // namespace wq

#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/target.h"

namespace wq {

// A captured listing is read in pieces of at most this many characters (the
// read buffer of 200 with its terminator); a longer line arrives as several.
inline constexpr std::size_t kCaptureRead = 200;

// What a listing's own layout says of the words behind its names, learnt from its
// lines: the words that stand after so many fields on most lines are fields too,
// though no date or time follows them: a size ("NAME.ZIP  123K  text", "NAME.ZIP
// 31.12.90 1234 text"), a one-letter type ("NAME.ZIP  B  1234  900131  text") or a
// download count ("NAME.ZIP [12] text").
enum class HabitWord : unsigned char { None, Number, Letter, Counter };
inline constexpr std::size_t kHabitPlaces = 4;

struct FieldHabits {
    std::array<HabitWord, kHabitPlaces> after{};
    // A sign that stands between the fields and the text on most lines ("=", "->",
    // "|"), dropped there as the usual ones ("|", "-", "--", ":") always are.
    std::string separator;
};

struct HabitVotes {
    std::size_t lines = 0;                                         // lines that name an entry
    std::array<std::array<std::size_t, 4>, kHabitPlaces> words{};  // by place and HabitWord
    std::map<std::string, std::size_t> separators;                 // signs in front of the text
    std::map<std::string, std::size_t> indents;                    // the blanks in front of indented names
    std::size_t flush = 0;                                         // names at the start of their line
};

// How the lines of a listing are read.
struct CaptureRules {
    // Fixed layouts: the description starts at a column (counted from 0) behind a
    // name ended by a blank or by "/".
    std::size_t blank_column = 28;
    std::size_t slash_column = 29;
    // Found layouts (-a): the description is the first text after the name and
    // any fields of size, date, time, <DIR> or "bytes" behind it.
    bool automatic = false;
    // A name alone on its line is taken too: its description is on the
    // continuation lines that follow.
    bool bare_names = false;
    FieldHabits habits;
    // The blanks in front of every name line of a listing that indents them all:
    // taken off each line before it is read.
    std::string indent;
    // Columns count the characters of a UTF-8 listing, not its bytes.
    bool utf8_columns = false;
};

// What one line of a captured listing contributes to INFO.WQN.
struct CaptureImport {
    std::string name;         // the entry's name as the directory search gives it
    std::string description;  // as the line holds it, not yet cut to 65
    std::size_t offset = 0;   // where the description starts in the line
    // The further lines of a file manager's description of several lines
    // ("first\nsecond" ended by its Ctrl-D area).
    std::vector<std::string> further;
};

// A line that names a file: the entry it names, or none (a file the directory
// does not hold, or a name that is no 8.3 name and is never cut to one).
struct CaptureLine {
    const DirEntry* entry = nullptr;
    std::string written;  // the name as the line writes it
    CaptureImport import;
};

// The line of one read: the text before its first CR, LF or zero byte.
std::string_view capture_line_text(std::string_view piece);

// Takes a line that names an entry of the target directory and carries a
// description (not one of blanks only); nothing for every other line.
std::optional<CaptureImport> parse_capture_line(std::string_view line, const CaptureRules& rules,
                                                const DirIndex& index);
// The same for every line that names a file, whether the directory holds it or
// not; nothing for lines that name none (headings, totals, decoration).
std::optional<CaptureLine> read_capture_line(std::string_view line, const CaptureRules& rules,
                                             const DirIndex& index);

// The text that a continuation line adds to the description of the line before:
// a line that starts with blanks (behind the indent of the listing's names), the
// blanks and a "|" or "+" after them dropped. Nothing when the line is no
// continuation: a blank line, and a DIR capture's totals ("37 File(s) 466,394
// bytes", "1,024 bytes free"), end one.
std::optional<std::string_view> continuation_text(std::string_view line, std::string_view indent = {});

// True when a comment starts with what a size, a date or a time leaves when the
// description's column falls inside or in front of it ("14,268", "-90", "12:00a").
bool starts_with_field(std::string_view comment);

// Counts what a line says of its listing's layout (found layouts only); the
// habits that more than half of the lines show.
void count_habits(std::string_view line, const DirIndex& index, HabitVotes& votes, bool utf8_columns = false);
FieldHabits learn_habits(const HabitVotes& votes);
// The blanks in front of the names of a listing whose name lines are all
// indented by the same blanks; empty for any other.
std::string learn_indent(const HabitVotes& votes);

// Joins a continuation's text to a description with one blank.
void join_description(std::string& description, std::string_view more);

}  // namespace wq

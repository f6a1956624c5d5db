#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
};

struct HabitVotes {
    std::size_t lines = 0;                                         // lines that name an entry
    std::array<std::array<std::size_t, 4>, kHabitPlaces> words{};  // by place and HabitWord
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
    // With joined continuation lines, a name alone on its line is taken too: its
    // description is on the lines that follow.
    bool bare_names = false;
    FieldHabits habits;
};

// What one line of a captured listing contributes to INFO.WQN.
struct CaptureImport {
    std::string name;         // the entry's name as the directory search gives it
    std::string description;  // as the line holds it, not yet cut to 65
};

// The line of one read: the text before its first CR, LF or zero byte.
std::string_view capture_line_text(std::string_view piece);

// Takes a line that names an entry of the target directory and carries a
// description (not one of blanks only); nothing for every other line.
std::optional<CaptureImport> parse_capture_line(std::string_view line, const CaptureRules& rules,
                                                const DirIndex& index);

// The text that a continuation line adds to the description of the line before:
// a line that starts with blanks, the blanks and a "|" or "+" after them dropped.
// Nothing when the line is no continuation (a blank line ends one too).
std::optional<std::string_view> continuation_text(std::string_view line);

// Counts what a line says of its listing's layout (found layouts only); the
// habits that more than half of the lines show.
void count_habits(std::string_view line, const DirIndex& index, HabitVotes& votes);
FieldHabits learn_habits(const HabitVotes& votes);

// Joins a continuation's text to a description with one blank.
void join_description(std::string& description, std::string_view more);

}  // namespace wq

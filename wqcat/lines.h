#pragma once
// The lines of a volume catalog entry as the cataloguer writes them. Every line
// stays within 77 characters, so that a repository line (11 more) stays within 88.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace wq {

inline constexpr std::size_t kCatalogLineLimit = 77;

// Columns 15 to 21 of the file line: the size right-aligned in 7 characters.
// Sizes up to 9,999,999 are digits. Larger ones are a unit letter and a whole
// count of that unit, cut down, right-aligned in 6: K (KiB) up to K999999, then
// M (MiB) up to M999999, then T (TiB), where T999999 stands for all beyond.
// Blanks sort below digits and digits below K, M and T, in that order, so the
// bytes of the field compare as the sizes do.
std::string size_field(std::int64_t size);

// The file line: the name in columns 0 to 11, the size in 15 to 21, the date
// and time of the last change (local time) from column 24. A directory has a
// blank size field and "<DIR>" behind its time.
std::string file_line(std::string_view name, std::int64_t size, std::int64_t mtime, bool directory);
// The same line for a date and time given as their fields (those a disk image
// records, local time already), written as they are.
std::string file_line_at(std::string_view name, std::int64_t size, const std::tm& when, bool directory);

// The directory line: a blank and the directory within the volume ("\" for the
// root, "\GAMES\DOOM" below it). One that would be longer than the limit keeps
// its first component and as many of its last ones as fit, the rest shown as
// "...": " \GAMES\...\LEVEL9\DATA".
std::string directory_line(std::string_view volume_dir);

// The comment line: a blank and the comment. Line feeds, carriage returns and
// Ctrl-Z bytes in a comment would break the catalog's lines, so they become blanks.
std::string comment_line(std::string_view comment);

}  // namespace wq

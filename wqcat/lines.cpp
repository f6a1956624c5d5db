#include "wqcat/lines.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/catalog.h"

namespace wq {

namespace {

constexpr std::int64_t kLargestDigits = 9'999'999;
constexpr std::int64_t kLargestCount = 999'999;

// The fields are formatted by hand: an image's catalogue formats one line for
// each of its entries, and there snprintf cost more than all the rest of a line.
// value right-aligned in width columns (more when it needs more).
std::string right_aligned(std::int64_t value, std::size_t width) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    std::string out(n < width ? width - n : 0, ' ');
    out.append(digits, n);
    return out;
}

std::string counted(char unit, std::int64_t count) { return unit + right_aligned(count, 6); }

void two_digits(char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD HH:MM".
std::string minute_text(const std::tm& tm) {
    const int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 0 || tm.tm_mday > 99 ||
        tm.tm_hour < 0 || tm.tm_hour > 99 || tm.tm_min < 0 || tm.tm_min > 99) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min);
        return text;
    }
    char text[] = "YYYY-MM-DD HH:MM";
    two_digits(text, year / 100);
    two_digits(text + 2, year % 100);
    two_digits(text + 5, tm.tm_mon + 1);
    two_digits(text + 8, tm.tm_mday);
    two_digits(text + 11, tm.tm_hour);
    two_digits(text + 14, tm.tm_min);
    return text;
}

}  // namespace

std::string size_field(std::int64_t size) {
    if (size < 0) size = 0;
    if (size <= kLargestDigits) return right_aligned(size, 7);
    if ((size >> 10) <= kLargestCount) return counted('K', size >> 10);
    if ((size >> 20) <= kLargestCount) return counted('M', size >> 20);
    return counted('T', std::min(size >> 40, kLargestCount));
}

namespace {

// The date and time of a change, to the minute. The files of a tree mostly share
// a few minutes: a time within the minute of the last one formatted reuses it.
const std::string& when_changed(std::int64_t mtime) {
    static bool known = false;
    static std::int64_t base = 0;  // the last time formatted
    static int base_second = 0;    // its second within its minute
    static std::string text;
    if (known && mtime >= base - base_second && mtime < base - base_second + 60) return text;
    std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
    text = localtime_r(&t, &tm) ? minute_text(tm) : std::string(16, ' ');
    known = true;
    base = mtime;
    base_second = tm.tm_sec;
    return text;
}

std::string line_with(std::string_view name, std::int64_t size, const std::string& when, bool directory) {
    // The repository's fields, without the volume key's 11 columns in front.
    std::string line;
    line.reserve(kSizeField.column - kRepositoryIndent + 9 + when.size() + 7);
    line.append(name.substr(0, kNameField.width));
    line.resize(kSizeField.column - kRepositoryIndent, ' ');
    line += directory ? std::string(7, ' ') : size_field(size);
    line += "  ";
    line += when;
    if (directory) line += "  <DIR>";
    return line;
}

}  // namespace

std::string file_line(std::string_view name, std::int64_t size, std::int64_t mtime, bool directory) {
    return line_with(name, size, when_changed(mtime), directory);
}

std::string file_line_at(std::string_view name, std::int64_t size, const std::tm& when, bool directory) {
    return line_with(name, size, minute_text(when), directory);
}

std::string directory_line(std::string_view volume_dir) {
    const std::size_t room = kCatalogLineLimit - 1;
    if (volume_dir.size() <= room) return " " + std::string(volume_dir);
    std::vector<std::string_view> parts;
    for (std::size_t pos = 1; pos <= volume_dir.size();) {
        std::size_t cut = volume_dir.find('\\', pos);
        if (cut == std::string_view::npos) cut = volume_dir.size();
        parts.push_back(volume_dir.substr(pos, cut - pos));
        pos = cut + 1;
    }
    std::string head = "\\" + std::string(parts.front()) + "\\...";
    std::size_t tail_size = 0, kept = 0;
    // Takes components from the end until one does not fit in the 76 characters; the first is
    // already in head. In a path \LEVEL1.DIR to \LEVEL12.DIR, head has 15 and the last five add
    // 58, making 73; LEVEL7.DIR would make 84.
    while (kept + 1 < parts.size() && head.size() + tail_size + 1 + parts[parts.size() - 1 - kept].size() <= room)
        tail_size += 1 + parts[parts.size() - 1 - kept++].size();
    std::string line = " " + head;
    for (std::size_t i = parts.size() - kept; i < parts.size(); ++i) line += "\\" + std::string(parts[i]);
    return line;
}

std::string comment_line(std::string_view comment) {
    std::string line;
    line.reserve(1 + comment.size());
    line += ' ';
    line += comment;
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\x1a') c = ' ';
    return line;
}

}  // namespace wq

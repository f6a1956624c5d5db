// What the commands across volumes compare entries by: names without case,
// dates in the forms cataloguers write.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/paths.h"
#include "repository/across.h"

namespace wq {

// Entries meet under this key, so both sides of a comparison must be passed through it; a raw name
// set against a folded one would miss.
std::string folded_name(std::string_view name) { return to_upper_dos(name); }

namespace {

// The number of the digits s[at, at + n), or -1 when they are not all digits.
int digits_at(std::string_view s, std::size_t at, std::size_t n) {
    // A field that runs past the end fails here, so the loop can index s without a check of its
    // own.
    if (at + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool date_separator(char c) { return c == '-' || c == '/' || c == '.'; }

// The minutes of the day of "12:34", "9:05a", "12:34pm"; 0 for anything else.
std::uint64_t time_value(std::string_view t) {
    std::size_t colon = t.find(':');
    // The hour has one or two digits, so the colon can stand only at index 1 or 2.
    if (colon == 0 || colon == std::string_view::npos || colon > 2) return 0;
    int hour = digits_at(t, 0, colon);
    int minute = digits_at(t, colon + 1, 2);
    if (hour < 0 || minute < 0 || minute > 59) return 0;
    // The minute check has proved that two digits follow the colon, so colon + 3 is at most
    // t.size() and substr cannot throw.
    std::string_view rest = t.substr(colon + 3);
    if (rest.size() >= 3 && rest[0] == ':' && digits_at(rest, 1, 2) >= 0) rest.remove_prefix(3);  // seconds
    if (!rest.empty()) {
        const char half = ascii_lower(rest[0]);
        const bool m = rest.size() == 1 || (rest.size() == 2 && ascii_lower(rest[1]) == 'm');
        if ((half != 'a' && half != 'p') || !m || hour < 1 || hour > 12) return 0;
        // 12 % 12 is 0, so 12:34a becomes hour 0, 12:34pm stays 12 and 9:05p becomes 21.
        hour = hour % 12 + (half == 'p' ? 12 : 0);
    }
    if (hour > 23) return 0;
    // Hour and minute stand side by side as decimal digits: 9:05a gives 905 and 11:59p gives 2359.
    // Midnight gives 0, the same as a time that cannot be read.
    return static_cast<std::uint64_t>(hour * 100 + minute);
}

}  // namespace

// Packs both into one number whose order is the order in time: "03-15-94" and "2:30p" give
// 199403151430. A bad date makes the whole result 0, while a bad time only leaves the last four
// digits 0.
std::uint64_t when_value(std::string_view date, std::string_view time) {
    int year = -1, month = -1, day = -1;
    if (date.size() == 10 && date_separator(date[4]) && date_separator(date[7])) {
        year = digits_at(date, 0, 4);
        month = digits_at(date, 5, 2);
        day = digits_at(date, 8, 2);
    } else if ((date.size() == 8 || date.size() == 10) && date_separator(date[2]) && date_separator(date[5])) {
        month = digits_at(date, 0, 2);
        day = digits_at(date, 3, 2);
        // What is left after the second separator is a year of two or four digits, told apart by
        // the length of the date.
        year = digits_at(date, 6, date.size() - 6);
        // DOS dates begin in 1980.
        if (date.size() == 8 && year >= 0) year += year >= 80 ? 1900 : 2000;
    }
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    const auto ymd = static_cast<std::uint64_t>(year * 10000 + month * 100 + day);
    return ymd * 10000 + time_value(time);
}

std::string when_text(std::uint64_t when) {
    char buf[32];
    // Takes the digits of when_value apart again: 199403151430 / 100000000 is 1994. A value of 0
    // prints as 0000-00-00 00:00.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", static_cast<unsigned>(when / 100000000 % 10000),
                  static_cast<unsigned>(when / 1000000 % 100), static_cast<unsigned>(when / 10000 % 100),
                  static_cast<unsigned>(when / 100 % 100), static_cast<unsigned>(when % 100));
    return buf;
}

}  // namespace wq

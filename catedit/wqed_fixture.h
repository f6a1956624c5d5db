#pragma once
// Catalog fixtures for the wqed tests: entries of either kind, as a cataloguer or
// the repository manager writes them.
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/process.h"

namespace wqedtest {

using wqtest::crlf;

inline const std::string kBanner = "WQED Version 90.02.A   (c) The WQ Project\n\n";
inline const std::string kFinalQuestion = "Delete backup file? (y/n) ->";

struct Kind {
    const char* name;
    bool repository;
    std::string arg;      // as typed
    std::string catalog;  // the file it edits
    std::string backup;
};

inline const Kind kVolume{"volume catalog", false, "disk1", "DISK1.WQ", "DISK1.BAK"};
inline const Kind kRepository{"repository", true, ".stock", "STOCK.WQB", "STOCK.BAK"};

inline std::string indent(const Kind& k) { return std::string(k.repository ? 12 : 1, ' '); }

// Lines without their line end.
inline std::string file_line(const Kind& k, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "FILE%02d.TXT   %7d  1-01-90  12:00a", i, 1000 * i);
    return k.repository ? "DISK1:     " + std::string(buf) : std::string(buf);
}
inline std::string dir_line(const Kind& k, int i) {
    std::string v = " \\DIR" + std::string(static_cast<std::size_t>(i % 3), 'X');
    return k.repository ? std::string(11, ' ') + v : v;
}
inline std::string comment_line(const Kind& k, std::string_view comment) {
    return indent(k) + std::string(comment);
}
inline std::string entry(const Kind& k, int i, std::string_view comment) {
    return file_line(k, i) + "\n" + dir_line(k, i) + "\n" + comment_line(k, comment) + "\n";
}
inline std::string comment_of(int i) { return "comment of file " + std::to_string(i); }

inline bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace wqedtest

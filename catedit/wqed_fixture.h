#pragma once
// Catalog fixtures for the wqed tests: entries of either kind, as a cataloguer or
// the repository manager writes them.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <set>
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

// Every name in a directory, hidden ones included.
inline std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

inline bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The size of the new catalog the process is writing: the file it has open in the
// directory that no name there shows (or a hidden one). -1 when there is none.
inline long long new_catalog_size(pid_t pid, const std::string& dir) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    long long size = -1;
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string fd = fds + "/" + e->d_name;
            char target[4096];
            ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            std::string t(target, static_cast<std::size_t>(n));
            if (t.rfind(dir + "/", 0) != 0) continue;
            std::string name = t.substr(dir.size() + 1);
            bool unnamed = name.find("(deleted)") != std::string::npos;
            if (!unnamed && name.front() != '.') continue;
            struct stat st;
            if (stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
        }
        closedir(d);
    }
    return size;
}

// Waits until the new catalog holds at least `bytes`: the run is in the middle of
// writing it. False when the run ends or the time runs out first.
inline bool wait_writing_past(pid_t pid, const std::string& dir, long long bytes, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; ++waited) {
        if (new_catalog_size(pid, dir) >= bytes) return true;
        if (kill(pid, 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

}  // namespace wqedtest

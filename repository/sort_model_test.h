#pragma once
// What the sort of a repository must give, worked out on its own terms: records
// counted from 1, the gaps 2^k - 1 below the smallest power of two above n, each
// pair compared as zero-terminated strings (strcmp compares unsigned bytes), the
// sign reversed for the sort by size with the largest first, and a swap whenever
// the first belongs after the second.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sortmodel {

struct KeyColumns {
    std::size_t column;
    std::size_t width;
};

// By command: sv, sf, sb, sl, ss.
inline KeyColumns key_columns(int kind) {
    static const KeyColumns table[] = {{0, 9}, {11, 12}, {0, 23}, {26, 7}, {26, 7}};
    return table[kind - 1];
}

// The key of a first line given without its line end, zero bytes past its end.
inline std::string model_key(int kind, const std::string& line1) {
    KeyColumns k = key_columns(kind);
    std::string key(k.width, '\0');
    for (std::size_t i = 0; i < k.width && k.column + i < line1.size(); ++i) key[i] = line1[k.column + i];
    return key;
}

// The places, from 0 in the repository's order, of the entries in sorted order.
inline std::vector<std::size_t> model_order(int kind, const std::vector<std::string>& line1s) {
    const long n = static_cast<long>(line1s.size());
    std::vector<std::pair<std::string, std::size_t>> rec(line1s.size() + 1);
    for (std::size_t k = 0; k < line1s.size(); ++k) rec[k + 1] = {model_key(kind, line1s[k]), k};
    long g = 1;
    while (g <= n) g *= 2;
    for (long gap = (g - 1) / 2; gap != 0; gap = (gap - 1) / 2) {
        for (long i = 1; i <= n - gap; ++i) {
            for (long j = i; j > 0; j -= gap) {
                int c = std::strcmp(rec[j].first.c_str(), rec[j + gap].first.c_str());
                if (kind == 4) c = -c;
                if (c <= 0) break;
                std::swap(rec[j], rec[j + gap]);
            }
        }
    }
    std::vector<std::size_t> order;
    for (std::size_t k = 1; k < rec.size(); ++k) order.push_back(rec[k].second);
    return order;
}

// The progress that the sort of n entries shows between its step lines.
inline std::string model_pass_lines(long n) {
    long g = 1, p = 0;
    while (g <= n) {
        g *= 2;
        ++p;
    }
    std::string out;
    for (long left = p - 1; left >= 1; --left)
        out += std::to_string(left) + (left == 1 ? " pass" : " passes") + " left.   \r";
    return out;
}

// First lines of a repository with many equal keys in every sort: a few volumes
// (A, A1 and AB among them), a few names and a few sizes, some bytes above 127,
// now and then a line that ends before the size or even inside the name, and
// a few with a zero byte among the key's columns.
inline std::vector<std::string> tied_first_lines(std::size_t n, unsigned seed) {
    static const char* volumes[] = {"A:", "A1:", "AB:", "DISK1:", "DISK10:", "\xE9T\xE9:"};
    static const char* names[] = {"README.TXT", "A.TXT", "A.TX", "GAME.EXE", "\xC9T\xC9.DOC", "Z"};
    static const char* sizes[] = {"0", "5", "10", "100", "12345", "9999999"};
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < n; ++k) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%-9s  %-12s   %7s 01-01-90", volumes[rng() % 6], names[rng() % 6],
                      sizes[rng() % 6]);
        std::string line = buf;
        unsigned shape = rng() % 16;
        if (shape == 0) line.resize(29);  // the size cut short
        if (shape == 1) line.resize(15);  // inside the name
        if (shape == 2) line[13] = '\0';  // damage: a zero inside the name
        if (shape == 3) line[28] = '\0';  // and inside the size
        lines.push_back(line);
    }
    return lines;
}

}  // namespace sortmodel

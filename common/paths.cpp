#include "common/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "common/cp437.h"
#include "common/env.h"

namespace wq {

bool is_separator(char c) { return c == '\\' || c == '/'; }

namespace {
constexpr char ascii_upper_of(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower_of(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

char ascii_upper(char c) { return ascii_upper_of(c); }
char ascii_lower(char c) { return ascii_lower_of(c); }

std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

namespace {

// The code page 437 letters that exist in both cases, lower then upper.
constexpr std::array<std::pair<unsigned char, unsigned char>, 8> kCasePairs = {{
    {0x87, 0x80},  // ç Ç
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x84, 0x8E},  // ä Ä
    {0x86, 0x8F},  // å Å
    {0x91, 0x92},  // æ Æ
    {0x94, 0x99},  // ö Ö
    {0xA4, 0xA5},  // ñ Ñ
}};

struct CaseTables {
    std::array<char, 256> upper, lower;
};

constexpr CaseTables make_case_tables() {
    CaseTables t{};
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        t.upper[static_cast<std::size_t>(i)] = ascii_upper_of(c);
        t.lower[static_cast<std::size_t>(i)] = ascii_lower_of(c);
    }
    for (auto [low, up] : kCasePairs) {
        t.upper[low] = static_cast<char>(up);
        t.lower[up] = static_cast<char>(low);
    }
    return t;
}

constexpr CaseTables kCase = make_case_tables();

}  // namespace

char dos_upper(char c) { return kCase.upper[static_cast<unsigned char>(c)]; }
char dos_lower(char c) { return kCase.lower[static_cast<unsigned char>(c)]; }

std::string to_upper_dos(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = dos_upper(c);
    return out;
}

std::string to_lower_dos(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = dos_lower(c);
    return out;
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (dos_upper(a[i]) != dos_upper(b[i])) return false;
    return true;
}

std::string host_name_key(std::string_view host) {
    // Names of the two kinds never match: a name that differs from a DOS name only
    // in ASCII letters has the same characters outside them, so is one too.
    if (auto dos = dos_name_of(host)) return "D" + to_upper_dos(*dos);
    return "H" + to_upper_ascii(host);
}

std::string to_upper_host(std::string_view host) {
    auto dos = dos_name_of(host);
    if (!dos) return to_upper_ascii(host);
    if (is_valid_utf8(host)) return cp437_as_utf8(to_upper_dos(*dos));
    // Bytes that are not UTF-8 stay so: a folding that would make them UTF-8
    // (and so another name) is left to the ASCII letters.
    std::string up = to_upper_dos(*dos);
    return is_valid_utf8(up) ? to_upper_ascii(host) : up;
}

bool host_names_match(std::string_view a, std::string_view b) { return host_name_key(a) == host_name_key(b); }

namespace {

bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The first n characters of a typed name: counted as its DOS name counts them,
// so a UTF-8 name is never cut inside a character.
std::string_view first_characters(std::string_view s, std::size_t n) {
    if (!is_valid_utf8(s)) return s.substr(0, n);
    std::size_t end = 0;
    for (std::size_t i = 0; i < n && end < s.size(); ++i) end += decode_utf8(s.substr(end)).length;
    return s.substr(0, end);
}

}  // namespace

unsigned split_path(std::string_view path, PathParts& parts) {
    parts = PathParts{};
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    unsigned flags = 0;
    if (path.size() > kMaxPath) flags |= kTooLong;

    if (has_drive(path)) {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
        flags |= kDrive;
    }
    std::size_t last_sep = path.find_last_of("\\/");
    std::string_view file = path;
    if (last_sep != std::string_view::npos) {
        parts.dir = std::string(path.substr(0, last_sep + 1));
        file = path.substr(last_sep + 1);
    }
    // "." and ".." name directories, never a name with an extension.
    if (file == "." || file == "..") {
        parts.dir += std::string(file);
        file = {};
    }
    if (!parts.dir.empty()) flags |= kDirectory;

    std::size_t dot = file.find_last_of('.');
    std::string_view name = dot == std::string_view::npos ? file : file.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : file.substr(dot);
    if (has_wildcard(name) || has_wildcard(ext)) flags |= kWildcards;
    parts.name = std::string(first_characters(name, kMaxName));
    parts.ext = std::string(first_characters(ext, kMaxExt));
    if (!parts.name.empty()) flags |= kFilename;
    if (!parts.ext.empty()) flags |= kExtension;
    return flags;
}

char path_separator_of(std::string_view path) {
    std::size_t pos = path.find_last_of("\\/");
    return pos == std::string_view::npos ? '/' : path[pos];
}

// Uses only the drive's first character and adds the colon itself. A missing separator is added in
// the style dir already uses, so "a\b" and "c" give "a\b\c".
std::string merge_path(std::string_view drive, std::string_view dir, std::string_view name,
                       std::string_view ext) {
    std::string out;
    if (!drive.empty()) {
        out += drive.substr(0, 1);
        out += ':';
    }
    out += dir;
    if (!dir.empty() && !is_separator(dir.back())) out += path_separator_of(dir);
    out += name;
    out += ext;
    return out;
}

namespace {

bool exists_exactly(const std::string& host) {
    struct stat st;
    // lstat does not follow a link, so a link whose target is missing still counts as existing.
    return lstat(host.c_str(), &st) == 0;
}

// The first name in byte order in dir that equals comp without regard to case.
std::optional<std::string> find_caseless(const std::string& dir, std::string_view comp) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (host_names_match(n, comp) && (!best || n < *best)) best = std::string(n);
    }
    closedir(d);
    return best;
}

}  // namespace

std::optional<std::string> mapped_path(std::string_view dos_path) {
    std::string base;
    if (has_drive(dos_path)) {
        char letter = ascii_upper(dos_path[0]);
        auto root = get_env(std::string("WQ_DRIVE_") + letter);
        if (!root || root->empty()) return std::nullopt;
        base = *root;
        dos_path.remove_prefix(2);
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        if (base != "/") base += '/';
    }
    std::string rest(dos_path);
    for (char& c : rest)
        if (c == '\\') c = '/';
    // The host path's length: a separator that base already ends in counts once.
    std::size_t shared = !base.empty() && !rest.empty() && rest.front() == '/' ? 1 : 0;
    if (base.size() + rest.size() - shared > kMaxPath) return std::nullopt;
    if (shared) rest.erase(0, 1);
    return base + rest;
}

std::optional<std::string> host_path(std::string_view dos_path) {
    auto mapped = mapped_path(dos_path);
    if (!mapped) return std::nullopt;
    const std::string& rest = *mapped;
    std::string out = !rest.empty() && rest.front() == '/' ? "/" : "";
    bool found_all = true;  // once a component is missing, the rest are taken as written
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        std::string_view comp = std::string_view(rest).substr(pos, end - pos);
        if (!comp.empty()) {
            std::string dir_so_far = out;
            std::string candidate = out + std::string(comp);
            if (found_all && comp != "." && comp != ".." && !exists_exactly(candidate)) {
                if (auto match = find_caseless(dir_so_far, comp)) candidate = dir_so_far + *match;
                else
                    found_all = false;
            }
            out = candidate;
        }
        if (end < rest.size()) {
            if (out.empty() || out.back() != '/') out += '/';
        }
        pos = end + 1;
    }
    if (out.empty()) out = ".";
    return out;
}

HostPathParts split_host_path(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace wq

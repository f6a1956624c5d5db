#include "common/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/env.h"

namespace wq {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

bool equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

namespace {

bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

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
    parts.name = std::string(name.substr(0, kMaxName));
    parts.ext = std::string(ext.substr(0, kMaxExt));
    if (!parts.name.empty()) flags |= kFilename;
    if (!parts.ext.empty()) flags |= kExtension;
    return flags;
}

char path_separator_of(std::string_view path) {
    std::size_t pos = path.find_last_of("\\/");
    return pos == std::string_view::npos ? '/' : path[pos];
}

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
    return lstat(host.c_str(), &st) == 0;
}

// The first name in byte order in dir that equals comp without regard to case.
std::optional<std::string> find_caseless(const std::string& dir, std::string_view comp) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (equal_ignore_case(n, comp) && (!best || n < *best)) best = std::string(n);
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

#include "common/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

namespace {

constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";

bool valid_name_char(unsigned char c) {
    return c > 32 && c != 127 && kForbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

// The 11 blank-padded characters of a name's fields, as DOS matches them. A
// pattern's '*' fills the rest of its field with '?'.
std::array<char, 11> fields_of(std::string_view s, bool pattern) {
    std::array<char, 11> f;
    f.fill(' ');
    std::string_view name = s, ext;
    if (s != "." && s != "..") {
        std::size_t dot = s.find_last_of('.');
        if (dot != std::string_view::npos) {
            name = s.substr(0, dot);
            ext = s.substr(dot + 1);
        }
    }
    auto fill = [&](std::string_view part, std::size_t start, std::size_t width) {
        for (std::size_t i = 0; i < width && i < part.size(); ++i) {
            if (pattern && part[i] == '*') {
                for (std::size_t j = i; j < width; ++j) f[start + j] = '?';
                return;
            }
            f[start + i] = part[i];
        }
    };
    fill(name, 0, 8);
    fill(ext, 8, 3);
    return f;
}

bool entry_from_stat(const std::string& name, const struct stat& st, Searched what, DirEntry& e) {
    bool dir = S_ISDIR(st.st_mode);
    if (dir && what == Searched::Files) return false;
    e.name = name;
    e.dos = dos_name_of(name).value_or(name);
    e.case_twin = false;
    e.directory = dir;
    e.regular = S_ISREG(st.st_mode);
    e.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.mtime = static_cast<std::int64_t>(st.st_mtime);
    if (dir) e.size = 0;
    return true;
}

bool entry_of(int dir_fd, const std::string& name, Searched what, DirEntry& e) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) return false;  // a dangling link is not seen
    return entry_from_stat(name, st, what, e);
}

// An entry of a directory being read, looked up beside it: no path to walk again
// for each name, and no name lost because the whole path would be too long.
bool entry_in(DIR* d, const std::string& name, Searched what, DirEntry& e) {
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, 0) != 0) return false;
    return entry_from_stat(name, st, what, e);
}

}  // namespace

std::string_view why_not_8_3(std::string_view name) {
    if (name == "." || name == "..") return {};
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty()) return dot == 0 ? "a dot before any name" : "no name";
    if (ext.find('.') != std::string_view::npos) return "more than one dot";
    if (dot != std::string_view::npos && ext.empty()) return "a dot without an extension";
    if (base.size() > 8 || ext.size() > 3) return "too long";
    for (std::string_view part : {base, ext})
        for (char c : part) {
            if (c == ' ') return "a blank";
            if (!valid_name_char(static_cast<unsigned char>(c))) return "a character DOS does not allow";
        }
    return {};
}

bool is_dos_name(std::string_view name) { return why_not_8_3(name).empty(); }

std::string_view why_not_dos(std::string_view host) {
    auto dos = dos_name_of(host);
    if (!dos) return "a character with no code page 437 form";
    return why_not_8_3(*dos);
}

std::optional<std::string> typed_pattern(std::string_view typed) { return dos_name_of(typed); }

Wildcard make_wildcard(std::string_view pattern) {
    Wildcard w{fields_of(pattern, true)};
    for (char& c : w.fields) c = dos_upper(c);
    return w;
}

// The name's fields are compared as they are cut out of it, stopping at the first
// difference: a search of a large catalog matches a million names.
bool wildcard_match(const Wildcard& pattern, std::string_view name) {
    if (name == "." || name == "..") {
        auto n = fields_of(name, false);
        for (std::size_t i = 0; i < 11; ++i)
            if (pattern.fields[i] != '?' && pattern.fields[i] != n[i]) return false;
        return true;
    }
    // Most names differ from the pattern in their first character already.
    const char first = pattern.fields[0];
    if (first != '?' && !name.empty() && name[0] != '.' && dos_upper(name[0]) != first) return false;
    std::size_t dot = name.find_last_of('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    auto field = [&](std::string_view part, std::size_t start, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            char want = pattern.fields[start + i];
            if (want != '?' && want != (i < part.size() ? dos_upper(part[i]) : ' ')) return false;
        }
        return true;
    };
    return field(base, 0, 8) && field(ext, 8, 3);
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    return wildcard_match(make_wildcard(pattern), name);
}

namespace {

struct PatternParts {
    std::string_view dir;   // the drive and directory, as given
    std::string_view file;  // the name, which may hold wildcards
};

PatternParts split_pattern(std::string_view pattern) {
    std::size_t cut = pattern.find_last_of("\\/");
    std::size_t drive_end = (pattern.size() >= 2 && pattern[1] == ':') ? 2 : 0;
    if (cut != std::string_view::npos && cut >= drive_end)
        return {pattern.substr(0, cut + 1), pattern.substr(cut + 1)};
    return {pattern.substr(0, drive_end), pattern.substr(drive_end)};
}

// The directory to search, walked as every file is (place.h): nothing when the
// DOS directory does not exist or may not be reached (then unreadable).
std::optional<ResolvedPlace> search_directory(std::string_view dir, DirSearch& search) {
    auto place = resolve_place(dir.empty() ? std::string_view(".") : dir);
    if (!place) search.unreadable = errno != ENOENT && errno != ENOTDIR;
    else if (!place->exists || !S_ISDIR(place->st.st_mode))
        return std::nullopt;
    return place;
}

// The order every search gives, the one a user expects of a listing: the DOS
// names compared with their letters upper-cased, equal ones by their stored
// bytes. A Linux directory's own order (a hash, or the reverse of creation) has
// no meaning and changes when a file is replaced. The keys are made once, not
// per comparison.
struct Named {
    std::string key;  // the DOS name upper-cased
    std::string name;
};

void sort_in_name_order(std::vector<Named>& names) {
    std::sort(names.begin(), names.end(),
              [](const Named& a, const Named& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
}

// Reads the whole directory open as fd (which it takes over) for the names that
// match. False when it cannot be read.
bool collect_matches_in(int fd, std::string_view file, bool wild, Searched what, DirSearch& search) {
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        search.unreadable = errno != ENOENT && errno != ENOTDIR;
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<Named> names;
    const Wildcard pattern = make_wildcard(file);
    errno = 0;
    while (dirent* de = readdir(d)) {
        std::string_view n = de->d_name;
        std::optional<std::string> dos = dos_name_of(n);
        std::string_view why = dos ? why_not_8_3(*dos) : why_not_dos(n);
        if (!why.empty()) {
            ++search.not_dos;
            if (search.keep_left_out) search.left_out.push_back({std::string(n), why});
        } else if (wildcard_match(pattern, *dos)) {
            names.push_back({to_upper_dos(*dos), std::string(n)});
        }
        errno = 0;
    }
    search.unreadable = errno != 0;
    if (search.unreadable) {
        closedir(d);
        return false;
    }
    DirEntry e;
    // "." and ".." come first, as a DOS directory holds them.
    for (const char* special : {".", ".."})
        for (const auto& n : names)
            if (n.name == special && entry_in(d, n.name, what, e)) search.entries.push_back(e);
    sort_in_name_order(names);
    std::sort(search.left_out.begin(), search.left_out.end(),
              [](const LeftOutName& a, const LeftOutName& b) { return a.name < b.name; });
    // One name without wildcards: the first of those that match without case, which
    // the name order makes the first in byte order, as every open of an existing
    // file finds it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Named& n = names[i];
        if (n.name == "." || n.name == "..") continue;
        if (entry_in(d, n.name, what, e)) {
            e.case_twin = (i > 0 && names[i - 1].key == n.key) ||
                          (i + 1 < names.size() && names[i + 1].key == n.key);
            search.entries.push_back(e);
            if (!wild) break;
        }
    }
    closedir(d);
    return true;
}

bool collect_matches(const ResolvedPlace& dir, std::string_view file, bool wild, Searched what,
                     DirSearch& search) {
    return collect_matches_in(open_place_dir(dir), file, wild, what, search);
}

}  // namespace

bool read_open_directory(int dir_fd, DirSearch& search) {
    const bool keep_left_out = search.keep_left_out;
    search = DirSearch{};
    search.keep_left_out = keep_left_out;
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        search.unreadable = true;
        return false;
    }
    return collect_matches_in(fd, "*.*", true, Searched::FilesAndDirectories, search);
}

bool find_first(std::string_view pattern, Searched what, DirEntry& entry, DirSearch& search) {
    const bool keep_left_out = search.keep_left_out;
    search = DirSearch{};
    search.keep_left_out = keep_left_out;
    PatternParts parts = split_pattern(pattern);
    if (parts.file.empty()) return false;
    // A name typed with a character that no DOS name holds matches none.
    std::optional<std::string> file = typed_pattern(parts.file);
    std::optional<ResolvedPlace> dir = search_directory(parts.dir, search);
    if (!dir) return false;

    DirEntry e;
    bool wild = parts.file.find_first_of("*?") != std::string_view::npos;
    // "." and "..", and an exact name found as written, need no read of the whole
    // directory.
    bool dots = parts.file == "." || parts.file == "..";
    if (dots || (!wild && file && is_dos_name(*file))) {
        if (entry_of(dir->dir_fd, std::string(parts.file), what, e)) {
            search.entries.push_back(e);
            return find_next(entry, search);
        }
        if (dots) return false;
    }
    // The directory is still read for the count of the names it leaves out.
    if (!collect_matches(*dir, file ? std::string_view(*file) : std::string_view("\\"), wild, what, search))
        return false;
    if (!file) search.entries.clear();
    return find_next(entry, search);
}

bool file_found(std::string_view path) {
    DirEntry e;
    DirSearch search;
    return find_first(path, Searched::Files, e, search);
}

bool names_directory(std::string_view path) {
    DirEntry e;
    DirSearch search;
    if (find_first(path, Searched::FilesAndDirectories, e, search)) return e.directory;
    auto host = host_path(path);
    struct stat st;
    return host && stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool in_name_order(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char x = dos_upper(a[i]), y = dos_upper(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

bool find_next(DirEntry& entry, DirSearch& search) {
    if (search.next >= search.entries.size()) return false;
    entry = search.entries[search.next++];
    return true;
}

}  // namespace wq

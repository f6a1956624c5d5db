#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wq {

// The host's limit on a path; it replaces the DOS limits of 80 and 65.
inline constexpr std::size_t kMaxPath = 4095;
inline constexpr std::size_t kMaxName = 8;
inline constexpr std::size_t kMaxExt = 4;  // with its dot

enum SplitFlags : unsigned {
    kWildcards = 1,
    kExtension = 2,
    kFilename = 4,
    kDirectory = 8,
    kDrive = 16,
    kTooLong = 0x100,  // the path is beyond kMaxPath and must be refused
};

struct PathParts {
    std::string drive;  // "C:" or empty
    std::string dir;    // trailing separator kept
    std::string name;   // at most 8
    std::string ext;    // ".EXT", at most 4 with the dot
};

unsigned split_path(std::string_view path, PathParts& parts);
std::string merge_path(std::string_view drive, std::string_view dir, std::string_view name, std::string_view ext);
inline std::string merge_path(const PathParts& p) { return merge_path(p.drive, p.dir, p.name, p.ext); }

// The separator a tool adds to this path: the one it already uses, '/' when none.
char path_separator_of(std::string_view path);

bool is_separator(char c);

// ASCII letters only: option letters, commands, words of the tools' own.
char ascii_upper(char c);
char ascii_lower(char c);
std::string to_upper_ascii(std::string_view s);
std::string to_lower_ascii(std::string_view s);

// The one case folding of DOS names (code page 437 bytes, see dos_name_of): the
// ASCII letters and the code page 437 letters that exist in both cases, Ç ç, ü Ü,
// é É, ä Ä, å Å, æ Æ, ö Ö, ñ Ñ. Every other byte is only itself. Never for UTF-8
// bytes: a host name passes through dos_name_of first (host_names_match).
char dos_upper(char c);
char dos_lower(char c);
std::string to_upper_dos(std::string_view s);
std::string to_lower_dos(std::string_view s);
bool equal_ignore_case(std::string_view a, std::string_view b);
// Two host names that stand for one DOS name without regard to case; names that
// are no DOS names compare with their ASCII letters folded.
bool host_names_match(std::string_view a, std::string_view b);
// A host name or path upper-cased as its DOS name is (dos_upper), in the host's
// form: a UTF-8 name stays UTF-8 ("café" gives "CAFÉ"); a name that is no DOS
// name has its ASCII letters upper-cased.
std::string to_upper_host(std::string_view host);
// The key that host names which match share, and no others.
std::string host_name_key(std::string_view host);

// Maps a DOS path onto the host: the drive through WQ_DRIVE_<X>, both separators,
// and each existing component found whatever its case (exact case first, then the
// first in byte order that matches without case). Components that do not exist are
// kept as written, so a new file is created under the name the tool built.
// Nothing when the path names a drive that is not mapped or is too long.
std::optional<std::string> host_path(std::string_view dos_path);
// The same path with its drive mapped and '/' for every separator, its components
// as written (resolve_place finds them on the disk). Nothing as for host_path.
std::optional<std::string> mapped_path(std::string_view dos_path);

// A host path (or a path inside an image, '/' between its names) cut at its last
// '/': the directory, "." when there is none and "/" for a name at the root, and
// the name, empty when the path ends in '/'. The one place this is done.
struct HostPathParts {
    std::string dir;
    std::string name;
};
HostPathParts split_host_path(std::string_view path);

}  // namespace wq

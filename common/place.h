#pragma once
// Where a file is, found once: the directory that holds it, open, and its name in
// that directory. Every open, rename, unlink and lock of the file afterwards is
// done relative to that descriptor, so that nobody can turn a directory of the
// path into another one between the check and the use: whoever swaps a directory
// or a link of the path after the walk only changes what later walks find.
//
// The walk goes one component at a time from "/" or the working directory, never
// following a link by the kernel's resolution (O_NOFOLLOW on every step). A link
// met on the way, in a directory component or as the last one, is followed only
// under the link rule: it belongs to the user running the tool or to the owner of
// what it leads to (among the directories, root's links count as the system's);
// its text is then walked the same way from the directory that holds it. Each component of a DOS path is found
// whatever its case (an exact match first, else the first in byte order that matches without case); the text of a
// link is taken as it stands.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

struct ResolvedPlace {
    ResolvedPlace() = default;
    ResolvedPlace(ResolvedPlace&& other) noexcept;
    ResolvedPlace& operator=(ResolvedPlace&& other) noexcept;
    ResolvedPlace(const ResolvedPlace&) = delete;
    ResolvedPlace& operator=(const ResolvedPlace&) = delete;
    ~ResolvedPlace();

    std::string path;      // as the tool named it, for messages
    std::string dir_host;  // the directory's path as walked: for messages only, never opened
    std::string name;      // the file's name in dir_fd
    int dir_fd = -1;       // the directory, O_PATH
    struct stat dir_st {};
    bool exists = false;
    struct stat st {};        // of the name in dir_fd (never a link once followed)
    bool via_link = false;    // a link led to the file
    bool dangling = false;    // the last link leads nowhere: nothing may be created there
    bool shared_dir = false;  // others than the directory's owner may write in it

    std::string host() const;  // dir_host/name, for messages and registrations
};

enum class LastLink {
    Follow,  // the file a link leads to (reads, writes, replacements)
    Keep,    // the name itself, a link included (delete, rename, exists)
};

// Nothing, errno set, when the path cannot be walked: ENOENT for a missing
// directory or an unmapped drive, ENAMETOOLONG, EACCES for a link refused by the
// rule or for a name that matches files of two users (see the message below),
// ELOOP after 40 links, or what the system said.
//
// A directory that others may write is shared: there, two names that match the
// last component without case and belong to different users make the walk fail
// (EACCES), and the two names are kept for the user (take_refused_names).
std::optional<ResolvedPlace> resolve_place(std::string_view dos_path, LastLink last = LastLink::Follow);
// Two names a walk refused in a shared directory, the first in name order. The
// file layer prints nothing: the console tells them ("<name> and <name> belong to
// different users: neither is used.") before its next output, so that the words
// come where the walk met them.
struct RefusedNames {
    std::string first;
    std::string other;
};
std::vector<RefusedNames> take_refused_names();

// The same for a host path, each component taken exactly as written.
std::optional<ResolvedPlace> resolve_host_place(std::string_view host_path, LastLink last = LastLink::Follow);

// The same from an open directory (dir_fd, any kind of descriptor; dir_host names
// it in messages): a relative path is walked from it, so that a file beside one
// already walked is reached without walking the directory's path again. With
// `caseless` each component is found as a DOS path's are.
std::optional<ResolvedPlace> resolve_place_at(int dir_fd, std::string_view dir_host, std::string_view path,
                                              bool caseless, LastLink last = LastLink::Follow);

// Looks at the name in the place again (after a file was created or renamed
// there): exists and st updated. False on a failure other than ENOENT.
bool refresh_place(ResolvedPlace& place);

// A descriptor of the place's directory that may be read, locked and synced
// (O_RDONLY), or -1. Opened from dir_fd: the same directory.
int open_place_dir(const ResolvedPlace& place);

// Opens the name in the place (O_NOFOLLOW added); when the place saw the file, the
// opened file must be that one (device and inode), else -1 with errno ESTALE.
int open_in_place(const ResolvedPlace& place, int flags, mode_t mode = 0);

// Whether the existing file may be written in place (appended to, updated) by
// this run: a regular file that is not read-only, and in a shared directory the
// runner's own; a file of another user with more than one name is never written.
// errno set (EACCES, EINVAL, EISDIR) when not.
bool may_write_in_place(const ResolvedPlace& place);
// Whether the existing file may be replaced by a new one under its name: as
// above, without the test of other names (a replacement writes none of them).
bool may_replace(const ResolvedPlace& place);

// The link rule: a link owned by link_uid may lead to a file owned by target_uid.
bool link_may_be_followed(uid_t link_uid, uid_t target_uid);

}  // namespace wq

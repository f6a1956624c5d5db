#pragma once
#include <string>
#include <string_view>

#include "common/files.h"

namespace wq {

// Replacing a file whole: INFO.WQN, a repository after a delete, an update or a
// sort, a catalog. The new content goes to a file that no search shows and that a
// kill leaves nowhere in sight: an unnamed file (O_TMPFILE) in the target's
// directory where the file system has them, elsewhere a hidden name
// ".<NAME>.wq-XXXXXX" that the next run of the same user holding the directory's
// lock removes. It is
// synced, then renamed over the target (never delete then rename), and the
// directory is synced after: at every moment the name holds the old file or the
// complete new one.
//
// The new file keeps the old one's permission bits (0777 at most: never
// set-user-ID, set-group-ID or sticky), its extended attributes and access list
// and, when run as root, its owner and group.
// A target that is a link is replaced through it only as write_target allows (the
// link stays a link); a read-only target or one that is not a regular file is
// refused. A target that does not exist yet is created exclusively: a file that
// appears under the name meanwhile is never replaced.
struct Replacement {
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();  // an unfinished replacement is abandoned: no trace remains

    Stream out;               // the new content goes here
    std::string path;         // the file as the tool names it in messages
    std::string target_host;  // the file replaced (a followed link's target)

    // The rest belongs to the service.
    std::string dir_host;
    std::string name;       // the target's name in dir_host
    std::string temp_host;  // the hidden name, while there is one
    int dir_fd = -1;
    dev_t target_dev = 0;  // the file replaced, as it was checked
    ino_t target_ino = 0;
    bool unnamed = false;  // an O_TMPFILE file
    bool create = false;   // the target did not exist
};

// Starts replacing dos_path; mode "wb" or "w" (a DOS text stream, CR LF). False
// with errno set when it may not or cannot be: EACCES for a read-only file or a
// refused link, EINVAL for something other than a regular file, ENAMETOOLONG,
// or what the system said. Nothing is touched then.
bool begin_replace(Replacement& r, std::string_view dos_path, std::string_view mode = "wb");
// Same, for a host path as it stands.
bool begin_replace_host(Replacement& r, const std::string& host, std::string_view mode = "wb");
// Same, for a place already walked: the directory and the file that the walk
// found, whatever has been renamed since. Another user's file in a directory that
// others may write is not replaced (EACCES).
bool begin_replace_at(Replacement& r, const ResolvedPlace& place, std::string_view mode = "wb");

// Puts the complete new file in place: the written content is checked, synced and
// renamed over the target. False when that fails (a write or sync error, a full
// disk, an injected fault); the target is then as it was and no trace remains.
bool commit_replace(Replacement& r);

// Drops the new content; the target stays as it was.
void abandon_replace(Replacement& r);

// A second name, at a free place, for the open file fd (the old catalog that
// becomes a backup): the very file, with its bits and owner, made in one step and
// on the disk (its directory synced) before the caller goes on. Where the system
// cannot give one (no hard links; the place on another file system), a complete
// copy of the file is made there as a replacement makes a file, with the file's
// bits, owner and extended attributes. A name that exists is never taken
// (EEXIST). False, errno set, when neither could be done.
bool keep_second_name(int fd, const ResolvedPlace& at);

// A working file that never has a name (an index, say): "wb+" in the directory
// that holds beside_dos_path, gone with its last descriptor whatever ends the run.
// Where the file system has no unnamed files, a hidden ".<NAME>.XXXXXX" is made and
// removed at once. A closed stream (errno set) on failure.
Stream open_scratch_file(std::string_view beside_dos_path);

// Removes the hidden files that replacements of `name` in the directory dir_fd
// left when a run of this user died (".<name>.wq-XXXXXX", regular files of the
// runner's). Only safe while the
// directory's lock is held; begin_replace calls it when this run holds it.
void remove_abandoned_replacements(int dir_fd, const std::string& name);

}  // namespace wq

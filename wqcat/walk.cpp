// The walk of the tree: each directory's entries in the order of the directory
// search, then each of its subdirectories in turn.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/breaks.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/diz.h"
#include "common/paths.h"
#include "common/place.h"
#include "common/reports.h"
#include "wqcat/lines.h"
#include "wqcat/wqcat.h"

namespace wq {

namespace {

// A count every so many entries: often enough to show life, rarely enough to cost
// nothing.
constexpr std::uint64_t kCountEvery = 1000;

enum class Found { Directory, Gone, Unreadable, LinkRefused };

// A directory that went away since its parent was read is passed over like a file
// that did: it is no longer part of the tree. The directory is found as every file
// is (place.h): a link on the way is followed only under the link rule.
Found directory_identity(const std::string& dos_dir, struct stat& st, int& fd) {
    auto place = resolve_place(dos_dir.empty() ? "." : dos_dir);
    if (!place) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return Found::Gone;
        // Whether the name itself is a link the rule refused, or a directory
        // that may not be entered.
        std::string name = dos_dir;
        while (name.size() > 1 && is_separator(name.back())) name.pop_back();
        auto link = resolve_place(name, LastLink::Keep);
        if (err == EACCES && link && link->exists && S_ISLNK(link->st.st_mode)) return Found::LinkRefused;
        return Found::Unreadable;
    }
    if (!place->exists || !S_ISDIR(place->st.st_mode)) return Found::Gone;
    st = place->st;
    fd = open_place_dir(*place);  // -1 for one that cannot be read: its search says so
    return Found::Directory;
}

// A directory as messages name it: as built from the user's argument, without the
// separator that the walk puts behind it.
std::string shown(const std::string& dos_dir) {
    if (dos_dir.empty()) return ".";
    if (dos_dir.size() > 1 && is_separator(dos_dir.back()) && dos_dir[dos_dir.size() - 2] != ':')
        return dos_dir.substr(0, dos_dir.size() - 1);
    return dos_dir;
}

// A directory left out: the catalog is incomplete. Without its root there is
// no catalog at all, which the caller reports.
void report(CatalogWalk& walk, std::string_view before, const std::string& dos_dir, std::string_view after) {
    walk.incomplete = true;
    if (dos_dir == walk.root_dir) {
        walk.root_unreadable = true;
        return;
    }
    con_msg({own_text(before), host_name(shown(dos_dir)), own_text(after)});
}

void count_entry(CatalogWalk& walk) {
    ++walk.entries;
    if (walk.show_count && walk.entries % kCountEvery == 0) con_printf("%" PRIu64 "\r", walk.entries);
}

std::string subdirectory_of(const std::string& volume_dir, const std::string& name) {
    return volume_dir == "\\" ? "\\" + name : volume_dir + "\\" + name;
}

// A directory of the walk, open: the walk goes from one to the next by its
// descriptor, so that no path is walked again for each directory (a tree nested
// as deep as paths go costs as much per level as a flat one).
struct OpenDirectory {
    int fd = -1;
    OpenDirectory() = default;
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory() {
        if (fd >= 0) close(fd);
    }
};

// A subdirectory to walk: its name on the host, and the DOS name the catalog holds.
struct Subdirectory {
    std::string host;
    std::string dos;
};

// With --left-out, each name of the directory that the catalog leaves out.
void show_left_out(const std::string& dos_dir, const DirSearch& search) {
    for (const LeftOutName& n : search.left_out)
        con_write({host_name(dos_dir + n.name), own_text(": not catalogued (" + std::string(n.reason) + ")\n")});
}

void catalog_directory(CatalogWalk& walk, int parent_fd, const std::string& name, const std::string& dos_dir,
                       const std::string& volume_dir);

// The entries of one directory; gives its subdirectories. Read through the open
// directory when there is one, else by its path.
std::vector<Subdirectory> catalog_entries(CatalogWalk& walk, int dir_fd, const std::string& dos_dir,
                                          const std::string& volume_dir, bool own_catalog_here) {
    std::vector<Subdirectory> subdirectories;
    DirEntry e;
    DirSearch search;
    search.keep_left_out = walk.show_left_out;
    bool found = dir_fd >= 0 ? read_open_directory(dir_fd, search) && find_next(e, search)
                             : find_first(dos_dir + "*.*", Searched::FilesAndDirectories, e, search);
    walk.left_out += search.not_dos;
    show_left_out(dos_dir, search);
    if (search.unreadable) {
        report(walk, "Cannot read directory ", dos_dir, " (skipped)\n");
        return subdirectories;
    }
    CommentStore store;
    bool failed = false;  // a comment file there that could not be loaded
    if (dir_fd >= 0) {
        StoreLoad got = load_store_in(store, dir_fd, search, "", dos_dir);
        failed = got != StoreLoad::Loaded && got != StoreLoad::Missing;
    } else {
        load_store(store, "", dos_dir);
        failed = !store.loaded && file_found(comment_file_path("", dos_dir));
    }
    // The load's own message does not say where; this names the directory. A
    // catalog without those comments is incomplete: `wqcat X && wqbk a S X` must
    // not add it as if it were whole.
    if (failed) {
        con_msg({own_text("Catalogued without comments: "), host_name(shown(dos_dir)), own_text("\n")});
        walk.incomplete = true;
    }
    const std::string line2 = directory_line(volume_dir);
    for (; found; found = find_next(e, search)) {
        if (e.name == "." || e.name == "..") continue;
        bool directory = e.directory;
        if (own_catalog_here && !directory && e.name == walk.catalog_name) continue;
        std::string comment = take_comment(store, e).value_or("");
        if (walk.diz && comment.empty() && !directory)
            comment = archive_diz_comment(dos_dir + e.name, false, kRecordComment);
        // The catalog holds DOS names, code page 437 as a DOS disk's catalog does.
        add_entry(walk.out, file_line(e.dos, static_cast<std::int64_t>(e.size), e.mtime, directory), line2,
                  comment_line(comment));
        count_entry(walk);
        if (directory) subdirectories.push_back({e.name, e.dos});
    }
    free_store(store);
    return subdirectories;
}

// A subdirectory that is no link, opened in its parent: its identity then comes
// from the descriptor. Anything else (a link, which the link rule must judge; a
// directory that cannot be opened, which the path's way reports as before; the
// root) takes the path's way.
enum class Opened { Yes, Gone, ByPath };

Opened open_in_parent(int parent_fd, const std::string& name, OpenDirectory& dir, struct stat& st) {
    if (parent_fd < 0) return Opened::ByPath;
    struct stat lst;
    if (fstatat(parent_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Opened::Gone : Opened::ByPath;
    if (S_ISLNK(lst.st_mode)) return Opened::ByPath;
    if (!S_ISDIR(lst.st_mode)) return Opened::Gone;
    dir.fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0) return errno == ENOENT || errno == ENOTDIR ? Opened::Gone : Opened::ByPath;
    if (fstat(dir.fd, &st) != 0) return Opened::ByPath;
    return Opened::Yes;
}

void catalog_directory(CatalogWalk& walk, int parent_fd, const std::string& name, const std::string& dos_dir,
                       const std::string& volume_dir) {
    check_break_signal();
    if (dos_dir.size() + 3 > kMaxPath) {
        report(walk, "Cannot read directory ", dos_dir, " (skipped: path too long)\n");
        return;
    }
    struct stat st;
    OpenDirectory dir;
    switch (open_in_parent(parent_fd, name, dir, st)) {
    case Opened::Yes: break;
    case Opened::Gone: return;
    case Opened::ByPath:
        if (dir.fd >= 0) close(std::exchange(dir.fd, -1));
        switch (directory_identity(dos_dir, st, dir.fd)) {
        case Found::Directory: break;
        case Found::Gone: return;
        case Found::Unreadable: report(walk, "Cannot read directory ", dos_dir, " (skipped)\n"); return;
        case Found::LinkRefused:
            report(walk, "Link not followed: ", dos_dir,
                   " (a link of another user than yours or its target's)\n");
            return;
        }
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (dos_dir == walk.root_dir) walk.root_device = st.st_dev;
    // -x: the tree ends where another file system is mounted, as find -xdev has it.
    else if (walk.one_file_system && st.st_dev != walk.root_device)
        return;
    // A catalog of names that others may not see is not shown to them either.
    if (!(st.st_mode & S_IROTH)) walk.private_names = true;
    if (!walk.visited.insert(id).second) {
        con_msg({own_text("Link not followed: "), host_name(shown(dos_dir)),
                 own_text(" (a directory catalogued already)\n")});
        return;
    }
    bool own_catalog_here = walk.catalog_in_tree && id == walk.catalog_dir;
    for (const Subdirectory& sub : catalog_entries(walk, dir.fd, dos_dir, volume_dir, own_catalog_here))
        catalog_directory(walk, dir.fd, sub.host, dos_dir + sub.host + walk.separator,
                          subdirectory_of(volume_dir, sub.dos));
}

}  // namespace

void catalog_tree(CatalogWalk& walk, const std::string& dos_root) {
    std::string dir = dos_root;
    bool drive_only = dir.size() == 2 && dir[1] == ':';
    if (!dir.empty() && !is_separator(dir.back()) && !drive_only) dir += walk.separator;
    walk.root_dir = dir;
    catalog_directory(walk, -1, "", dir, "\\");
}

}  // namespace wq

// What is done to a file by its name alone: whether it is there, a rename, a delete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fault.h"
#include "common/files.h"
#include "common/place.h"

namespace wq {

bool file_exists(std::string_view dos_path) {
    auto place = resolve_place(dos_path, LastLink::Keep);
    return place && place->exists;
}

bool is_regular_file(std::string_view dos_path) {
    auto place = resolve_place(dos_path);
    return place && place->exists && S_ISREG(place->st.st_mode);
}

bool rename_file(std::string_view from_dos, std::string_view to_dos) {
    auto from = resolve_place(from_dos, LastLink::Keep);
    auto to = resolve_place(to_dos, LastLink::Keep);
    if (!from || !to || !from->exists) {
        errno = ENOENT;
        return false;
    }
    if (fault_now("rename")) {
        errno = EIO;
        return false;
    }
    if (to->exists) {
        errno = EEXIST;
        return false;
    }
    const char* f = from->name.c_str();
    const char* t = to->name.c_str();
    if (renameat2(from->dir_fd, f, to->dir_fd, t, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: the test above has to do.
    return renameat(from->dir_fd, f, to->dir_fd, t) == 0;
}

bool delete_file(std::string_view dos_path) {
    auto place = resolve_place(dos_path, LastLink::Keep);
    if (!place) return false;
    if (!place->exists) {
        errno = ENOENT;
        return false;
    }
    if (fault_now("delete")) {
        errno = EIO;
        return false;
    }
    return unlinkat(place->dir_fd, place->name.c_str(), 0) == 0;
}

}  // namespace wq

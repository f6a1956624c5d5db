// Where the catalog's text goes: a replacement of the catalog file, which takes
// the catalog's name only when complete. The entries are written in batches,
// each write tested at once; the file is nobody's until it is put in place, and
// the replacement checks the whole of it then.
#include <sys/stat.h>

#include "common/files.h"
#include "common/replace.h"
#include "wqcat/wqcat.h"

namespace wq {

namespace {

constexpr std::size_t kBatch = 64 * 1024;

bool write_pending(CatalogOutput& out) {
    if (out.pending.empty()) return !out.failed;
    if (!out.failed && (!write_text(out.file.out, out.pending) || stream_error(out.file.out))) out.failed = true;
    out.pending.clear();
    return !out.failed;
}

}  // namespace

bool begin_catalog(CatalogOutput& out, const std::string& path) {
    out.path = path;
    out.pending.clear();
    out.failed = false;
    return begin_replace(out.file, path, "w");
}

void add_entry(CatalogOutput& out, const std::string& line1, const std::string& line2, const std::string& line3) {
    out.pending.append(line1).append("\n").append(line2).append("\n").append(line3).append("\n");
    if (out.pending.size() >= kBatch) write_pending(out);
}

bool finish_catalog(CatalogOutput& out, bool owner_only) {
    if (!write_pending(out)) {
        abandon_replace(out.file);
        return false;
    }
    struct stat st;
    const int fd = stream_fd(out.file.out);
    if (owner_only && (fstat(fd, &st) != 0 || fchmod(fd, st.st_mode & 0700) != 0)) {
        abandon_replace(out.file);
        return false;
    }
    return commit_replace(out.file);
}

}  // namespace wq

// Where the catalog's text goes: a replacement of the catalog file, which takes
// the catalog's name only when complete. The entries are written in batches,
// each write tested at once (WriteBatch); the file is nobody's until it is put in place, and
// the replacement checks the whole of it then.
#include <sys/stat.h>

#include "common/files.h"
#include "common/replace.h"
#include "wqcat/wqcat.h"

namespace wq {

namespace {

constexpr std::size_t kBatch = 64 * 1024;

}  // namespace

bool begin_catalog(CatalogOutput& out, const std::string& path) {
    out.path = path;
    out.batch = WriteBatch{.size = kBatch};
    return begin_replace(out.file, path, "w");
}

void add_entry(CatalogOutput& out, const std::string& line1, const std::string& line2, const std::string& line3) {
    out.batch.pending.append(line1).append("\n").append(line2).append("\n").append(line3).append("\n");
    write_batch_if_full(out.file.out, out.batch);
}

bool finish_catalog(CatalogOutput& out, bool owner_only) {
    if (!write_batch(out.file.out, out.batch)) {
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

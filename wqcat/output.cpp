// Where the catalog's text goes until it takes the catalog's name.
#include "common/comment_store.h"
#include "common/files.h"
#include "wqcat/wqcat.h"

namespace wq {

void begin_catalog(CatalogOutput& out, const std::string& path) {
    out.path = path;
    out.text.clear();
}

void add_entry(CatalogOutput& out, const std::string& line1, const std::string& line2,
               const std::string& line3) {
    out.text.append(line1).append("\n").append(line2).append("\n").append(line3).append("\n");
}

bool finish_catalog(CatalogOutput& out) {
    Stream s = open_stream(out.path, "w");
    if (!s) return false;
    bool ok = write_text(s, out.text) && check_write(s, "") == 0;
    close_stream(s);
    return ok;
}

}  // namespace wq

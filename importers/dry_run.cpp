#include "importers/dry_run.h"

#include <algorithm>
#include <string>

#include "common/comment_store.h"
#include "common/console.h"

namespace wq {

void show_imported_record(std::string_view name, std::string_view comment, std::string_view old_comment) {
    int width = display_width(host_name(name));
    std::string fill(static_cast<std::size_t>(std::max(0, static_cast<int>(kRecordName) - width)) + 2, ' ');
    con_write({host_name(name), own_text(fill), cp437_data(comment), own_text("\n")});
    if (!old_comment.empty())
        con_write({own_text(std::string(14, ' ') + "(was: "), cp437_data(old_comment), own_text(")\n")});
}

}  // namespace wq

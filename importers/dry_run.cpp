/*
 * Prints what an importer would write, lining up comments behind names through one shared padding
 * rule.
 */
#include "importers/dry_run.h"

#include <algorithm>
#include <string>

#include "common/comment_store.h"
#include "common/console.h"

namespace wq {

namespace {

// The blanks that bring a name to the comments' column.
std::string fill_behind(std::string_view name) {
    // Measured in display columns, as the host's name may take more bytes than it shows. A.TXT is
    // 5 wide and gets 7 + 2 blanks; a name beyond 12 still gets 2.
    int width = display_width(host_name(name));
    return std::string(static_cast<std::size_t>(std::max(0, static_cast<int>(kRecordName) - width)) + 2, ' ');
}

}  // namespace

void show_imported_record(std::string_view name, std::string_view comment, std::string_view old_comment) {
    con_write({host_name(name), own_text(fill_behind(name)), cp437_data(comment), own_text("\n")});
    if (!old_comment.empty())
        con_write({own_text(std::string(14, ' ') + "(was: "), cp437_data(old_comment), own_text(")\n")});
}

void show_unmatched_name(std::string_view name) {
    con_write({host_name(name), own_text(fill_behind(name) + "(not matched)\n")});
}

}  // namespace wq

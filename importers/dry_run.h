#pragma once
// What an importer's dry run shows: each record it would write, the name in a
// column of 12 and the new comment, under it the comment it replaces.
#include <string_view>

namespace wq {

void show_imported_record(std::string_view name, std::string_view comment, std::string_view old_comment);
// A name a line wrote that matches no entry, in the same column, "(not matched)"
// behind it.
void show_unmatched_name(std::string_view name);

}  // namespace wq

#pragma once
// wqed: edits the comment line of every entry of a volume catalog (.WQ) or a
// repository (.WQB), keeping the old file as NAME.BAK until the user lets it go.
#include <string>

namespace wq {

// The whole run on one catalog: the name as typed (upper-cased, without the
// leading dot of a repository). Ends the program on every failure.
void edit_catalog(const std::string& name, bool repository);

}  // namespace wq

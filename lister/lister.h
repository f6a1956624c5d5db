#pragma once
// The run state of the directory lister, shared by its listing, extended
// listing, editing and pruning code.
#include <string>
#include <vector>

#include "common/comment_store.h"
#include "common/dirsearch.h"
#include "common/paths.h"

namespace wq {

// Names are shown in a column as wide as the longest DOS name.
inline constexpr int kNameColumn = static_cast<int>(kRecordName);

enum class ListerMode { List, Edit, Prune };

struct Lister {
    PathParts parts;           // the working drive, directory, name and extension
    bool short_prompt = true;  // unless WQSC is exactly "-"
    bool pause = false;        // -p
    bool image_info = false;   // -g
    ListerMode mode = ListerMode::List;
    std::string filespec;
    CommentStore store;
};

// The lister's ending after a reported failure: frees the store, prints "\n" and
// ends with status 1.
[[noreturn]] void lister_abort(Lister& l);
// The same ending for a listing the user stopped at the pause prompt: status 0.
[[noreturn]] void lister_stop(Lister& l);

// The search pattern of the working path parts.
std::string search_pattern(const Lister& l);
// An entry's name as the lister shows it: a directory's in upper case, any
// other in lower case (ASCII letters only).
std::string display_name(const DirEntry& e);

int list_directory(Lister& l);
// Lists the entries with their comments from l.store (freed after), the count
// line and the final wait, as a listing of the directory does; with -g `fields`
// gives each file's image column, read from the host's file when null.
int show_listing(Lister& l, const std::vector<DirEntry>& entries, const std::vector<std::string>* fields);
// Lists IMAGE::[PATH\]SPEC, a directory inside a disk image, read only.
int list_image(Lister& l, unsigned partition);
int edit_comments(Lister& l);
int prune_comments(Lister& l);

}  // namespace wq

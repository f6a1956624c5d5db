#pragma once
// The run state of the directory lister, shared by its listing, extended
// listing, editing and pruning code.
#include <cstdint>
#include <set>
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
    bool dry_run = false;      // -n, --dry-run: a prune tells what would go and writes nothing
    ListerMode mode = ListerMode::List;
    // As the command line gives them, a shell's expansion of a wildcard included;
    // one empty one for every entry of the current directory.
    std::vector<std::string> filespecs;
    std::string filespec;  // the one at work
    CommentStore store;
    bool failed = false;            // a mistake or a comment file that could not be read was reported
    unsigned partition = 0;         // --partition: of a disk image's MBR
    bool show_left_out = false;     // --left-out: each name not shown, with its reason
    std::uint64_t not_shown = 0;    // names of the listed directories that are no DOS names
    std::set<std::string> counted;  // the directories whose names not shown are counted
};

// Makes `given` the filespec at work, its parts taken apart. False, with the
// message out and the run marked failed, when it names a drive or a directory
// that is not there, or a file that is not there: a name without wildcards
// that matches nothing, or for an edit or a prune any name that matches nothing.
bool select_filespec(Lister& l, const std::string& given);

// The lister's ending after a reported failure: frees the store, prints "\n" and
// ends with status 1.
[[noreturn]] void lister_abort(Lister& l);
// The same ending for a listing the user stopped at the pause prompt: status 0.
[[noreturn]] void lister_stop(Lister& l);

// The search pattern of the working path parts.
std::string search_pattern(const Lister& l);
// An entry's name as the lister shows it, in UTF-8: a directory's in upper case,
// any other in lower case (dos_upper's letters); one that differs from another
// of its directory only in case as the host stores it.
std::string display_name(const DirEntry& e);

int list_directory(Lister& l);
struct Paging;
// One line of a listing with the paging it needs, counted; with -g `field` gives
// a file's image column, read from the host's file when null.
void show_entry(Lister& l, Paging& paging, int& count, const DirEntry& e, const std::string& comment,
                const std::string* field);
// The entries of IMAGE::[PATH\]FILESPEC, a directory inside a disk image, read only,
// with the comments of the INFO.WQN inside it. False, with the message out and
// the run failed, when the image or the directory cannot be read.
bool list_image_entries(Lister& l, const std::string& given, Paging& paging, int& count);
// With --left-out, a name of the listed directory that no DOS view shows, and why.
void show_left_out(Lister& l, Paging& paging, std::string_view name, std::string_view reason);
int edit_comments(Lister& l);
int prune_comments(Lister& l);

}  // namespace wq

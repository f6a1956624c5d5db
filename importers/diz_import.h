#pragma once
// diz2wqn's work on one directory: each archive's FILE_ID.DIZ, and the loose one
// of each subdirectory, made into the entry's comment.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/comment_store.h"
#include "common/paths.h"

namespace wq {

struct DizOptions {
    bool join = false;     // -j: every row of the DIZ, not its first alone
    bool keep = false;     // -k: an entry that has a comment keeps it
    bool dry_run = false;  // -n
    bool verbose = false;  // -v
};

struct DizCounts {
    std::size_t archives = 0;  // archives whose members were read
    std::size_t with_diz = 0;
    std::size_t without = 0;
    std::size_t no_text = 0;                                    // of those with a DIZ: nothing but art
    std::size_t folders = 0;                                    // subdirectories with a loose DIZ
    std::vector<std::pair<std::string, std::size_t>> not_read;  // by kind, in the order first met
    std::size_t added = 0;
    std::size_t replaced = 0;
    std::size_t kept = 0;
    std::size_t failures = 0;  // files that could not be read at all
};

// A comment to be written, with the one it replaces.
struct DizRecord {
    std::string name;
    std::string comment;
    std::string old_comment;
};

struct DizRun {
    const DizOptions& options;
    const PathParts& target;  // the directory: its drive and dir
    CommentStore& store;
    std::vector<DizRecord> records;
    DizCounts counts;
};

// Looks into every entry of the target directory, in name order; the records
// it finds are in run.records, the store's records of them taken.
void read_directory_dizzes(DizRun& run);

// "12 archives read: 10 with a DIZ (1 without text), 2 without; not read: 1 ARJ;
// 9 comments added, 0 replaced, 1 kept." with its line end.
std::string counts_line(const DizCounts& c);

}  // namespace wq

#include "common/console.h"
#include "lister/lister.h"

namespace wq {

// Placeholders until the editing and pruning modes land.
int edit_comments(Lister&) { return 0; }
int prune_comments(Lister&) { return 0; }

}  // namespace wq

#include "common/console.h"
#include "lister/lister.h"

namespace wq {

// Placeholder until the editing mode lands.
int edit_comments(Lister&) { return 0; }

}  // namespace wq

#include "lister/paging.h"

#include "common/console.h"

namespace wq {

// Placeholders until paging and the extended columns land.
void prepare_paging(Paging& p, const Lister& l) {
    p.rows = screen_rows();
    p.screen_line = 1;
    p.pause = l.pause;
}

void paging_step(Lister&, Paging&) {}

int final_wait(Paging&) { return 1; }

std::string size_text(std::uint32_t size) { return std::to_string(size); }

std::string image_field(const Lister&, const DirEntry&) { return std::string(13, ' '); }

}  // namespace wq

#include <charconv>

#include "common/console.h"
#include "repository/wqbk.h"

namespace wq {

// Written once per entry, so it is formatted without printf.
void show_count(std::uint64_t count) {
    char text[24];
    auto r = std::to_chars(text, text + sizeof text - 1, count);
    *r.ptr++ = '\r';
    con_write(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}

}  // namespace wq

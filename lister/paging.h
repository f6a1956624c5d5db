#pragma once
#include <cstdint>
#include <string>

#include "common/dirsearch.h"
#include "common/keyboard.h"
#include "lister/lister.h"

namespace wq {

struct Paging {
    int rows = 25;
    int screen_line = 1;
    bool pause = false;
    // The whole listing watches the keyboard: a key pressed during it turns
    // paging on, and it must neither echo nor wait for a whole line.
    RawKeyboard keyboard;
};

void prepare_paging(Paging& p, const Lister& l);
// After each printed line; may end the program through lister_stop.
void paging_step(Lister& l, Paging& p);
// After the count line: waits for a key when the screen is full.
void final_wait(Paging& p);

// A size as at most four digits and a suffix: blank for bytes, K or M.
struct AbbreviatedSize {
    std::uint32_t value;
    char suffix;
};
AbbreviatedSize abbreviate_size(std::uint32_t size);

// The -g columns of a file: its size text and its image field (13 characters).
std::string size_text(std::uint32_t size);
std::string image_field(const Lister& l, const DirEntry& e);

}  // namespace wq

#pragma once
#include <cstdint>
#include <string>

#include "common/dirsearch.h"
#include "common/keyboard.h"
#include "lister/lister.h"

namespace wq {

// Paging counts screen rows: a line wider than the screen takes several, and
// none may scroll away before the user has seen it.
struct Paging {
    int rows = 25;
    // Rows of the screen written since the user last saw it whole (the banner's
    // at the start); the prompt comes before a line that would not fit any more.
    int used = 0;
    bool pause = false;
    // The whole listing watches the keyboard: a key pressed during it turns
    // paging on, and it must neither echo nor wait for a whole line.
    RawKeyboard keyboard;
};

void prepare_paging(Paging& p, const Lister& l);
// Before a line of `line_rows` screen rows (an entry or the count line): the
// pause prompt when the line would not fit. May end the program through
// lister_stop.
void make_room(Lister& l, Paging& p, int line_rows);
// After each entry's line: a key pressed meanwhile turns paging on.
void paging_step(Paging& p, int line_rows);
// After the count line of `line_rows` rows: waits for a key when the screen is full.
void final_wait(Paging& p, int line_rows);

// A size as at most three digits and a suffix: blank for bytes, then K, M, G, T,
// P and E, each step taken once the value reaches 1000, so that every size fits
// the four columns of -g.
struct AbbreviatedSize {
    std::uint64_t value;
    char suffix;
};
AbbreviatedSize abbreviate_size(std::uint64_t size);

// The -g size column of a file.
std::string size_text(std::uint64_t size);

}  // namespace wq

#pragma once
// The one-line comment editor shared by the lister and the catalog editor: the
// text on one screen line under a ruler (or in a compact form), edited in place.
#include <cstddef>
#include <string>
#include <string_view>

namespace wq {

// The working line holds at most 79 characters. A longer initial text (only a
// damaged catalog gives one) is edited as its first 79; Ctrl-U and Esc bring back
// those 79, so a caller that finds them unchanged knows the user kept the text.
inline constexpr std::size_t kWorkingLine = 79;
// The ruler's tick that both editors of comments ask for (their length is the
// comment field's, kCommentEditLength).
inline constexpr char kCommentRulerMark = '+';

// The caller's placement pair: both -1 until the first place_edit_block.
struct EditPlacement {
    int column = -1;
    int row = -1;
    long scrolled = 0;  // lines_scrolled() when row was taken
};

// The first call makes room for a block of `height` lines below the output so
// far; every call puts the cursor at the block's first line, so that each prompt
// is drawn over the previous one, and clears what the previous one left below.
void place_edit_block(EditPlacement& placement, int height);

// One modal edit of initial_text, at most max_len characters by typing; a ruler
// with the tick ruler_mark above the text, or the compact form when it is 0.
// Enter keeps the edited text, Esc the initial one; the result goes to
// result_text. False, with nothing drawn and result_text untouched, when max_len
// is outside 1 to 75. A break while it waits for a key runs the tool's break
// handler, which does not return here.
bool edit_line(std::string& result_text, std::string_view initial_text, int max_len, char ruler_mark);

}  // namespace wq

#pragma once
#include <string>
#include <string_view>

#include "common/dirsearch.h"
#include "lister/lister.h"

namespace wq {

// The -g image column of an entry (13 characters): the width, height and colours
// of a GIF87a image, read from its screen descriptor; blanks for anything else.
std::string image_field(const Lister& l, const DirEntry& e);

// The bytes of a file's start that the image column reads.
inline constexpr std::size_t kGifHead = 11;
// The image column of a file whose first bytes are `head`.
std::string gif_field(std::string_view head);

}  // namespace wq

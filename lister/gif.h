#pragma once
#include <string>

#include "common/dirsearch.h"
#include "lister/lister.h"

namespace wq {

// The -g image column of an entry (13 characters): the width, height and colours
// of a GIF87a image, read from its screen descriptor; blanks for anything else.
std::string image_field(const Lister& l, const DirEntry& e);

}  // namespace wq

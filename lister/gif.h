#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/dirsearch.h"
#include "lister/lister.h"

namespace wq {

// The -g image column of an entry (13 characters): the width, height and colours
// of a GIF87a image, read from its screen descriptor; blanks for anything else.
std::string image_field(const Lister& l, const DirEntry& e);

// The image columns of the entries of one directory's search, made ahead of
// the listing by threads that read the heads of several files at once; the
// listing takes them in its own order, each as image_field gives it.
class HeadReader {
public:
    HeadReader(const Lister& l, const std::vector<DirEntry>& entries);
    ~HeadReader();
    HeadReader(const HeadReader&) = delete;
    HeadReader& operator=(const HeadReader&) = delete;

    // The column of entry i (not a directory); on the listing's own thread.
    std::string field(std::size_t i);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    const Lister& lister_;
};

// The bytes of a file's start that the image column reads.
inline constexpr std::size_t kGifHead = 11;
// The image column of a file whose first bytes are `head`.
std::string gif_field(std::string_view head);

}  // namespace wq

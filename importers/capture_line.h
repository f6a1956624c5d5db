#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/paths.h"

namespace wq {

// A captured listing is read in pieces of at most this many characters (the
// read buffer of 200 with its terminator); a longer line arrives as several.
inline constexpr std::size_t kCaptureRead = 200;

// What one line of a captured listing contributes to INFO.WQN.
struct CaptureImport {
    std::string name;         // the entry's name as the directory search gives it
    std::string description;  // from the description column on, not yet cut to 65
};

// The line of one read: the text before its first CR, LF or zero byte.
std::string_view capture_line_text(std::string_view piece);

// Takes a line that names an entry of the target directory and carries a
// description; nothing for every other line.
std::optional<CaptureImport> parse_capture_line(std::string_view line, const PathParts& target);

}  // namespace wq

#pragma once
// The catalog text formats: a volume catalog (.WQ) and a repository (.WQB) are
// both runs of three-line entries; a repository line is a volume line behind an
// 11-column field that holds the volume's key on the first line.
#include <array>
#include <string>
#include <string_view>

#include "common/files.h"

namespace wq {

// The volume's name, 1 to 8 characters, followed by ":".
using VolumeKey = std::string;

inline constexpr std::size_t kRepositoryIndent = 11;

struct CatalogEntry {
    // Each line as read, its "\n" included when it had one. After a read that
    // met the end, lines[0..count) hold the one or two lines left over.
    std::array<std::string, 3> lines;
    int count = 0;
};

enum class CatalogRead { Entry, End, Error };

// Reads the next entry: three lines, each read whole whatever its length.
CatalogRead read_catalog_entry(Stream& in, CatalogEntry& entry);

// A line as it is copied into another file: with a line end, supplied when the
// last line of a file had none.
std::string with_line_end(std::string_view line);

std::string to_repository_entry(const CatalogEntry& volume_entry, std::string_view key);
std::string to_volume_entry(const CatalogEntry& repository_entry);
bool entry_matches_volume(const CatalogEntry& repository_entry, std::string_view key);

// The lines of an entry (or the lines left over) joined as they are written.
std::string entry_text(const CatalogEntry& entry);

}  // namespace wq

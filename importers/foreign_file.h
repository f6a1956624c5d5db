#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/paths.h"
#include "common/reports.h"

namespace wq {

// DIRNOTES.DN: a 137-byte header, the records in INFO.WQN's layout, one closing byte.
inline constexpr std::size_t kForeignHeader = 137;
inline constexpr std::size_t kForeignFrame = kForeignHeader + 1;
inline constexpr std::uint32_t kForeignMaxSize = 65535;

// Reads the target directory's DIRNOTES.DN whole; false after reporting why not.
bool load_foreign_file(const PathParts& target, std::vector<unsigned char>& content);
// Replaces the directory's INFO.WQN (file, held) by the records of the foreign file; false
// after reporting a failure, the old INFO.WQN then still whole.
bool write_converted_file(CommentFileRun& file, const PathParts& target,
                          const std::vector<unsigned char>& content);

}  // namespace wq

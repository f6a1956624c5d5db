#include "importers/capture_line.h"

#include "common/dirsearch.h"

namespace wq {

namespace {

constexpr std::size_t kMinLine = 11;
constexpr std::size_t kSeparatorColumns = 12;  // columns 0 to 11
constexpr std::size_t kBlankDescription = 28;
constexpr std::size_t kSlashDescription = 29;

bool is_capture_separator(char c) { return c == ' ' || c == '/'; }

struct NameField {
    std::size_t length;
    std::size_t description;
};

// Where the name field ends and the description starts. A name of the full 12
// characters is followed by its separator in column 12; a line with no separator
// at all keeps an 11-character field and takes column 11 as a separator that is
// not a blank.
std::optional<NameField> name_field(std::string_view line) {
    for (std::size_t i = 0; i < kSeparatorColumns && i < line.size(); ++i) {
        if (is_capture_separator(line[i]))
            return NameField{i, line[i] == ' ' ? kBlankDescription : kSlashDescription};
    }
    if (line.size() > kSeparatorColumns && is_capture_separator(line[kSeparatorColumns])) {
        char sep = line[kSeparatorColumns];
        return NameField{kSeparatorColumns, sep == ' ' ? kBlankDescription : kSlashDescription};
    }
    if (line.size() <= kSeparatorColumns - 1) return std::nullopt;
    return NameField{kSeparatorColumns - 1, kSlashDescription};
}

}  // namespace

std::string_view capture_line_text(std::string_view piece) {
    std::size_t end = piece.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? piece : piece.substr(0, end);
}

std::optional<CaptureImport> parse_capture_line(std::string_view line, const PathParts& target) {
    if (line.size() < kMinLine) return std::nullopt;
    auto field = name_field(line);
    if (!field || line.size() < field->description) return std::nullopt;

    // Only the name and extension count: a drive or directory written in the
    // field is dropped, and the entry is looked for in the target directory.
    PathParts written;
    split_path(line.substr(0, field->length), written);
    if (written.name.empty() && written.ext.empty()) return std::nullopt;
    std::string pattern = merge_path(target.drive, target.dir, written.name, written.ext);
    DirEntry entry;
    DirSearch search;
    if (find_first(pattern, kMaskFilesAndDirs, entry, search) != 0) return std::nullopt;

    std::string_view description = line.substr(field->description);
    if (description.empty()) return std::nullopt;
    return CaptureImport{entry.name, std::string(description)};
}

}  // namespace wq

#include "common/catalog.h"

#include "common/paths.h"

namespace wq {

CatalogRead read_catalog_entry(Stream& in, CatalogEntry& entry) {
    entry.count = 0;
    for (auto& line : entry.lines) {
        if (!read_whole_line(in, line)) {
            line.clear();
            return stream_error(in) ? CatalogRead::Error : CatalogRead::End;
        }
        ++entry.count;
    }
    return CatalogRead::Entry;
}

std::string with_line_end(std::string_view line) {
    std::string out(line);
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

namespace {

constexpr std::string_view kRootLine = " \\\n";
constexpr std::string_view kRootInRepository = " (root)\n";

// A line without its first n characters; its line end always stays.
std::string drop_columns(const std::string& line, std::size_t n) {
    std::string body = with_line_end(line);
    std::size_t content = body.size() - 1;
    return body.substr(std::min(n, content));
}

}  // namespace

std::string to_repository_entry(const CatalogEntry& e, std::string_view key) {
    std::string l1 = with_line_end(e.lines[0]);
    std::string l2 = with_line_end(e.lines[1]);
    std::string l3 = with_line_end(e.lines[2]);
    if (l2 == kRootLine) l2 = std::string(kRootInRepository);
    std::string field(key);
    if (field.size() < 9) field.resize(9, ' ');
    const std::string indent(kRepositoryIndent, ' ');
    return field + "  " + l1 + indent + l2 + indent + l3;
}

std::string to_volume_entry(const CatalogEntry& e) {
    std::string l1 = drop_columns(e.lines[0], kRepositoryIndent);
    std::string l2 = drop_columns(e.lines[1], kRepositoryIndent);
    std::string l3 = drop_columns(e.lines[2], kRepositoryIndent);
    if (l2 == kRootInRepository) l2 = std::string(kRootLine);
    return l1 + l2 + l3;
}

bool entry_matches_volume(const CatalogEntry& e, std::string_view key) {
    std::string_view line = e.lines[0];
    if (line.size() < key.size()) return false;
    return equal_ignore_case(line.substr(0, key.size()), key);
}

std::string entry_text(const CatalogEntry& e) {
    std::string out;
    for (int i = 0; i < e.count; ++i) {
        const std::string& line = e.lines[static_cast<std::size_t>(i)];
        out += line;
        if (line.empty() || line.back() != '\n') out += '\n';
    }
    return out;
}

}  // namespace wq

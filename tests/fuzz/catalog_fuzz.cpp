// The catalog reader over an arbitrary text file, and the conversions between
// volume and repository entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/catalog.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The file as a text-mode read sees it: up to a Ctrl-Z, without CRs, the last
// line given its line end.
std::string text_of(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    std::string out;
    for (char c : bytes)
        if (c != '\r') out += c;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

// An entry made of the lines of a text, each with its line end (views into it).
wq::CatalogEntry entry_of(std::string_view text) {
    wq::CatalogEntry e;
    while (!text.empty() && e.count < 3) {
        std::size_t nl = text.find('\n');
        std::size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
        e.lines[static_cast<std::size_t>(e.count++)] = text.substr(0, n);
        text.remove_prefix(n);
    }
    WQ_FUZZ_CHECK(text.empty());
    return e;
}

void check_conversions(const wq::CatalogEntry& e, const std::string& key) {
    // Any entry converts to a volume entry of three whole lines.
    std::string volume = wq::to_volume_entry(e);
    WQ_FUZZ_CHECK(std::count(volume.begin(), volume.end(), '\n') == 3);
    WQ_FUZZ_CHECK(volume.back() == '\n');
    wq::entry_matches_volume(e, key);

    std::string repo = wq::to_repository_entry(e, key);
    WQ_FUZZ_CHECK(std::count(repo.begin(), repo.end(), '\n') == 3);
    wq::CatalogEntry back = entry_of(repo);
    WQ_FUZZ_CHECK(back.count == 3);
    WQ_FUZZ_CHECK(wq::entry_matches_volume(back, key));
    // " (root)" on the second line is how the root is written in a repository,
    // so a volume entry holding it literally comes back as the root.
    if (wq::with_line_end(e.lines[1]) != " (root)\n")
        WQ_FUZZ_CHECK(wq::to_volume_entry(back) == wq::entry_text(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte gives the volume key: 1 to 8 letters, then ":".
    std::string key;
    for (std::size_t i = 0; i < 1u + data[0] % 8u; ++i) key += static_cast<char>('A' + (data[0] + i) % 26);
    key += ':';
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = wqfuzz::scratch_dir() + "/CAT.WQ";
    wqfuzz::write_file(path, bytes);

    wq::Stream in = wq::open_host_stream(path, "r");
    WQ_FUZZ_CHECK(in);
    wq::CatalogReader reader(in);
    std::string seen;
    wq::CatalogEntry entry;
    for (;;) {
        wq::CatalogRead r = wq::read_catalog_entry(reader, entry);
        WQ_FUZZ_CHECK(r != wq::CatalogRead::Error);
        if (r == wq::CatalogRead::Damaged) {
            // Only a line beyond the limit is damage.
            std::size_t longest = 0, run = 0;
            for (char c : bytes) run = c == '\n' ? 0 : run + 1, longest = std::max(longest, run);
            WQ_FUZZ_CHECK(longest > wq::kLongestCatalogLine);
            return 0;
        }
        seen += wq::entry_text(entry);
        if (r == wq::CatalogRead::End) {
            WQ_FUZZ_CHECK(entry.count < 3);
            break;
        }
        WQ_FUZZ_CHECK(entry.count == 3);
        WQ_FUZZ_CHECK(entry.lines[0].back() == '\n' && entry.lines[1].back() == '\n');
        check_conversions(entry, key);
    }
    // The entries and what is left over are the whole file, nothing lost or added.
    WQ_FUZZ_CHECK(seen == text_of(bytes));
    return 0;
}

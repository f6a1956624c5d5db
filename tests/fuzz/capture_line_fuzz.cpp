// A captured listing's lines, arbitrary, against a small directory.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dirsearch.h"
#include "common/paths.h"
#include "importers/capture_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The index is built once, on the first call, and kept in a function-local static, so every later
// input is parsed against the same directory without touching the disk again.
const wq::DirIndex& target() {
    static const wq::DirIndex index = [] {
        const std::string dir = wqfuzz::scratch_dir() + "/";
        for (const char* name : {"README.TXT", "A", "x.c", "LONGNAME.EXT", "not a dos name.txt"})
            wqfuzz::write_file(dir + name, "");
        ::mkdir((dir + "SUB").c_str(), 0700);
        wq::DirIndex found;
        wq::read_dir_index(dir + "*.*", found);
        return found;
    }();
    return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view piece(reinterpret_cast<const char*>(data), size);
    std::string_view line = wq::capture_line_text(piece);
    WQ_FUZZ_CHECK(piece.substr(0, line.size()) == line);
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it and a NUL left in the line would go unnoticed.
    WQ_FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);

    // The designed layout, and descriptions found behind the name and its fields;
    // each also with the columns of UTF-8, a learned indent and separator.
    wq::CaptureRules fixed, found;
    found.automatic = found.bare_names = true;
    wq::CaptureRules fixed_utf8 = fixed, found_learned = found;
    fixed_utf8.utf8_columns = true;
    found_learned.indent = "  ";
    found_learned.habits.separator = "=>";
    found_learned.utf8_columns = true;
    for (const auto& rules : {fixed, found, fixed_utf8, found_learned}) {
        auto read = wq::read_capture_line(line, rules, target());
        // A line may be read and yet give no entry; unless the rules are automatic, it must then
        // report what was written there.
        if (read && !read->entry) WQ_FUZZ_CHECK(!read->written.empty() || rules.automatic);
        auto got = wq::parse_capture_line(line, rules, target());
        // Both functions must agree: parsing yields a result exactly when reading yields one with
        // an entry.
        WQ_FUZZ_CHECK(got.has_value() == (read && read->entry));
        if (!got) continue;
        // Twelve is the longest 8.3 name: 8 + 1 + 3, as in LONGNAME.EXT.
        WQ_FUZZ_CHECK(!got->name.empty() && got->name.size() <= 12);
        WQ_FUZZ_CHECK(wq::is_dos_name(got->name));
        WQ_FUZZ_CHECK(rules.bare_names || got->description.find_first_not_of(' ') != std::string::npos);
        WQ_FUZZ_CHECK(line.find(got->description) != std::string_view::npos);
        // A description "abc" with offset 14 means the line reads "abc" from index 14 on. An empty
        // description skips the test, so its offset never reaches substr, which throws beyond the
        // line's end.
        WQ_FUZZ_CHECK(got->description.empty() || line.substr(got->offset).starts_with(got->description));
        for (const auto& more : got->further) WQ_FUZZ_CHECK(line.find(more) != std::string_view::npos);
        (void)wq::starts_with_field(got->description);
    }
    for (std::string_view indent : {std::string_view{}, std::string_view("  ")})
        if (auto more = wq::continuation_text(line, indent))
            WQ_FUZZ_CHECK(line.find(*more) != std::string_view::npos);
    return 0;
}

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

const wq::PathParts& target() {
    static const wq::PathParts parts = [] {
        const std::string dir = wqfuzz::scratch_dir() + "/";
        for (const char* name : {"README.TXT", "A", "x.c", "LONGNAME.EXT", "not a dos name.txt"})
            wqfuzz::write_file(dir + name, "");
        ::mkdir((dir + "SUB").c_str(), 0700);
        wq::PathParts p;
        wq::split_path(dir, p);
        return p;
    }();
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view piece(reinterpret_cast<const char*>(data), size);
    std::string_view line = wq::capture_line_text(piece);
    WQ_FUZZ_CHECK(piece.substr(0, line.size()) == line);
    WQ_FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);

    auto got = wq::parse_capture_line(line, target());
    if (!got) return 0;
    WQ_FUZZ_CHECK(!got->name.empty() && got->name.size() <= 12);
    WQ_FUZZ_CHECK(wq::is_dos_name(got->name));
    WQ_FUZZ_CHECK(!got->description.empty());
    WQ_FUZZ_CHECK(line.size() >= got->description.size() &&
                  line.substr(line.size() - got->description.size()) == got->description);
    return 0;
}

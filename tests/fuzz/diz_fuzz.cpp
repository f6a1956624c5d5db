// DIZ text, arbitrary, through the cleaner: every row it gives holds text, no
// code or control byte survives, and comments stay within their width.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/diz.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view diz(reinterpret_cast<const char*>(data), size);
    for (const std::string& row : wq::diz_rows(diz)) {
        WQ_FUZZ_CHECK(!row.empty());
        WQ_FUZZ_CHECK(row.front() != ' ' && row.back() != ' ');
        WQ_FUZZ_CHECK(row.find("  ") == std::string::npos);
        for (char c : row) WQ_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    for (std::size_t width : {std::size_t{65}, std::size_t{20}}) {
        const std::string first = wq::diz_comment(diz, false, width);
        const std::string joined = wq::diz_comment(diz, true, width);
        WQ_FUZZ_CHECK(first.size() <= width && joined.size() <= width);
        // The first row starts every joined comment.
        WQ_FUZZ_CHECK(joined.substr(0, first.size()) == first);
    }
    return 0;
}

// Path splitting and merging, DOS name checks and wildcard matching over
// arbitrary strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dirsearch.h"
#include "common/paths.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Splits a path, then splits the merge of its parts again. Each flag must be set exactly when its
// part is non-empty, so callers can rely on either.
void check_split(std::string_view path) {
    wq::PathParts p;
    unsigned flags = wq::split_path(path, p);
    WQ_FUZZ_CHECK(p.name.size() <= wq::kMaxName);
    WQ_FUZZ_CHECK(p.ext.size() <= wq::kMaxExt);
    WQ_FUZZ_CHECK(p.ext.empty() || p.ext[0] == '.');
    WQ_FUZZ_CHECK(p.drive.empty() || (p.drive.size() == 2 && p.drive[1] == ':'));
    WQ_FUZZ_CHECK(((flags & wq::kFilename) != 0) == !p.name.empty());
    WQ_FUZZ_CHECK(((flags & wq::kExtension) != 0) == !p.ext.empty());
    WQ_FUZZ_CHECK(((flags & wq::kDrive) != 0) == !p.drive.empty());
    WQ_FUZZ_CHECK(((flags & wq::kDirectory) != 0) == !p.dir.empty());
    std::size_t parts = p.drive.size() + p.dir.size() + p.name.size() + p.ext.size();
    // Only an upper bound: a split may drop characters, for instance to keep a name within its
    // limit, but must not invent any.
    WQ_FUZZ_CHECK(parts <= path.size());

    // The merge holds the parts and at most the separator that ends a directory.
    std::string merged = wq::merge_path(p);
    WQ_FUZZ_CHECK(merged.size() <= parts + 1);
    wq::PathParts again;
    wq::split_path(merged, again);
    // The directory is left out of this comparison, because the merge may have added a separator
    // to it.
    WQ_FUZZ_CHECK(again.drive == p.drive && again.name == p.name && again.ext == p.ext);
}

void check_names(std::string_view a, std::string_view b) {
    WQ_FUZZ_CHECK(wq::wildcard_match(a, a));
    // The two spellings differ only in the case of ASCII letters, so this holds only if matching
    // ignores that case.
    WQ_FUZZ_CHECK(wq::wildcard_match(wq::to_upper_ascii(a), wq::to_lower_ascii(a)));
    WQ_FUZZ_CHECK(wq::wildcard_match("*.*", b));
    // No answer is known in advance for an arbitrary pair, so the result is dropped; the call only
    // has to return.
    wq::wildcard_match(a, b);
    if (wq::is_dos_name(a)) {
        WQ_FUZZ_CHECK(a.size() <= 12 && !a.empty());
        WQ_FUZZ_CHECK(wq::is_dos_name(wq::to_upper_ascii(a)));
        WQ_FUZZ_CHECK(wq::wildcard_match("*.*", a));
        WQ_FUZZ_CHECK(a == "." || a == ".." || a.find_first_of("*?/\\:") == std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // Two strings, cut at the first zero byte.
    std::size_t cut = all.find('\0');
    std::string_view a = all.substr(0, cut);
    // Without a zero byte, cut + 1 would wrap to 0 and b would repeat the whole input, so b is
    // left empty. For the bytes "A*", zero, "B", cut is 2, a is "A*" and b is "B".
    std::string_view b = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
    check_split(all);
    check_split(a);
    check_names(a, b);
    // A pattern and a name are not interchangeable, so each string takes both parts.
    check_names(b, a);
    return 0;
}

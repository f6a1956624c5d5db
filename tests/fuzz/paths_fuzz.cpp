// Path splitting and merging, DOS name checks and wildcard matching over
// arbitrary strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp437.h"
#include "common/dirsearch.h"
#include "common/paths.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::size_t characters(std::string_view s) {
    if (!wq::is_valid_utf8(s)) return s.size();
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The one mapping and the one folding: a name matches itself in any case, and
// the folding never changes a name's length or meets UTF-8 bytes.
void check_mapping(std::string_view a) {
    WQ_FUZZ_CHECK(wq::equal_ignore_case(wq::to_upper_dos(a), wq::to_lower_dos(a)));
    WQ_FUZZ_CHECK(wq::to_upper_dos(a).size() == a.size());
    WQ_FUZZ_CHECK(wq::host_names_match(a, a));
    auto dos = wq::dos_name_of(a);
    if (!dos) {
        WQ_FUZZ_CHECK(wq::is_valid_utf8(a));
        WQ_FUZZ_CHECK(!wq::why_not_dos(a).empty());
        return;
    }
    WQ_FUZZ_CHECK(dos->size() <= a.size());
    if (!wq::is_valid_utf8(a)) WQ_FUZZ_CHECK(*dos == a);
    bool printable = true;
    for (char c : a) printable = printable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (printable) {
        // The host forms of a DOS name hold the name it came from.
        auto forms = wq::host_names_of(*dos);
        bool held = false;
        for (const auto& f : forms) held = held || f == a;
        WQ_FUZZ_CHECK(held);
        WQ_FUZZ_CHECK(wq::host_names_match(a, wq::to_upper_host(a)));
    }
    if (wq::why_not_dos(a).empty()) WQ_FUZZ_CHECK(wq::is_dos_name(*dos));
}

void check_split(std::string_view path) {
    wq::PathParts p;
    unsigned flags = wq::split_path(path, p);
    // Cut by characters, as DOS names count them: a UTF-8 name by its code points.
    WQ_FUZZ_CHECK(characters(p.name) <= wq::kMaxName);
    WQ_FUZZ_CHECK(characters(p.ext) <= wq::kMaxExt);
    WQ_FUZZ_CHECK(p.ext.empty() || p.ext[0] == '.');
    WQ_FUZZ_CHECK(p.drive.empty() || (p.drive.size() == 2 && p.drive[1] == ':'));
    WQ_FUZZ_CHECK(((flags & wq::kFilename) != 0) == !p.name.empty());
    WQ_FUZZ_CHECK(((flags & wq::kExtension) != 0) == !p.ext.empty());
    WQ_FUZZ_CHECK(((flags & wq::kDrive) != 0) == !p.drive.empty());
    WQ_FUZZ_CHECK(((flags & wq::kDirectory) != 0) == !p.dir.empty());
    std::size_t parts = p.drive.size() + p.dir.size() + p.name.size() + p.ext.size();
    WQ_FUZZ_CHECK(parts <= path.size());

    // The merge holds the parts and at most the separator that ends a directory.
    std::string merged = wq::merge_path(p);
    WQ_FUZZ_CHECK(merged.size() <= parts + 1);
    wq::PathParts again;
    wq::split_path(merged, again);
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
    std::string_view b = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
    check_split(all);
    check_split(a);
    check_names(a, b);
    check_names(b, a);
    check_mapping(a);
    return 0;
}

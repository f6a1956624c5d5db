// The key decoder over arbitrary bytes from the terminal or a pipe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/keyboard.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_key(const wq::DecodedKey& k, std::string_view bytes, bool complete) {
    WQ_FUZZ_CHECK(k.consumed <= bytes.size());
    if (complete && !bytes.empty()) WQ_FUZZ_CHECK(k.consumed >= 1);
    if (k.consumed == 0) return;
    // A key is one code 1-255, or an extended key: code 0 and a scan code 1-255.
    if (k.code == 0) {
        WQ_FUZZ_CHECK(k.scan >= 1 && k.scan <= 255);
    } else {
        WQ_FUZZ_CHECK(k.code >= 1 && k.code <= 255);
        WQ_FUZZ_CHECK(k.scan == 0);
    }
}

bool same(const wq::DecodedKey& a, const wq::DecodedKey& b) {
    return a.consumed == b.consumed && a.code == b.code && a.scan == b.scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    wq::DecoderSettings settings;
    settings.erase = data[0];
    std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    for (bool utf8 : {false, true}) {
        settings.utf8 = utf8;
        // Decoding the whole input key by key always ends.
        std::string_view rest = all;
        while (!rest.empty()) {
            wq::DecodedKey partial = wq::decode_key(rest, false, settings);
            wq::DecodedKey whole = wq::decode_key(rest, true, settings);
            check_key(partial, rest, false);
            check_key(whole, rest, true);
            // A key decided before the rest arrived is the same key once it has.
            if (partial.consumed != 0) WQ_FUZZ_CHECK(same(partial, whole));
            // Bytes that come later never change a key already decided: however the
            // input is cut into reads, the same keys come out.
            for (std::size_t cut = 1; cut < rest.size() && cut <= 40; ++cut) {
                wq::DecodedKey early = wq::decode_key(rest.substr(0, cut), false, settings);
                if (early.consumed != 0) WQ_FUZZ_CHECK(same(early, partial));
            }
            rest.remove_prefix(whole.consumed);
        }
    }
    return 0;
}

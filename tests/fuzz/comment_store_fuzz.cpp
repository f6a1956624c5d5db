// The comment store over an arbitrary INFO.WQN: load, look up and claim, walk,
// and write the unclaimed records back through a rewrite.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/comment_store.h"
#include "common/reports.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string record_name(const wq::CommentStore& s, std::uint32_t off) {
    const char* rec = reinterpret_cast<const char*>(s.image.data() + off);
    return std::string(rec, strnlen(rec, wq::kRecordName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Two bytes choose which lookups claim; the rest is the file.
    const unsigned claims = data[0] | (unsigned{data[1]} << 8);
    const std::string image(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string dir = wqfuzz::scratch_dir() + "/";
    wqfuzz::write_file(dir + "INFO.WQN", image);

    wq::CommentStore store;
    wq::load_store(store, "", dir);
    if (image.size() > wq::kMaxCommentFile) {
        WQ_FUZZ_CHECK(!store.loaded);
        return 0;
    }
    WQ_FUZZ_CHECK(store.loaded);
    WQ_FUZZ_CHECK(wq::stored_size(store) == image.size());
    WQ_FUZZ_CHECK(store.image.size() == image.size() + 2);

    std::vector<std::uint32_t> offsets;
    wq::for_each_record(store, [&](std::uint32_t off) {
        WQ_FUZZ_CHECK(off + wq::kRecordSize <= store.image.size());
        offsets.push_back(off);
    });

    // Every record's own name finds a record while one of that name is unclaimed.
    for (std::size_t i = 0; i < offsets.size() && i < 16; ++i) {
        std::string name = record_name(store, offsets[i]);
        bool claim = (claims >> i) & 1u;
        auto found = claim ? wq::take_comment(store, name) : wq::peek_comment(store, name);
        if (found) WQ_FUZZ_CHECK(found->size() <= wq::kRecordComment);
        if (!name.empty()) WQ_FUZZ_CHECK(found.has_value());
    }
    wq::take_comment(store, "");
    wq::take_comment(store, std::string(200, 'A'));

    std::string expected;
    for (std::uint32_t off : offsets)
        if (store.image[off] != 0)
            expected.append(reinterpret_cast<const char*>(store.image.data() + off), wq::kRecordSize);

    {
        wq::CommentRewrite rw;
        WQ_FUZZ_CHECK(wq::begin_rewrite(rw, "", dir));
        WQ_FUZZ_CHECK(wq::append_unclaimed(store, rw));
        WQ_FUZZ_CHECK(!store.loaded);
        WQ_FUZZ_CHECK(wq::commit_rewrite(rw));
    }
    WQ_FUZZ_CHECK(wqfuzz::read_file(dir + "INFO.WQN") == expected);

    // What was written loads again as whole records.
    wq::load_store(store, "", dir);
    if (expected.empty()) return 0;
    WQ_FUZZ_CHECK(store.loaded && wq::stored_size(store) == expected.size());
    wq::free_store(store);
    return 0;
}

/*
 * Runs each operation on the attribute directly and learns from errno (ENODATA, EEXIST, ERANGE)
 * what state it was in, with no separate check first. A change by another process between two
 * calls therefore shows up as an error code that the loops handle. Other errors pass through one
 * shared mapping to an AttrResult.
 */
#include "importers/xattr_comment.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace wq {

namespace {

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Reads errno, so call it before anything else that may set it.
AttrResult failure() { return unsupported(errno) ? AttrResult::Unsupported : AttrResult::Failed; }

}  // namespace

// The value is meaningful only with Done: the long path resizes it before reading, so a later
// failure leaves it altered.
AttrResult read_comment_attribute(const std::string& host, std::string& value) {
    char small[512];
    ssize_t n = lgetxattr(host.c_str(), kCommentAttribute, small, sizeof small);
    if (n >= 0) {
        value.assign(small, static_cast<std::size_t>(n));
        return AttrResult::Done;
    }
    if (errno == ENODATA) return AttrResult::Absent;
    if (errno != ERANGE) return failure();
    // Longer than any comment the suite writes: another tool's, taken whole.
    for (;;) {
        ssize_t size = lgetxattr(host.c_str(), kCommentAttribute, nullptr, 0);
        if (size < 0) return errno == ENODATA ? AttrResult::Absent : failure();
        value.resize(static_cast<std::size_t>(size));
        n = lgetxattr(host.c_str(), kCommentAttribute, value.data(), value.size());
        if (n >= 0) {
            // It may have shrunk since the size query: 600 bytes announced, 580 read, cut to 580.
            value.resize(static_cast<std::size_t>(n));
            return AttrResult::Done;
        }
        // ERANGE here means it grew in between, so the size is asked again.
        if (errno != ERANGE) return errno == ENODATA ? AttrResult::Absent : failure();
    }
}

AttrResult write_comment_attribute(const std::string& host, std::string_view value) {
    // Most files have none yet: one call creates it. Otherwise it is compared,
    // and replaced only when it differs.
    for (int tries = 0; tries < 2; ++tries) {
        if (lsetxattr(host.c_str(), kCommentAttribute, value.data(), value.size(), XATTR_CREATE) == 0)
            return AttrResult::Done;
        if (errno != EEXIST) return failure();
        char old[512];
        ssize_t n = lgetxattr(host.c_str(), kCommentAttribute, old, sizeof old);
        // Comparing lengths first keeps memcmp within the bytes read. A 600-byte old value gives
        // -1 with ERANGE and goes on to the replacement.
        if (n == static_cast<ssize_t>(value.size()) && std::memcmp(old, value.data(), value.size()) == 0)
            return AttrResult::Unchanged;
        if (n < 0 && errno == ENODATA) continue;  // removed meanwhile
        if (n < 0 && errno != ERANGE) return failure();
        if (lsetxattr(host.c_str(), kCommentAttribute, value.data(), value.size(), XATTR_REPLACE) == 0)
            return AttrResult::Done;
        if (errno != ENODATA) return failure();
    }
    // Reached when the attribute vanished in both rounds; errno is still ENODATA, which gives
    // Failed.
    return failure();
}

AttrResult remove_comment_attribute(const std::string& host) {
    if (lremovexattr(host.c_str(), kCommentAttribute) == 0) return AttrResult::Done;
    return errno == ENODATA ? AttrResult::Unchanged : failure();
}

}  // namespace wq

#pragma once
// The comment attribute of today's desktops, user.xdg.comment: UTF-8 text that
// file managers show and edit, and that mv, cp -a, rsync -X and tar --xattrs
// carry with the file. Links are never followed: a link's own attributes are
// the link's, and the user namespace has none on links.
#include <string>
#include <string_view>

namespace wq {

inline constexpr const char* kCommentAttribute = "user.xdg.comment";

enum class AttrResult {
    Done,         // read, set or removed
    Unchanged,    // a set that found the value there, a removal that found none
    Absent,       // a read that found none
    Unsupported,  // the file system takes no user attributes
    Failed,       // errno says why
};

AttrResult read_comment_attribute(const std::string& host, std::string& value);
// Sets the value unless the file holds it already. A link (or a device or a
// FIFO, which take none either) fails with EPERM.
AttrResult write_comment_attribute(const std::string& host, std::string_view value);
AttrResult remove_comment_attribute(const std::string& host);

}  // namespace wq

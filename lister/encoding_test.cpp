// The output encoding of wqn's listing, in pipes and files: code page 437 data as
// UTF-8 in a UTF-8 locale, the bytes unchanged in the C locale; file names as the
// host has them, aligned by the columns they show in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::record;
using wqtest::RunOptions;
using wqtest::TempDir;
using wqtest::write_file;

// "café" in code page 437, with the CR, LF and BEL that a damaged or hostile
// comment may hold.
const std::string kComment = "caf\x82 \xdb ok\rEVIL\nFAKE\a!";
const std::string kCommentUtf8 = "caf\u00e9 \u2588 ok\u266aEVIL\u25d9FAKE\u2022!";

RunOptions in_locale(const TempDir& dir, const std::map<std::string, std::string>& env) {
    RunOptions o;
    o.cwd = dir.path;
    o.env = env;
    return o;
}

TEST(OutputEncoding, FollowsTheLocaleInPipesAndFiles) {
    TempDir dir;
    write_file(dir.file("NOTE.TXT"), "x");
    write_file(dir.file("INFO.WQN"), record("NOTE.TXT", kComment));
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string comment;
    };
    const std::vector<Case> cases = {
        {"no locale", {}, kComment},
        {"LC_ALL=C", {{"LC_ALL", "C"}}, kComment},
        {"LC_ALL=POSIX over a UTF-8 LANG", {{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}}, kComment},
        {"LC_ALL=C.UTF-8", {{"LC_ALL", "C.UTF-8"}}, kCommentUtf8},
        {"LC_CTYPE=en_US.UTF-8", {{"LC_CTYPE", "en_US.UTF-8"}}, kCommentUtf8},
        {"LANG=C.utf8", {{"LANG", "C.utf8"}}, kCommentUtf8},
    };
    for (const Case& c : cases) {
        auto r = wqtest::run_tool("wqn", {}, in_locale(dir, c.env));
        // The raw bytes hold their own LF: the whole line is looked for in the output.
        EXPECT_NE(r.out.find("\nnote.txt      " + c.comment + "\n"), std::string::npos) << c.what << "\n"
                                                                                        << r.out;
        EXPECT_EQ(r.status, 0) << c.what;  // a completed listing
    }
}

TEST(OutputEncoding, GrepFindsACodePage437CommentByItsUtf8Spelling) {
    TempDir dir;
    write_file(dir.file("NOTE.TXT"), "x");
    write_file(dir.file("OTHER.TXT"), "x");
    write_file(dir.file("INFO.WQN"), record("NOTE.TXT", "Caf\x82 menu") + record("OTHER.TXT", "tea"));
    const std::string wqn = wqtest::tool_path("wqn");
    RunOptions o = in_locale(dir, {{"LC_ALL", "C.UTF-8"}});
    auto r = wqtest::run_program("/bin/sh", {"-c", "'" + wqn + "' | grep -i 'café'"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "note.txt      Caf\u00e9 menu\n");
}

TEST(OutputEncoding, HostNamesAreShownAsTheyAreAndAlignedByWidth) {
    TempDir dir;
    // Valid UTF-8 whose characters code page 437 holds (its record holds those
    // bytes), and a name that is not UTF-8 (Latin-1 "café"), which can only be
    // shown byte by byte. A name of wide characters has no DOS form: not shown.
    const std::string accented = "caf\u00e9.txt", wide = "\u65e5\u672c.txt", latin1 = "caf\xe9.txt";
    for (const std::string& name : {accented, wide, latin1}) write_file(dir.file(name), "x");
    write_file(dir.file("INFO.WQN"),
               record("caf\x82.txt", "accented") + record(wide, "wide") + record(latin1, "latin"));
    struct Case {
        std::string name;
        std::string utf8_line;
    };
    const std::vector<Case> cases = {
        {accented, "caf\u00e9.txt      accented"},
        {latin1, "caf\u0398.txt      latin"},
    };
    auto utf8 = wqtest::run_tool("wqn", {}, in_locale(dir, {{"LC_ALL", "C.UTF-8"}}));
    auto c_locale = wqtest::run_tool("wqn", {}, in_locale(dir, {{"LC_ALL", "C"}}));
    for (const Case& c : cases) {
        // The comment starts in column 15 on the screen: 12 columns of name, 2 blanks.
        EXPECT_NE(utf8.out.find("\n" + c.utf8_line + "\n"), std::string::npos) << c.utf8_line << "\n" << utf8.out;
        // In the C locale the bytes go out unchanged, padded by bytes as designed.
        std::string padded = c.name + std::string(c.name.size() < 12 ? 12 - c.name.size() : 0, ' ');
        EXPECT_NE(c_locale.out.find(padded + "  "), std::string::npos) << c.name;
    }
    EXPECT_EQ(utf8.out.find("\u65e5"), std::string::npos);
    EXPECT_EQ(utf8.err, "1 name not shown (not DOS names).\n");
}

}  // namespace

// wqn2txt: each format byte for byte, the file it writes, its mistakes, the
// round trips through txt2wqn, and the user.xdg.comment attribute both ways.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::read_file;
using wqtest::record;
using wqtest::write_file;

constexpr const char* kBanner = "WQN2TXT Version 90.02.A   (c) The WQ Project\n\n";
constexpr time_t kWhen = 795184496;  // 1995-03-14 12:34:56 UTC
// The times in the csv and json output are local ones, so the zone is fixed to get the same bytes
// on any machine.
const std::map<std::string, std::string> kUtc = {{"TZ", "UTC"}};

// An ASSERT leaves only the function it stands in: after a failure here the caller runs on, with
// the test marked as failed.
void set_mtime(const std::string& path) {
    struct timeval tv[2] = {{kWhen, 0}, {kWhen, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

// A directory "d" of files with comments of every kind, INFO.WQN in name order
// (as wqn -e writes it), one file without a comment.
struct Area {
    wqtest::TempDir t;
    std::string dir = t.file("d");
    std::string info;
    explicit Area(const std::string& under = "") : dir(t.file(under.empty() ? "d" : under)) {
        wqtest::make_dir(dir);
        // The names are in order regardless of case, which puts arc.com before CAFE.TXT. They
        // cover quotes and a comma, two characters outside ASCII, a directory, an entry without a
        // comment and a comment of the full 65 characters.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"arc.com", "Archive tool, v2 \"fast\""},
            {"CAFE.TXT", "Caf\x82 menu \x9b"},  // é and ¢ in code page 437
            {"GAMES", "The games"},
            {"NONE.TXT", ""},
            {"README", std::string(65, 'x')},
        };
        for (const auto& [name, comment] : files) {
            // Each file is as long as its name, so the sizes in the expected output can be read
            // off: 7 for arc.com, 6 for README. GAMES is a directory and shows no size.
            if (name == "GAMES") wqtest::make_dir(dir + "/" + name);
            else
                write_file(dir + "/" + name, std::string(name.size(), 'z'));
            // Has to come after the file is written, since writing would set the time anew.
            set_mtime(dir + "/" + name);
            // info keeps the exact bytes of INFO.WQN, so later tests can check that the file is
            // unchanged or has been built again the same. NONE.TXT gets no record at all.
            if (!comment.empty()) info += record(name, comment);
        }
        write_file(dir + "/INFO.WQN", info);
    }
    wqtest::RunResult run(std::vector<std::string> args) const {
        return wqtest::run_tool("wqn2txt", args, {.cwd = t.path, .env = kUtc});
    }
};

TEST(Wqn2txt, WritesEachFormatByteForByte) {
    const std::string x65(65, 'x');
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    // The formats differ in small ways that are fixed here: csv doubles its quotes while json
    // escapes them with a backslash, json lines end in LF and the others in CR LF, and only
    // arc.com has a dos_name, because its upper-case form differs from the name on disk.
    const std::vector<Case> cases = {
        {{},
         "arc.com Archive tool, v2 \"fast\"\r\nCAFE.TXT Caf\x82 menu \x9b\r\nGAMES The games\r\nREADME " + x65 +
             "\r\n"},
        {{"-f", "descript", "--encoding", "utf-8"},
         "arc.com Archive tool, v2 \"fast\"\r\nCAFE.TXT Caf\u00e9 menu \u00a2\r\nGAMES The games\r\nREADME " +
             x65 + "\r\n"},
        {{"-fbbs"},
         "arc.com      Archive tool, v2 \"fast\"\r\nCAFE.TXT     Caf\x82 menu \x9b\r\nGAMES        The games\r\n"
         "README       " +
             x65 + "\r\n"},
        {{"-f", "csv"},
         "name,size,date,time,comment\r\narc.com,7,1995-03-14,12:34:56,\"Archive tool, v2 \"\"fast\"\"\"\r\n"
         "CAFE.TXT,8,1995-03-14,12:34:56,Caf\u00e9 menu \u00a2\r\nGAMES,,1995-03-14,12:34:56,The games\r\n"
         "README,6,1995-03-14,12:34:56," +
             x65 + "\r\n"},
        {{"-f", "json"},
         "{\"name\":\"arc.com\",\"size\":7,\"mtime\":\"1995-03-14T12:34:56+00:00\",\"comment\":\"Archive tool, "
         "v2 "
         "\\\"fast\\\"\",\"dos_name\":\"ARC.COM\"}\n"
         "{\"name\":\"CAFE.TXT\",\"size\":8,\"mtime\":\"1995-03-14T12:34:56+00:00\",\"comment\":\"Caf\u00e9 menu "
         "\u00a2\"}\n"
         "{\"name\":\"GAMES\",\"size\":null,\"mtime\":\"1995-03-14T12:34:56+00:00\",\"comment\":\"The games\"}\n"
         "{\"name\":\"README\",\"size\":6,\"mtime\":\"1995-03-14T12:34:56+00:00\",\"comment\":\"" +
             x65 + "\"}\n"},
    };
    // One area serves all cases, because an export to standard output leaves the directory as it
    // was.
    Area a;
    for (const auto& c : cases) {
        auto args = c.options;
        args.push_back("d");
        auto r = a.run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, c.expected) << (args.size() > 1 ? args[1] : args[0]);
        // Without an output file there is neither banner nor count, on either stream, so the
        // output can be piped on as it is.
        EXPECT_EQ(r.err, "");
        // "-" is standard output too.
        args.push_back("-");
        EXPECT_EQ(a.run(args).out, c.expected);
    }
}

TEST(Wqn2txt, ReplacesTheFileItWritesAndLeavesNothingElse) {
    Area a;
    write_file(a.t.file("DESCRIPT.ION"), "old\r\n");
    auto r = a.run({"d", "DESCRIPT.ION"});
    EXPECT_EQ(r.status, 0);
    // Five entries were made, but NONE.TXT has no comment and gets no line, hence 4.
    EXPECT_EQ(r.out, std::string(kBanner) + "4 comments written to DESCRIPT.ION.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(a.t.file("DESCRIPT.ION")).substr(0, 21), "arc.com Archive tool,");
    // Compares the whole directory, so a temporary file or lock file left beside the output would
    // be noticed.
    EXPECT_EQ(wqtest::names_in(a.t.path), (std::vector<std::string>{"DESCRIPT.ION", "d"}));
    // --quiet takes away the banner but leaves the line with the count.
    r = a.run({"--quiet", "-f", "csv", "d", "out.csv"});
    EXPECT_EQ(r.out, "4 comments written to out.csv.\n");

    // The comment file itself is never what is written, under any name.
    for (const char* own : {"d/INFO.WQN", "d/info.wqn"}) {
        // The second spelling differs from the real name in case only and must be refused as well,
        // with INFO.WQN still whole.
        r = a.run({"d", own});
        EXPECT_EQ(r.status, 1) << own;
        EXPECT_NE(r.err.find("it is the comment file itself"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(a.dir + "/INFO.WQN"), a.info);
    }

    // A file that may not be written stays as it was; so does the directory.
    write_file(a.t.file("ro.txt"), "keep");
    // The directory remains writable, so a new file could still be renamed over this one. The test
    // asks that the mode of the file itself be respected.
    chmod(a.t.file("ro.txt").c_str(), 0444);
    r = a.run({"d", "ro.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write to ro.txt"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(a.t.file("ro.txt")), "keep");
    EXPECT_EQ(read_file(a.dir + "/INFO.WQN"), a.info);
}

TEST(Wqn2txt, RefusesEveryMistakeOnStandardErrorWithStatus1) {
    Area a;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The last two cases pass the command line and fail at the directory: one name does not exist,
    // the other is a file.
    const std::vector<Case> cases = {
        {{}, "DIR is missing."},
        {{"-f", "xml", "d"}, "Unknown format xml: descript, bbs, csv or json."},
        {{"-f"}, "-f takes a value."},
        {{"--encoding", "latin1", "d"}, "Unknown encoding latin1: cp437 or utf-8."},
        {{"-f", "csv", "--encoding", "utf-8", "d"}, "--encoding goes with the descript and bbs formats"},
        {{"-x", "d"}, "unknown option -x"},
        {{"--frobnicate", "d"}, "unknown option --frobnicate"},
        {{"--prune", "d"}, "--prune goes with --xattr."},
        {{"d", "a", "b"}, "Too many arguments."},
        {{"--xattr", "d", "a"}, "Too many arguments."},
        {{"nosuch"}, "No such directory: nosuch"},
        {{"d/README"}, "No such directory: d/README"},
    };
    for (const auto& c : cases) {
        auto r = a.run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        // Standard output stays empty after a mistake, without even a banner, so a redirected
        // export never contains an error text.
        EXPECT_EQ(r.out, "") << c.message;
        // Position 0 means that the message comes first; for a wrong command line the help follows
        // it, so the whole text is not compared.
        EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
    }
    // None of the refused runs may have created a file, not even those that named one.
    EXPECT_EQ(wqtest::names_in(a.t.path), std::vector<std::string>{"d"});
    for (const char* ask : {"--help", "-?"}) {
        auto r = a.run({ask});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage: WQN2TXT"), std::string::npos);
    }
    auto r = a.run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "WQN2TXT Version 90.02.A   (c) The WQ Project\n");
}

// What txt2wqn reads back: the same INFO.WQN byte for byte.
TEST(Wqn2txt, ListingsComeBackThroughTxt2wqn) {
    // A listing format with the txt2wqn options that read it back.
    struct Case {
        const char* format;
        std::vector<std::string> import_options;
    };
    // -a finds the description behind the name; the FILES.BBS column is fixed,
    // so -c takes any comment whole, its leading blanks and dates too.
    for (const auto& c : {Case{"descript", {"-a"}}, Case{"bbs", {"-c", "14"}}}) {
        Area a;
        // Only the fixed column can bring back a comment that starts with blanks and a date, so
        // LEAD.TXT is added for FILES.BBS alone. Its record stands between GAMES and README, since
        // the import follows the listing and the listing is in name order.
        if (std::string(c.format) == "bbs") {
            write_file(a.dir + "/LEAD.TXT", "l");
            a.info = record("arc.com", "Archive tool, v2 \"fast\"") + record("CAFE.TXT", "Caf\x82 menu \x9b") +
                     record("GAMES", "The games") + record("LEAD.TXT", "  12-03-95 leading blanks, a date") +
                     record("README", std::string(65, 'x'));
            write_file(a.dir + "/INFO.WQN", a.info);
        }
        ASSERT_EQ(a.run({"-f", c.format, "d", "LIST.TXT"}).status, 0);
        // Without this the stored records would be merged into the import, and the comparison
        // would hold even if the listing had lost some of them.
        unlink((a.dir + "/INFO.WQN").c_str());
        // The 14 of the bbs case counts from 1: GAMES and its 8 blanks fill 13 columns, and the
        // comment starts in the 14th.
        auto args = c.import_options;
        args.insert(args.end(), {"d", "LIST.TXT"});
        auto r = wqtest::run_tool("txt2wqn", args, {.cwd = a.t.path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(a.dir + "/INFO.WQN"), a.info) << c.format;
    }
}

// --- user.xdg.comment -------------------------------------------------------

std::optional<std::string> attribute(const std::string& path) {
    // The l form of the call reads the attribute of a link itself and not of its target. No value
    // gives nullopt, which keeps a missing attribute apart from an empty one. The value has no
    // zero byte at its end, so the length comes from the call.
    char buf[1024];
    ssize_t n = lgetxattr(path.c_str(), "user.xdg.comment", buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// The attribute tests need a file system that takes user attributes.
bool takes_user_attributes(const std::string& dir) {
    // The only sure test is to set an attribute on a file in the very directory that will be used.
    // The file is removed again, so it does not turn up in the entries counted later.
    std::string probe = dir + "/probe";
    write_file(probe, "");
    bool ok = lsetxattr(probe.c_str(), "user.xdg.comment", "x", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave only the helper and let the test go on.
#define SKIP_WITHOUT_USER_ATTRIBUTES(dir) \
    if (!takes_user_attributes(dir))      \
    GTEST_SKIP() << "the file system of " << (dir) << " takes no user attributes: attribute tests skipped"

TEST(Wqn2txtXattr, SetsEachCommentLeavesLinksAndPrunesOnlyWhenAsked) {
    Area a;
    SKIP_WITHOUT_USER_ATTRIBUTES(a.dir);
    write_file(a.t.file("target"), "t");
    // The target lies outside d, so it is reached only through the link; an attribute found on it
    // later would mean that the link was followed.
    ASSERT_EQ(symlink("../target", (a.dir + "/LINK.TXT").c_str()), 0);
    a.info += record("LINK.TXT", "through a link");
    write_file(a.dir + "/INFO.WQN", a.info);
    // An old attribute on the file without a comment: the first run must leave it alone, and only
    // --prune may remove it.
    ASSERT_EQ(lsetxattr((a.dir + "/NONE.TXT").c_str(), "user.xdg.comment", "stale", 5, 0), 0);

    auto r = a.run({"--xattr", "d"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The four are arc.com, CAFE.TXT, GAMES and README. LINK.TXT has a comment too but is counted
    // as passed over, and the status is still 0.
    EXPECT_EQ(r.out, std::string(kBanner) + "4 comments set, 0 already set, 0 removed, 1 links passed over.\n");
    EXPECT_EQ(attribute(a.dir + "/arc.com"), "Archive tool, v2 \"fast\"");
    EXPECT_EQ(attribute(a.dir + "/CAFE.TXT"), "Caf\u00e9 menu \u00a2");
    EXPECT_EQ(attribute(a.dir + "/GAMES"), "The games");
    EXPECT_EQ(attribute(a.t.file("target")), std::nullopt);  // never through the link
    EXPECT_EQ(attribute(a.dir + "/NONE.TXT"), "stale");

    // The second run finds the same values in place and reports them as already set.
    r = a.run({"--xattr", "--quiet", "d"});
    EXPECT_EQ(r.out, "0 comments set, 4 already set, 0 removed, 1 links passed over.\n");
    write_file(a.dir + "/INFO.WQN", record("arc.com", "New text"));
    r = a.run({"--xattr", "--prune", "--quiet", "d"});
    // With only arc.com left in INFO.WQN, pruning removes the attributes of CAFE.TXT, GAMES,
    // README and the stale one of NONE.TXT, 4 in all. The link now has no comment, but the attempt
    // to remove its attribute is turned down, so it is counted as before.
    EXPECT_EQ(r.out, "1 comments set, 0 already set, 4 removed, 1 links passed over.\n");
    EXPECT_EQ(attribute(a.dir + "/arc.com"), "New text");
    EXPECT_EQ(attribute(a.dir + "/NONE.TXT"), std::nullopt);
    EXPECT_EQ(attribute(a.dir + "/GAMES"), std::nullopt);
}

TEST(Wqn2txtXattr, CommentsMovedWithTheirFilesComeBackInTheirNewPlace) {
    Area a;
    SKIP_WITHOUT_USER_ATTRIBUTES(a.dir);
    ASSERT_EQ(a.run({"--xattr", "d"}).status, 0);
    const std::string moved = a.t.file("moved");
    wqtest::make_dir(moved);
    // A rename within one file system keeps the attributes. INFO.WQN is not among the names and
    // stays behind, so the comments can reach the new directory only by way of the attributes.
    for (const char* name : {"arc.com", "CAFE.TXT", "GAMES", "NONE.TXT", "README"})
        ASSERT_EQ(rename((a.dir + "/" + name).c_str(), (moved + "/" + name).c_str()), 0);
    auto r = wqtest::run_tool("txt2wqn", {"--xattr", "moved"}, {.cwd = a.t.path});
    EXPECT_EQ(r.status, 0) << r.out;
    // The same bytes again, so the conversion to UTF-8 and back loses nothing and the records come
    // in name order.
    EXPECT_EQ(read_file(moved + "/INFO.WQN"), a.info);
}

TEST(Wqn2txtXattr, Txt2wqnTakesTheAttributesWithItsOptions) {
    Area a;
    SKIP_WITHOUT_USER_ATTRIBUTES(a.dir);
    // The assertion leaves only the lambda, so a failure to set a value is reported but does not
    // stop the test at this point.
    auto set = [&](const std::string& name, const std::string& value) {
        ASSERT_EQ(lsetxattr((a.dir + "/" + name).c_str(), "user.xdg.comment", value.data(), value.size(), 0), 0);
    };
    set("NONE.TXT", "Grüße \u2603 to you\nsecond line");  // the snowman has no code page 437 form
    set("README", "Replaced");
    set("CAFE.TXT", "   ");
    struct Case {
        std::vector<std::string> options;
        std::string info;  // afterwards
        std::string counts;
    };
    // Two entries are taken: NONE.TXT is new, README replaces its record or, with -k, keeps it;
    // the blanks of CAFE.TXT count for nothing. The line end becomes a blank and the snowman a
    // question mark, the one character without a form. The e of the greeting is written \x65
    // because a plain e would be read as another digit of \xe1. With -n the file stays as it was.
    const std::vector<Case> cases = {
        {{"-v"},
         record("NONE.TXT", "Gr\x81\xe1\x65 ? to you second line") + record("README", "Replaced") +
             record("arc.com", "Archive tool, v2 \"fast\"") + record("CAFE.TXT", "Caf\x82 menu \x9b") +
             record("GAMES", "The games"),
         "6 lines read, 2 taken; 1 comments added, 1 replaced, 0 kept; 0 names not matched; 1 characters without "
         "a code page 437 "
         "form.\n"},
        {{"-k", "-v"},
         record("NONE.TXT", "Gr\x81\xe1\x65 ? to you second line") + a.info,
         "6 lines read, 2 taken; 1 comments added, 0 replaced, 1 kept; 0 names not matched; 1 characters without "
         "a code page 437 "
         "form.\n"},
        {{"-n"}, a.info, ""},
    };
    const std::string original = a.info;
    for (const auto& c : cases) {
        // Each run may rewrite INFO.WQN, so it is put back before the next case.
        write_file(a.dir + "/INFO.WQN", original);
        auto args = c.options;
        // --xattr goes to the front, so args[1] in the messages is the first option of the case
        // itself.
        args.insert(args.begin(), "--xattr");
        args.push_back("d");
        auto r = wqtest::run_tool("txt2wqn", args, {.cwd = a.t.path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(a.dir + "/INFO.WQN"), c.info) << args[1];
        if (!c.counts.empty()) {
            EXPECT_NE(r.out.find(c.counts), std::string::npos) << r.out;
        }
    }
    // With --xattr the comments come from the files, so a listing named besides is refused.
    auto r = wqtest::run_tool("txt2wqn", {"--xattr", "d", "listing"}, {.cwd = a.t.path});
    EXPECT_EQ(r.status, 1);
}

// A file system without user attributes (ramfs), mounted in a namespace of
// the test's own: only as root where namespaces may be made.
TEST(Wqn2txtXattr, AFileSystemWithoutUserAttributesIsNamedOnceWithStatus1) {
    // The trial run of unshare finds out whether a mount namespace can be made here; being root
    // alone does not settle that, for instance inside a container.
    if (geteuid() != 0 || wqtest::run_program("/usr/bin/unshare", {"-m", "true"}).status != 0)
        GTEST_SKIP() << "needs root and unshare -m to mount a ramfs: skipped";
    Area a;
    // The word "sh" behind the script becomes $0, so $1 is the mount point, $2 wqn2txt and $3
    // txt2wqn. The mount exists only in the namespace of this shell and goes away with it, so
    // there is nothing to unmount. The first status is that of the whole chain up to wqn2txt.
    const std::string script =
        "mount -t ramfs none \"$1\" && cp -a d/. \"$1\"/ && \"$2\" --xattr --quiet \"$1\"; "
        "echo \"status $?\"; \"$3\" --xattr \"$1\"; echo \"status $?\"";
    wqtest::make_dir(a.t.file("ram"));
    auto r = wqtest::run_program("/usr/bin/unshare",
                                 {"-m", "sh", "-c", script, "sh", "ram", wqtest::tool_path("wqn2txt"),
                                  wqtest::tool_path("txt2wqn")},
                                 {.cwd = a.t.path});
    EXPECT_NE(r.out.find("0 comments set, 0 already set, 0 removed.\nstatus 1\n"), std::string::npos) << r.out;
    // One message with a count for the four commented files, not one for each. NONE.TXT has no
    // comment and is not tried without --prune. The second message comes from txt2wqn, which gives
    // up on the same directory.
    EXPECT_EQ(r.err,
              "ram takes no user attributes: 4 files not set.\n"
              "ram takes no user attributes.\nUnsuccessful operation.\n");
    // The first status is followed directly by the banner of the second tool, which shows that
    // both were run; the check after it covers the status of the second.
    EXPECT_NE(r.out.find("status 1\nTXT2WQN"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nstatus 1\n")) << r.out;
}

}  // namespace

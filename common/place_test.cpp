#include "common/place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/replace.h"
#include "tests/support/process.h"

namespace wq {
namespace {

constexpr uid_t kNobody = 65534;

std::string name_of(const std::optional<ResolvedPlace>& p) { return p ? p->name : "(none)"; }

// The walk against a tree of links, each owned by root (the runner here) or by
// nobody, leading to directories and files of root's or nobody's: a link is taken
// only when it is the runner's or its target's owner's, among the directories of
// the path as at its end; root's links among the directories are the system's.
TEST(ResolvedPlaceWalk, EachLinkOnThePathIsTakenOnlyUnderTheRule) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links and files to another user";
    wqtest::TempDir t;
    auto path = [&](const std::string& rel) { return t.file(rel); };
    for (const char* d : {"root_dir", "user_dir"}) wqtest::make_dir(path(d));
    ASSERT_EQ(chown(path("user_dir").c_str(), kNobody, kNobody), 0);
    wqtest::write_file(path("root_dir/F"), "root's");
    wqtest::write_file(path("user_dir/F"), "user's");
    ASSERT_EQ(chown(path("user_dir/F").c_str(), kNobody, kNobody), 0);
    struct Link {
        const char* name;
        const char* to;
        uid_t owner;
    };
    const Link links[] = {
        {"mine_to_user", "user_dir", 0},           {"user_to_user", "user_dir", kNobody},
        {"user_to_root", "root_dir", kNobody},     {"user_to_user_f", "user_dir/F", kNobody},
        {"user_to_root_f", "root_dir/F", kNobody}, {"chain", "user_to_root", 0},
        {"user_chain", "user_to_user", kNobody},
    };
    for (const Link& l : links) {
        ASSERT_EQ(symlink(l.to, path(l.name).c_str()), 0);
        ASSERT_EQ(lchown(path(l.name).c_str(), l.owner, l.owner), 0);
    }
    struct Case {
        const char* rel;
        bool found;
        const char* dir_owner;  // whose directory holds the file: "root", "user"
    };
    const Case cases[] = {
        {"mine_to_user/F", true, "user"},  // root's own link
        {"user_to_user/F", true, "user"},  // the user's link to the user's directory
        {"user_to_root/F", false, ""},     // the user's link to root's directory
        {"user_to_user_f", true, "user"},  // ... to the user's file
        {"user_to_root_f", false, ""},     // ... to root's file
        {"chain/F", false, ""},            // root's link to the user's link to root's
        {"user_chain/F", true, "user"},    // the user's links, all the way to the user's
        {"user_to_user/../root_dir/F", true, "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        for (LastLink last : {LastLink::Follow, LastLink::Keep}) {
            auto p = resolve_place(path(c.rel), last);
            const bool last_is_link = std::string(c.rel).find('/') == std::string::npos;
            if (last == LastLink::Keep && last_is_link) {
                ASSERT_TRUE(p);  // the name itself, whatever it leads to
                EXPECT_TRUE(S_ISLNK(p->st.st_mode));
                continue;
            }
            EXPECT_EQ(bool(p), c.found) << name_of(p);
            if (!c.found) {
                EXPECT_EQ(errno, EACCES);
                continue;
            }
            if (!p) continue;
            EXPECT_EQ(p->name, "F");
            EXPECT_EQ(p->dir_st.st_uid, std::string(c.dir_owner) == "user" ? kNobody : 0u);
            EXPECT_TRUE(p->exists);
        }
    }
}

// A DOS path finds each component whatever its case; a new file takes the name as
// written; a dangling link leads nowhere; a loop of links ends the walk.
TEST(ResolvedPlaceWalk, CaseNewNamesDanglingLinksAndLoops) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("Sub"));
    wqtest::write_file(t.file("Sub/Info.Wqn"), "x");
    ASSERT_EQ(symlink("nowhere", t.file("DANGLE").c_str()), 0);
    ASSERT_EQ(symlink("LOOP2", t.file("LOOP1").c_str()), 0);
    ASSERT_EQ(symlink("LOOP1", t.file("LOOP2").c_str()), 0);

    auto p = resolve_place(t.path + "/SUB/INFO.WQN");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Info.Wqn");
    EXPECT_TRUE(p->exists);
    EXPECT_EQ(p->host(), t.path + "/Sub/Info.Wqn");

    p = resolve_place(t.path + "/SUB/NEW.TXT");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "NEW.TXT");
    EXPECT_FALSE(p->exists);
    EXPECT_FALSE(p->dangling);

    p = resolve_place(t.path + "/DANGLE");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->exists);
    EXPECT_TRUE(p->dangling);

    EXPECT_FALSE(resolve_place(t.path + "/LOOP1"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(resolve_place(t.path + "/MISSING/F"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(resolve_place(t.path + "/Sub/Info.Wqn/F"));
    EXPECT_EQ(errno, ENOTDIR);
}

// Once walked, the place holds its directory: swapping the directory for another
// after the walk changes nothing of where the file is opened or replaced, and a
// file put in the checked one's place is never opened as it.
TEST(ResolvedPlaceWalk, WhatIsRenamedAfterTheWalkDoesNotMoveThePlace) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("x"));
    wqtest::make_dir(t.file("other"));
    wqtest::write_file(t.file("x/F"), "checked");
    wqtest::write_file(t.file("other/F"), "other");
    auto p = resolve_place(t.file("x/F"));
    ASSERT_TRUE(p);
    ASSERT_EQ(rename(t.file("x").c_str(), t.file("moved").c_str()), 0);
    ASSERT_EQ(rename(t.file("other").c_str(), t.file("x").c_str()), 0);
    Replacement r;
    ASSERT_TRUE(begin_replace_at(r, *p, "wb"));
    ASSERT_TRUE(write_text(r.out, "new"));
    ASSERT_TRUE(commit_replace(r));
    EXPECT_EQ(wqtest::read_file(t.file("moved/F")), "new");
    EXPECT_EQ(wqtest::read_file(t.file("x/F")), "other");

    // Another file under the checked name: refused, not taken for it.
    auto q = resolve_place(t.file("x/F"));
    ASSERT_TRUE(q);
    // Renamed, not unlinked: a freed inode may be handed at once to the planted
    // file, which would then pass for the checked one by its number.
    ASSERT_EQ(rename(t.file("x/F").c_str(), t.file("x/F.kept").c_str()), 0);
    wqtest::write_file(t.file("x/F"), "planted");
    EXPECT_LT(open_in_place(*q, O_RDONLY), 0);
    EXPECT_EQ(errno, ESTALE);
}

// In a directory that others may write, a name that matches files of two users
// without case is refused, naming both; one user's file alone is found.
TEST(ResolvedPlaceWalk, TwoUsersFilesOfOneNameInASharedDirectoryAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    wqtest::TempDir t;
    ASSERT_EQ(chmod(t.path.c_str(), 01777), 0);
    wqtest::write_file(t.file("STOCK.WQB"), "user's");
    ASSERT_EQ(chown(t.file("STOCK.WQB").c_str(), kNobody, kNobody), 0);
    auto alone = resolve_place(t.file("stock.wqb"));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->name, "STOCK.WQB");
    EXPECT_TRUE(alone->shared_dir);
    EXPECT_FALSE(may_replace(*alone));  // another user's file where others may write
    wqtest::write_file(t.file("stock.wqb"), "root's");
    for (const char* asked : {"stock.wqb", "STOCK.WQB", "Stock.Wqb"}) {
        SCOPED_TRACE(asked);
        EXPECT_FALSE(resolve_place(t.file(asked)));
        EXPECT_EQ(errno, EACCES);
    }
    // The same two in a directory of the runner's alone: the exact name is taken.
    ASSERT_EQ(chmod(t.path.c_str(), 0700), 0);
    auto own = resolve_place(t.file("stock.wqb"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->name, "stock.wqb");
}

// A replacement keeps the old file's access list and other extended attributes.
TEST(ResolvedPlaceWalk, AReplacementKeepsTheAccessListAndAttributes) {
    wqtest::TempDir t;
    wqtest::write_file(t.file("F"), "old");
    ASSERT_EQ(chmod(t.file("F").c_str(), 0600), 0);
    // user::rw- user:nobody:r-- group::--- mask::r-- other::---, as the kernel
    // keeps it (little-endian tag, permissions, id).
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const Entry entries[] = {{0x01, 6, 0xFFFFFFFF},
                             {0x02, 4, kNobody},
                             {0x04, 0, 0xFFFFFFFF},
                             {0x10, 4, 0xFFFFFFFF},
                             {0x20, 0, 0xFFFFFFFF}};
    std::string acl(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (const Entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
    if (setxattr(t.file("F").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    const bool user_attrs = setxattr(t.file("F").c_str(), "user.comment", "kept", 4, 0) == 0;
    struct stat before;
    ASSERT_EQ(stat(t.file("F").c_str(), &before), 0);

    Replacement r;
    ASSERT_TRUE(begin_replace(r, t.file("F"), "wb"));
    ASSERT_TRUE(write_text(r.out, "new"));
    ASSERT_TRUE(commit_replace(r));
    EXPECT_EQ(wqtest::read_file(t.file("F")), "new");
    struct stat after;
    ASSERT_EQ(stat(t.file("F").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);  // 0640 shown: the mask is the group's bits
    std::string got(256, '\0');
    ssize_t n = getxattr(t.file("F").c_str(), "system.posix_acl_access", got.data(), got.size());
    ASSERT_GT(n, 0) << std::strerror(errno);
    EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)), acl);
    if (user_attrs) {
        char v[16] = {};
        EXPECT_EQ(getxattr(t.file("F").c_str(), "user.comment", v, sizeof v), 4);
        EXPECT_EQ(std::string(v, 4), "kept");
    }
}

}  // namespace
}  // namespace wq

namespace wq {
namespace {

// A name walked on from a directory found earlier: the directory's path is not
// walked again, so a rename of it since changes nothing.
TEST(ResolvedPlaceWalk, ANameInADirectoryWalkedBefore) {
    wqtest::TempDir t;
    wqtest::make_dir(t.file("d"));
    wqtest::write_file(t.file("d/Info.Wqn"), "x");
    auto dir = resolve_place(t.file("d") + "/");
    ASSERT_TRUE(dir);
    ASSERT_EQ(rename(t.file("d").c_str(), t.file("moved").c_str()), 0);
    auto p = resolve_place_at(dir->dir_fd, dir->host(), "INFO.WQN", true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Info.Wqn");
    EXPECT_TRUE(p->exists);
    int fd = open_in_place(*p, O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    auto fresh = resolve_place_at(dir->dir_fd, dir->host(), "NEW.TXT", true);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->exists);
}

}  // namespace
}  // namespace wq

// wqbk f run as a process: which entries a pattern and a text find, what each
// line shows, and the status that tells a script whether anything was found.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"

namespace {

using wqbktest::entry;
using wqbktest::failure;
using wqbktest::kBanner;
using wqtest::crlf;

// Entries of four volumes, in the order a repository may hold them.
const std::string kStock = entry("DISK1:", "DOOM.EXE", "715000", "\\GAMES\\DOOM", "The game") +
                           entry("DISK2:", "README.TXT", "12", "\\", "Read me FIRST") +
                           entry("CD-ROM:", "DOOM.EXE", "K 12056", "\\ID",
                                 "The game, registered \x82"
                                 "dition") +
                           entry("disk1:", "README", "123456", "\\", "") +
                           entry("DISK2:", "GAMES", "", "\\", "All the games", true) +
                           entry("DISK2:", "DOOM.WAD", "9999999", "\\GAMES\\DOOM", "Levels for the game") +
                           crlf("LEFT OVER\n");

const std::string kDoom1 = "DISK1:\\GAMES\\DOOM\\DOOM.EXE            715000  The game\n";
const std::string kReadme2 = "DISK2:\\README.TXT                         12  Read me FIRST\n";
const std::string kDoomCd =
    "CD-ROM:\\ID\\DOOM.EXE                  K 12056  The game, registered \x82"
    "dition\n";
const std::string kReadme1 = "disk1:\\README                         123456\n";
const std::string kGames = "DISK2:\\GAMES                                  All the games\n";
const std::string kWad = "DISK2:\\GAMES\\DOOM\\DOOM.WAD           9999999  Levels for the game\n";

struct Case {
    std::vector<std::string> args;  // after "f stock"
    std::string lines;
    int found;
    std::map<std::string, std::string> env = {};
};

TEST(WqbkFind, PatternsAndTexts) {
    const Case cases[] = {
        {{"doom.exe"}, kDoom1 + kDoomCd, 2},
        {{"*.EXE"}, kDoom1 + kDoomCd, 2},
        {{"D?OM.*"}, kDoom1 + kDoomCd + kWad, 3},
        {{"readme"}, kReadme2 + kReadme1, 2},  // a name alone: with any extension
        {{"README."}, kReadme1, 1},            // only without one
        {{"*.*", "the game"}, kDoom1 + kDoomCd + kGames + kWad, 4},
        {{"*.*", "FIRST"}, kReadme2, 1},
        {{"doom.exe", "REGISTERED"}, kDoomCd, 1},
        // Typed in UTF-8, a character of code page 437 finds its byte, in any
        // locale: what decodes as UTF-8 is taken as UTF-8, as names are.
        {{"*.exe",
          "\xc3\xa9"
          "dition"},
         kDoomCd,
         1,
         {{"LANG", "C.UTF-8"}}},
        {{"*.exe",
          "\xc3\xa9"
          "dition"},
         kDoomCd,
         1},
        // Accented letters of both cases fold.
        {{"*.exe",
          "\xc3\x89"
          "DITION"},
         kDoomCd,
         1},
        {{"*.exe",
          "\x90"
          "dition"},
         kDoomCd,
         1},
        {{"*.*", "nowhere"}, "", 0},
        {{"LEFT*.*"}, "", 0},
        // Narrowed to a volume, without case, by a wildcard, or any volume.
        {{"DISK1:*.EXE"}, kDoom1, 1},
        {{"disk1:readme"}, kReadme1, 1},
        {{"DISK?:*.*"}, kDoom1 + kReadme2 + kReadme1 + kGames + kWad, 5},
        {{"DISK:*.*"}, "", 0},
        // And to the one directory that holds the files, not to those below it.
        {{"*:\\GAMES\\DOOM\\*"}, kDoom1 + kWad, 2},
        {{"\\games\\doom\\doom.*"}, kDoom1 + kWad, 2},
        {{"/GAMES/DOOM/"}, kDoom1 + kWad, 2},
        {{"GAMES\\DOOM\\*.EXE"}, kDoom1, 1},
        {{"\\*.*"}, kReadme2 + kReadme1 + kGames, 3},
        {{"\\GAMES\\*.*"}, "", 0},
        {{"CD-ROM:\\ID\\"}, kDoomCd, 1},
        {{"DISK2:\\GAMES\\DOOM\\*.*", "levels"}, kWad, 1},
        // The text as a whole word: "games" and "dition" behind an accented
        // letter hold no word "game" and "dition".
        {{"*.*", "game", "-w"}, kDoom1 + kDoomCd + kWad, 3},
        {{"-w", "*.*", "GAME"}, kDoom1 + kDoomCd + kWad, 3},
        {{"*.*", "regis", "-w"}, "", 0},
        {{"*.*", "dition", "-w"}, "", 0},
        {{"*.*", "dition"}, kDoomCd, 1},
        {{"*.*", "the game", "-w"}, kDoom1 + kDoomCd + kWad, 3},
        {{"*.*", "the", "-w", "game"}, kDoom1 + kDoomCd + kWad, 3},
    };
    wqbktest::Sandbox s;
    s.put("STOCK.WQB", kStock);
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "] ";
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"f", "stock"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = s.run(args, "", c.env);
        // In a UTF-8 locale the catalogs' bytes are shown as UTF-8.
        std::string lines = c.lines;
        if (!c.env.empty())
            for (std::size_t at; (at = lines.find('\x82')) != std::string::npos;)
                lines.replace(at, 1, "\xc3\xa9");
        EXPECT_EQ(r.out, kBanner + lines + std::to_string(c.found) + " files found.\n");
        EXPECT_EQ(r.status, c.found ? 0 : 1);
    }
}

TEST(WqbkFind, FailuresAndUsage) {
    wqbktest::Sandbox s;
    auto r = s.run({"f", "stock", "*.*"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, failure("open STOCK.WQB"));
    EXPECT_EQ(r.status, 1);
    s.put("STOCK.WQB", kStock);
    r = s.run({"f", "stock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage:  WQBK cmd wqbname volname"), std::string::npos);
    EXPECT_EQ(r.out, kBanner);
    r = s.run({"find", "stock", "*.*"}, "", {{"WQ_TEST_FAULT", "read:1"}});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, failure("read from STOCK.WQB"));
    EXPECT_EQ(r.status, 1);
}

}  // namespace

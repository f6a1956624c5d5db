// wqbk x: every entry of a repository as CSV and JSON, byte for byte, and the
// JSON read back by Python against what wqbk e extracts of each volume.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "repository/wqbk_fixture.h"

namespace {

using wqbktest::Sandbox;
using wqtest::crlf;

// Entries of the layouts the repositories hold: wqcat's date and time and its
// <DIR>, another cataloguer's American date, abbreviated sizes, the root, code
// page 437 bytes, a comma, quotes and markup in comments, an empty comment.
const std::string kRepository = crlf(
    "DISK1:     README.TXT      1234  1995-03-14 12:34\n"
    "            (root)\n"
    "            Read me first, \"now\"\n"
    "DISK1:     GAMES                 1995-03-14 12:34  <DIR>\n"
    "            (root)\n"
    "            All the games\n"
    "CD2:       CAF\x90.DOC       K  9765  03-14-95  1:23p\n"
    "            \\DOCS\\OLD\n"
    "            </script><img src=x onerror=alert(1)> \x82t\x82 & more\n"
    "DISK1:     EMPTY.TXT          0  1995-03-14 12:34\n"
    "            \\GAMES\n"
    "            \n");

const std::string kCsv = crlf(
    "volume,path,name,size,date,time,comment\n"
    "DISK1,\\,README.TXT,1234,1995-03-14,12:34,\"Read me first, \"\"now\"\"\"\n"
    "DISK1,\\,GAMES,,1995-03-14,12:34,All the games\n"
    "CD2,\\DOCS\\OLD,CAF\u00c9.DOC,9999360,03-14-95,1:23p,</script><img src=x onerror=alert(1)> \u00e9t\u00e9 & "
    "more\n"
    "DISK1,\\GAMES,EMPTY.TXT,0,1995-03-14,12:34,\n");

const std::string kJson =
    "{\"volume\":\"DISK1\",\"path\":\"\\\\\",\"name\":\"README.TXT\",\"size\":1234,\"date\":\"1995-03-14\","
    "\"time\":\"12:34\",\"comment\":\"Read me first, \\\"now\\\"\"}\n"
    "{\"volume\":\"DISK1\",\"path\":\"\\\\\",\"name\":\"GAMES\",\"size\":null,\"date\":\"1995-03-14\","
    "\"time\":\"12:34\",\"comment\":\"All the games\"}\n"
    "{\"volume\":\"CD2\",\"path\":\"\\\\DOCS\\\\OLD\",\"name\":\"CAF\u00c9.DOC\",\"size\":9999360,\"date\":"
    "\"03-14-95\",\"time\":\"1:23p\",\"comment\":\"\\u003c/script\\u003e\\u003cimg src=x "
    "onerror=alert(1)\\u003e \u00e9t\u00e9 \\u0026 more\"}\n"
    "{\"volume\":\"DISK1\",\"path\":\"\\\\GAMES\",\"name\":\"EMPTY.TXT\",\"size\":0,\"date\":\"1995-03-14\","
    "\"time\":\"12:34\",\"comment\":\"\"}\n";

TEST(WqbkExport, WritesEveryEntryAsCsvAndJsonInTheRepositorysOrder) {
    Sandbox s;
    s.put("STOCK.WQB", kRepository);
    for (const auto& [format, expected] : {std::pair{"csv", kCsv}, std::pair{"json", kJson}}) {
        auto r = s.run({"x", "stock", format});
        EXPECT_EQ(r.status, 0) << format;
        EXPECT_EQ(r.out, expected) << format;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.run({"X", "STOCK", format, "-"}).out, expected);
    }
    // To a file: replaced whole, after the question wqbk asks of every overwrite.
    s.put("OUT.CSV", "old");
    auto r = s.run({"x", "STOCK", "csv", "OUT.CSV"}, "y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, wqbktest::kBanner + "4 entries exported to OUT.CSV\nDone!\n");
    EXPECT_EQ(r.err, wqbktest::question("OUT.CSV", "Yes"));
    EXPECT_EQ(s.got("OUT.CSV"), kCsv);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"OUT.CSV", "STOCK.WQB"}));
}

TEST(WqbkExport, MistakesEndWithStatus1AndWriteNothing) {
    Sandbox s;
    s.put("STOCK.WQB", kRepository);
    for (const wqbktest::Args& args : {wqbktest::Args{"x", "STOCK"}, wqbktest::Args{"x", "STOCK", "xml"},
                                       wqbktest::Args{"x", "STOCK", "csv", "A.CSV", "more"}}) {
        auto r = s.run(args);
        EXPECT_EQ(r.status, 1) << args.size();
    }
    auto r = s.run({"x", "NOSUCH", "csv", "A.CSV"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, wqbktest::failure("open NOSUCH.WQB"));
    // Never in the repository's own place, whatever the answer, under any name.
    ASSERT_EQ(link(s.dir.file("STOCK.WQB").c_str(), s.dir.file("ALIAS.CSV").c_str()), 0);
    for (const char* own : {"STOCK.WQB", "stock.wqb", "ALIAS.CSV"}) {
        r = s.run({"x", "STOCK", "csv", own}, "y");
        EXPECT_EQ(r.status, 1) << own;
        EXPECT_NE(r.err.find("Cannot write to"), std::string::npos) << r.err;
        EXPECT_EQ(s.got("STOCK.WQB"), kRepository) << own;
    }
    unlink(s.dir.file("ALIAS.CSV").c_str());
    s.put("BAD.WQB", "DISK1:     " + std::string(70000, 'x') + "\r\n\r\n\r\n");
    r = s.run({"x", "BAD", "json", "B.JSON"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"BAD.WQB", "STOCK.WQB"}));
}

// Every volume's entries, as wqbk e extracts them, are the JSON's entries of that
// volume, field by field, in their order.
TEST(WqbkExport, PythonsJsonReadsBackEveryEntryOfEachVolume) {
    Sandbox s;
    s.put("STOCK.WQB", kRepository);
    ASSERT_EQ(s.run({"x", "STOCK", "json", "ALL.JSON"}).status, 0);
    for (const char* volume : {"DISK1", "CD2"}) ASSERT_EQ(s.run({"e", "STOCK", volume}).status, 0);
    const std::string check = R"(
import json, sys
rows = [json.loads(line) for line in open("ALL.JSON", encoding="utf-8")]
for volume in ("DISK1", "CD2"):
    lines = open(volume + ".WQ", "rb").read().decode("cp437").split("\r\n")
    want = []
    for i in range(0, len(lines) - 2, 3):
        l1, l2, l3 = lines[i], lines[i + 1], lines[i + 2]
        want.append((l1[:12].strip(), l2.strip(), l3[1:]))
    got = [(r["name"], r["path"], r["comment"]) for r in rows if r["volume"] == volume]
    if got != want:
        sys.exit("%s: %r != %r" % (volume, got, want))
print(len(rows))
)";
    auto r = wqtest::run_program("/usr/bin/python3", {"-c", check}, {.cwd = s.dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");
}

}  // namespace

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The page's data can end no element and start none: every "<" of a name or
// comment is an escape inside the data, and the page has its own two scripts.
TEST(WqbkExport, TheWebPageHoldsNamesAndCommentsOnlyAsEscapedData) {
    Sandbox s;
    s.put("STOCK.WQB", kRepository);
    auto r = s.run({"x", "STOCK", "html"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(occurrences(r.out, "</script"), 2u);
    EXPECT_EQ(occurrences(r.out, "<img"), 0u);
    EXPECT_NE(r.out.find(
                  "\"\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)\\u003e \u00e9t\u00e9 \\u0026 more\""),
              std::string::npos);
    EXPECT_NE(r.out.find("\"name\":[\"README.TXT\",\"GAMES\",\"CAF\u00c9.DOC\",\"EMPTY.TXT\"]"),
              std::string::npos);
    EXPECT_NE(r.out.find("\"size\":[1234,-1,9999360,0]"), std::string::npos);
    EXPECT_EQ(r.out.find("http:"), std::string::npos);  // nothing to fetch
    EXPECT_EQ(r.out.find("https:"), std::string::npos);
    auto f = s.run({"x", "STOCK", "html", "PAGE.HTM"});
    EXPECT_EQ(f.out, wqbktest::kBanner + "4 entries exported to PAGE.HTM\nDone!\n");
    EXPECT_EQ(s.got("PAGE.HTM"), r.out);
}

}  // namespace

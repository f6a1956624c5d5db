// The entries that wqbk f shows are catalog text, code page 437: UTF-8 in a UTF-8
// locale, control bytes as their symbols; byte for byte in the C locale.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "repository/wqbk_fixture.h"
#include "tests/support/process.h"

namespace {

using wqtest::crlf;

TEST(WqbkFindEncoding, EntriesAreCodePage437Data) {
    wqbktest::Sandbox s;
    // As wqbk a writes an entry: the key in 9 columns and two blanks, the name in 12
    // and three blanks, the size in 7; the next two lines indented by 12. A CR
    // could not survive the reading of a catalog; BEL and ESC do.
    const std::string indent(12, ' ');
    s.put("STOCK.WQB", crlf("DISK1:     CAF\x82.TXT" + std::string(12, ' ') + "12  1995-03-14 12:34\n" + indent +
                            "(root)\n" + indent + "caf\x82 ok\a\x1b[2J\n"));
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{{"LC_ALL", "C"}}, "DISK1:\\CAF\x82.TXT" + std::string(21, ' ') + "      12  caf\x82 ok\a\x1b[2J\n"},
        {{{"LC_ALL", "C.UTF-8"}},
         "DISK1:\\CAF\u00e9.TXT" + std::string(21, ' ') + "      12  caf\u00e9 ok\u2022\u2190[2J\n"},
    };
    for (const Case& c : cases) {
        auto r = s.run({"f", "stock", "*.*"}, "", c.env);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

}  // namespace

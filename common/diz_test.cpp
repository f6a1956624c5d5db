// From DIZ text to a one-line comment.
#include "common/diz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wq::diz_comment;
using wq::diz_rows;

// A std::string, so that + can join it to the literals in the cases.
const std::string kEsc = "\x1b";

// One DIZ with the comment expected both ways; what is printed when an expectation fails.
struct Case {
    const char* what;
    std::string diz;
    std::string first;   // the comment by default
    std::string joined;  // with -j
};

TEST(DizComment, EachRuleOnTheTextOfARealDiz) {
    // In the Ctrl-A case the literal is split after \x01, because the "c" that follows is a hex
    // digit and would be read as part of the escape. High bytes in the expected texts are code
    // page 437: \x82 is the accented e, \x81 the u with two dots.
    const std::vector<Case> cases = {
        {"plain rows", "Cool Tool v1.0\r\nSorts your files\r\n", "Cool Tool v1.0",
         "Cool Tool v1.0 Sorts your files"},
        {"text ends at Ctrl-Z, a SAUCE record behind it", "Art pack 3\x1aSAUCE00Title of the art  ", "Art pack 3",
         "Art pack 3"},
        {"colour codes removed", kEsc + "[1;33mBright" + kEsc + "[0m " + kEsc + "[32mgreen" + kEsc + "[m",
         "Bright green", "Bright green"},
        {"a cursor-forward is that many blanks", "Word" + kEsc + "[5Cnext" + kEsc + "[Cone", "Word next one",
         "Word next one"},
        {"pipe codes and Ctrl-A codes removed",
         "|07Pipe |15codes\n\x01"
         "cCtrl-A \x01hcodes",
         "Pipe codes", "Pipe codes Ctrl-A codes"},
        {"art, rulers, boxes and empty rows skipped",
         "\xDC\xDC\xDC\xDC\n-=-=-=-=-=-\n\n\xC9\xCD\xCD\xBB\n\xBA Inside a box v2 \xBA\n\xC8\xCD\xCD\xBC\n",
         "Inside a box v2", "Inside a box v2"},
        {"art drawn with one letter skipped", "  OOO  OOOO OO\r\n OO   OOOO\r\n  1935711 Presents\r\n",
         "1935711 Presents", "1935711 Presents"},
        {"words of no letter at the ends trimmed", "-=#~ SyncBTC 1.00 -by- KenDB3 ~#=-\r\n* Rates *-*\r\n",
         "SyncBTC 1.00 -by- KenDB3", "SyncBTC 1.00 -by- KenDB3 Rates"},
        {"blanks inside a row made one, tabs too", "  Spaced \t  out   text  ", "Spaced out text",
         "Spaced out text"},
        {"a drawn line wider than 45 taken as its rows",
         std::string(45, '\xDB') + "Row two of the art pack" + std::string(22, ' ') + "Row three",
         "Row two of the art pack", "Row two of the art pack Row three"},
        {"a plain line wider than 45 stays whole", "A long line written by hand that goes past the width of 45",
         "A long line written by hand that goes past the width of 45",
         "A long line written by hand that goes past the width of 45"},
        {"UTF-8 becomes code page 437", "Caf\xC3\xA9 m\xC3\xBCsli \xE2\x95\x90\xE2\x95\x90", "Caf\x82 m\x81sli",
         "Caf\x82 m\x81sli"},
        {"code page 437 stays as it is", "Caf\x82 \xDB\xB2\xB1", "Caf\x82", "Caf\x82"},
        {"nothing but art", "\xDC\xDF\xDB\r\n\xB0\xB1\xB2\r\n", "", ""},
        {"empty", "", "", ""},
    };
    // At width 65 none of these results is cut, so a failure points at the row rules and not at
    // the cut.
    for (const Case& c : cases) {
        EXPECT_EQ(diz_comment(c.diz, false, 65), c.first) << c.what;
        EXPECT_EQ(diz_comment(c.diz, true, 65), c.joined) << c.what;
    }
}

TEST(DizComment, CutTo65AtTheLastBlankAmongTheLast15) {
    struct Cut {
        std::string text;
        std::string cut;
    };
    const std::string a60(60, 'a');
    // In the second case the blank at 40 lies outside the last 15, so the word is split: 40 + 1 +
    // 24 makes 65. In the fourth the blank at 64 is the last character inside the width and moves
    // the cut back to 64.
    const std::vector<Cut> cuts = {
        {a60 + " bcdefgh", a60},  // the blank at 60 falls in the last 15
        {std::string(40, 'a') + " " + std::string(30, 'b'), std::string(40, 'a') + " " + std::string(24, 'b')},
        {std::string(65, 'a') + " b", std::string(65, 'a')},  // a blank right behind the cut
        {std::string(64, 'a') + " bc", std::string(64, 'a')},
        {std::string(70, 'x'), std::string(65, 'x')},
        {"short", "short"},
    };
    for (const Cut& c : cuts) EXPECT_EQ(wq::cut_at_word(c.text, 65), c.cut) << c.text;
}

// Each of the first nine rows has 15 characters, so four of them with three blanks make 63. The
// fifth brings the text to 79, the joining stops, and the cut falls back to the blank at 63.
TEST(DizComment, TwentyRowsJoinedStopAt65) {
    std::string diz;
    for (int i = 1; i <= 20; ++i) diz += "Row " + std::to_string(i) + " of twenty\r\n";
    // The rows themselves are not limited in number; only the joined comment is.
    EXPECT_EQ(diz_rows(diz).size(), 20u);
    std::string joined = diz_comment(diz, true, 65);
    EXPECT_LE(joined.size(), 65u);
    EXPECT_EQ(joined, "Row 1 of twenty Row 2 of twenty Row 3 of twenty Row 4 of twenty");
}

TEST(DizComment, UnfinishedCodesAtTheEndAreDropped) {
    // Each tail breaks off at a different point: before the '[', after it, among the digits,
    // before the byte that Ctrl-A takes along, and before a pipe code's second digit.
    for (const std::string& tail : {kEsc, kEsc + "[", kEsc + "[12", std::string("\x01"), std::string("|0")}) {
        std::vector<std::string> rows = diz_rows("Text" + tail);
        ASSERT_EQ(rows.size(), 1u);
        // Only the start is compared, because "|0" lacks its second digit, is no pipe code and
        // stays in the row as text.
        EXPECT_EQ(rows[0].substr(0, 4), "Text");
        // The escape byte itself must be gone even when its sequence has no end.
        EXPECT_EQ(rows[0].find('\x1b'), std::string::npos);
    }
}

}  // namespace

// The line editor on a real pseudo-terminal, read through libvterm: what each key
// does to the text, the screen and the cursor, as a person sees it.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "common/cp437.h"
#include "tests/support/process.h"
#include "tests/support/pty_screen.h"

namespace {

using wqtest::PtyOptions;
using wqtest::PtyScreen;
using wqtest::TempDir;

// The tests pass this program a result file, the number 4, the typing limit, the ruler mark or
// "none", and then one initial text per prompt. It reports each outcome in the result file, so the
// report does not mix with the screen under test.
const std::string kDriver = std::string(WQ_BIN_DIR) + "/../tests/edit_line_driver";

// Keys as a terminal sends them.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B";
const std::string kHome = "\x1b[H", kEnd = "\x1b[F", kIns = "\x1b[2~", kDel = "\x1b[3~";
const std::string kPgUp = "\x1b[5~", kF1 = "\x1bOP";
// Both 0x7f and 0x08 must erase the character left of the cursor; the Delete key, which sends
// kDel, erases the one under it.
const std::string kDelByte = "\x7f", kCtrlH = "\x08", kCtrlE = "\x05", kCtrlU = "\x15";
const std::string kEsc = "\x1b", kEnter = "\r", kTab = "\t";

// How a text of bytes shows on a UTF-8 terminal.
std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        // Printable ASCII, 32 to 126, stands for itself; other bytes go through the code page
        // table, so byte 0x80 is expected on the screen as the UTF-8 form of Ç.
        if (b >= 32 && b < 127) out += static_cast<char>(b);
        else
            out += std::string(wq::cp437_glyph(b));
    }
    return out;
}

// Builds the expected ruler: the mode indicator, a tick above the ">", then one column for each of
// the max_len characters, with a tick at every fifth. ruler(7, '*', false) gives " *----*--".
std::string ruler(int max_len, char mark, bool insert) {
    // The braces make a string of exactly these two characters; parentheses would pick the
    // constructor that takes a count and a character.
    std::string r{insert ? 'i' : ' ', mark};
    for (int i = 1; i <= max_len; ++i) r += (i % 5 == 0) ? mark : '-';
    return r;
}

// With a ruler the prefix is "->" in both modes, since the ruler's first column shows the mode;
// the compact form shows it in the prefix, "+>" for insert and "->" for overwrite. Trailing blanks
// go because the editor pads its field with spaces and the row is compared without them.
std::string text_line(const std::string& text, char mark, bool insert) {
    std::string prefix = mark ? "->" : std::string(insert ? "+" : "-") + ">";
    std::string line = prefix + shown(text);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string read_out(const TempDir& dir) { return wqtest::read_file(dir.file("out")); }

// One message to the terminal and the state expected after it. keys may hold several key presses,
// such as four Lefts, and then only the state after the last is checked.
struct Step {
    std::string keys;
    std::string text;  // the text after the key
    int cursor;        // cursor_pos after the key
    // Adds exactly one beep to the expected count, whatever the length of keys, so a refused key
    // needs a step of its own.
    bool refused = false;
};

struct Scenario {
    const char* name;
    std::string initial;
    std::vector<Step> steps;  // the last one ends the edit
    std::string result;
    char mark = '+';
    int max_len = 65;
    int columns = 80;
};

// Runs one edit, checking the screen, the cursor column (cursor_pos + 3 on the text
// row) and the beeps after every key, then the result.
void run_scenario(const Scenario& s, bool answer_queries) {
    SCOPED_TRACE(std::string(s.name) + (answer_queries ? ", answering terminal" : ", silent terminal"));
    TempDir dir;
    PtyOptions o;
    o.answer_queries = answer_queries;
    o.columns = s.columns;
    PtyScreen t(kDriver,
                {dir.file("out"), "4", std::to_string(s.max_len), s.mark ? std::string(1, s.mark) : "none",
                 s.initial},
                o);
    // Row 1 holds the prompt; the ruler, when there is one, takes row 2 and pushes the text to row
    // 3.
    const int text_row = s.mark ? 3 : 2;
    bool insert = false;
    int bells = 0;
    std::string text = s.initial.substr(0, 79);
    int cursor = static_cast<int>(text.size());
    // Captures by reference, so the same lambda tests the new expectation after each step. All the
    // parts must hold in one look at the screen, the beep count included.
    auto state_holds = [&] {
        bool ruler_ok = !s.mark || t.row(2) == ruler(s.max_len, s.mark, insert);
        // The two prefix characters put cursor_pos 0 in column 3; min holds the expected column at
        // the terminal's last one.
        return t.row(1) == "Prompt 1 of 1" && ruler_ok && t.row(text_row) == text_line(text, s.mark, insert) &&
               t.cursor_row() == text_row && t.cursor_column() == std::min(cursor + 3, s.columns) &&
               t.bells() == bells;
    };
    auto describe = [&] {
        return t.screen_text() + "cursor " + std::to_string(t.cursor_column()) + "," +
               std::to_string(t.cursor_row()) + " bells " + std::to_string(t.bells());
    };
    ASSERT_TRUE(t.wait_until(state_holds)) << "first drawing\n" << describe();
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        // The whole step is compared with kIns, so Insert must be sent alone for the expected
        // indicator to follow it.
        if (step.keys == kIns) insert = !insert;
        if (step.refused) ++bells;
        text = step.text;
        cursor = step.cursor;
        t.send(step.keys);
        // The last step ends the edit, so its screen is checked after the exit, against result and
        // not against the step's own text.
        if (i + 1 == s.steps.size()) break;
        ASSERT_TRUE(t.wait_until(state_holds)) << "after key " << i << "\n" << describe();
    }
    ASSERT_TRUE(t.wait_for_exit()) << describe();
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.row(text_row), text_line(s.result, s.mark, insert));
    EXPECT_EQ(t.cursor_row(), text_row + 1);  // the final new line
    EXPECT_EQ(t.bells(), bells);
    EXPECT_EQ(read_out(dir), "ok " + s.result + " checking=0\n");
}

std::vector<Scenario> scenarios() {
    const std::string a64(64, 'a');
    // Five characters over the limit of 65. In overwrite mode typing is refused at cursor 70, the
    // end, accepted at 69, refused at 65 and accepted at 64; in insert mode it is refused at 65.
    // Backspace still works and leaves 69 characters.
    const std::string seventy = std::string(60, 'm') + "0123456789";
    const std::string long85 = std::string(79, 'L') + "DROPPED";
    // Each step continues from the state the previous one left, and the last must be Enter or Esc,
    // or the edit does not end. In overwrite mode a character typed at the end extends the text,
    // as "abc" becomes "abcX"; elsewhere it replaces the one under the cursor, as "abcX" with the
    // cursor at 2 becomes "abYX".
    return {
        {"moving and deleting in overwrite mode",
         "abc",
         {{"X", "abcX", 4},
          {kLeft, "abcX", 3},
          {kLeft, "abcX", 2},
          {"Y", "abYX", 3},
          {kHome, "abYX", 0},
          {"Z", "ZbYX", 1},
          {kEnd, "ZbYX", 4},
          {kDelByte, "ZbY", 3},
          {kLeft, "ZbY", 2},
          {kCtrlH, "ZY", 1},
          {kDel, "Z", 1},
          {kDel, "Z", 1, true},
          {kRight, "Z", 1, true},
          {kLeft, "Z", 0},
          {kLeft, "Z", 0, true},
          {kDelByte, "Z", 0, true},
          {kEnter, "Z", 0}},
         "Z"},
        {"overwrite mode at the 65-character limit",
         a64 + "b",
         {{"x", a64 + "b", 65, true},
          {kLeft, a64 + "b", 64},
          {"y", a64 + "y", 65},
          {"z", a64 + "y", 65, true},
          {kHome, a64 + "y", 0},
          {"Q", "Q" + a64.substr(1) + "y", 1},
          {kEnter, "Q" + a64.substr(1) + "y", 1}},
         "Q" + a64.substr(1) + "y"},
        {"insert mode at the 65-character limit, the indicator following Insert",
         a64,
         {{kIns, a64, 64},
          {kHome, a64, 0},
          {"W", "W" + a64, 1},
          {"V", "W" + a64, 1, true},
          {kDelByte, a64, 0},
          {kEnd, a64, 64},
          {"E", a64 + "E", 65},
          {"F", a64 + "E", 65, true},
          {kIns, a64 + "E", 65},
          {kLeft, a64 + "E", 64},
          {"G", a64 + "G", 65},
          {kEnter, a64 + "G", 65}},
         a64 + "G"},
        {"insert in the middle moves the tail",
         "held",
         {{kIns, "held", 4}, {kLeft, "held", 3}, {kLeft, "held", 2}, {"xy", "hexyld", 4}, {kEnter, "hexyld", 4}},
         "hexyld"},
        {"Esc after changes gives the initial text",
         "keep me",
         {{kCtrlE, "", 0}, {"new", "new", 3}, {kEsc, "keep me", 7}},
         "keep me"},
        {"Ctrl-U restores the text and puts the cursor at its end",
         "orig",
         {{"XY", "origXY", 6}, {kHome, "origXY", 0}, {kCtrlU, "orig", 4}, {kEnter, "orig", 4}},
         "orig"},
        {"Ctrl-E and Enter give an empty text", "gone", {{kCtrlE, "", 0}, {kEnter, "", 0}}, ""},
        {"Enter without changes gives a copy", "same", {{kEnter, "same", 4}}, "same"},
        {"keys without use beep and change nothing",
         "ab",
         {{kTab, "ab", 2, true},
          {kUp, "ab", 2, true},
          {kDown, "ab", 2, true},
          {kPgUp, "ab", 2, true},
          {kF1, "ab", 2, true},
          {"\u00a0", "ab", 2, true},  // code 255
          {"\u20ac", "ab", 2, true},  // not in the code page
          {"\u2013", "ab", 2, true},  // nor is the en dash
          {"\u65e5", "ab", 2, true},  // nor a wide character
          // Ctrl-A; Ctrl-Z and Ctrl-\, which a terminal in its usual mode turns into
          // signals; Ctrl-@, a NUL byte
          {"\x01", "ab", 2, true},
          {"\x1a", "ab", 2, true},
          {"\x1c", "ab", 2, true},
          {std::string(1, '\0'), "ab", 2, true},
          {kEnter, "ab", 2}},
         "ab"},
        {"codes 128 to 254 are text",
         "",
         {{"\u00c7", "\x80", 1},
          {"\u00fc", "\x80\x81", 2},
          {"\u25a0", "\x80\x81\xfe", 3},
          {kEnter, "\x80\x81\xfe", 3}},
         "\x80\x81\xfe"},
        {"an empty text refuses Backspace, Left and Delete, but never Home, End or Ctrl-E",
         "",
         {{kDelByte, "", 0, true},
          {kLeft, "", 0, true},
          {kDel, "", 0, true},
          {kHome, "", 0},
          {kEnd, "", 0},
          {kCtrlE, "", 0},
          {"x", "x", 1},
          {kEnter, "x", 1}},
         "x"},
        {"a text longer than the limit can shrink but never grow",
         seventy,
         {{"x", seventy, 70, true},
          {kLeft, seventy, 69},
          {"y", seventy.substr(0, 69) + "y", 70},
          {kLeft + kLeft + kLeft + kLeft, seventy.substr(0, 69) + "y", 66},
          {kLeft, seventy.substr(0, 69) + "y", 65},
          {"z", seventy.substr(0, 69) + "y", 65, true},
          {kLeft, seventy.substr(0, 69) + "y", 64},
          {"w", seventy.substr(0, 64) + "w" + seventy.substr(65, 4) + "y", 65},
          {kIns, seventy.substr(0, 64) + "w" + seventy.substr(65, 4) + "y", 65},
          {"v", seventy.substr(0, 64) + "w" + seventy.substr(65, 4) + "y", 65, true},
          {kDelByte, seventy.substr(0, 64) + seventy.substr(65, 4) + "y", 64},
          {kEnter, seventy.substr(0, 64) + seventy.substr(65, 4) + "y", 64}},
         seventy.substr(0, 64) + seventy.substr(65, 4) + "y"},
        {"a text longer than the working line is edited as its first 79",
         long85,
         {{"x", long85.substr(0, 79), 79, true}, {kCtrlE, "", 0}, {kEsc, long85.substr(0, 79), 79}},
         long85.substr(0, 79),
         '+',
         65,
         100},
        {"the compact layout",
         "cd",
         {{kIns, "cd", 2},
          {kHome, "cd", 0},
          {"ab", "abcd", 2},
          {kIns, "abcd", 2},
          {"X", "abXd", 3},
          {kEnter, "abXd", 3}},
         "abXd",
         '\0'},
        {"another ruler mark and length",
         "",
         {{"12345", "12345", 5}, {"6", "12345", 5, true}, {kEnter, "12345", 5}},
         "12345",
         '*',
         5},
    };
}

// The parameter says whether the terminal answers the editor's cursor position queries; each test
// has to pass both ways.
class LineEditorOnTerminal : public ::testing::TestWithParam<bool> {};

TEST_P(LineEditorOnTerminal, EveryKeyOnTheScreenAndInTheResult) {
    // An ASSERT that fails inside run_scenario returns only from that call, so the scenarios after
    // it still run.
    for (const auto& s : scenarios()) run_scenario(s, GetParam());
}

TEST_P(LineEditorOnTerminal, PromptsOfOneBlockShareTheirRows) {
    TempDir dir;
    PtyOptions o;
    o.answer_queries = GetParam();
    PtyScreen t(kDriver, {dir.file("out"), "4", "65", "+", "first text", "second"}, o);
    ASSERT_TRUE(t.wait_until([&] { return t.row(3) == "->first text" && t.cursor_column() == 13; }))
        << t.screen_text();
    t.send("!\r");
    ASSERT_TRUE(t.wait_until([&] { return t.row(1) == "Prompt 2 of 2" && t.cursor_column() == 9; }))
        << t.screen_text();
    EXPECT_EQ(t.row(2), ruler(65, '+', false));
    // The second text is shorter, so this also proves that the rest of the first one was wiped.
    EXPECT_EQ(t.row(3), "->second");
    EXPECT_EQ(t.cursor_row(), 3);
    for (int r = 4; r <= 25; ++r) EXPECT_EQ(t.row(r), "") << r;
    t.send("\r");
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_TRUE(t.scrolled_off().empty());
    EXPECT_EQ(read_out(dir), "ok first text! checking=0\nok second checking=0\n");
}

// Only what a key changed is written again: one character for an overwrite, the
// tail for an insertion or deletion, the whole field for clear and undo.
TEST_P(LineEditorOnTerminal, OnlyTheChangedPartIsRedrawn) {
    struct Redraw {
        std::string keys;
        std::string text;
        int cursor;
        bool insert;
        std::string drawn;  // the characters written, without cursor moves
    };
    // Each step starts from the text and cursor the previous one left. The field is 76 columns
    // wide although the limit is 65, so clearing writes 76 spaces and undo writes six characters
    // and 70 spaces. A deletion writes the tail and one space, which wipes the last character's
    // old place: "abcXYef" without the Y writes "ef ".
    const std::vector<Redraw> steps = {
        {kLeft + kLeft + kLeft, "abcdef", 3, false, ""},
        {"X", "abcXef", 4, false, "X"},
        {kIns, "abcXef", 4, true, "i"},
        {"Y", "abcXYef", 5, true, "Yef"},
        {kDelByte, "abcXef", 4, true, "ef "},
        {kDel, "abcXf", 4, true, "f "},
        {kCtrlE, "", 0, true, std::string(76, ' ')},
        {kCtrlU, "abcdef", 6, true, "abcdef" + std::string(70, ' ')},
    };
    TempDir dir;
    PtyOptions o;
    o.answer_queries = GetParam();
    PtyScreen t(kDriver, {dir.file("out"), "4", "65", "+", "abcdef"}, o);
    ASSERT_TRUE(t.wait_until([&] { return t.row(3) == "->abcdef" && t.cursor_column() == 9; }));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.drawn);
        std::size_t before = t.output().size();
        t.send(step.keys);
        ASSERT_TRUE(t.wait_until([&] {
            return t.row(2) == ruler(65, '+', step.insert) &&
                   t.row(3) == text_line(step.text, '+', step.insert) && t.cursor_row() == 3 &&
                   t.cursor_column() == step.cursor + 3;
        })) << t.screen_text();
        std::string drawn;
        std::string delta = t.output().substr(before);
        // Drops each sequence from ESC [ through its final byte, in the range 0x40 to 0x7e, and
        // every carriage return. Anything else counts as drawn, so a beep or a new line would fail
        // the comparison too.
        for (std::size_t i = 0; i < delta.size(); ++i) {
            if (delta[i] == '\x1b' && i + 1 < delta.size() && delta[i + 1] == '[') {
                i += 2;
                while (i < delta.size() && !(delta[i] >= 0x40 && delta[i] <= 0x7e)) ++i;
            } else if (delta[i] != '\r') {
                drawn += delta[i];
            }
        }
        EXPECT_EQ(drawn, step.drawn);
    }
    t.send(kEnter);
    ASSERT_TRUE(t.wait_for_exit());
}

// A text of 79 characters is wider than an 80-column line: the cursor and the
// redrawn tail follow it onto the next row.
TEST_P(LineEditorOnTerminal, AWrappedTextIsEditedWhereItShows) {
    TempDir dir;
    PtyOptions o;
    o.answer_queries = GetParam();
    // The prefix and 78 Ls fill the 80 columns exactly, which puts the Q alone at the start of row
    // 4 and the cursor in column 2.
    const std::string text = std::string(78, 'L') + "Q";
    PtyScreen t(kDriver, {dir.file("out"), "4", "65", "+", text + "DROPPED"}, o);
    ASSERT_TRUE(t.wait_until([&] { return t.row(4) == "Q" && t.cursor_row() == 4 && t.cursor_column() == 2; }))
        << t.screen_text();
    EXPECT_EQ(t.row(3), "->" + std::string(78, 'L'));
    t.send(kDelByte);
    // With 78 characters left the cursor belongs just past column 80, which is shown as column 1
    // of the next row.
    ASSERT_TRUE(t.wait_until([&] { return t.row(4).empty() && t.cursor_row() == 4 && t.cursor_column() == 1; }))
        << t.screen_text();
    t.send(kDelByte);
    ASSERT_TRUE(t.wait_until([&] { return t.row(3) == "->" + std::string(77, 'L') && t.cursor_column() == 80; }))
        << t.screen_text();
    t.send(kEnter);
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(read_out(dir), "ok " + std::string(77, 'L') + " checking=0\n");
}

// A break while the editor waits runs the tool's handler at once, with break
// checking on, whether typed or sent as a signal.
TEST_P(LineEditorOnTerminal, ABreakRunsTheHandlerAtOnce) {
    // 0 stands for a typed Ctrl-C, byte 0x03; the others are signals sent to the driver from
    // outside.
    for (int how : {0, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(how);
        TempDir dir;
        PtyOptions o;
        o.answer_queries = GetParam();
        PtyScreen t(kDriver, {dir.file("out"), "4", "65", "+", "text"}, o);
        ASSERT_TRUE(t.wait_until([&] { return t.row(3) == "->text" && t.cursor_column() == 7; }));
        t.send("ab");
        ASSERT_TRUE(t.wait_for_text("->textab"));
        if (how == 0) t.send("\x03");
        else
            t.kill(how);
        ASSERT_TRUE(t.wait_for_exit());
        EXPECT_EQ(t.exit_status(), 0);
        EXPECT_EQ(t.bells(), 0);
        // This is the only line in the file: an "ok" line would mean that edit_line had returned
        // after the break, and the typed "ab" is reported nowhere.
        EXPECT_EQ(read_out(dir), "break checking=1\n");
    }
}

INSTANTIATE_TEST_SUITE_P(CursorReports, LineEditorOnTerminal, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Answered" : "NeverAnswered";
                         });

// Keys from a pipe: the end of the input is a break.
TEST(LineEditor, EndOfInputIsABreak) {
    TempDir dir;
    auto r = wqtest::run_program(kDriver, {dir.file("out"), "4", "65", "+", "text"}, {.input = "ab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_out(dir), "break checking=1\n");
    EXPECT_NE(r.out.find("->text  "), std::string::npos) << r.out;
}

// Output that is not a terminal gets the bytes as written: the first drawing and
// the final new line, nothing else, for either layout.
TEST(LineEditor, TheFirstDrawingByteForByte) {
    struct Case {
        const char* mark;
        const char* max_len;
        std::string initial;
        std::string drawing;
    };
    // Text and padding together make 76 characters in each case: none and 76 spaces, or two and
    // 74. In the second case the limit of 7 shortens the ruler but not the field.
    const std::vector<Case> cases = {
        {"+", "65", "",
         " +----+----+----+----+----+----+----+----+----+----+----+----+----+\n->" + std::string(76, ' ')},
        {"*", "7", "ab", " *----*--\n->ab" + std::string(74, ' ')},
        {"none", "65", "cd",
         "-"
         ">cd" +
             std::string(74, ' ')},  // overwrite indicator, then ">"
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = wqtest::run_program(kDriver, {dir.file("out"), "4", c.max_len, c.mark, c.initial},
                                     {.input = "\r"});
        EXPECT_EQ(r.status, 0) << c.mark;
        // The four leading new lines go with the 4 passed to the driver and make room for the
        // block; no escape sequences follow them here because the output is a pipe.
        EXPECT_EQ(r.out, "\n\n\n\nPrompt 1 of 1\n" + c.drawing + "\n") << c.mark;
        EXPECT_EQ(read_out(dir), "ok " + c.initial + " checking=0\n") << c.mark;
    }
}

TEST(LineEditor, ALengthOutsideOneTo75DrawsNothing) {
    // 0 and 76 lie just outside the accepted range; -1 shows that a negative length is refused and
    // not taken as a large one.
    for (const char* len : {"0", "76", "-1"}) {
        TempDir dir;
        auto r = wqtest::run_program(kDriver, {dir.file("out"), "4", len, "+", "text"}, {.input = "x\r"});
        EXPECT_EQ(r.status, 0) << len;
        // Only the driver's own output is there, without ruler, text field or final new line,
        // although keys were waiting in the input.
        EXPECT_EQ(r.out, "\n\n\n\nPrompt 1 of 1\n") << len;
        EXPECT_EQ(read_out(dir), "null untouched checking=0\n") << len;
    }
}

}  // namespace

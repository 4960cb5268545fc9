#include "kit/core/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/output.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "tests/unit/key_script.h"

namespace {

using namespace door_testing;

constexpr char kDot = '\xFA';
// The field starts at column 11, row 6 (1-based): 0-based 10 and 5.
constexpr int kCol0 = 10, kRow0 = 5;

std::string Dots(std::size_t n) { return std::string(n, kDot); }
std::string Spaces(std::size_t n) { return std::string(n, ' '); }

class LineInputTest : public DoorTest {
protected:
    struct Result {
        std::string text;
        bool escaped;
    };
    // Places the cursor, edits text with the keys and reports what came back.
    Result Edit(std::string initial, uint8_t max, bool clear_first = false, bool upper = false,
                char fill = kDot) {
        MoveCursor(kCol0 + 1, kRow0 + 1);
        pc::Text text(initial);
        LineInput(text, max, clear_first, upper, fill);
        return {text.str(), LineEditor.InputEscaped};
    }
    // What the field's columns show now.
    static std::string Field(std::size_t width) {
        return pc::ScreenLine(kRow0).substr(kCol0, width);
    }
    static int CursorOffset(const Snapshot& shot) {
        EXPECT_EQ(shot.cursor.row, kRow0);
        return shot.cursor.column - kCol0;
    }
};

// Each row: the start, the keys, and the field and the cursor as they stand when the editor
// asks for the Enter that follows the keys.
struct Step {
    const char* name;
    std::string initial;
    uint8_t max;
    std::vector<uint16_t> keys;  // Enter is added after them
    std::string field_before_enter;
    int cursor_before_enter;
    std::string text;  // after Enter
};

TEST_F(LineInputTest, EditingKeysAsScripts) {
    using namespace bios;
    const std::vector<Step> steps = {
        {"typing into an empty field", "", 30, Chars("abc"), "abc" + Dots(27), 3, "abc"},
        {"the 31st character replaces the 30th", "", 30, Chars("abcdefghijklmnopqrstuvwxyz0123Z"),
         "abcdefghijklmnopqrstuvwxyz012Z", 30, "abcdefghijklmnopqrstuvwxyz012Z"},
        {"home then a character overtypes", "hello", 10, Join({{kHome}, Chars("x")}),
         "xello" + Dots(5), 1, "xello"},
        {"backspace at the first column does nothing",
         "ab",
         10,
         {kHome, kBackspace},
         "ab" + Dots(8),
         0,
         "ab"},
        {"backspace on an empty field does nothing", "", 5, {kBackspace}, Dots(5), 0, ""},
        {"backspace at the end shows a fill character", "", 10, Join({Chars("abc"), {kBackspace}}),
         "ab" + Dots(8), 2, "ab"},
        {"backspace inside closes the gap",
         "abcd",
         10,
         {kLeft, kLeft, kBackspace},
         "acd" + Dots(7),
         1,
         "acd"},
        {"delete at the end changes nothing", "abc", 10, {kDelete}, "abc" + Dots(7), 3, "abc"},
        {"delete at the first column", "abc", 10, {kHome, kDelete}, "bc" + Dots(8), 0, "bc"},
        {"delete inside", "abcd", 10, {kHome, kRight, kDelete}, "acd" + Dots(7), 1, "acd"},
        {"delete on an empty field", "", 4, {kDelete}, Dots(4), 0, ""},
        {"left at the first column, right at the end",
         "ab",
         4,
         {kRight, kHome, kLeft, kRight},
         "ab" + Dots(2),
         1,
         "ab"},
        {"end goes behind the text, then typing appends", "abcd", 6,
         Join({{kHome, kRight, kRight, kEnd}, Chars("e")}), "abcde" + Dots(1), 5, "abcde"},
        {"typing in the middle of a full field", "abcd", 4, Join({{kHome, kRight}, Chars("X")}),
         "aXcd", 2, "aXcd"},
        {"ignored keys", "ab", 5, {kUp, kDown, kTab, kCtrlA}, "ab" + Dots(3), 2, "ab"},
        {"page up is a character", "", 3, {kPageUp}, "\xC9" + Dots(2), 1, "\xC9"},
        {"codes typed are echoed as typed", "", 12, Chars("|07@X0F@USER"), "|07@X0F@USER", 12,
         "|07@X0F@USER"},
        {"a text longer than the field is cut", "abcdefgh", 5, {}, "abcde", 5, "abcde"},
        {"a field without room takes nothing", "", 0, Chars("ab"), "", 0, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        testing_support::BootTestMachine();
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        std::vector<uint16_t> script_keys = step.keys;
        script_keys.push_back(kEnter);
        KeyScript script(script_keys);
        Result result = Edit(step.initial, step.max);
        ASSERT_TRUE(script.all_used());
        const Snapshot& shot = script.before(script_keys.size() - 1);
        EXPECT_EQ(shot.At(kCol0, kRow0, step.max), step.field_before_enter);
        EXPECT_EQ(CursorOffset(shot), step.cursor_before_enter);
        EXPECT_EQ(result.text, step.text);
        EXPECT_FALSE(result.escaped);
        // Enter turns what is left of the fill into spaces and ends on the next line.
        EXPECT_EQ(Field(step.max), step.text + Spaces(step.max - step.text.size()));
        EXPECT_EQ(pc::CursorOnScreen().row, kRow0 + 1);
        EXPECT_EQ(pc::CursorOnScreen().column, 0);
    }
}

TEST_F(LineInputTest, EachCharacterTakesTheDotUnderTheCursor) {
    KeyScript script(Join({Chars("abc"), {bios::kEnter}}));
    Result result = Edit("", 30);
    for (std::size_t i = 0; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const Snapshot& shot = script.before(i);
        EXPECT_EQ(shot.At(kCol0, kRow0, 31), std::string("abc").substr(0, i) + Dots(30 - i) + " ");
        EXPECT_EQ(CursorOffset(shot), static_cast<int>(i));
    }
    EXPECT_EQ(result.text, "abc");
    EXPECT_EQ(Field(30), "abc" + Spaces(27));
}

TEST_F(LineInputTest, TheThirtyFirstCharacterReplacesTheThirtieth) {
    std::vector<uint16_t> keys = Chars(std::string(29, 'a') + "bc");
    keys.push_back(bios::kEnter);
    KeyScript script(keys);
    Result result = Edit("", 30);
    const Snapshot& full = script.before(30);  // the 31st character is next
    EXPECT_EQ(full.At(kCol0, kRow0, 31), std::string(29, 'a') + "b ");
    EXPECT_EQ(CursorOffset(full), 30);
    const Snapshot& after = script.before(31);
    EXPECT_EQ(after.At(kCol0, kRow0, 31), std::string(29, 'a') + "c ");
    EXPECT_EQ(CursorOffset(after), 30);
    EXPECT_EQ(result.text, std::string(29, 'a') + "c");
}

TEST_F(LineInputTest, DeleteBehindAFullFieldLeavesTheNextColumnAlone) {
    MoveCursor(kCol0 + 1 + 3, kRow0 + 1);
    Print("#");
    KeyScript script({bios::kDelete, bios::kEnter});
    Result result = Edit("abc", 3);
    EXPECT_EQ(script.before(1).At(kCol0, kRow0, 4), "abc#");
    EXPECT_EQ(CursorOffset(script.before(1)), 3);
    EXPECT_EQ(result.text, "abc");
}

TEST_F(LineInputTest, EscShowsAndKeepsTheTextAsItWas) {
    struct Case {
        const char* name;
        std::string initial;
        uint8_t max;
        bool clear_first;
        std::vector<uint16_t> keys;  // Esc is added after them
        std::string kept;
    } cases[] = {
        {"after typing", "old", 10, false, Chars("xyz"), "old"},
        {"after editing inside",
         "old",
         10,
         false,
         {bios::kHome, bios::kDelete, Char('Q'), bios::kRight},
         "old"},
        {"after typing into an empty field", "", 6, false, Chars("new"), ""},
        {"a text cut to the field", "abcdefgh", 5, false, Chars("zz"), "abcde"},
        {"cleared first", "old", 10, true, Chars("xyz"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::BootTestMachine();
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        std::vector<uint16_t> keys = c.keys;
        keys.push_back(bios::kEsc);
        KeyScript script(keys);
        Result result = Edit(c.initial, c.max, c.clear_first);
        EXPECT_TRUE(script.all_used());
        EXPECT_TRUE(result.escaped);
        EXPECT_EQ(result.text, c.kept);
        EXPECT_EQ(Field(c.max), c.kept + Spaces(c.max - c.kept.size()));
        EXPECT_EQ(pc::CursorOnScreen().row, kRow0 + 1);
        EXPECT_EQ(pc::CursorOnScreen().column, 0);
    }
}

TEST_F(LineInputTest, EnterAfterEscClearsTheEscapedFlag) {
    {
        KeyScript script({bios::kEsc});
        EXPECT_TRUE(Edit("a", 3).escaped);
    }
    KeyScript script({bios::kEnter});
    EXPECT_FALSE(Edit("a", 3).escaped);
}

TEST_F(LineInputTest, ClearFirstStartsFromAnEmptyField) {
    KeyScript script(Join({Chars("n"), {bios::kEnter}}));
    Result result = Edit("old", 5, /*clear_first=*/true);
    EXPECT_EQ(script.before(0).At(kCol0, kRow0, 5), Dots(5));
    EXPECT_EQ(CursorOffset(script.before(0)), 0);
    EXPECT_EQ(result.text, "n");
}

TEST_F(LineInputTest, UpperCaseTurnsOnlyPlainLettersUp) {
    KeyScript script(Join({Chars("aZ1\x84q"), {bios::kEnter}}));
    Result result = Edit("", 8, false, /*upper=*/true);
    EXPECT_EQ(result.text, "AZ1\x84Q");
    EXPECT_EQ(Field(8), "AZ1\x84Q   ");
}

TEST_F(LineInputTest, AnyFillCharacterMarksTheFreeColumns) {
    KeyScript script(Join({Chars("ab"), {bios::kBackspace, bios::kEnter}}));
    Result result = Edit("", 5, false, false, '_');
    EXPECT_EQ(script.before(0).At(kCol0, kRow0, 5), "_____");
    EXPECT_EQ(script.before(3).At(kCol0, kRow0, 5), "a____");
    EXPECT_EQ(result.text, "a");
}

// Keys handed straight to the editor: the local function keys are the sysop's, so a caller's
// F1 (which reaches the editor as 187) is played here without the keyboard.
std::vector<KeyCode> direct_keys;
std::size_t direct_next = 0;
KeyCode NextDirectKey() {
    return direct_next < direct_keys.size() ? direct_keys[direct_next++] : key_code::kEnter;
}

TEST_F(LineInputTest, ExtendedKeysAreEnteredAsCharacters) {
    direct_keys = {key_code::kF1,     key_code::kPageUp, key_code::kPageDown,
                   key_code::kInsert, key_code::kF10,    232,
                   key_code::kEnter};
    direct_next = 0;
    LineEditor.ReadKey = NextDirectKey;
    Result result = Edit("", 10);
    EXPECT_EQ(direct_next, direct_keys.size());
    EXPECT_EQ(result.text, "\xBB\xC9\xD1\xD2\xC4\xE8");
    EXPECT_EQ(Field(10), "\xBB\xC9\xD1\xD2\xC4\xE8    ");
    InitLineInput();
    EXPECT_EQ(LineEditor.ReadKey, &GetKey);
    EXPECT_FALSE(LineEditor.InputEscaped);
}

}  // namespace

#include "kit/screen/ansi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/host/screen_dump.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"

using pc::Text;

namespace {

using testing_support::BootTestMachine;

// --- the harness ----------------------------------------------------------------------------
//
// A script is input bytes and what the screen must show afterwards: whole rows of text, single
// cells with their attributes, the cursor and the current attribute. Every script runs three
// ways (one text, one character at a time, chunks of three) since the emulator keeps its state
// across calls; a failure names the script and the way it was fed.

enum class Fill { Blank, Dots };  // Dots: every cell '.' in attribute 1Eh before the script

struct RowText {
    int row;           // 1-based screen row
    std::string text;  // the row's start; the rest of the row must be the fill
};

struct CellCheck {
    int column, row;  // 1-based screen position
    uint8_t ch;
    uint8_t attr;
};

struct Script {
    const char* name;
    std::string input;
    int column, row;  // the cursor afterwards, window-relative
    std::vector<RowText> rows = {};
    std::vector<CellCheck> cells = {};
    std::optional<uint8_t> attribute = {};  // LocalAttribute afterwards
    Fill fill = Fill::Blank;
};

constexpr uint8_t kDotAttr = 0x1E;
const std::string E = "\x1b";

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string Dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

void FillScreen(char ch, uint8_t attr) {
    uint8_t* cell = pc::MemoryAt(pc::VideoLinear());
    const int cells = pc::ScreenColumns() * pc::ScreenRows();
    for (int i = 0; i < cells; ++i) {
        cell[2 * i] = static_cast<uint8_t>(ch);
        cell[2 * i + 1] = attr;
    }
}

void StartScreen(Fill fill) {
    BootTestMachine();
    InitFormat();
    InitAnsiEmulator();
    if (fill == Fill::Dots) FillScreen('.', kDotAttr);
}

enum class Feed { WholeText, CharByChar, ChunksOfThree };

const char* FeedName(Feed feed) {
    switch (feed) {
        case Feed::WholeText: return "one text";
        case Feed::CharByChar: return "char by char";
        case Feed::ChunksOfThree: return "chunks of three";
    }
    return "";
}

void FeedInput(const std::string& input, Feed feed) {
    switch (feed) {
        case Feed::WholeText: EmulateText(std::string_view(input)); break;
        case Feed::CharByChar:
            for (char ch : input) EmulateChar(ch);
            break;
        case Feed::ChunksOfThree:
            for (std::size_t i = 0; i < input.size(); i += 3)
                EmulateText(std::string_view(input).substr(i, 3));
            break;
    }
}

void CheckScreen(const Script& s) {
    const char fill = s.fill == Fill::Dots ? '.' : ' ';
    EXPECT_EQ(pc::LocalColumn(), s.column) << "cursor column";
    EXPECT_EQ(pc::LocalRow(), s.row) << "cursor row";
    for (const RowText& r : s.rows) {
        std::string expected = r.text;
        expected.resize(pc::ScreenColumns(), fill);
        EXPECT_EQ(pc::ScreenLine(r.row - 1), expected) << "screen row " << r.row;
    }
    for (const CellCheck& c : s.cells) {
        pc::Cell cell = pc::ScreenCell(c.column - 1, c.row - 1);
        EXPECT_EQ(int(cell.ch), int(c.ch)) << "character at " << c.column << "," << c.row;
        EXPECT_EQ(int(cell.attr), int(c.attr)) << "attribute at " << c.column << "," << c.row;
    }
    if (s.attribute) {
        EXPECT_EQ(int(pc::Console.LocalAttribute), int(*s.attribute)) << "current attribute";
    }
}

void RunScripts(const std::vector<Script>& scripts) {
    for (const Script& s : scripts) {
        for (Feed feed : {Feed::WholeText, Feed::CharByChar, Feed::ChunksOfThree}) {
            SCOPED_TRACE(std::string("script \"") + s.name + "\", fed " + FeedName(feed));
            StartScreen(s.fill);
            FeedInput(s.input, feed);
            CheckScreen(s);
        }
    }
}

// --- text and control characters ------------------------------------------------------------

TEST(AnsiScriptTest, PlainTextAndControls) {
    RunScripts({
        {"text at the cursor", "Hello", 6, 1, {{1, "Hello"}}, {{1, 1, 'H', 0x07}}},
        {"carriage return", "abc\rX", 2, 1, {{1, "Xbc"}}},
        {"backspace", "abc\bX", 4, 1, {{1, "abX"}}},
        {"line feed moves down", "ab\ncd", 5, 2, {{1, "ab"}, {2, "  cd"}}},
        {"form feed clears the window and homes",
         "abc\x0c",
         1,
         1,
         {{1, Spaces(80)}, {5, Spaces(80)}},
         {},
         {},
         Fill::Dots},
        {"bell writes nothing", "a\ab", 3, 1, {{1, "ab"}}},
        {"wrap at the right edge", Dots(80) + "X", 2, 2, {{1, Dots(80)}, {2, "X"}}},
        {"glyphs of code page 437",
         std::string("\xdb\xb0\x01\x00", 4),
         5,
         1,
         {},
         {{1, 1, 0xDB, 0x07}, {2, 1, 0xB0, 0x07}, {3, 1, 0x01, 0x07}, {4, 1, 0x00, 0x07}}},
    });
}

TEST(AnsiScriptTest, LineFeedScrollsInABlackLine) {
    RunScripts({
        {"background and blink cleared while the line feed is written",
         E + "[5;44m" + E + "[25;1HX\n",
         2,
         25,
         {{24, "X"}, {25, ""}},
         {{1, 24, 'X', 0x97}, {1, 25, ' ', 0x07}, {80, 25, ' ', 0x07}},
         0x97},
        {"bold foreground kept",
         E + "[1;33;41m" + E + "[25;1HX\n",
         2,
         25,
         {},
         {{1, 24, 'X', 0x4E}, {1, 25, ' ', 0x0E}},
         0x4E},
    });
}

TEST(AnsiScriptTest, BellBeeps) {
    StartScreen(Fill::Blank);
    pc::ClearSpeakerEvents();
    EmulateText("\x07");
    ASSERT_EQ(pc::SpeakerEvents().size(), 3u);
    EXPECT_EQ(pc::SpeakerEvents()[0].hz, 400u);
    EXPECT_EQ(pc::SpeakerEvents()[1].hz, 300u);
    EXPECT_EQ(pc::SpeakerEvents()[2].hz, 0u);
    EXPECT_EQ(pc::ScreenLine(0), Spaces(80));
}

// --- cursor movement ------------------------------------------------------------------------

TEST(AnsiScriptTest, CursorPosition) {
    RunScripts({
        {"row and column", E + "[5;10H", 10, 5},
        {"f is the same", E + "[5;10f", 10, 5},
        {"no parameters is home", E + "[7;7H" + E + "[H", 1, 1},
        {"zeros are raised to 1", E + "[7;7H" + E + "[0;0H", 1, 1},
        {"row only", E + "[5H", 1, 5},
        {"column only", E + "[;5H", 5, 1},
        {"last cell", E + "[25;80H", 80, 25},
        {"past the right edge is ignored", E + "[5;10H" + E + "[5;81H", 10, 5},
        {"past the bottom is ignored", E + "[5;10H" + E + "[26;1H", 10, 5},
        {"columns wrap as bytes", E + "[2;260H", 4, 2},
        {"rows wrap as bytes", E + "[257;3H", 3, 1},
        {"a wrap to 0 is outside the window", E + "[5;10H" + E + "[256;3H", 10, 5},
        {"six digits keep five", E + "[5;1000001H", 16, 5},
        {"values are 16-bit", E + "[5;10H" + E + "[40000;7H", 7, 1},
        {"private markers ignored", E + "[?5;=10H", 10, 5},
        {"text lands at the new position", E + "[3;4HX", 5, 3, {{3, "   X"}}},
    });
}

TEST(AnsiScriptTest, CursorRelativeMoves) {
    const std::string at = E + "[5;10H";
    RunScripts({
        {"up", at + E + "[3A", 10, 2},
        {"up stops at row 1", at + E + "[9A", 10, 1},
        {"down", at + E + "[B", 10, 6},
        {"down past the bottom stays", at + E + "[99B", 10, 5},
        {"forward", at + E + "[4C", 14, 5},
        {"forward past the edge stays", at + E + "[99C", 10, 5},
        {"forward wraps as a byte", at + E + "[250C", 4, 5},
        {"back", at + E + "[D", 9, 5},
        {"back past the edge stops at 1", at + E + "[99D", 1, 5},
        {"zero counts as one", at + E + "[0A" + E + "[0C", 11, 4},
        {"only the first parameter counts", at + E + "[2;7B", 10, 7},
    });
}

TEST(AnsiScriptTest, SaveAndRestoreCursor) {
    RunScripts({
        {"restores the stored position",
         E + "[5;10Hab" + E + "[s" + E + "[20;1Hcd" + E + "[u" + "X",
         13,
         5,
         {{5, Spaces(9) + "abX"}, {20, "cd"}}},
        {"restore without a save goes home", E + "[5;5H" + E + "[u", 1, 1},
        {"the last save counts",
         E + "[2;2H" + E + "[s" + E + "[3;3H" + E + "[s" + E + "[H" + E + "[u", 3, 3},
    });
}

// --- erasing --------------------------------------------------------------------------------

TEST(AnsiScriptTest, EraseInDisplay) {
    const std::string at = E + "[3;10H";
    RunScripts({
        {"2J clears and homes",
         at + E + "[2J",
         1,
         1,
         {{1, Spaces(80)}, {25, Spaces(80)}},
         {{40, 12, ' ', 0x07}},
         {},
         Fill::Dots},
        {"J without a parameter clears all",
         at + E + "[J",
         1,
         1,
         {{1, Spaces(80)}, {3, Spaces(80)}, {25, Spaces(80)}},
         {},
         {},
         Fill::Dots},
        {"0J from the cursor to the end",
         at + E + "[0J",
         10,
         3,
         {{2, Dots(80)}, {3, Dots(9) + Spaces(71)}, {4, Spaces(80)}, {25, Spaces(80)}},
         {{10, 3, ' ', 0x07}, {80, 25, ' ', 0x07}, {9, 3, '.', kDotAttr}},
         {},
         Fill::Dots},
        {"0J on the last row",
         E + "[25;70H" + E + "[0J",
         70,
         25,
         {{24, Dots(80)}, {25, Dots(69) + Spaces(11)}},
         {},
         {},
         Fill::Dots},
        {"1J from the start to the cursor",
         at + E + "[1J",
         10,
         3,
         {{1, Spaces(80)}, {2, Spaces(80)}, {3, Spaces(10) + Dots(70)}, {4, Dots(80)}},
         {},
         {},
         Fill::Dots},
        {"1J in the first row",
         E + "[1;5H" + E + "[1J",
         5,
         1,
         {{1, Spaces(5) + Dots(75)}},
         {},
         {},
         Fill::Dots},
        {"3J does nothing",
         at + E + "[3J",
         10,
         3,
         {{1, Dots(80)}, {3, Dots(80)}},
         {},
         {},
         Fill::Dots},
        {"missing first parameter with a second",
         at + E + "[;0J",
         1,
         1,
         {{1, Spaces(80)}},
         {},
         {},
         Fill::Dots},
        {"erased in the current colour",
         E + "[44m" + at + E + "[0J",
         10,
         3,
         {},
         {{10, 3, ' ', 0x17}, {1, 20, ' ', 0x17}},
         {},
         Fill::Dots},
    });
}

TEST(AnsiScriptTest, EraseInLine) {
    const std::string at = E + "[3;10H";
    RunScripts({
        {"K without a parameter clears the whole line",
         at + E + "[K",
         10,
         3,
         {{2, Dots(80)}, {3, Spaces(80)}, {4, Dots(80)}},
         {},
         {},
         Fill::Dots},
        {"0K to the end of the line",
         at + E + "[0K",
         10,
         3,
         {{3, Dots(9) + Spaces(71)}},
         {},
         {},
         Fill::Dots},
        {"1K from the start to the cursor",
         at + E + "[1K",
         10,
         3,
         {{3, Spaces(10) + Dots(70)}},
         {{10, 3, ' ', 0x07}, {11, 3, '.', kDotAttr}},
         {},
         Fill::Dots},
        {"1K in the last column",
         E + "[3;80H" + E + "[1K",
         80,
         3,
         {{3, Spaces(80)}},
         {},
         {},
         Fill::Dots},
        {"2K the whole line",
         at + E + "[2K",
         10,
         3,
         {{3, Spaces(80)}, {4, Dots(80)}},
         {},
         {},
         Fill::Dots},
        {"5K does nothing", at + E + "[5K", 10, 3, {{3, Dots(80)}}, {}, {}, Fill::Dots},
        {"erased in the current colour",
         E + "[41m" + at + E + "[1K",
         10,
         3,
         {},
         {{1, 3, ' ', 0x47}, {10, 3, ' ', 0x47}},
         {},
         Fill::Dots},
    });
}

// --- colours --------------------------------------------------------------------------------

TEST(AnsiScriptTest, Colours) {
    RunScripts({
        {"m without a parameter is bold", E + "[m", 1, 1, {}, {}, 0x0F},
        {"only 0m resets", E + "[1;31m" + E + "[m" + E + "[0m", 1, 1, {}, {}, 0x07},
        {"bold red", E + "[1;31mX", 2, 1, {}, {{1, 1, 'X', 0x0C}}, 0x0C},
        {"bold stays for the next colour",
         E + "[1;31m" + E + "[32mX",
         2,
         1,
         {},
         {{1, 1, 'X', 0x0A}},
         0x0A},
        {"foreground keeps the background", E + "[44m" + E + "[33m", 1, 1, {}, {}, 0x16},
        {"every foreground", E + "[30m" + E + "[31m", 1, 1, {}, {}, 0x04},
        {"ansi 36 is cyan", E + "[36m", 1, 1, {}, {}, 0x03},
        {"ansi 33 is brown", E + "[33m", 1, 1, {}, {}, 0x06},
        {"background keeps the foreground", E + "[1;32m" + E + "[45m", 1, 1, {}, {}, 0x5A},
        {"underline shows as bold", E + "[4m", 1, 1, {}, {}, 0x0F},
        {"blink", E + "[5m", 1, 1, {}, {}, 0x87},
        {"rapid blink", E + "[6m", 1, 1, {}, {}, 0x87},
        {"blink survives a background", E + "[5;41m" + E + "[42m", 1, 1, {}, {}, 0xA7},
        {"concealed", E + "[8m", 1, 1, {}, {}, 0x00},
        {"concealed keeps bold", E + "[1;8m", 1, 1, {}, {}, 0x08},
        {"unknown values do nothing", E + "[2;3;9;38;99m", 1, 1, {}, {}, 0x07},
        {"missing first value is bold", E + "[;31m", 1, 1, {}, {}, 0x0C},
        {"0 clears bold and blink", E + "[1;5m" + E + "[0;34m", 1, 1, {}, {}, 0x01},
        {"values apply in order", E + "[31;0m", 1, 1, {}, {}, 0x07},
    });
}

TEST(AnsiScriptTest, ReverseVideo) {
    RunScripts({
        {"7m swaps the halves", E + "[7m", 1, 1, {}, {}, 0x70},
        {"a colour lands in its own half",
         E + "[7m" + E + "[34mX",
         2,
         1,
         {},
         {{1, 1, 'X', 0x10}},
         0x10},
        {"27m undoes the reverse", E + "[7m" + E + "[34m" + E + "[27m", 1, 1, {}, {}, 0x01},
        {"reverse keeps the blink bit", E + "[5;7m", 1, 1, {}, {}, 0xF8},
        {"reverse of a background", E + "[44;7m", 1, 1, {}, {}, 0x71},
        {"0m ends the reverse", E + "[7;0m" + E + "[31m", 1, 1, {}, {}, 0x04},
    });
}

// --- sequences not used ---------------------------------------------------------------------

TEST(AnsiScriptTest, ModeSettingsAreIgnored) {
    RunScripts({
        {"=7h", E + "[=7h", 1, 1, {{1, ""}}, {}, 0x07},
        {"?7h", E + "[?7h", 1, 1, {{1, ""}}},
        {"3l", E + "[3l", 1, 1, {{1, ""}}},
        {"?25l then text", E + "[?25lok", 3, 1, {{1, "ok"}}},
    });
}

TEST(AnsiScriptTest, UnusedSequencesAreShown) {
    RunScripts({
        {"unrecognised final", E + "[5n", 4, 1, {{1, "[5n"}}},
        {"lower and upper case differ", E + "[2j" + E + "[1h", 4, 1, {{1, "[2j"}}},
        {"private marker kept in the text", E + "[?6n", 5, 1, {{1, "[?6n"}}},
        {"ESC and anything but [", E + "x" + "y", 3, 1, {{1, "xy"}}},
        {"two ESCs show the second", E + E + "A", 3, 1, {{1, "\033A"}}},
        {"ESC then form feed shows its glyph",
         E + "\x0c",
         2,
         1,
         {},
         {{1, 1, 0x0C, 0x07}},
         {},
         Fill::Dots},
        {"two semicolons in a row", E + "[1;;2H", 7, 1, {{1, "[1;;2H"}}},
        {"sixth parameter", E + "[1;2;3;4;5;6m", 13, 1, {{1, "[1;2;3;4;56m"}}, {}, 0x07},
        {"ten characters kept", E + "[1;2;3;4;5n", 11, 1, {{1, "[1;2;3;4;5"}}},
        {"ESC inside a sequence", E + "[" + E + "[2J", 6, 1, {{1, "[\x1b[2J"}}, {}, {}, Fill::Dots},
        {"form feed as final clears", E + "[\x0c", 1, 1, {{1, Spaces(80)}}, {}, {}, Fill::Dots},
        {"bell as final", E + "[5\aa", 4, 1, {{1, "[5a"}}},
        {"unknown sequence changes no colour", E + "[31z", 5, 1, {{1, "[31z"}}, {}, 0x07},
    });
}

TEST(AnsiScriptTest, BellAsFinalBeeps) {
    StartScreen(Fill::Blank);
    pc::ClearSpeakerEvents();
    EmulateText(E + "[1\x07");
    EXPECT_EQ(pc::SpeakerEvents().size(), 3u);
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 3), "[1 ");
}

// --- state across calls ---------------------------------------------------------------------

TEST(AnsiStateTest, SequenceSplitOverTexts) {
    StartScreen(Fill::Dots);
    EmulateText("ab" + E);
    EXPECT_EQ(AnsiEmulator.State, AnsiState::Escape);
    EmulateText("[2");
    EXPECT_EQ(AnsiEmulator.State, AnsiState::Digits);
    EmulateText("J");
    EXPECT_EQ(AnsiEmulator.State, AnsiState::Plain);
    EXPECT_EQ(pc::ScreenLine(0), Spaces(80));
    EXPECT_EQ(pc::LocalColumn(), 1);
}

TEST(AnsiStateTest, ParserStatesAndReset) {
    StartScreen(Fill::Blank);
    EmulateText(E + "[12;");
    EXPECT_EQ(AnsiEmulator.State, AnsiState::Semicolon);
    EXPECT_EQ(AnsiEmulator.ParamCount, 2);
    EXPECT_EQ(AnsiEmulator.RawCount, 4);
    EXPECT_EQ(std::string(AnsiEmulator.RawBuffer, 4), "[12;");
    EmulateText("345678");
    EXPECT_EQ(AnsiEmulator.ParamText[1].length, 5);
    EXPECT_EQ(std::string(AnsiEmulator.ParamText[1].digits, 5), "34567");
    ResetAnsiEmulator();
    EXPECT_EQ(AnsiEmulator.State, AnsiState::Plain);
    EXPECT_EQ(AnsiEmulator.RawCount, 0);
    EXPECT_EQ(AnsiEmulator.ParamCount, 1);
    EXPECT_EQ(AnsiEmulator.ParamText[0].length, 0);
    EXPECT_EQ(AnsiEmulator.ParamText[1].length, 0);
}

TEST(AnsiStateTest, ResetKeepsAttributesAndSavedPositionInitClearsThem) {
    StartScreen(Fill::Blank);
    EmulateText(E + "[5;7H" + E + "[s" + E + "[1;5;7m" + E + "[3");
    ResetAnsiEmulator();
    EXPECT_TRUE(AnsiEmulator.BoldOn);
    EXPECT_TRUE(AnsiEmulator.BlinkOn);
    EXPECT_TRUE(AnsiEmulator.ReverseOn);
    EXPECT_EQ(AnsiEmulator.SavedColumn, 7);
    EXPECT_EQ(AnsiEmulator.SavedRow, 5);
    EmulateText("1m");  // a plain text after the reset, not the end of ESC [31m
    EXPECT_EQ(pc::ScreenLine(4).substr(6, 2), "1m");
    InitAnsiEmulator();
    EXPECT_FALSE(AnsiEmulator.BoldOn);
    EXPECT_FALSE(AnsiEmulator.BlinkOn);
    EXPECT_FALSE(AnsiEmulator.ReverseOn);
    EXPECT_EQ(AnsiEmulator.SavedColumn, 1);
    EXPECT_EQ(AnsiEmulator.SavedRow, 1);
    EXPECT_EQ(AnsiEmulator.ScreenWidth, 80);
    EXPECT_EQ(AnsiEmulator.ScreenHeight, 25);
}

TEST(AnsiStateTest, TextOverloadsAgree) {
    StartScreen(Fill::Blank);
    EmulateText(Text(E + "[2;2Ha"));
    EmulateText(std::string("b"));
    EmulateText("c");
    EmulateText(std::string_view("d"));
    EXPECT_EQ(pc::ScreenLine(1), " abcd" + Spaces(75));
}

// --- windows and screen modes ---------------------------------------------------------------

class AnsiWindowTest : public ::testing::Test {
protected:
    void SetUp() override { StartScreen(Fill::Dots); }
};

TEST_F(AnsiWindowTest, SavedPositionIsWindowRelative) {
    EmulateText(E + "[5;10H" + E + "[s");
    pc::SetLocalWindow(1, 3, 80, 25);  // the status bar takes the top two lines
    EmulateText(E + "[u" + "X");
    EXPECT_EQ(pc::LocalRow(), 5);
    EXPECT_EQ(pc::ScreenCell(9, 6).ch, 'X');
    pc::SetLocalWindow(1, 1, 80, 25);
    EmulateText(E + "[u" + "Y");
    EXPECT_EQ(pc::ScreenCell(9, 4).ch, 'Y');
}

TEST_F(AnsiWindowTest, EraseStaysInsideTheWindow) {
    pc::SetLocalWindow(1, 3, 80, 25);
    EmulateText(E + "[8;10H" + E + "[0J");
    EXPECT_EQ(pc::ScreenLine(0), Dots(80));
    EXPECT_EQ(pc::ScreenLine(1), Dots(80));
    EXPECT_EQ(pc::ScreenLine(9), Dots(9) + Spaces(71));  // window row 8
    for (int row0 = 10; row0 < 25; ++row0) EXPECT_EQ(pc::ScreenLine(row0), Spaces(80)) << row0;
    EXPECT_EQ(pc::LocalColumn(), 10);
    EXPECT_EQ(pc::LocalRow(), 8);

    EmulateText(E + "[2J");
    EXPECT_EQ(pc::ScreenLine(1), Dots(80));
    EXPECT_EQ(pc::ScreenLine(2), Spaces(80));
    EXPECT_EQ(pc::LocalRow(), 1);
}

TEST_F(AnsiWindowTest, MovesOutsideTheWindowAreIgnored) {
    pc::SetLocalWindow(1, 3, 80, 25);
    EmulateText(E + "[23;5H");
    EXPECT_EQ(pc::LocalRow(), 23);
    EmulateText(E + "[24;1H" + E + "[B");
    EXPECT_EQ(pc::LocalRow(), 23);
    EXPECT_EQ(pc::LocalColumn(), 5);
}

TEST_F(AnsiWindowTest, LineEndErasesStopAtANarrowWindowsEdge) {
    pc::SetLocalWindow(11, 1, 50, 25);
    EmulateText(E + "[2;5H" + E + "[K");
    EXPECT_EQ(pc::ScreenLine(1), Dots(10) + Spaces(40) + Dots(30));
    EmulateText(E + "[3;5H" + E + "[0J");
    EXPECT_EQ(pc::ScreenLine(2), Dots(14) + Spaces(36) + Dots(30));
    EXPECT_EQ(pc::ScreenLine(24), Dots(10) + Spaces(40) + Dots(30));
}

TEST_F(AnsiWindowTest, ErasingUpToANarrowWindowsLastCellScrollsNothing) {
    pc::SetLocalWindow(11, 1, 50, 25);
    EmulateText("top" + E + "[24;5Hsecond last");
    EmulateText(E + "[25;40H" + E + "[1K");
    EXPECT_EQ(pc::ScreenLine(0), Dots(10) + "top" + Dots(67));
    EXPECT_EQ(pc::ScreenLine(23), Dots(14) + "second last" + Dots(55));
    EXPECT_EQ(pc::ScreenLine(24), Dots(10) + Spaces(40) + Dots(30));
    EXPECT_EQ(pc::LocalColumn(), 40);
    EXPECT_EQ(pc::LocalRow(), 25);
    EmulateText(E + "[24;40H" + E + "[1J");
    EXPECT_EQ(pc::ScreenLine(0), Dots(10) + Spaces(40) + Dots(30));
    EXPECT_EQ(pc::ScreenLine(24), Dots(10) + Spaces(40) + Dots(30));
    EXPECT_EQ(pc::LocalRow(), 24);
}

TEST(AnsiScreenModeTest, EraseAreaIsEightyByTwentyFiveInTallModes) {
    StartScreen(Fill::Blank);
    pc::SetVideoMode(pc::kTallFontMode);
    ASSERT_EQ(pc::ScreenRows(), 50);
    FillScreen('.', kDotAttr);
    EmulateText(E + "[10;1H" + E + "[0J");
    EXPECT_EQ(pc::ScreenLine(8), Dots(80));
    EXPECT_EQ(pc::ScreenLine(9), Spaces(80));
    EXPECT_EQ(pc::ScreenLine(24), Spaces(80));
    EXPECT_EQ(pc::ScreenLine(25), Dots(80));
    EXPECT_EQ(pc::ScreenLine(49), Dots(80));
    EmulateText(E + "[40;1H" + E + "[K");  // the line itself is still the window's width
    EXPECT_EQ(pc::ScreenLine(39), Spaces(80));
}

TEST(AnsiScreenModeTest, EraseFromACursorBelowTheEraseAreaTouchesNothing) {
    StartScreen(Fill::Blank);
    pc::SetVideoMode(pc::kTallFontMode);
    FillScreen('.', kDotAttr);
    EmulateText(E + "[40;10H" + E + "[0J");
    EXPECT_EQ(pc::ScreenLine(24), Dots(80));  // line 25 lies before the cursor
    EXPECT_EQ(pc::ScreenLine(39), Dots(80));
    EXPECT_EQ(pc::LocalColumn(), 10);
    EXPECT_EQ(pc::LocalRow(), 40);
}

// --- the same screen whichever way the bytes come -----------------------------------------
//
// A text reaches the console as runs of glyphs, a character fed alone as one glyph written
// straight into its cell, and with direct writes off both go through the video BIOS cell by
// cell. Every way must leave the same machine. The cases put the cursor where a shortcut could
// go wrong unseen: short of and at a window's right edge, in the last cell, and above and right
// of the window, where the status bar writes. (Below the window the first write scrolls the
// window up, whatever it holds, so there a text and its characters one by one differ.)

struct FeedCase {
    const char* name;
    int left, top, right, bottom;  // the window, 1-based absolute
    int column0, row0;             // the cursor beforehand, 0-based absolute, perhaps outside
    std::string input;
    bool tall = false;  // the 50-line mode
};

// What the emulator leaves: every cell, the BIOS data area (cursor, mode, the rest), the
// attribute, the emulator's own state and the bells.
struct Leftovers {
    std::vector<uint8_t> video, bios_data;
    uint8_t attribute;
    std::vector<int> emulator;
    std::size_t bells;
    friend bool operator==(const Leftovers&, const Leftovers&) = default;
};

// The emulator's state, field by field.
std::vector<int> EmulatorState() {
    const AnsiEmulatorState& e = AnsiEmulator;
    std::vector<int> state = {int(e.State), e.RawCount, e.ParamCount, e.ReverseOn, e.BoldOn,
                              e.BlinkOn, e.SavedColumn, e.SavedRow};
    state.insert(state.end(), e.RawBuffer, e.RawBuffer + kAnsiRawSize);
    for (uint8_t i = 0; i < kAnsiMaxParams; ++i) {
        const AnsiParamText& text = e.ParamText[i];
        state.insert(state.end(), {text.length, e.ParamValue[i], e.Defaulted[i]});
        state.insert(state.end(), text.digits, text.digits + kAnsiParamDigits);
    }
    return state;
}

Leftovers RunFeedCase(const FeedCase& c, Feed feed, bool direct) {
    StartScreen(Fill::Dots);
    if (c.tall) pc::SetVideoMode(pc::kTallFontMode);
    FillScreen('.', kDotAttr);
    pc::Console.DirectScreenWrites = direct;
    pc::SetLocalWindow(c.left, c.top, c.right, c.bottom);
    pc::Registers regs;
    regs.ax = 0x0200;  // the cursor put by the BIOS, as the status bar puts it
    regs.dx = static_cast<uint16_t>(c.row0 << 8 | c.column0);
    pc::Intr(0x10, regs);
    pc::ClearSpeakerEvents();
    FeedInput(c.input, feed);
    const uint8_t* video = pc::MemoryAt(pc::VideoLinear());
    const uint8_t* bios_data = pc::MemoryAt(0x400);
    return {{video, video + 2 * pc::ScreenColumns() * pc::ScreenRows()},
            {bios_data, bios_data + 0x100},
            pc::Console.LocalAttribute,
            EmulatorState(),
            pc::SpeakerEvents().size()};
}

TEST(AnsiFeedTest, EveryWayOfFeedingLeavesTheSameMachine) {
    const std::string x20(20, 'x');
    const std::vector<FeedCase> cases = {
        {"a run that wraps at the screen's edge", 1, 1, 80, 25, 75, 2, x20},
        {"a run that ends in the last cell", 1, 1, 80, 25, 70, 24, "0123456789"},
        {"a run past the last cell scrolls", 1, 1, 80, 25, 78, 24, E + "[44mabcdef"},
        {"glyphs up to the last but one column", 1, 1, 80, 25, 76, 10, "abc" + E + "[Cd"},
        {"a narrow window wraps and scrolls", 10, 5, 20, 8, 14, 6,
         x20 + "\r\nab\bc\x07" + x20 + x20 + "\n" + x20},
        {"a one-column window", 80, 1, 80, 25, 79, 23, "abc\r\nde"},
        {"the cursor above the window", 1, 3, 80, 25, 77, 0, "abcdef"},
        {"the cursor right of the window", 1, 1, 40, 25, 60, 5, "abc" + E + "[K"},
        {"cursor moves to the edges between runs", 1, 1, 80, 25, 0, 0,
         E + "[1;79Hxy" + E + "[25;79Hxyz" + E + "[25;1H" + x20 + E + "[s" + E + "[1;80H" +
             "z" + E + "[u!"},
        {"the 50-line mode's last cell", 1, 1, 80, 50, 75, 49, "0123456789", true},
        {"a sequence shown as text at the edge", 1, 1, 80, 25, 77, 24, E + "[12x" + E + "z"},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Leftovers expected = RunFeedCase(c, Feed::WholeText, true);
        for (bool direct : {true, false}) {
            for (Feed feed : {Feed::WholeText, Feed::CharByChar, Feed::ChunksOfThree}) {
                EXPECT_TRUE(RunFeedCase(c, feed, direct) == expected)
                    << "fed " << FeedName(feed) << (direct ? ", direct" : ", through the BIOS");
            }
        }
    }
}

// --- a whole screen of ANSI art -------------------------------------------------------------

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The golden screen: the screen dump (text, then attributes), then the cursor as
// "column row".
std::string ScreenDump() {
    return pc::ScreenDumpText() + std::to_string(pc::LocalColumn()) + ' ' +
           std::to_string(pc::LocalRow()) + '\n';
}

TEST(AnsiArtTest, ArtScreenMatchesItsGolden) {
    const std::string dir = std::string(KORVAIL_SOURCE_DIR) + "/tests/fixtures/";
    const std::string art = ReadFile(dir + "art.ans");
    ASSERT_FALSE(art.empty());
    for (Feed feed : {Feed::WholeText, Feed::CharByChar}) {
        SCOPED_TRACE(FeedName(feed));
        StartScreen(Fill::Blank);
        FeedInput(art, feed);
        const std::string dump = ScreenDump();
        if (std::getenv("KORVAIL_WRITE_GOLDEN") != nullptr && feed == Feed::WholeText) {
            std::ofstream(dir + "art.golden", std::ios::binary) << dump;
        }
        EXPECT_EQ(dump, ReadFile(dir + "art.golden"));
    }
}

}  // namespace

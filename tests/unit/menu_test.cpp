#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "kit/console/status_bar.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/memory.h"
#include "tests/unit/key_script.h"

namespace {

using namespace door_testing;

// A text as the screen shows it: each "@X" with two hexadecimal digits taken out.
std::string WithoutColorCodes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x') &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string> Visible(const std::vector<pc::Text>& texts) {
    std::vector<std::string> out;
    for (const pc::Text& t : texts) out.push_back(WithoutColorCodes(t.view()));
    return out;
}

const std::string kClosing = " KORVAiL v2.o1 (c)1996 by zEK of vELKORiA";
const std::string kEnterPrompt = "pRESS <ENTER> tO qUiT tO pC-eXPRESS...";
const std::string kAnyKey = "   pRESS aNY kEY tO cONTiNUE...";

// With the status bar on rows 1 and 2 the window starts at screen row 3 (0-based 2): the menu
// box is on rows 7 to 16 (0-based), the prompt's answer at column 40 of row 15.
constexpr int kBoxRow0 = 7;
constexpr int kPromptColumn0 = 40, kPromptRow0 = 15;
constexpr int kInfoRow0 = 5;

class MenuTest : public DoorTest {
protected:
    static int RunMenu() { return pc::RunProgram(RunMainMenu); }
    // Boards in the list file (eight line ends each).
    int BoardsInFile() const {
        const std::string bytes = ReadFile(kBoardFile);
        int ends = 0;
        for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
             at = bytes.find("\r\n", at + 2))
            ++ends;
        return ends / 8;
    }

    static bool ShowsMenu(const Snapshot& shot) {
        const std::vector<std::string> box = Visible(MenuBoxTexts());
        for (std::size_t i = 0; i < box.size(); ++i) {
            std::string expected = box[i];
            expected.resize(80, ' ');
            if (shot.Row(kBoxRow0 + static_cast<int>(i)) != expected) return false;
        }
        return shot.cursor.column == kPromptColumn0 && shot.cursor.row == kPromptRow0;
    }
    static bool ShowsInfo(const Snapshot& shot) {
        const std::vector<std::string> info = Visible(InfoScreenTexts());
        for (std::size_t i = 0; i < info.size(); ++i) {
            if (RightTrimmed(shot.Row(kInfoRow0 + static_cast<int>(i))) != info[i]) return false;
        }
        return RightTrimmed(shot.Row(kInfoRow0 + 13)) == kAnyKey;
    }
    static int RowWith(const std::string& text) {
        for (int r = 0; r < 25; ++r) {
            if (pc::ScreenLine(r).find(text) != std::string::npos) return r;
        }
        return -1;
    }
};

TEST(MenuTexts, WidthsOnceTheColourCodesAreGone) {
    const std::vector<std::string> box = Visible(MenuBoxTexts());
    ASSERT_EQ(box.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(box[i].size(), 80u) << "box line " << i + 1;
    EXPECT_EQ(box[9].size(), 79u);
    for (std::size_t i = 1; i < 9; ++i) {
        EXPECT_EQ(box[i].substr(0, 20), std::string(20, ' ')) << i;
        EXPECT_EQ(box[i].substr(61), std::string(19, ' ')) << i;
    }
    EXPECT_EQ(box[1][20], '|');
    EXPECT_EQ(box[1][60], '|');
    EXPECT_EQ(box[1].substr(21, 14), " KORVAiL v2.01");
    EXPECT_EQ(box[8].substr(20, 22), "|            Comnd:[ ]");
    EXPECT_EQ(box[8][40], ' ');  // column 41, where the answer goes
    EXPECT_EQ(box[8][60], '|');
    EXPECT_EQ(box[9],
              std::string(20, ' ') + "`" + std::string(38, '-') + "\xC4'" + std::string(18, ' '));

    const std::vector<std::string> info = Visible(InfoScreenTexts());
    ASSERT_EQ(info.size(), 12u);
    for (std::size_t i = 0; i < info.size(); ++i) {
        EXPECT_EQ(info[i].size(), 68u) << "information line " << i + 1;
        EXPECT_EQ(info[i].substr(0, 3), "   ");
    }
    for (std::size_t i = 1; i < 11; ++i) {
        EXPECT_EQ(info[i].substr(0, 5), "   | ") << i;
        EXPECT_EQ(info[i].substr(66), " |") << i;
    }
    const std::string dot = "\xFA";
    EXPECT_EQ(info[1], "   | " + std::string(26, '\xFA') + dot + "I" + dot + "N" + dot + "F" + dot +
                           "O" + dot + std::string(26, '\xFA') + " |");
    EXPECT_EQ(info[3], "   | " + std::string(11, '\xFA') +
                           "this is one of many doors which will be" + std::string(11, '\xFA') +
                           " |");
    EXPECT_EQ(info[9], "   | " + std::string(10, '\xFA') +
                           "* LOOK OUT FOR MORE DOORS FROM ZEK SOON! *" + std::string(9, '\xFA') +
                           " |");

    EXPECT_EQ(WithoutColorCodes(ClosingLineText().view()), kClosing);
    EXPECT_EQ(ClosingLineText().view().substr(0, 27), " @X07KORVAiL @X0Bv2.o1@X08 ");
}

TEST_F(MenuTest, TheMenuAsDrawnAndTheStatusBarPage) {
    KeyScript script({Char('q')});
    EXPECT_EQ(RunMenu(), 0);
    ASSERT_TRUE(script.all_used());
    const Snapshot& menu = script.before(0);
    EXPECT_TRUE(ShowsMenu(menu));
    // Colours: the box in dark grey, the command letters in light blue, the title in grey.
    EXPECT_EQ(menu.Attr(20, kBoxRow0), 0x08);
    EXPECT_EQ(menu.Attr(33, kBoxRow0 + 3), 0x08);  // "("
    EXPECT_EQ(menu.Attr(34, kBoxRow0 + 3), 0x09);  // "A"
    EXPECT_EQ(menu.Attr(35, kBoxRow0 + 3), 0x08);  // ")"
    EXPECT_EQ(menu.Attr(22, kBoxRow0 + 1), 0x07);  // "KORVAiL"

    EXPECT_EQ(StatusBar.AboutDoorLine.str(),
              std::string(15, ' ') + std::string(kDoorTitle) + std::string(15, ' '));
    EXPECT_EQ(StatusBar.CurrentBarPage, 9);
    EXPECT_TRUE(StatusBar.BarShown);
}

TEST_F(MenuTest, QuitWritesTheClosingLineElevenLinesBelowThePrompt) {
    KeyScript script({Char('q')});
    EXPECT_EQ(RunMenu(), 0);
    const int prompt = RowWith("Comnd:[");
    const int closing = RowWith(kClosing);
    ASSERT_GE(prompt, 0);
    ASSERT_GE(closing, 0);
    EXPECT_EQ(closing - prompt, 11);
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(closing)), kClosing);
    EXPECT_EQ(pc::ScreenCell(1, closing).attr, 0x07);  // KORVAiL
    EXPECT_EQ(pc::ScreenCell(9, closing).attr, 0x0B);  // v2.o1
    EXPECT_FALSE(script.starved());
}

TEST_F(MenuTest, OnlyLowerCaseCommandsWork) {
    for (char key : std::string("QLAIx 1\t")) {
        SCOPED_TRACE(std::string("key ") + key);
        testing_support::BootTestMachine();
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        Call.AnsiOn = true;
        KeyScript script({Char(key), Char('q')});
        // A redraw clears the screen and shows page 9 again, whatever happened meanwhile.
        bool bar_after_removal = false;
        script.before_key = [&](std::size_t i) {
            if (i == 0) {
                pc::MemoryAt(0xB8000 + (24 * 80) * 2)[0] = 'X';
                RemoveStatusBar();
                StatusBar.AboutDoorLine = "";
            } else {
                bar_after_removal = StatusBar.BarShown && StatusBar.CurrentBarPage == 9 &&
                                    !StatusBar.AboutDoorLine.empty();
            }
        };
        EXPECT_EQ(RunMenu(), 0);
        ASSERT_TRUE(script.all_used());
        EXPECT_TRUE(ShowsMenu(script.before(1)));
        EXPECT_EQ(script.before(1).Row(24)[0], ' ');
        EXPECT_TRUE(bar_after_removal);
        EXPECT_GE(RowWith(kClosing), 0);
        EXPECT_EQ(BoardsInFile(), 1) << "the list holds the sample board alone";
    }
}

TEST_F(MenuTest, EscAsksForEnterAndNothingElseLeaves) {
    KeyScript script({bios::kEsc, Char('x'), Char('q'), bios::kEsc, Char('l'), bios::kEnter});
    EXPECT_EQ(RunMenu(), 0);
    EXPECT_TRUE(script.all_used());
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(RightTrimmed(script.before(i).Row(2)), kEnterPrompt) << i;
    }
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(2)), kEnterPrompt);
    EXPECT_EQ(pc::ScreenCell(0, 2).attr, 0x0B);
    EXPECT_EQ(pc::ScreenCell(7, 2).attr, 0x08);  // ENTER
    EXPECT_EQ(RowWith("Comnd:["), -1);
}

TEST_F(MenuTest, InformationThenListGoesStraightToTheList) {
    KeyScript script({Char('i'), Char('l'), bios::kEnter});
    EXPECT_EQ(RunMenu(), 0);
    ASSERT_TRUE(script.all_used());
    EXPECT_FALSE(script.starved());
    EXPECT_TRUE(ShowsMenu(script.before(0)));
    EXPECT_TRUE(ShowsInfo(script.before(1)));
    // The sample board, two rows lower than without the bar.
    EXPECT_EQ(script.before(2).At(47, 5, 11), kSampleBoard[0]);
    EXPECT_EQ(script.before(2).At(45, 12, 29), kSampleBoard[kBoardLines - 1]);
    EXPECT_GE(RowWith(kClosing), 0);
}

TEST_F(MenuTest, InformationThenAnyOtherKeyShowsTheMenuAgain) {
    for (uint16_t key : {Char('q'), bios::kEsc, Char('i'), Char('L')}) {
        SCOPED_TRACE(key);
        testing_support::BootTestMachine();
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        Call.AnsiOn = true;
        KeyScript script({Char('i'), key, Char('q')});
        EXPECT_EQ(RunMenu(), 0);
        ASSERT_TRUE(script.all_used());
        EXPECT_TRUE(ShowsInfo(script.before(1)));
        EXPECT_TRUE(ShowsMenu(script.before(2)));
        EXPECT_GE(RowWith(kClosing), 0);
    }
}

TEST_F(MenuTest, AddFromTheMenuSavesTheBoardAndCloses) {
    std::vector<uint16_t> keys = {Char('i'), Char('a')};
    for (int k = 0; k < 8; ++k) {
        keys.push_back(Char(static_cast<char>('1' + k)));
        keys.push_back(bios::kEnter);
    }
    KeyScript script(keys);
    EXPECT_EQ(RunMenu(), 0);
    EXPECT_TRUE(script.all_used());
    EXPECT_FALSE(script.starved());
    const std::string added = CrLfLines({"1", "2", "3", "4", "5", "6", "7", "8"});
    const std::string bytes = ReadFile(kBoardFile);
    EXPECT_EQ(BoardsInFile(), 2);
    ASSERT_GE(bytes.size(), added.size());
    EXPECT_EQ(bytes.substr(bytes.size() - added.size()), added);
    const int saving = RowWith("Saving to datafile........");
    ASSERT_GE(saving, 0);
    EXPECT_EQ(RowWith(kClosing), saving + 3);
}

TEST_F(MenuTest, AListThatCannotBeCreatedEndsBeforeTheMenu) {
    std::filesystem::create_directory(Path(kBoardFile));
    KeyScript script({Char('q')});
    EXPECT_EQ(RunMenu(), kBoardFileLevel);
    EXPECT_EQ(script.used(), 0u);
    EXPECT_GE(RowWith("Please fix it, and retry."), 0);
    EXPECT_EQ(RowWith("Comnd:["), -1);
}

}  // namespace

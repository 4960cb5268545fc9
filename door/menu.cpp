#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "kit/console/status_bar.h"
#include "kit/core/keys.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "platform/dos/runtime.h"

namespace {

using pc::Text;

// The menu box. Every line but the last is 80 columns once its colour codes are gone, so it
// wraps to the next screen line by itself; the box is written without line ends.
constexpr std::string_view kMenuBox[] = {
    "                    .---------------------------------------.                   ",
    "                    |@X07 KORVAiL v2.01 bY zEK @X08[@X07vELKORiA@X08]       |                   ",
    "                    )---------------------------------------(                   ",
    "                    |            (@X09A@X08)@X08DD bBS tO liST      @X08    |                   ",
    "                    |            (@X09L@X08)@X08iST bBS iN liST     @X08    |                   ",
    "                    |            (@X09I@X08)@X08NFO aBOUT tHiS dOOR @X08    |                   ",
    "                    |            (@X09Q@X08)@X08UiT tO bBS          @X08    |                   ",
    "                    )---------------------------------------(                   ",
    "                    |            @X07Comnd@X08:[ ]@X07(c) @X081996.         |                   ",
    "                    `--------------------------------------\xC4'                  ",
};
// Where the answer to "Comnd:" goes: the space between the brackets.
constexpr uint8_t kPromptColumn = 41;
constexpr uint8_t kPromptRow = 14;

constexpr std::string_view kClosingLine =
    " @X07KORVAiL @X0Bv2.o1@X08 @X0B(c)1996 @X08by zEK @X07of vELKORiA";

constexpr char kMiddleDot = '\xFA';
constexpr std::size_t kInfoInner = 61;  // dots and text between "   | " and " |"

Text Dots(std::size_t count) { return Text(count, kMiddleDot); }

// One inner line of the information screen: the body, width columns wide once its colour
// codes are gone, between dots.
Text InfoLine(std::size_t left_dots, std::string_view body, std::size_t width) {
    return Text("   | ") + Dots(left_dots) + body + Dots(kInfoInner - left_dots - width) + " |";
}

// A line of grey text centred in dots; an odd dot goes to the right.
Text InfoText(std::string_view text) {
    const std::string body = "@X07" + std::string(text) + "@X08";
    return InfoLine((kInfoInner - text.size()) / 2, body, text.size());
}

std::vector<Text> InfoLines() {
    const Text empty = Text("   | ") + Dots(kInfoInner) + " |";
    return {
        "   .---------------------------------------------------------------.",
        InfoLine(26, "@X0B\372I\372N\372F\372O\372@X08", 9),
        empty,
        InfoText("this is one of many doors which will be"),
        InfoText("made for the pC-eXPRESS bbs software by vELKORiA"),
        empty,
        InfoText("coded by zEK in the winter of 1996"),
        InfoText("greetings to all members of vELKORiA!"),
        empty,
        InfoLine(10, "@X07* @X03LOOK OUT FOR MORE DOORS FROM ZEK SOON! @X07*@X08", 42),
        empty,
        "   `---------------------------------------------------------------'",
    };
}

void ShowInfoScreen() {
    ClearScreen();
    SetColor(8);
    NewLine();
    NewLine();
    NewLine();
    for (const Text& line : InfoLines()) PrintLine(line);
    SetColor(7);
    PrintLine("");
    PrintLine("   pRESS aNY kEY tO cONTiNUE...");
}

void DrawMenu() {
    StatusBar.AboutDoorLine = Text(" ") + CenterText(Text(kDoorTitle), 84, ' ');
    ShowStatusPage(9);
    ClearScreen();
    NewLine();
    SetColor(8);
    for (int i = 0; i < 4; ++i) PrintLine("");
    for (std::string_view line : kMenuBox) Print(Text(line));
    Print("");
    MoveCursor(kPromptColumn, kPromptRow);
    SetColor(3);
}

Text ReadMenuKey() { return Text(1, static_cast<char>(GetKey())); }

[[noreturn]] void QuitOnEsc() {
    ClearScreen();
    SetColor(11);
    PrintLine("pRESS <@X08ENTER@X0B> tO qUiT tO pC-eXPRESS...");
    SetColor(7);
    while (GetKey() != key_code::kEnter) {}
    pc::Halt(0);
}

[[noreturn]] void CloseAfter(int new_lines, bool grey) {
    for (int i = 0; i < new_lines; ++i) NewLine();
    PrintLine(Text(kClosingLine));
    if (grey) SetColor(7);
    pc::Halt(0);
}

}  // namespace

std::vector<Text> MenuBoxTexts() {
    std::vector<Text> lines;
    for (std::string_view line : kMenuBox) lines.emplace_back(line);
    return lines;
}

std::vector<Text> InfoScreenTexts() { return InfoLines(); }

Text ClosingLineText() { return Text(kClosingLine); }

void RunMainMenu() {
    PrepareBoardFile();
    for (;;) {
        DrawMenu();
        Text key = ReadMenuKey();
        if (key == "\x1b") QuitOnEsc();
        if (key == "q") CloseAfter(11, false);
        if (key == "i") {
            ShowInfoScreen();
            key = ReadMenuKey();
        }
        if (key == "l") {
            ListBoards();
            CloseAfter(11, true);
        }
        if (key == "a") {
            AddBoard();
            CloseAfter(2, true);
        }
    }
}

#include "kit/console/status_bar.h"

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/sysop_console.h"
#include "kit/core/version.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/pc/vectors.h"

using pc::Text;

StatusBarState StatusBar;

namespace {

constexpr uint8_t kBarColumns = 80;
constexpr char kCaret = '^';
constexpr char kArrowUp = '\x18', kArrowDown = '\x19', kArrowRight = '\x1A', kArrowLeft = '\x1B';

// " ── [ TAVRiN ... 2.67 ] ... ──": 77 visible characters; the brackets, the name and the
// version highlighted.
constexpr const char* kCreditLine = " \xC4\xC4 ^[^ ^TAVRiN^ Door Kit Version ^" TAVRIN_VERSION
                                    "^ ^]^ Made for the sysops who keep lines up "
                                    "\xC4\xC4";

// The bar's own pen: the console cursor, with the column it stands in, so that nothing the bar
// writes leaves its line. A line longer than the screen is cut at the last column rather than
// wrapped onto the door's first line; BEL, BS, LF and CR in a drop record's text, which the
// console would take as cursor moves, are shown as their glyphs through the video BIOS.
struct BarPen {
    uint8_t column;
    uint8_t row;
};

BarPen PenAt(uint8_t column, uint8_t row) {
    SetHardwareCursor(column, row);
    return {column, row};
}

bool ConsoleControl(uint8_t ch) { return ch == 7 || ch == 8 || ch == 10 || ch == 13; }

void PutBarChar(BarPen& pen, char c) {
    if (pen.column > kBarColumns) return;
    const uint8_t ch = static_cast<uint8_t>(c);
    if (!ConsoleControl(ch)) {
        pc::WriteLocalChar(c);  // in the last column the console wraps; the pen stops there
    } else {
        pc::Registers regs;  // character and attribute at the cursor; the cursor stays
        regs.ax = static_cast<uint16_t>(0x0900 | ch);
        regs.bx = pc::Console.LocalAttribute;
        regs.cx = 1;
        pc::Intr(0x10, regs);
        if (pen.column < kBarColumns)
            SetHardwareCursor(static_cast<uint8_t>(pen.column + 1), pen.row);
    }
    ++pen.column;
}

// The caret writer: each caret swaps between the text and the highlight colour and is not
// shown; the state carries over to the next line and the next drawing.
void CaretWriteLine(uint8_t row, const pc::Text& line) {
    BarPen pen = PenAt(1, row);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == kCaret) {
            if (StatusBar.CaretHighlight) {
                pc::SetLocalForeground(StatusBar.BarTextColor);
                StatusBar.CaretHighlight = false;
            } else {
                pc::SetLocalForeground(StatusBar.BarHighlightColor);
                StatusBar.CaretHighlight = true;
            }
            continue;
        }
        PutBarChar(pen, line[i]);
    }
    // Paints the bar's background to the right edge.
    if (pen.column <= kBarColumns) pc::ClearToLineEnd();
}

uint8_t LastScreenLine() { return static_cast<uint8_t>(pc::LocalWindowEnd().row + 1); }

Text Field(const Text& text, uint8_t width) { return PadRight(text, width, ' '); }
Text Number(int32_t value, uint8_t width) { return FormatNumber(value, width); }
Text Megabytes(int32_t bytes) { return FormatNumber(bytes / 1000000, 5); }

void BuildUserPage(Text* line1, Text* line2) {
    const DropRecord& d = Host.Drop;
    *line1 = Text(" User [^") + Field(d.UserName(), 30) + "^][^" + Field(d.Location(), 30) +
             "^]  Vip [ ]";
    *line2 = Text(" Comment [^") + Field(d.Comment(), 45) + "^]  Help F5-F8   Chat [ ]";
}

void BuildCountersPage(Text* line1, Text* line2) {
    const DropRecord& d = Host.Drop;
    *line1 = Text(" LvL [^") + Number(d.SecurityLevel(), 3) + "^] UL(#/Mb) [^" +
             Number(d.UploadCount(), 5) + "^/^" + Megabytes(d.UploadBytes()) + "^] Posted  [^" +
             Number(d.MessagesPosted(), 5) + "^] Calls [^" + Number(d.TimesCalled(), 5) + "^]";
    *line2 = Text(" Min [^") + Number(MinutesLeft(), 3) + "^] DL(#/Mb) [^" +
             Number(d.DownloadCount(), 5) + "^/^" + Megabytes(d.DownloadBytes()) + "^] Recived [^" +
             Number(d.MessagesReceived(), 5) + "^] Kill User [ ]";
}

void BuildTotalsPage(Text* line1, Text* line2) {
    const DropRecord& d = Host.Drop;
    *line1 = Text(" UL Week [^") + Number(d.UploadBytesWeek(), 11) + "^]      UL Month [^" +
             Number(d.UploadBytesMonth(), 11) + "^]      Byte Cred [^" +
             Number(d.ByteCredit(), 11) + "^]";
    *line2 = Text(" DL Week [^") + Number(d.DownloadBytesWeek(), 11) + "^]      DL Month [^" +
             Number(d.DownloadBytesMonth(), 11) + "^]      File Cred [^" +
             Number(d.FileCredit(), 11) + "^]";
}

void BuildConnectionPage(Text* line1, Text* line2) {
    const DropRecord& d = Host.Drop;
    *line1 = Text(" Baud rate  [^") + Number(d.BaudRate(), 5) + "^] Top UL CPS [^" +
             Number(d.TopUploadCps(), 4) + "^] Lastdate [^" + d.LastDate() + "^] First date [^" +
             d.FirstDate() + "^]";
    *line2 = Text(" Lock rate [^") + Number(d.LockedRate(), 6) + "^] Top DL CPS [^" +
             Number(d.TopDownloadCps(), 4) + "^] Lasttime [^" + d.LastTime() + "^] Birthdate  [^" +
             d.BirthDate() + "^]";
}

void BuildHelpPage(uint8_t page, Text* line1, Text* line2) {
    switch (page) {
        case 5:
            *line1 =
                " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean "
                "[^S^]creen";
            *line2 = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
            break;
        case 6:
            *line1 = Text(" Shift: [^") + kArrowUp + "^] Inc Time 1 Min    [^" + kArrowRight +
                     "^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]";
            *line2 = Text("        [^") + kArrowDown + "^] Dec Time 1 Min    [^" + kArrowLeft +
                     "^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]";
            break;
        case 7:
            *line1 =
                " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User "
                "Up ;)";
            *line2 =
                "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines "
                "Mode";
            break;
        case 8:
            *line1 =
                " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: "
                "Arrow/PgUp/PgDn Keys";
            *line2 =
                " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The "
                "Bar";
            break;
        default: break;
    }
}

// The bar on a monochrome display: black on light grey, the values too.
void SetMonoBarColors() {
    StatusBar.BarBackColor = 15;
    StatusBar.BarTextColor = 0;
    StatusBar.BarHighlightColor = 0;
}

}  // namespace

void InitStatusBar() {
    StatusBar = StatusBarState{};
    SysopConsole.AdaptToMonoDisplay = SetMonoBarColors;
}

void SaveLocalCursor() {
    StatusBar.saved_column = pc::LocalColumn();
    StatusBar.saved_row = pc::LocalRow();
    StatusBar.saved_attribute = pc::Console.LocalAttribute;
}

void RestoreLocalCursor() {
    pc::MoveLocalCursor(StatusBar.saved_column, StatusBar.saved_row);
    pc::Console.LocalAttribute = StatusBar.saved_attribute;
}

void DrawBarLines(const pc::Text& line1, const pc::Text& line2) {
    SaveLocalCursor();
    HideCursor();
    pc::SetLocalForeground(StatusBar.BarTextColor);
    pc::SetLocalBackground(StatusBar.BarBackColor);
    CaretWriteLine(1, line1);
    CaretWriteLine(2, line2);
    if (!StatusBar.BarShown) {
        pc::SetLocalWindow(1, 3, kBarColumns, LastScreenLine());
        // Same place on the screen; a cursor that was on line 1 or 2 falls outside the window
        // and stays where the window put it, at its top left.
        StatusBar.saved_row -= 2;
    }
    StatusBar.BarShown = true;
    RestoreLocalCursor();
    RestoreCursorShape();
}

void RemoveStatusBar() {
    if (!StatusBar.BarShown) return;
    SaveLocalCursor();
    HideCursor();
    pc::SetLocalWindow(1, 1, kBarColumns, LastScreenLine());
    pc::MoveLocalCursor(1, 1);
    pc::ClearToLineEnd();
    pc::MoveLocalCursor(1, 2);
    pc::ClearToLineEnd();
    StatusBar.saved_row += 2;
    StatusBar.BarShown = false;
    RestoreLocalCursor();
    RestoreCursorShape();
}

void MapMonoColors(uint8_t* foreground, uint8_t* background) {
    uint8_t& fg = *foreground;
    if (*background == 7) {
        fg = fg > 0x80 ? 0x80 : 0;
        return;
    }
    *background = 0;
    if (fg <= 6) {
        fg = 7;
    } else if (fg >= 8 && fg <= 14) {
        fg = 15;
    } else if (fg >= 0x80 && fg <= 0x86) {
        fg = 0x87;
    } else if (fg >= 0x88 && fg <= 0x8E) {
        fg = 0x8F;
    }
}

void BarWriteAt(uint8_t foreground, uint8_t background, uint8_t column, uint8_t row,
                const pc::Text& text) {
    if ((row != 1 && row != 2) || column < 1 || column > kBarColumns) return;
    if (Call.MonoDisplay) MapMonoColors(&foreground, &background);
    SaveLocalCursor();
    HideCursor();
    pc::SetLocalForeground(foreground);
    pc::SetLocalBackground(background);
    BarPen pen = PenAt(column, row);
    for (std::size_t i = 0; i < text.size(); ++i) PutBarChar(pen, text[i]);
    RestoreLocalCursor();
    RestoreCursorShape();
}

void BuildStatusPage(uint8_t page, pc::Text* line1, pc::Text* line2) {
    line1->clear();
    line2->clear();
    switch (page) {
        case 1: BuildUserPage(line1, line2); break;
        case 2: BuildCountersPage(line1, line2); break;
        case 3: BuildTotalsPage(line1, line2); break;
        case 4: BuildConnectionPage(line1, line2); break;
        case 5:
        case 6:
        case 7:
        case 8: BuildHelpPage(page, line1, line2); break;
        case 9:
            *line1 = StatusBar.AboutDoorLine;
            *line2 = kCreditLine;
            break;
        default: break;
    }
}

void ShowStatusPage(uint8_t page) {
    if (page == 10) {
        RemoveStatusBar();
        return;
    }
    if (page < 1 || page > 9) return;
    Text line1, line2;
    BuildStatusPage(page, &line1, &line2);
    DrawBarLines(line1, line2);
    const pc::Text marker(1, kBarMarker);
    if (page == 1) {
        if (Host.Drop.VipUser()) BarWriteAt(0x8A, StatusBar.BarBackColor, 78, 1, marker);
        if (Host.Drop.ChatRequested()) BarWriteAt(0x8C, StatusBar.BarBackColor, 78, 2, marker);
    } else if (page == 2) {
        if (Host.Drop.KillUser()) BarWriteAt(0x8C, StatusBar.BarBackColor, 62, 2, marker);
    }
    StatusBar.CurrentBarPage = page;
}

void ToggleScreenLines() {
    // An EGA or better answers the information call by changing CX.
    pc::Registers regs;
    regs.ax = 0x1200;
    regs.bx = 0x0010;
    regs.cx = 0xFFFF;
    pc::Intr(0x10, regs);
    const bool ega = regs.cx != 0xFFFF;

    const uint8_t attribute = pc::Console.LocalAttribute;  // a mode switch resets it
    if (!ega || StatusBar.TallScreen) {
        pc::SetVideoMode(Call.MonoDisplay ? 7 : 3);
        StatusBar.TallScreen = false;
    } else {
        pc::SetVideoMode(pc::kTallFontMode);
        StatusBar.TallScreen = true;
    }
    pc::Console.LocalAttribute = attribute;

    if (StatusBar.BarShown) {
        pc::SetLocalWindow(1, 3, kBarColumns, LastScreenLine());
        ShowStatusPage(StatusBar.CurrentBarPage);
    } else {
        pc::SetLocalWindow(1, 1, kBarColumns, LastScreenLine());
    }
}

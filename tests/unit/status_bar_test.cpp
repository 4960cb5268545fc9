#include "kit/console/status_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"

using pc::Text;

namespace {

using testing_support::BootTestMachine;

// Black on light grey, and the red values between carets.
constexpr uint8_t kLabelAttr = 0x70;
constexpr uint8_t kValueAttr = 0x74;

// What a caret-marked line looks like on the screen: carets gone, blank to column 80.
std::string Shown(std::string_view line) {
    std::string out;
    for (char c : line) {
        if (c != '^') out += c;
    }
    out.resize(80, ' ');
    return out;
}

std::vector<std::string> AllScreenLines() {
    std::vector<std::string> rows;
    for (int row = 0; row < pc::ScreenRows(); ++row) rows.push_back(pc::ScreenLine(row));
    return rows;
}

void ResetKitState() {
    InitFormat();
    InitStatusBar();
    Host = HostRecords{};
    Call = CallState{};
    Time = CallTime{};
}

// The fixture's clock stands at 12:00; a call begun then with an hour's budget has 60 left.
void FillDropRecord() {
    DropRecord& d = Host.Drop;
    d.SetUserName("Vera Quill");
    d.SetLocation("Harbor Town, Maine");
    d.SetComment("Calls every night after the late news");
    d.SetSecurityLevel(20);
    d.SetUploadCount(12);
    d.SetUploadBytes(34567890);
    d.SetMessagesPosted(7);
    d.SetTimesCalled(321);
    d.SetDownloadCount(99);
    d.SetDownloadBytes(1999999);
    d.SetMessagesReceived(4);
    d.SetUploadBytesWeek(1234567);
    d.SetUploadBytesMonth(-5);
    d.SetByteCredit(2147483647);
    d.SetDownloadBytesWeek(0);
    d.SetDownloadBytesMonth(987654321);
    d.SetFileCredit(-32768);
    d.SetBaudRate(28800);
    d.SetTopUploadCps(3300);
    d.SetLastDate("12-22-26");
    d.SetFirstDate("01-05-95");
    d.SetLockedRate(57600);
    d.SetTopDownloadCps(3400);
    d.SetLastTime("23:41");
    d.SetBirthDate("07-04-70");
    Time.TimeBudget = 60;
    Time.CallStartHour = 12;
    Time.CallStartMinute = 0;
}

class StatusBarTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ResetKitState();
        FillDropRecord();
    }
};

// --- the pages ----------------------------------------------------------------------------

struct PageCase {
    uint8_t page;
    std::string line1, line2;
};

const std::vector<PageCase>& PageCases() {
    static const std::vector<PageCase> cases = {
        {1, " User [^Vera Quill                    ^][^Harbor Town, Maine            ^]  Vip [ ]",
         " Comment [^Calls every night after the late news        ^]  Help F5-F8   Chat [ ]"},
        {2, " LvL [^ 20^] UL(#/Mb) [^   12^/^   34^] Posted  [^    7^] Calls [^  321^]",
         " Min [^ 60^] DL(#/Mb) [^   99^/^    1^] Recived [^    4^] Kill User [ ]"},
        {3, " UL Week [^    1234567^]      UL Month [^         -5^]      Byte Cred [^ 2147483647^]",
         " DL Week [^          0^]      DL Month [^  987654321^]      File Cred [^     -32768^]"},
        {4,
         " Baud rate  [^28800^] Top UL CPS [^3300^] Lastdate [^12-22-26^] First date [^01-05-95^]",
         " Lock rate [^ 57600^] Top DL CPS [^3400^] Lasttime [^23:41^] Birthdate  [^07-04-70^]"},
        {5,
         " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
         "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
        {6,
         " Shift: [^\x18^] Inc Time 1 Min    [^\x1A^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
         "        [^\x19^] Dec Time 1 Min    [^\x1B^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
        {7, " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
         "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
        {8, " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
         " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
    };
    return cases;
}

TEST_F(StatusBarTest, EveryPageIsBuiltAndDrawnAsGiven) {
    for (const PageCase& c : PageCases()) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        Text line1, line2;
        BuildStatusPage(c.page, &line1, &line2);
        EXPECT_EQ(line1.str(), c.line1);
        EXPECT_EQ(line2.str(), c.line2);
        // Every page here has an even number of carets on each line, so each starts in the
        // label colour.
        ASSERT_FALSE(StatusBar.CaretHighlight);
        ShowStatusPage(c.page);
        EXPECT_EQ(pc::ScreenLine(0), Shown(c.line1));
        EXPECT_EQ(pc::ScreenLine(1), Shown(c.line2));
        EXPECT_EQ(StatusBar.CurrentBarPage, c.page);
        EXPECT_TRUE(StatusBar.BarShown);
    }
}

TEST_F(StatusBarTest, DrawnAlikeThroughTheVideoBios) {
    Host.Drop.SetUserName("A\rB");
    ShowStatusPage(1);
    std::vector<std::vector<pc::Cell>> direct(2);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 80; ++column)
            direct[row].push_back(pc::ScreenCell(column, row));
    }
    ShowStatusPage(10);
    pc::Console.DirectScreenWrites = false;  // the -D switch
    ShowStatusPage(1);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 80; ++column) {
            EXPECT_EQ(pc::ScreenCell(column, row), direct[row][column]) << column << "," << row;
        }
    }
}

TEST_F(StatusBarTest, FixedPagesFitIn79Columns) {
    for (uint8_t page = 5; page <= 8; ++page) {
        Text line1, line2;
        BuildStatusPage(page, &line1, &line2);
        EXPECT_LE(Shown(line1.view()).find_last_not_of(' '), 78u) << int(page);
        EXPECT_LE(Shown(line2.view()).find_last_not_of(' '), 78u) << int(page);
    }
}

TEST_F(StatusBarTest, AboutPageShowsTheDoorsLineAndTheKitsCredit) {
    StatusBar.AboutDoorLine = " The door's own ^line^";
    ShowStatusPage(9);
    EXPECT_EQ(pc::ScreenLine(0), Shown(" The door's own line"));
    EXPECT_EQ(pc::ScreenCell(5, 0).attr, kLabelAttr);
    EXPECT_EQ(pc::ScreenCell(16, 0).attr, kValueAttr);  // "line"

    Text line1, line2;
    BuildStatusPage(9, &line1, &line2);
    std::string visible;
    for (char c : line2.view()) {
        if (c != '^') visible += c;
    }
    ASSERT_EQ(visible.size(), 77u);
    // Two horizontals at each end, no more.
    EXPECT_EQ(visible.substr(0, 4), " \xC4\xC4 ");
    EXPECT_EQ(visible.substr(74), " \xC4\xC4");
    const std::string row = pc::ScreenLine(1);
    EXPECT_EQ(row.substr(0, 77), visible);
    for (const char* highlighted : {"TAVRiN", "2.67"}) {
        const std::size_t at = row.find(highlighted);
        ASSERT_NE(at, std::string::npos) << highlighted;
        for (std::size_t i = 0; i < std::string_view(highlighted).size(); ++i) {
            EXPECT_EQ(pc::ScreenCell(int(at + i), 1).attr, kValueAttr) << highlighted;
        }
        // Both stand inside one pair of brackets.
        EXPECT_LT(row.rfind('[', at), at);
        EXPECT_GT(row.find(']', at), at);
    }
    EXPECT_LT(row.find('['), row.find("TAVRiN"));
    EXPECT_EQ(row.find(']'), row.rfind(']'));
    // The brackets around the name and the version are highlighted too.
    EXPECT_EQ(pc::ScreenCell(int(row.find('[')), 1).attr, kValueAttr);
    EXPECT_EQ(pc::ScreenCell(int(row.find(']')), 1).attr, kValueAttr);
    EXPECT_FALSE(StatusBar.CaretHighlight);
}

TEST_F(StatusBarTest, ValuesAreHighlightedAndLabelsAreNot) {
    ShowStatusPage(2);
    EXPECT_EQ(pc::ScreenCell(1, 0).attr, kLabelAttr);  // "LvL"
    EXPECT_EQ(pc::ScreenCell(5, 0).attr, kLabelAttr);  // "["
    EXPECT_EQ(pc::ScreenCell(7, 0).attr, kValueAttr);  // the level, from column 7
    EXPECT_EQ(pc::ScreenCell(7, 0).ch, '2');
    EXPECT_EQ(pc::ScreenCell(9, 0).attr, kLabelAttr);  // "]"
    EXPECT_EQ(pc::ScreenCell(7, 1).ch, '6');           // the minutes, from column 7
    EXPECT_EQ(pc::ScreenCell(7, 1).attr, kValueAttr);
    // The background reaches the right edge of both lines.
    EXPECT_EQ(pc::ScreenCell(79, 0).attr, kLabelAttr);
    EXPECT_EQ(pc::ScreenCell(79, 1).attr, kLabelAttr);
}

TEST_F(StatusBarTest, PagesOutsideOneToTenDoNothing) {
    ShowStatusPage(3);
    const auto before = AllScreenLines();
    for (uint8_t page : {0, 11, 255}) {
        ShowStatusPage(page);
        EXPECT_EQ(AllScreenLines(), before) << int(page);
        EXPECT_EQ(StatusBar.CurrentBarPage, 3) << int(page);
        EXPECT_TRUE(StatusBar.BarShown);
    }
}

TEST_F(StatusBarTest, PageTenRemovesTheBarAndKeepsThePageNumber) {
    ShowStatusPage(10);  // hidden already: nothing
    EXPECT_FALSE(StatusBar.BarShown);
    EXPECT_EQ(StatusBar.CurrentBarPage, 0);
    ShowStatusPage(4);
    ShowStatusPage(10);
    EXPECT_FALSE(StatusBar.BarShown);
    EXPECT_EQ(StatusBar.CurrentBarPage, 4);
    EXPECT_EQ(pc::ScreenLine(0), std::string(80, ' '));
    EXPECT_EQ(pc::LocalWindowStart().row, 0);
}

// --- markers and wide values ---------------------------------------------------------------

TEST_F(StatusBarTest, UserPageMarksVipAndChatInTheirBoxes) {
    struct Row {
        bool vip, chat;
    };
    for (const Row r : {Row{false, false}, Row{true, false}, Row{false, true}, Row{true, true}}) {
        SCOPED_TRACE(std::to_string(r.vip) + "/" + std::to_string(r.chat));
        Host.Drop.SetByte(DropRecord::At::VipUser, r.vip ? 2 : 0);  // any non-zero byte counts
        Host.Drop.SetChatRequested(r.chat);
        ShowStatusPage(1);
        const pc::Cell vip = pc::ScreenCell(77, 0), chat = pc::ScreenCell(77, 1);
        EXPECT_EQ(vip.ch, r.vip ? '\x04' : ' ');
        EXPECT_EQ(vip.attr, r.vip ? 0xFA : kLabelAttr);  // blinking light green
        EXPECT_EQ(chat.ch, r.chat ? '\x04' : ' ');
        EXPECT_EQ(chat.attr, r.chat ? 0xFC : kLabelAttr);  // blinking light red
        EXPECT_EQ(pc::ScreenCell(76, 0).ch, '[');
        EXPECT_EQ(pc::ScreenCell(78, 1).ch, ']');
    }
}

TEST_F(StatusBarTest, CountersPageMarksKillUserInItsBox) {
    ShowStatusPage(2);
    EXPECT_EQ(pc::ScreenCell(61, 1).ch, ' ');
    Host.Drop.SetKillUser(true);
    ShowStatusPage(2);
    EXPECT_EQ(pc::ScreenCell(61, 1).ch, '\x04');
    EXPECT_EQ(pc::ScreenCell(61, 1).attr, 0xFC);
    EXPECT_EQ(pc::ScreenCell(60, 1).ch, '[');
    EXPECT_EQ(pc::ScreenCell(62, 1).ch, ']');
    // The markers belong to their own pages only.
    Host.Drop.SetVipUser(true);
    ShowStatusPage(3);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 80; ++column) {
            EXPECT_NE(pc::ScreenCell(column, row).ch, '\x04') << column << "," << row;
        }
    }
}

TEST_F(StatusBarTest, WideValuePushesTheRestOfItsLineRight) {
    Host.Drop.SetBaudRate(115200);  // six digits in a field of five
    ShowStatusPage(4);
    const std::string line =
        " Baud rate  [115200] Top UL CPS [3300] Lastdate [12-22-26] First date [01-05-95]";
    EXPECT_EQ(pc::ScreenLine(0), line);
    EXPECT_EQ(pc::ScreenCell(79, 0).ch, ']');
    EXPECT_EQ(pc::ScreenLine(1), Shown(PageCases()[3].line2));
}

TEST_F(StatusBarTest, LineLongerThanTheScreenStaysOnItsBarLine) {
    pc::MoveLocalCursor(1, 3);
    pc::WriteLocal("door text on line three");
    pc::MoveLocalCursor(1, 10);
    const auto door_line = pc::ScreenLine(2);
    Host.Drop.SetLockedRate(-2147483647);  // line 2 grows to 81 columns
    StatusBar.AboutDoorLine = Text(std::string(100, 'x'));
    ShowStatusPage(4);
    EXPECT_EQ(pc::ScreenLine(1),
              " Lock rate [-2147483647] Top DL CPS [3400] Lasttime [23:41] Birthdate  [07-04-70");
    EXPECT_EQ(pc::ScreenLine(2), door_line);
    ShowStatusPage(9);
    EXPECT_EQ(pc::ScreenLine(0), std::string(80, 'x'));
    EXPECT_EQ(pc::ScreenLine(2), door_line);
    EXPECT_EQ(pc::CursorOnScreen().row, 9);
}

TEST_F(StatusBarTest, ControlBytesInAFieldAreShownNotObeyed) {
    Host.Drop.SetUserName("A\rB\nC\aD\bE");
    ShowStatusPage(1);
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 20), " User [A\rB\nC\aD\bE    ");
    EXPECT_EQ(pc::ScreenLine(1), Shown(PageCases()[0].line2));
    EXPECT_EQ(pc::ScreenCell(8, 0).attr, kValueAttr);
    EXPECT_TRUE(pc::SpeakerEvents().empty());
}

// --- the caret writer ----------------------------------------------------------------------

TEST_F(StatusBarTest, OddCaretsCarryTheHighlightOver) {
    DrawBarLines("a^b", "c^d^e");
    EXPECT_EQ(pc::ScreenCell(0, 0).attr, kLabelAttr);
    EXPECT_EQ(pc::ScreenCell(1, 0).attr, kValueAttr);
    EXPECT_EQ(pc::ScreenCell(2, 0).attr, kValueAttr);  // the rest of line 1 too
    EXPECT_EQ(pc::ScreenCell(0, 1).attr, kValueAttr);  // line 2 starts highlighted
    EXPECT_EQ(pc::ScreenCell(1, 1).attr, kLabelAttr);
    EXPECT_EQ(pc::ScreenCell(2, 1).attr, kValueAttr);
    EXPECT_EQ(pc::ScreenLine(0), Shown("ab"));
    EXPECT_EQ(pc::ScreenLine(1), Shown("cde"));
    EXPECT_TRUE(StatusBar.CaretHighlight);

    // A drawing starts in the text colour, but its carets toggle from the opposite state: the
    // first caret of the next page keeps the text colour, the second turns to the highlight.
    ShowStatusPage(5);
    EXPECT_EQ(pc::ScreenCell(1, 0).attr, kLabelAttr);  // "Alt:"
    EXPECT_EQ(pc::ScreenCell(7, 0).attr, kLabelAttr);  // "C", a value
    EXPECT_EQ(pc::ScreenCell(8, 0).attr, kValueAttr);  // "]hat", a label
    EXPECT_TRUE(StatusBar.CaretHighlight);
}

// --- the cursor and the window -------------------------------------------------------------

TEST_F(StatusBarTest, ShowingAndHidingKeepTheCursorOnTheScreen) {
    struct Row {
        int column, line;  // 1-based screen position before the bar is shown
        int shown_column, shown_line;
    };
    const Row rows[] = {
        {1, 3, 1, 3},  {17, 12, 17, 12}, {80, 25, 80, 25},
        {40, 1, 1, 3}, {9, 2, 1, 3},  // inside the bar: the window's top left
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.column) + "," + std::to_string(r.line));
        ResetKitState();
        pc::SetLocalWindow(1, 1, 80, 25);
        pc::MoveLocalCursor(r.column, r.line);
        pc::Console.LocalAttribute = 0x1E;
        ShowStatusPage(1);
        EXPECT_EQ(pc::CursorOnScreen().column, r.shown_column - 1);
        EXPECT_EQ(pc::CursorOnScreen().row, r.shown_line - 1);
        EXPECT_EQ(pc::LocalRow(), r.shown_line - 2);
        EXPECT_EQ(pc::Console.LocalAttribute, 0x1E);
        EXPECT_FALSE(pc::CursorHidden());
        EXPECT_EQ(pc::LocalWindowStart().row, 2);
        EXPECT_EQ(pc::LocalWindowEnd().row, 24);

        ShowStatusPage(2);  // redrawing a shown bar moves nothing
        EXPECT_EQ(pc::CursorOnScreen().row, r.shown_line - 1);

        ShowStatusPage(10);
        EXPECT_EQ(pc::CursorOnScreen().column, r.shown_column - 1);
        EXPECT_EQ(pc::CursorOnScreen().row, r.shown_line - 1);
        EXPECT_EQ(pc::LocalRow(), r.shown_line);
        EXPECT_EQ(pc::Console.LocalAttribute, 0x1E);
        EXPECT_EQ(pc::LocalWindowStart().row, 0);
        EXPECT_FALSE(pc::CursorHidden());
    }
}

TEST_F(StatusBarTest, BarOverwritesTopLinesAndRemovingLeavesThemBlank) {
    pc::Console.LocalAttribute = 0x07;
    pc::WriteLocal("first line\r\nsecond line\r\nthird line");
    ShowStatusPage(5);
    EXPECT_EQ(pc::ScreenLine(2).substr(0, 10), "third line");  // not scrolled down
    // The door's output now stays below the bar.
    pc::Console.LocalAttribute = 0x1F;
    pc::ClearLocalWindow();
    EXPECT_EQ(pc::ScreenLine(0), Shown(PageCases()[4].line1));
    EXPECT_EQ(pc::ScreenCell(0, 2).attr, 0x1F);
    ShowStatusPage(10);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(pc::ScreenLine(row), std::string(80, ' '));
        EXPECT_EQ(pc::ScreenCell(0, row).attr, 0x1F);  // cleared in the door's attribute
        EXPECT_EQ(pc::ScreenCell(79, row).attr, 0x1F);
    }
}

TEST_F(StatusBarTest, DrawingKeepsTheCursorShape) {
    SetCursorShape('B');
    ShowStatusPage(1);
    EXPECT_FALSE(pc::CursorHidden());
    EXPECT_EQ(Format.LastCursorShape, 'B');
    BarWriteAt(4, 15, 10, 1, "x");
    EXPECT_EQ(Format.LastCursorShape, 'B');
    EXPECT_FALSE(pc::CursorHidden());
}

// --- BarWriteAt ----------------------------------------------------------------------------

TEST_F(StatusBarTest, BarWriteAtWritesInPlaceAndDisturbsNothing) {
    ShowStatusPage(2);
    pc::MoveLocalCursor(5, 6);
    pc::Console.LocalAttribute = 0x1E;
    BarWriteAt(4, 15, 7, 1, "2^5");  // carets are not interpreted here
    EXPECT_EQ(pc::ScreenLine(0).substr(6, 3), "2^5");
    EXPECT_EQ(pc::ScreenCell(6, 0).attr, 0x74);
    EXPECT_EQ(pc::ScreenCell(8, 0).attr, 0x74);
    EXPECT_EQ(pc::ScreenCell(9, 0).ch, ']');
    EXPECT_EQ(pc::LocalColumn(), 5);
    EXPECT_EQ(pc::LocalRow(), 6);
    EXPECT_EQ(pc::Console.LocalAttribute, 0x1E);
    EXPECT_FALSE(StatusBar.CaretHighlight);
}

TEST_F(StatusBarTest, BarWriteAtOutsideTheBarWritesNothing) {
    ShowStatusPage(1);
    pc::MoveLocalCursor(3, 4);
    const auto before = AllScreenLines();
    const pc::ScreenPoint cursor = pc::CursorOnScreen();
    struct Place {
        uint8_t column, row;
    };
    for (const Place p : {Place{1, 3}, Place{81, 1}, Place{81, 2}, Place{0, 1}, Place{1, 0},
                          Place{255, 2}, Place{40, 25}}) {
        BarWriteAt(15, 1, p.column, p.row, "zz");
        EXPECT_EQ(AllScreenLines(), before) << int(p.column) << "," << int(p.row);
        EXPECT_EQ(pc::CursorOnScreen().column, cursor.column);
        EXPECT_EQ(pc::CursorOnScreen().row, cursor.row);
    }
}

TEST_F(StatusBarTest, BarWriteAtStopsAtTheRightEdge) {
    ShowStatusPage(1);
    pc::MoveLocalCursor(1, 1);
    pc::WriteLocal("door line");
    const auto door_line = pc::ScreenLine(2);
    BarWriteAt(4, 15, 79, 2, "abc");
    EXPECT_EQ(pc::ScreenLine(1).substr(78), "ab");
    EXPECT_EQ(pc::ScreenLine(2), door_line);
}

// --- monochrome ------------------------------------------------------------------------------

TEST(StatusBarMonoTest, MonoColourMappingTable) {
    struct Row {
        uint8_t fg, bg, mapped_fg, mapped_bg;
    };
    const Row rows[] = {
        // On light grey: black, keeping blink when the colour is above 0x80.
        {0, 7, 0, 7},
        {4, 7, 0, 7},
        {15, 7, 0, 7},
        {0x80, 7, 0, 7},
        {0x81, 7, 0x80, 7},
        {0x8A, 7, 0x80, 7},
        {0x8F, 7, 0x80, 7},
        // Any other background: black, and the colour grey, white or blinking.
        {0, 15, 7, 0},
        {6, 1, 7, 0},
        {7, 0, 7, 0},
        {8, 4, 15, 0},
        {14, 15, 15, 0},
        {15, 15, 15, 0},
        {0x80, 15, 0x87, 0},
        {0x86, 0, 0x87, 0},
        {0x87, 0, 0x87, 0},
        {0x88, 15, 0x8F, 0},
        {0x8A, 15, 0x8F, 0},
        {0x8C, 15, 0x8F, 0},
        {0x8E, 3, 0x8F, 0},
        {0x8F, 3, 0x8F, 0},
        {0x40, 2, 0x40, 0},
    };
    for (const Row& r : rows) {
        uint8_t fg = r.fg, bg = r.bg;
        MapMonoColors(&fg, &bg);
        EXPECT_EQ(fg, r.mapped_fg) << int(r.fg) << "/" << int(r.bg);
        EXPECT_EQ(bg, r.mapped_bg) << int(r.fg) << "/" << int(r.bg);
    }
}

TEST(StatusBarMonoTest, MonoBarIsBlackOnGreyWithBrightMarkers) {
    BootTestMachine({.start_video_mode = 7});
    ResetKitState();
    FillDropRecord();
    Call.MonoDisplay = true;
    StatusBar.BarBackColor = 15;  // as start-up sets them for a monochrome display
    StatusBar.BarTextColor = 0;
    StatusBar.BarHighlightColor = 0;
    Host.Drop.SetVipUser(true);
    ShowStatusPage(1);
    std::string vip_line = Shown(PageCases()[0].line1);
    vip_line[77] = '\x04';
    EXPECT_EQ(pc::ScreenLine(0), vip_line);
    EXPECT_EQ(pc::ScreenCell(1, 0).attr, 0x70);
    EXPECT_EQ(pc::ScreenCell(7, 0).attr, 0x70);   // values too: no highlight colour
    EXPECT_EQ(pc::ScreenCell(77, 0).attr, 0x8F);  // the marker, mapped to blinking white on black
    BarWriteAt(StatusBar.BarHighlightColor, 7, 7, 1, "x");
    EXPECT_EQ(pc::ScreenCell(6, 0).attr, 0x70);
}

// --- screen lines ------------------------------------------------------------------------------

TEST_F(StatusBarTest, ToggleWithoutTheBarSwitchesModesAndKeepsTheWholeScreen) {
    pc::Console.LocalAttribute = 0x1E;
    ToggleScreenLines();
    EXPECT_TRUE(StatusBar.TallScreen);
    EXPECT_EQ(pc::CurrentVideoMode(), pc::kTallFontMode);
    EXPECT_EQ(pc::ScreenRows(), 50);
    EXPECT_EQ(pc::LocalWindowStart().row, 0);
    EXPECT_EQ(pc::LocalWindowEnd().row, 49);
    EXPECT_EQ(pc::Console.LocalAttribute, 0x1E);
    EXPECT_FALSE(StatusBar.BarShown);

    ToggleScreenLines();
    EXPECT_FALSE(StatusBar.TallScreen);
    EXPECT_EQ(pc::CurrentVideoMode(), 3);
    EXPECT_EQ(pc::LocalWindowEnd().row, 24);
    EXPECT_EQ(pc::LocalWindowStart().row, 0);
    EXPECT_EQ(pc::Console.LocalAttribute, 0x1E);
}

TEST_F(StatusBarTest, ToggleWithTheBarRebuildsTheWindowAndRedrawsThePage) {
    ShowStatusPage(4);
    ToggleScreenLines();
    EXPECT_EQ(pc::ScreenRows(), 50);
    EXPECT_EQ(pc::LocalWindowStart().row, 2);
    EXPECT_EQ(pc::LocalWindowEnd().row, 49);
    EXPECT_EQ(pc::ScreenLine(0), Shown(PageCases()[3].line1));
    EXPECT_EQ(pc::ScreenLine(1), Shown(PageCases()[3].line2));
    EXPECT_EQ(pc::ScreenCell(14, 0).attr, kValueAttr);
    EXPECT_EQ(pc::CursorOnScreen().row, 2);  // the cleared screen's first door line

    ToggleScreenLines();
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::LocalWindowStart().row, 2);
    EXPECT_EQ(pc::LocalWindowEnd().row, 24);
    EXPECT_EQ(pc::ScreenLine(0), Shown(PageCases()[3].line1));
    EXPECT_EQ(StatusBar.CurrentBarPage, 4);
}

TEST_F(StatusBarTest, ToggleDoesNotBringAHiddenBarBack) {
    ShowStatusPage(2);
    ShowStatusPage(10);
    ToggleScreenLines();
    EXPECT_FALSE(StatusBar.BarShown);
    EXPECT_EQ(pc::LocalWindowStart().row, 0);
    EXPECT_EQ(pc::ScreenLine(0), std::string(80, ' '));
    EXPECT_EQ(StatusBar.CurrentBarPage, 2);
}

// A video BIOS that does not know the EGA information call, as on a CGA or MDA.
pc::FarPtr saved_video_vector;
void VideoWithoutEga(pc::Registers& regs) {
    if (regs.ah() == 0x12) return;
    pc::CallVector(saved_video_vector, regs);
}

TEST(StatusBarAdapterTest, WithoutEgaTheToggleAlwaysEndsIn25Lines) {
    for (const uint16_t start_mode : {uint16_t{3}, uint16_t{7}}) {
        SCOPED_TRACE(start_mode);
        BootTestMachine({.start_video_mode = start_mode});
        ResetKitState();
        Call.MonoDisplay = start_mode == 7;
        saved_video_vector = pc::GetIntVec(0x10);
        pc::SetIntVec(0x10, VideoWithoutEga);
        ToggleScreenLines();
        EXPECT_FALSE(StatusBar.TallScreen);
        EXPECT_EQ(pc::CurrentVideoMode(), start_mode);
        EXPECT_EQ(pc::ScreenRows(), 25);
        ToggleScreenLines();
        EXPECT_EQ(pc::ScreenRows(), 25);
        pc::SetIntVec(0x10, saved_video_vector);
    }
}

TEST(StatusBarAdapterTest, MonoDisplayComesBackToModeSeven) {
    BootTestMachine({.start_video_mode = 7});
    ResetKitState();
    Call.MonoDisplay = true;
    ToggleScreenLines();
    EXPECT_EQ(pc::CurrentVideoMode(), pc::kTallFontMode);
    ToggleScreenLines();
    EXPECT_EQ(pc::CurrentVideoMode(), 7);
    EXPECT_FALSE(StatusBar.TallScreen);
}

}  // namespace

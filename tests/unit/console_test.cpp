#include "platform/dos/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/console_bios.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::BootTestMachine;
using testing_support::MachineOptions;

pc::Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    pc::Intr(0x10, regs);
    return regs;
}

// Places the BIOS cursor at a 0-based absolute position, as the status bar does.
void HardwareCursor(int column0, int row0) { Video(0x0200, 0, 0, uint16_t(row0 << 8 | column0)); }

void FillScreen(char ch, uint8_t attr) {
    for (int row = 0; row < pc::ScreenRows(); ++row) {
        for (int column = 0; column < pc::ScreenColumns(); ++column) {
            pc::VideoPutCells({uint8_t(column), uint8_t(row)}, uint8_t(ch), attr, 1);
        }
    }
}

std::string Text(int column0, int row0, int length) {
    return pc::ScreenLine(row0).substr(std::size_t(column0), std::size_t(length));
}

std::pair<int, int> Cursor() { return {pc::LocalColumn(), pc::LocalRow()}; }
std::pair<int, int> AbsoluteCursor() {
    pc::ScreenPoint p = pc::CursorOnScreen();
    return {p.column, p.row};
}

class ConsoleTest : public testing_support::MachineTest {};

TEST_F(ConsoleTest, BootLeavesModeThreeFullWindowAndBiosState) {
    EXPECT_EQ(pc::CurrentVideoMode(), 3);
    EXPECT_EQ(pc::Console.StartVideoMode, 3);
    EXPECT_EQ(pc::Console.LocalAttribute, 7);
    EXPECT_TRUE(pc::Console.DirectScreenWrites);
    EXPECT_EQ(pc::PeekByte(0x40, 0x49), 3);
    EXPECT_EQ(pc::PeekWord(0x40, 0x4A), 80);
    EXPECT_EQ(pc::PeekByte(0x40, 0x84), 24);
    EXPECT_EQ(pc::PeekWord(0x40, 0x63), 0x3D4);
    EXPECT_EQ(pc::PeekWord(0x40, 0x60), 0x0607);
    EXPECT_EQ(pc::PeekWord(0x40, 0x50), 0);
    EXPECT_EQ(pc::ScreenCell(79, 24), (pc::Cell{' ', 7}));
    EXPECT_EQ(pc::LocalWindowEnd().column, 79);
    EXPECT_EQ(pc::LocalWindowEnd().row, 24);
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
}

TEST_F(ConsoleTest, WritesWrapAndScrollInsideTheWindow) {
    FillScreen('#', 0x07);
    pc::SetLocalWindow(11, 6, 20, 8);  // 10 columns, 3 rows
    pc::Console.LocalAttribute = 0x1E;
    pc::WriteLocal("ABCDEFGHIJ");
    // A glyph in the last column moves the cursor on at once.
    EXPECT_EQ(Cursor(), std::make_pair(1, 2));
    pc::WriteLocal("KLMNOPQRST");
    pc::WriteLocal("UVWXYZ0123");
    // The bottom right cell scrolled the window at once; the new line is in the attribute.
    EXPECT_EQ(Cursor(), std::make_pair(1, 3));
    EXPECT_EQ(Text(10, 5, 10), "KLMNOPQRST");
    EXPECT_EQ(Text(10, 6, 10), "UVWXYZ0123");
    EXPECT_EQ(Text(10, 7, 10), std::string(10, ' '));
    EXPECT_EQ(pc::ScreenCell(19, 7).attr, 0x1E);
    pc::WriteLocal("45");
    EXPECT_EQ(Text(10, 7, 3), "45 ");
    EXPECT_EQ(Cursor(), std::make_pair(3, 3));
    // Nothing outside the window moved.
    EXPECT_EQ(Text(9, 5, 1) + Text(20, 5, 1), "##");
    EXPECT_EQ(Text(9, 7, 1) + Text(20, 7, 1), "##");
    EXPECT_EQ(Text(10, 4, 10), std::string(10, '#'));
    EXPECT_EQ(Text(10, 8, 10), std::string(10, '#'));
    EXPECT_EQ(pc::ScreenCell(9, 6).attr, 0x07);
}

TEST_F(ConsoleTest, AttributeRules) {
    struct Case {
        uint8_t start;
        bool foreground;
        uint8_t colour;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x17, true, 0x0E, 0x1E},  // background kept
        {0x9E, true, 0x02, 0x12},  // a colour up to 15 replaces blink too
        {0x17, true, 0x8A, 0x9A},  // blinking light green
        {0x17, true, 0x8C, 0x9C},  // blinking light red
        {0x47, true, 0x2C, 0xCC},  // above 15: low four bits plus blink
        {0x47, true, 0xFF, 0xCF},  {0x07, true, 0x10, 0x80},  {0x70, true, 0x0F, 0x7F},
        {0x9E, false, 0x07, 0xFE},  // foreground and blink kept
        {0x9E, false, 0x0F, 0xFE},  // low three bits only: 15 gives light grey
        {0x9E, false, 0x00, 0x8E}, {0x1E, false, 0x0C, 0x4E}, {0x0F, false, 0xF9, 0x1F},
    };
    for (const Case& c : cases) {
        pc::Console.LocalAttribute = c.start;
        if (c.foreground) pc::SetLocalForeground(c.colour);
        else pc::SetLocalBackground(c.colour);
        EXPECT_EQ(pc::Console.LocalAttribute, c.expected)
            << (c.foreground ? "foreground " : "background ") << int(c.colour) << " on "
            << int(c.start);
    }
}

TEST_F(ConsoleTest, CarriageReturnLineFeedAndBackspace) {
    pc::SetLocalWindow(5, 2, 30, 10);
    pc::WriteLocal("abc\rX");
    EXPECT_EQ(Text(4, 1, 3), "Xbc");
    EXPECT_EQ(Cursor(), std::make_pair(2, 1));
    pc::WriteLocal("\nyz");  // LF keeps the column
    EXPECT_EQ(Text(4, 2, 3), " yz");
    EXPECT_EQ(Cursor(), std::make_pair(4, 2));
    pc::WriteLocal("\b\bQ");  // BS moves left and erases nothing
    EXPECT_EQ(Text(4, 2, 3), " Qz");
    pc::WriteLocal("\r\b\b\bW");  // never past the window's left edge
    EXPECT_EQ(Text(3, 2, 3), " WQ");
    EXPECT_EQ(Cursor(), std::make_pair(2, 2));
}

TEST_F(ConsoleTest, LineFeedAtTheBottomScrollsInTheCurrentAttribute) {
    pc::SetLocalWindow(1, 1, 80, 3);
    pc::WriteLocal("one\r\ntwo\r\nthree");
    pc::Console.LocalAttribute = 0x30;
    pc::WriteLocal("\r\n");
    EXPECT_EQ(Text(0, 0, 5), "two  ");
    EXPECT_EQ(Text(0, 1, 5), "three");
    EXPECT_EQ(Text(0, 2, 5), "     ");
    EXPECT_EQ(pc::ScreenCell(40, 2).attr, 0x30);
    EXPECT_EQ(pc::ScreenCell(40, 1).attr, 0x07);
    EXPECT_EQ(Text(0, 3, 3), "   ");  // below the window: untouched
    EXPECT_EQ(Cursor(), std::make_pair(1, 3));
}

TEST_F(ConsoleTest, BellSoundsTheSpeakerAndWritesNothing) {
    pc::ClearSpeakerEvents();
    const int64_t before = pc::ClockNowUs();
    pc::WriteLocal("a\ab");
    EXPECT_EQ(Text(0, 0, 3), "ab ");
    const auto& events = pc::SpeakerEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].hz, 800u);
    EXPECT_EQ(events[1].hz, 0u);
    EXPECT_EQ(events[1].at_us - events[0].at_us, 100000);
    EXPECT_GE(events[0].at_us, before);
}

TEST_F(ConsoleTest, EveryOtherControlByteIsAGlyph) {
    const std::string bytes("\x00\x01\x06\x09\x0B\x0C\x1A\x1B\x7F\xFF", 10);
    pc::WriteLocal(bytes);
    EXPECT_EQ(Text(0, 0, 10), bytes);
    EXPECT_EQ(Cursor(), std::make_pair(11, 1));
}

TEST_F(ConsoleTest, ClearToLineEndStopsAtTheWindowEdge) {
    FillScreen('#', 0x07);
    pc::SetLocalWindow(11, 1, 30, 25);
    pc::MoveLocalCursor(5, 2);
    pc::Console.LocalAttribute = 0x2F;
    pc::ClearToLineEnd();
    EXPECT_EQ(Text(10, 1, 4), "####");
    EXPECT_EQ(Text(14, 1, 16), std::string(16, ' '));
    EXPECT_EQ(pc::ScreenCell(29, 1).attr, 0x2F);
    EXPECT_EQ(Text(30, 1, 1), "#");
    EXPECT_EQ(pc::ScreenCell(30, 1).attr, 0x07);
    EXPECT_EQ(Cursor(), std::make_pair(5, 2));
}

TEST_F(ConsoleTest, ClearLocalWindowClearsOnlyTheWindowAndHomesTheCursor) {
    FillScreen('#', 0x07);
    pc::SetLocalWindow(3, 4, 12, 9);
    pc::MoveLocalCursor(6, 5);
    pc::Console.LocalAttribute = 0x4E;
    pc::ClearLocalWindow();
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(2, 3));
    for (int row = 3; row <= 8; ++row) {
        EXPECT_EQ(Text(1, row, 12), "#" + std::string(10, ' ') + "#") << row;
        EXPECT_EQ(pc::ScreenCell(2, row).attr, 0x4E);
    }
    EXPECT_EQ(Text(2, 2, 10), std::string(10, '#'));
    EXPECT_EQ(Text(2, 9, 10), std::string(10, '#'));
}

TEST_F(ConsoleTest, MoveLocalCursorOutsideTheWindowIsIgnored) {
    pc::SetLocalWindow(11, 6, 30, 15);  // 20 x 10
    pc::MoveLocalCursor(3, 4);
    ASSERT_EQ(Cursor(), std::make_pair(3, 4));
    ASSERT_EQ(AbsoluteCursor(), std::make_pair(12, 8));
    const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {21, 1}, {1, 11}, {255, 1}, {-1, 3}};
    for (auto [column, row] : outside) {
        pc::MoveLocalCursor(column, row);
        EXPECT_EQ(Cursor(), std::make_pair(3, 4)) << column << "," << row;
    }
    pc::MoveLocalCursor(20, 10);
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(29, 14));
}

TEST_F(ConsoleTest, SetLocalWindowHomesTheCursorAndIgnoresImpossibleWindows) {
    pc::MoveLocalCursor(40, 12);
    pc::SetLocalWindow(5, 6, 40, 20);
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(4, 5));
    EXPECT_EQ(pc::LocalWindowEnd().column, 39);
    EXPECT_EQ(pc::LocalWindowEnd().row, 19);
    pc::MoveLocalCursor(3, 3);
    const int bad[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                          {1, 1, 80, 26}, {10, 5, 9, 6},  {1, 7, 80, 6}};
    for (const auto& w : bad) {
        pc::SetLocalWindow(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(pc::LocalWindowEnd().column, 39)
            << w[0] << "," << w[1] << "," << w[2] << "," << w[3];
        EXPECT_EQ(pc::LocalWindowEnd().row, 19);
        EXPECT_EQ(Cursor(), std::make_pair(3, 3));
    }
}

TEST_F(ConsoleTest, LocalWindowEndNamesTheLastScreenLineOfEachMode) {
    pc::SetLocalWindow(1, 3, 80, 25);
    EXPECT_EQ(pc::LocalWindowEnd().row, 24);
    EXPECT_EQ(pc::LocalWindowEnd().column, 79);
    pc::SetVideoMode(pc::kTallFontMode);
    EXPECT_EQ(pc::LocalWindowEnd().row, 49);
    pc::SetLocalWindow(1, 3, 80, pc::LocalWindowEnd().row + 1);
    EXPECT_EQ(pc::LocalWindowEnd().row, 49);
    pc::SetVideoMode(1);
    EXPECT_EQ(pc::LocalWindowEnd().column, 39);
    EXPECT_EQ(pc::LocalWindowEnd().row, 24);
}

// The status bar writes above its window with the BIOS cursor placed there.
TEST_F(ConsoleTest, WritingGoesOnFromACursorOutsideTheWindow) {
    pc::SetLocalWindow(1, 3, 80, 25);
    pc::WriteLocal("below");
    HardwareCursor(0, 0);
    pc::Console.LocalAttribute = 0x70;
    pc::WriteLocal(" User [x]");
    pc::ClearToLineEnd();
    EXPECT_EQ(Text(0, 0, 10), " User [x] ");
    EXPECT_EQ(pc::ScreenCell(79, 0).attr, 0x70);
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(9, 0));
    EXPECT_EQ(Text(0, 2, 5), "below");
    // A window set while the cursor is above it puts the cursor at its top left.
    pc::SetLocalWindow(1, 3, 80, 25);
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(0, 2));
}

// Below the window, where a status bar at the foot of the screen writes, a glyph that does not
// wrap still brings the cursor back: the window scrolls up a line and the cursor stands on its
// bottom line, after the glyphs, which stay where they were written.
TEST_F(ConsoleTest, WritingBelowTheWindowScrollsItUp) {
    for (const char* text : {"a", "abc"}) {
        SCOPED_TRACE(text);
        pc::SetLocalWindow(1, 1, 80, 23);
        pc::ClearLocalWindow();
        pc::WriteLocal("top\r\nsecond");
        HardwareCursor(5, 24);
        pc::WriteLocal(text);
        const int length = static_cast<int>(std::string(text).size());
        EXPECT_EQ(Text(5, 24, length), text);
        EXPECT_EQ(Text(0, 0, 6), "second");
        EXPECT_EQ(AbsoluteCursor(), std::make_pair(5 + length, 22));
    }
}

// A script of every kind of console output, run once per write path.
void ConsoleScript() {
    pc::SetLocalWindow(3, 2, 22, 6);
    pc::Console.LocalAttribute = 0x1F;
    pc::ClearLocalWindow();
    pc::WriteLocal("The quick brown fox jumps over the lazy dog; ");
    pc::SetLocalForeground(0x8C);
    pc::WriteLocal("pack my box\rP\b\bX\n\nwith five dozen liquor jugs.\r\n");
    pc::SetLocalBackground(2);
    pc::WriteLocal("scrolling line one\r\nline two\r\nline three");
    pc::MoveLocalCursor(4, 2);
    pc::ClearToLineEnd();
    pc::WriteLocal(std::string("\x01\x02\x1b\xdb", 4));
    pc::MoveLocalCursor(20, 5);
    pc::WriteLocal("ZZ");  // last cell, then a scroll
    pc::SetLocalWindow(1, 3, 80, 25);
    HardwareCursor(70, 0);
    pc::Console.LocalAttribute = 0x47;
    pc::WriteLocal("bar");
    pc::ClearToLineEnd();
    pc::SetLocalWindow(1, 10, 80, 25);
    pc::WriteLocal(std::string(200, 'w'));
}

struct Snapshot {
    std::vector<std::string> rows;
    std::vector<std::vector<uint8_t>> attrs;
    std::pair<int, int> cursor;
    std::pair<int, int> cursor_the_bios_reports;  // INT 10h AH=03h
    uint8_t attribute;
    int cursor_sets;  // INT 10h AH=02h calls on the way
};

Snapshot TakeSnapshot() {
    Snapshot s;
    for (int row = 0; row < pc::ScreenRows(); ++row) {
        s.rows.push_back(pc::ScreenLine(row));
        std::vector<uint8_t> attrs;
        for (int column = 0; column < pc::ScreenColumns(); ++column) {
            attrs.push_back(pc::ScreenCell(column, row).attr);
        }
        s.attrs.push_back(attrs);
    }
    s.cursor = AbsoluteCursor();
    const pc::Registers read = Video(0x0300);
    s.cursor_the_bios_reports = {read.dl(), read.dh()};
    s.attribute = pc::Console.LocalAttribute;
    return s;
}

// Counts the character writes and cursor moves that reach the video BIOS, and passes every
// call on.
pc::FarPtr original_video;
int video_writes = 0;
int cursor_sets = 0;
void CountingVideo(pc::Registers& regs) {
    if (regs.ah() == 0x09) ++video_writes;
    if (regs.ah() == 0x02) ++cursor_sets;
    pc::CallVector(original_video, regs);
}

Snapshot RunScript(bool direct) {
    BootTestMachine();
    original_video = pc::GetIntVec(0x10);
    pc::SetIntVec(0x10, CountingVideo);
    video_writes = 0;
    cursor_sets = 0;
    pc::Console.DirectScreenWrites = direct;
    ConsoleScript();
    Snapshot s = TakeSnapshot();
    s.cursor_sets = cursor_sets;
    return s;
}

TEST(ConsoleWritePaths, DirectAndBiosWritesGiveTheSameScreen) {
    const Snapshot direct = RunScript(true);
    EXPECT_EQ(video_writes, 0);
    const Snapshot bios = RunScript(false);
    EXPECT_GT(video_writes, 200);  // every glyph went through INT 10h
    EXPECT_EQ(direct.rows, bios.rows);
    EXPECT_EQ(direct.attrs, bios.attrs);
    EXPECT_EQ(direct.cursor, bios.cursor);
    EXPECT_EQ(direct.attribute, bios.attribute);
    // Writing directly keeps the cursor where the BIOS keeps it, without asking it; what the
    // BIOS reports is the same either way.
    EXPECT_EQ(direct.cursor_sets, 1) << "the script's own, as the status bar's";
    EXPECT_GT(bios.cursor_sets, 200);
    EXPECT_EQ(direct.cursor_the_bios_reports, direct.cursor);
    EXPECT_EQ(bios.cursor_the_bios_reports, bios.cursor);
    // And the script did what it says.
    EXPECT_EQ(direct.rows[0].substr(70, 10), "bar       ");
    EXPECT_EQ(direct.attrs[0][79], 0x47);
    EXPECT_EQ(direct.rows[9], std::string(80, 'w'));
}

TEST_F(ConsoleTest, VideoModes) {
    struct Case {
        uint16_t mode;
        int columns, rows;
        uint32_t linear;
        uint16_t crt_base;
        uint16_t reported;
    };
    const Case cases[] = {
        {0, 40, 25, 0xB8000, 0x3D4, 0}, {1, 40, 25, 0xB8000, 0x3D4, 1},
        {2, 80, 25, 0xB8000, 0x3D4, 2}, {3, 80, 25, 0xB8000, 0x3D4, 3},
        {7, 80, 25, 0xB0000, 0x3B4, 7}, {3 + 256, 80, 50, 0xB8000, 0x3D4, 3 + 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        pc::SetLocalWindow(2, 2, 10, 10);
        pc::MoveLocalCursor(3, 3);
        pc::Console.LocalAttribute = 0x5A;
        pc::WriteLocal("Z");
        pc::SetVideoMode(c.mode);
        EXPECT_EQ(pc::ScreenColumns(), c.columns);
        EXPECT_EQ(pc::ScreenRows(), c.rows);
        EXPECT_EQ(pc::VideoLinear(), c.linear);
        EXPECT_EQ(pc::CurrentVideoMode(), c.reported);
        EXPECT_EQ(pc::PeekByte(0x40, 0x49), c.mode & 0xFF);
        EXPECT_EQ(pc::PeekWord(0x40, 0x4A), c.columns);
        EXPECT_EQ(pc::PeekByte(0x40, 0x84), c.rows - 1);
        EXPECT_EQ(pc::PeekWord(0x40, 0x63), c.crt_base);
        // A mode switch clears the screen and resets window, attribute and cursor.
        EXPECT_EQ(pc::ScreenCell(3, 3), (pc::Cell{' ', 7}));
        EXPECT_EQ(pc::Console.LocalAttribute, 7);
        EXPECT_EQ(pc::LocalWindowEnd().column, c.columns - 1);
        EXPECT_EQ(pc::LocalWindowEnd().row, c.rows - 1);
        EXPECT_EQ(AbsoluteCursor(), std::make_pair(0, 0));
        // Writing lands in the mode's video buffer, and the last line is reachable.
        pc::WriteLocal("M");
        EXPECT_EQ(*pc::MemoryAt(c.linear), 'M');
        pc::MoveLocalCursor(c.columns, c.rows);
        EXPECT_EQ(AbsoluteCursor(), std::make_pair(c.columns - 1, c.rows - 1));
        pc::MoveLocalCursor(1, c.rows + 1);
        EXPECT_EQ(AbsoluteCursor(), std::make_pair(c.columns - 1, c.rows - 1));
    }
}

TEST_F(ConsoleTest, UnknownModesAreIgnored) {
    pc::WriteLocal("keep");
    for (uint16_t mode : {4, 6, 0x13, 0x0D, 0x203, 0x8003}) {
        pc::SetVideoMode(mode);
        EXPECT_EQ(pc::CurrentVideoMode(), 3) << mode;
        EXPECT_EQ(Text(0, 0, 4), "keep") << mode;
    }
}

TEST_F(ConsoleTest, TallModeScrollsAtLineFifty) {
    pc::SetVideoMode(pc::kTallFontMode);
    pc::MoveLocalCursor(1, 50);
    pc::WriteLocal("last\r\nnew");
    EXPECT_EQ(Text(0, 48, 4), "last");
    EXPECT_EQ(Text(0, 49, 4), "new ");
    EXPECT_EQ(pc::ScreenRows(), 50);
    // Back to 25 lines.
    pc::SetVideoMode(3);
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::CurrentVideoMode(), 3);
}

TEST(ConsoleBoot, MonochromeStart) {
    MachineOptions options;
    options.start_video_mode = 7;
    BootTestMachine(options);
    EXPECT_EQ(pc::Console.StartVideoMode, 7);
    EXPECT_EQ(pc::CurrentVideoMode(), 7);
    EXPECT_EQ(pc::VideoLinear(), 0xB0000u);
    EXPECT_EQ(pc::PeekWord(0x40, 0x60), 0x0B0C);
    pc::WriteLocal("mono");
    EXPECT_EQ(pc::PeekByte(0xB000, 6), 'o');
    EXPECT_EQ(pc::PeekByte(0xB000, 7), 7);
    BootTestMachine();
    EXPECT_EQ(pc::Console.StartVideoMode, 3);
}

TEST_F(ConsoleTest, VideoBiosCursorServices) {
    Video(0x0100, 0, 0x2000);  // hidden
    EXPECT_EQ(pc::PeekWord(0x40, 0x60), 0x2000);
    EXPECT_TRUE(pc::CursorHidden());
    Video(0x0100, 0, 0x0607);
    EXPECT_EQ(pc::PeekByte(0x40, 0x60), 0x07);  // end line first
    EXPECT_EQ(pc::PeekByte(0x40, 0x61), 0x06);
    EXPECT_FALSE(pc::CursorHidden());
    Video(0x0200, 0, 0, 0x1734);  // row 23, column 52
    EXPECT_EQ(pc::PeekByte(0x40, 0x50), 52);
    EXPECT_EQ(pc::PeekByte(0x40, 0x51), 23);
    pc::Registers r = Video(0x0300);
    EXPECT_EQ(r.dx, 0x1734);
    EXPECT_EQ(r.cx, 0x0607);
    // The console follows the BIOS cursor.
    EXPECT_EQ(Cursor(), std::make_pair(53, 24));
}

TEST_F(ConsoleTest, VideoBiosCharacterServices) {
    Video(0x0200, 0, 0, 0x0205);
    Video(0x0941, 0x001E, 3);  // "AAA" in 1Eh, the cursor stays
    EXPECT_EQ(Text(5, 2, 4), "AAA ");
    EXPECT_EQ(pc::ScreenCell(7, 2).attr, 0x1E);
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(5, 2));
    pc::Registers r = Video(0x0800);
    EXPECT_EQ(r.ax, 0x1E41);
    Video(0x0A42, 0, 2);  // character only
    EXPECT_EQ(Text(5, 2, 3), "BBA");
    EXPECT_EQ(pc::ScreenCell(5, 2).attr, 0x1E);
    r = Video(0x0F00);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bh(), 0);
}

TEST_F(ConsoleTest, VideoBiosScrolls) {
    for (int row = 0; row < 6; ++row) {
        HardwareCursor(0, row);
        pc::WriteLocal(std::string(6, char('a' + row)));
    }
    Video(0x0602, 0x1700, 0x0101, 0x0403);  // rows 1-4, columns 1-3, up by 2
    EXPECT_EQ(Text(0, 0, 6), "aaaaaa");
    EXPECT_EQ(Text(0, 1, 6), "bdddbb");
    EXPECT_EQ(Text(0, 2, 6), "ceeecc");
    EXPECT_EQ(Text(0, 3, 6), "d   dd");
    EXPECT_EQ(Text(0, 4, 6), "e   ee");
    EXPECT_EQ(Text(0, 5, 6), "ffffff");
    EXPECT_EQ(pc::ScreenCell(2, 4).attr, 0x17);
    EXPECT_EQ(pc::ScreenCell(2, 2).attr, 0x07);
    Video(0x0702, 0x2000, 0x0000, 0x0505);  // rows 0-5, columns 0-5, down by 2
    EXPECT_EQ(Text(0, 0, 7), "       ");
    EXPECT_EQ(Text(0, 1, 7), "       ");
    EXPECT_EQ(pc::ScreenCell(0, 1).attr, 0x20);
    EXPECT_EQ(pc::ScreenCell(6, 0).attr, 0x07);
    EXPECT_EQ(Text(0, 2, 6), "aaaaaa");
    EXPECT_EQ(Text(0, 3, 6), "bdddbb");
    EXPECT_EQ(Text(0, 4, 6), "ceeecc");
    EXPECT_EQ(Text(0, 5, 6), "d   dd");
    EXPECT_EQ(Text(0, 6, 6), "      ");
    Video(0x0600, 0x0700, 0x0000, 0xFFFF);  // AL 0 clears; the corner is held to the screen
    EXPECT_EQ(Text(0, 5, 6), "      ");
    EXPECT_EQ(pc::ScreenCell(0, 2).attr, 0x07);
}

TEST_F(ConsoleTest, VideoBiosTeletype) {
    HardwareCursor(78, 24);
    pc::VideoPutCells({0, 24}, 'q', 0x1C, 1);
    Video(0x0E41);
    Video(0x0E42);  // the last cell: wraps and scrolls the screen
    EXPECT_EQ(Text(78, 23, 2), "AB");
    EXPECT_EQ(Text(0, 23, 1), "q");
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(0, 24));
    EXPECT_EQ(pc::ScreenCell(5, 24).attr, 0x1C);  // the attribute found at the cursor
    Video(0x0E43);
    Video(0x0E08);
    Video(0x0E44);
    Video(0x0E0D);
    Video(0x0E45);
    EXPECT_EQ(Text(0, 24, 2), "E ");
    pc::ClearSpeakerEvents();
    Video(0x0E07);
    EXPECT_EQ(pc::SpeakerEvents().size(), 2u);
    EXPECT_EQ(AbsoluteCursor(), std::make_pair(1, 24));
}

TEST_F(ConsoleTest, AdapterTestAndFonts) {
    pc::Registers r = Video(0x1200, 0x0010, 0xFFFF);
    EXPECT_NE(r.cx, 0xFFFF);  // the adapter answers as EGA or better
    EXPECT_EQ(r.bh(), 0);     // colour
    r = Video(0x1A00);
    EXPECT_EQ(r.al(), 0x1A);
    EXPECT_EQ(r.bl(), 0x08);
    Video(0x1112);
    EXPECT_EQ(pc::ScreenRows(), 50);
    EXPECT_EQ(pc::PeekByte(0x40, 0x84), 49);
    EXPECT_EQ(pc::PeekByte(0x40, 0x85), 8);
    EXPECT_EQ(pc::CurrentVideoMode(), 3 + 256);
    Video(0x1114);
    EXPECT_EQ(pc::ScreenRows(), 25);
    pc::SetVideoMode(7);
    r = Video(0x1200, 0x0010, 0xFFFF);
    EXPECT_EQ(r.bh(), 1);  // monochrome
    EXPECT_EQ(Video(0x1A00).bl(), 0x07);
}

TEST_F(ConsoleTest, ModeSetCanKeepTheScreen) {
    pc::WriteLocal("kept");
    Video(0x0083);
    EXPECT_EQ(Text(0, 0, 4), "kept");
    EXPECT_EQ(Video(0x0F00).al(), 0x83);
    Video(0x0003);
    EXPECT_EQ(Text(0, 0, 4), "    ");
    EXPECT_EQ(Video(0x0F00).al(), 0x03);
}

TEST_F(ConsoleTest, PauseWaitsOnTheClock) {
    const int64_t before = pc::ClockNowUs();
    pc::PauseMs(250);
    EXPECT_EQ(pc::ClockNowUs() - before, 250000);
    pc::PauseMs(0);
    EXPECT_EQ(pc::ClockNowUs() - before, 250000);
}

std::vector<uint32_t> hook_calls;
void RecordHook(uint32_t hz) { hook_calls.push_back(hz); }

TEST_F(ConsoleTest, SpeakerEventsCarryTheClockTimeAndReachTheHook) {
    hook_calls.clear();
    pc::SpeakerHook = RecordHook;
    const int64_t t0 = pc::ClockNowUs();
    pc::SpeakerTone(400);
    pc::PauseMs(150);
    pc::SpeakerTone(300);
    pc::PauseMs(100);
    pc::SpeakerOff();
    pc::SpeakerTone(0);
    const auto& events = pc::SpeakerEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].at_us, t0);
    EXPECT_EQ(events[1].at_us, t0 + 150000);
    EXPECT_EQ(events[2].at_us, t0 + 250000);
    EXPECT_EQ(events[1].hz, 300u);
    EXPECT_EQ(events[2].hz, 0u);
    EXPECT_EQ(events[3].hz, 0u);
    EXPECT_EQ(hook_calls, (std::vector<uint32_t>{400, 300, 0, 0}));
    BootTestMachine();
    EXPECT_EQ(pc::SpeakerHook, nullptr);
    EXPECT_TRUE(pc::SpeakerEvents().empty());
}

TEST_F(ConsoleTest, SpeakerRecordKeepsTheLatestEvents) {
    for (uint32_t i = 1; i <= 5000; ++i) pc::SpeakerTone(i);
    const auto& events = pc::SpeakerEvents();
    ASSERT_EQ(events.size(), pc::kSpeakerEventsKept);
    EXPECT_EQ(events.front().hz, 5000u - pc::kSpeakerEventsKept + 1);
    EXPECT_EQ(events.back().hz, 5000u);
}

TEST(ConsoleRandom, SameSequenceAfterEveryBoot) {
    BootTestMachine();
    std::vector<uint32_t> first;
    for (int i = 0; i < 200; ++i) first.push_back(pc::RandomBelow(1000));
    BootTestMachine();
    std::vector<uint32_t> second;
    for (int i = 0; i < 200; ++i) second.push_back(pc::RandomBelow(1000));
    EXPECT_EQ(first, second);
    EXPECT_GT(std::set<uint32_t>(first.begin(), first.end()).size(), 150u);
}

TEST_F(ConsoleTest, RandomBelowStaysInRangeAndCoversIt) {
    for (uint32_t n : {1u, 2u, 15u, 222u, 65536u, 0xFFFFFFFFu}) {
        std::set<uint32_t> seen;
        for (int i = 0; i < 5000; ++i) {
            const uint32_t v = pc::RandomBelow(n);
            ASSERT_LT(v, n);
            seen.insert(v);
        }
        if (n <= 222) {
            EXPECT_EQ(seen.size(), n) << n;  // every value comes up
        }
    }
    EXPECT_EQ(pc::RandomBelow(0), 0u);
}

std::string mirrored;
void Mirror(std::string_view bytes) { mirrored.append(bytes); }

TEST_F(ConsoleTest, StandardOutputIsWrittenLikeWriteLocalAndMirrored) {
    mirrored.clear();
    pc::StdOutMirror = Mirror;
    pc::SetLocalWindow(1, 3, 80, 25);
    pc::Console.LocalAttribute = 0x0B;
    pc::WriteStdOut("Generating ");
    pc::WriteStdOutLine("datafile...");
    pc::WriteStdOut("next");
    EXPECT_EQ(Text(0, 2, 22), "Generating datafile...");
    EXPECT_EQ(Text(0, 3, 4), "next");
    EXPECT_EQ(pc::ScreenCell(0, 2).attr, 0x0B);
    EXPECT_EQ(Cursor(), std::make_pair(5, 2));
    EXPECT_EQ(mirrored, "Generating datafile...\r\nnext");
    mirrored.clear();
    pc::WriteLocal("local only");
    EXPECT_EQ(mirrored, "");
    BootTestMachine();
    EXPECT_EQ(pc::StdOutMirror, nullptr);
}

}  // namespace

/*
 * Pins down what the formatting and screen helpers return or leave in the machine: colour
 * sequences, numbers, padded texts, clock strings, file lookup, cursor, shift keys and beep. Most
 * tests walk a table of rows, with a trace that names the row that failed. Tests of pure functions
 * run without a fixture, while the clock tests boot a machine set to the moment they need. The
 * file, cursor, keyboard and speaker tests run on a fixture that starts the machine first and then
 * the helpers' shared state. Cursor results are read back from the BIOS data area, so they show
 * what the hardware side received.
 */
#include "kit/screen/format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/pc/clock.h"
#include "platform/pc/memory.h"
#include "tests/support/temp_drive.h"

using pc::Text;

namespace {

using testing_support::At;
using testing_support::BootTestMachine;

// A std::string, not a bare literal, so that kEsc + "[0;30" joins texts; two literals cannot be
// added.
const std::string kEsc = "\x1b";

class FormatTest : public testing_support::MachineTest {
protected:
    // The machine has to be up before InitFormat runs. InitFormat also puts LastCursorShape at
    // 'U', which the cursor tests start from.
    void SetUp() override {
        MachineTest::SetUp();
        InitFormat();
    }
};

// --- colour texts ---------------------------------------------------------------------------

TEST(FormatColorTest, ColorToAnsiForEveryColourAndBlink) {
    struct Row {
        uint8_t colour;
        std::string expected;
    };
    // The low three bits pick the digit, 8 adds "1;" for bright, and 128 turns the leading 0 into
    // 5 for blinking. So 137 = 128 + 8 + 1 gives 5, then 1, then 34. The expected texts have no
    // closing "m": the sequence is left open so that a background can still follow.
    const Row rows[] = {
        {0, kEsc + "[0;30"},    {1, kEsc + "[0;34"},     {2, kEsc + "[0;32"},
        {3, kEsc + "[0;36"},    {4, kEsc + "[0;31"},     {5, kEsc + "[0;35"},
        {6, kEsc + "[0;33"},    {7, kEsc + "[0;37"},     {8, kEsc + "[0;1;30"},
        {9, kEsc + "[0;1;34"},  {10, kEsc + "[0;1;32"},  {11, kEsc + "[0;1;36"},
        {12, kEsc + "[0;1;31"}, {13, kEsc + "[0;1;35"},  {14, kEsc + "[0;1;33"},
        {15, kEsc + "[0;1;37"}, {128, kEsc + "[5;30"},   {130, kEsc + "[5;32"},
        {135, kEsc + "[5;37"},  {137, kEsc + "[5;1;34"}, {143, kEsc + "[5;1;37"},
    };
    for (const Row& row : rows) {
        // to_string prints the colour as a number; a uint8_t streamed as it is would come out as a
        // character.
        SCOPED_TRACE("colour " + std::to_string(row.colour));
        EXPECT_EQ(ColorToAnsi(row.colour).str(), row.expected);
    }
}

// These rows also fix how brightness is decided. 20 is binary 10100, so its bit for 8 is clear,
// yet the result is bright: what counts is being above 7 once the blink bit is taken off. A plain
// test of bit 3 would fail here.
TEST(FormatColorTest, ColorToAnsiOutsideItsRangeStaysWithinTheDigitTable) {
    // 20 is no PC colour; its low three bits pick the digit rather than a byte past the table.
    EXPECT_EQ(ColorToAnsi(20).str(), kEsc + "[0;1;31");
    EXPECT_EQ(ColorToAnsi(255).str(), kEsc + "[5;1;37");
}

TEST(FormatColorTest, BackgroundToAnsiAloneAndContinued) {
    struct Row {
        uint8_t colour;
        bool continued;
        std::string expected;
    };
    // The continued form has no escape or bracket because it is appended to an open sequence:
    // ColorToAnsi(1) followed by ";41" reads as blue on red. The first digit is 4 for a background
    // where a foreground has 3.
    const Row rows[] = {
        {0, false, kEsc + "[40"}, {1, false, kEsc + "[44"}, {6, false, kEsc + "[43"},
        {7, false, kEsc + "[47"}, {1, true, ";44"},         {4, true, ";41"},
        {3, true, ";46"},         {9, true, ";44"},  // only the low three bits are a background
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("colour " + std::to_string(row.colour) + (row.continued ? " continued" : ""));
        EXPECT_EQ(BackgroundToAnsi(row.colour, row.continued).str(), row.expected);
    }
}

// The index is the PC colour and the character is the ANSI digit. The two orders swap the bits for
// red and blue: PC blue 1 gives '4', PC red 4 gives '1', while 0, 2, 5 and 7 stay as they are.
TEST(FormatColorTest, DigitTableMapsPcColoursToAnsi) { EXPECT_EQ(kAnsiColorDigits, "04261537"); }

// --- numbers --------------------------------------------------------------------------------

TEST(FormatNumberTest, RightAlignedNeverCut) {
    struct Row {
        int32_t value;
        uint8_t width;
        std::string expected;
    };
    // The width is a minimum, so 12345 in 3 columns keeps all five digits, and a minus sign takes
    // up a column. The lowest value is written as a subtraction because 2147483648 does not fit a
    // 32-bit int. 255 is the widest a uint8_t can ask for.
    const Row rows[] = {
        {-5, 3, " -5"},
        {12345, 3, "12345"},
        {0, 0, "0"},
        {7, 1, "7"},
        {42, 5, "   42"},
        {-2147483647 - 1, 0, "-2147483648"},
        {2147483647, 12, "  2147483647"},
        {5, 255, std::string(254, ' ') + "5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " in " + std::to_string(row.width));
        EXPECT_EQ(FormatNumber(row.value, row.width).str(), row.expected);
    }
}

TEST(FormatNumberTest, ParseNumberReadsAsTheRunTimeDoes) {
    struct Row {
        const char* text;
        int16_t expected;
    };
    // Two steps decide each result: the whole text must be a valid signed 32-bit number, then its
    // low 16 bits are kept as signed. 70000 - 65536 gives 4464, and $FFFF gives -1. Blanks and
    // tabs may lead but not trail, and a sign may stand before the $. Invalid text gives 0, which
    // a caller cannot tell from a real zero.
    const Row rows[] = {
        {"", 0},
        {"x1", 0},
        {"1x", 0},
        {" 7", 7},
        {"$1F", 31},
        {"$ff", 255},
        {"-5", -5},
        {"+12", 12},
        {"\t9", 9},
        {"  -$10", -16},
        {"7 ", 0},
        {"$", 0},
        {"-", 0},
        {" ", 0},
        {"1.5", 0},
        {"65537", 1},
        {"70000", 4464},
        {"$FFFF", -1},
        {"$10001", 1},
        {"-1", -1},
        {"2147483647", -1},  // valid, then its low 16 bits
        {"2147483648", 0},   // outside the 32-bit range: invalid
        {"-2147483647", 1},
        {"$7FFFFFFF", -1},
        {"$80000001", 0},
        {"007", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        EXPECT_EQ(ParseNumber(Text(row.text)), row.expected);
    }
}

// Two is a minimum here: longer numbers come back whole, not cut to their last two digits.
TEST(FormatNumberTest, TwoDigitsPadsOnlyOneDigit) {
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(5), "05");
    EXPECT_EQ(TwoDigits(10), "10");
    EXPECT_EQ(TwoDigits(123), "123");
    EXPECT_EQ(TwoDigits(65535), "65535");
}

// --- texts ----------------------------------------------------------------------------------

TEST(FormatTextTest, PadRightGivesExactlyTheWidth) {
    EXPECT_EQ(PadRight("abcdef", 3, '.'), "abc");
    EXPECT_EQ(PadRight("ab", 5, '.'), "ab...");
    EXPECT_EQ(PadRight("", 2, 'x'), "xx");
    EXPECT_EQ(PadRight("abc", 0, ' '), "");
    EXPECT_EQ(PadRight("abc", 3, '-'), "abc");
    EXPECT_EQ(PadRight("a", 255, ' ').size(), 255u);
}

TEST(FormatTextTest, CenterTextGivesTheSmallerHalfToTheLeft) {
    struct Row {
        std::string text;
        uint8_t width;
        char fill;
        std::string expected;
    };
    // The odd column goes to the right: "ab" in 5 has 3 to spare, 1 before and 2 after. Text that
    // is too long keeps its middle by the same halving: "abcde" in 2 has 3 too many, so 1 goes
    // from the front and 2 from the end, leaving "bc".
    const Row rows[] = {
        {"ab", 5, '*', "*ab**"},  {"abcdef", 2, '*', "cd"}, {"abcde", 2, '*', "bc"},
        {"abc", 5, '-', "-abc-"}, {"ab", 2, '-', "ab"},     {"", 3, '.', "..."},
        {"abc", 0, '.', ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text + " in " + std::to_string(row.width));
        EXPECT_EQ(CenterText(row.text, row.width, row.fill).str(), row.expected);
    }
}

TEST(FormatTextTest, CenterTextOfBannerWidths) {
    // A 55-character title in 84 columns gets 14 fill characters before it and 15 after.
    std::string title(55, 'T');
    std::string centred = CenterText(title, 84, ' ').str();
    EXPECT_EQ(centred, std::string(14, ' ') + title + std::string(15, ' '));
    // A 53-character prompt in 80 columns of box lines: 13 before, 14 after.
    std::string prompt(53, 'P');
    std::string line = CenterText(prompt, 80, '\xC4').str();
    EXPECT_EQ(line, std::string(13, '\xC4') + prompt + std::string(14, '\xC4'));
}

// LeftChars only cuts; a count beyond the end gives the text as it is, with no filling as PadRight
// does.
TEST(FormatTextTest, LeftCharsAndUpperCase) {
    EXPECT_EQ(LeftChars("Sunday", 3), "Sun");
    EXPECT_EQ(LeftChars("ab", 5), "ab");
    EXPECT_EQ(LeftChars("abc", 0), "");
    EXPECT_EQ(UpperCase("abcXYZ09 username"), "ABCXYZ09 USERNAME");
    // Only a to z change: neighbours in ASCII and code page 437 letters stay.
    EXPECT_EQ(UpperCase("`a{z@\x84\x81"), "`A{Z@\x84\x81");
}

// --- time and date --------------------------------------------------------------------------

TEST(FormatClockTest, TimeStringInBothForms) {
    struct Row {
        int hour, minute, second;
        char letter;
        std::string expected;
    };
    // 'U' in either case picks the 12-hour form, and the other letters tried give 24 hours. From
    // 13 on, 12 is taken off and the hour is padded to two columns, hence the blank in " 1:05:09",
    // while 9 in the morning has none. Half past midnight stays 0:30 a.m. and does not become
    // 12:30.
    const Row rows[] = {
        {9, 5, 7, 'E', "9:05:07"},          {23, 59, 0, 'E', "23:59:00"},
        {0, 0, 0, 'E', "0:00:00"},          {12, 0, 0, 'x', "12:00:00"},
        {13, 5, 9, 'U', " 1:05:09 p.m."},   {9, 5, 9, 'U', "9:05:09 a.m."},
        {0, 30, 0, 'u', "0:30:00 a.m."},    {12, 0, 0, 'U', "12:00:00 p.m."},
        {11, 59, 59, 'U', "11:59:59 a.m."}, {22, 10, 0, 'U', "10:10:00 p.m."},
        {23, 59, 0, 'u', "11:59:00 p.m."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.hour) + ":" + std::to_string(row.minute) + " " +
                     row.letter);
        // The clock is set as the machine boots, so each row boots its own.
        BootTestMachine({.clock_us = At(1996, 12, 1, row.hour, row.minute, row.second)});
        EXPECT_EQ(TimeString(row.letter).str(), row.expected);
    }
}

TEST(FormatClockTest, DateStringInEveryForm) {
    struct Row {
        int year, month, day;
        char letter;
        std::string expected;
    };
    // L gives the long form, M the short weekday with a full year, and U the month first; case
    // does not matter. The other letters tried, E and x, give the year first. Two-digit years keep
    // their zero: 2005 becomes "05" and 2000 becomes "00". 29 February 2000 checks a leap day in a
    // century year.
    const Row rows[] = {
        {1996, 12, 1, 'L', "Sunday December 1, 1996"},
        {1996, 12, 1, 'l', "Sunday December 1, 1996"},
        {1996, 12, 1, 'M', "Sun 1996-12-01"},
        {1996, 12, 1, 'U', "12/01/96"},
        {1996, 12, 1, 'u', "12/01/96"},
        {1996, 12, 1, 'E', "96-12-01"},
        {2005, 3, 9, 'L', "Wednesday March 9, 2005"},
        {2005, 3, 9, 'm', "Wed 2005-03-09"},
        {2005, 3, 9, 'U', "03/09/05"},
        {2005, 3, 9, 'x', "05-03-09"},
        {2026, 9, 30, 'L', "Wednesday September 30, 2026"},
        {2000, 2, 29, 'M', "Tue 2000-02-29"},
        {2000, 2, 29, 'U', "02/29/00"},
        {1999, 7, 4, 'L', "Sunday July 4, 1999"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.year) + "-" + std::to_string(row.month) + "-" +
                     std::to_string(row.day) + " " + row.letter);
        BootTestMachine({.clock_us = At(row.year, row.month, row.day, 9, 5, 7)});
        EXPECT_EQ(DateString(row.letter).str(), row.expected);
    }
}

TEST(FormatClockTest, MacroFormsAtTheReferenceMoment) {
    BootTestMachine({.clock_us = At(1996, 12, 1, 9, 5, 7)});
    EXPECT_EQ(DateString('M'), "Sun 1996-12-01");
    EXPECT_EQ(TimeString('E'), "9:05:07");
}

// --- files ----------------------------------------------------------------------------------

class FormatFileTest : public FormatTest {
protected:
    void SetUp() override {
        FormatTest::SetUp();
        // The same folder as the helpers see it: /tmp/FX becomes C:\tmp\FX, which relies on drive
        // C: reaching the host's root.
        dos_dir_ = "C:" + host_dir_;
        for (char& c : dos_dir_)
            if (c == '/') c = '\\';
    }

    // The stream is a temporary, so the file is written and closed before the call returns.
    void MakeFile(const std::string& host_path) { std::ofstream(host_path) << "x"; }

    // Under /tmp, and a short name, to leave room for the nested folders of the long name.
    const testing_support::TempFolder folder_{"FX", "/tmp"};
    // Must stay below folder_: members are initialised in the order they are declared, and this
    // one reads the folder's path.
    const std::string host_dir_ = folder_.str();
    std::string dos_dir_;
};

TEST_F(FormatFileTest, FilesExistDirectoriesAndMissingNamesDoNot) {
    MakeFile(host_dir_ + "/SCREEN.ANS");
    std::filesystem::create_directory(host_dir_ + "/SUBDIR");
    EXPECT_TRUE(FileExists(Text(dos_dir_ + "\\SCREEN.ANS")));
    // The file was made in upper case, so this needs a lookup that ignores case and takes a
    // forward slash too.
    EXPECT_TRUE(FileExists(Text(dos_dir_ + "/screen.ans")));
    EXPECT_FALSE(FileExists(Text(dos_dir_ + "\\SUBDIR")));
    EXPECT_FALSE(FileExists(Text(dos_dir_ + "\\MISSING.ANS")));
    EXPECT_FALSE(FileExists(Text(dos_dir_)));
    EXPECT_FALSE(FileExists(Text("")));
}

TEST_F(FormatFileTest, OnlyTheFirst79CharactersOfTheNameCount) {
    // Nest eight-letter folders until a file name can end the path at exactly 79 characters.
    std::string host = host_dir_, dos = dos_dir_;
    // Each pass adds 9 characters, so the path stops between 66 and 74. That leaves 12 down to 4
    // characters for the file name after its backslash, and 12 is the most an 8.3 name can have.
    while (dos.size() < 66) {
        host += "/ABCDEFGH";
        dos += "\\ABCDEFGH";
        std::filesystem::create_directory(host);
    }
    std::size_t name_length = 79 - dos.size() - 1;
    ASSERT_GE(name_length, 1u);
    ASSERT_LE(name_length, 12u);
    std::string name(name_length, 'N');
    if (name_length > 8) {
        // A name over 8 characters needs a dot, placed so that at least one character follows it:
        // 9 characters split as 7 and 1, 12 as 8 and 3.
        std::size_t base = name_length - 2 < 8 ? name_length - 2 : 8;
        name[base] = '.';
    }
    MakeFile(host + "/" + name);
    std::string path = dos + "\\" + name;
    ASSERT_EQ(path.size(), 79u);
    EXPECT_TRUE(FileExists(Text(path)));
    EXPECT_TRUE(FileExists(Text(path + "IGNORED")));
    // One character short names no file, which shows that the 79th character still counts.
    EXPECT_FALSE(FileExists(Text(path.substr(0, 78))));
}

// --- cursor, keyboard, speaker --------------------------------------------------------------

TEST_F(FormatTest, SetHardwareCursorIsAbsoluteAndOneBased) {
    pc::SetLocalWindow(1, 3, 80, 25);  // a window does not shift the hardware cursor
    SetHardwareCursor(1, 1);
    // The BIOS keeps the column in the low byte and the row in the next, both counted from 0, so
    // column 80, row 25 is stored as 79 and 24.
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorPos), 0);
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorPos + 1), 0);
    SetHardwareCursor(80, 25);
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorPos), 79);
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorPos + 1), 24);
    SetHardwareCursor(12, 2);
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorPos), 11);
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorPos + 1), 1);
}

// The shape is a 16-bit word stored low byte first: the end line comes first and the start line,
// with the hiding bit 0x20, is in the byte after it.
uint8_t ShapeStart() { return pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorShape + 1); }
uint8_t ShapeEnd() { return pc::PeekByte(pc::bda::kSegment, pc::bda::kCursorShape); }

TEST_F(FormatTest, CursorShapesByLetter) {
    struct Row {
        char letter;
        uint8_t start, end;
        char last_shape;  // LastCursorShape afterwards, starting from 'U'
    };
    const Row rows[] = {
        {'B', 0, 7, 'B'}, {'b', 0, 7, 'b'}, {'H', 4, 7, 'H'},
        {'h', 4, 7, 'h'}, {'U', 6, 7, 'U'}, {'u', 6, 7, 'u'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.letter));
        // Back to 'U' for each row, so that a shape left by the row before cannot make this one
        // pass.
        InitFormat();
        SetCursorShape(row.letter);
        EXPECT_EQ(ShapeStart(), row.start);
        EXPECT_EQ(ShapeEnd(), row.end);
        EXPECT_EQ(Format.LastCursorShape, row.last_shape);
    }
}

// Hiding must not overwrite the remembered letter, or RestoreCursorShape would have nothing
// visible to go back to.
TEST_F(FormatTest, HiddenCursorKeepsTheLastShape) {
    SetCursorShape('H');
    for (char letter : {'N', 'n'}) {
        SCOPED_TRACE(std::string(1, letter));
        SetCursorShape(letter);
        EXPECT_NE(ShapeStart() & 0x20, 0);
        EXPECT_EQ(Format.LastCursorShape, 'H');
    }
}

TEST_F(FormatTest, UnknownLetterChangesNothing) {
    SetCursorShape('b');
    SetCursorShape('x');
    EXPECT_EQ(ShapeStart(), 0);
    EXPECT_EQ(ShapeEnd(), 7);
    EXPECT_EQ(Format.LastCursorShape, 'b');
    // Starting from a hidden cursor, an unknown letter must not bring it back into view.
    HideCursor();
    SetCursorShape('?');
    EXPECT_NE(ShapeStart() & 0x20, 0);
}

TEST_F(FormatTest, HideAndRestoreCursor) {
    EXPECT_EQ(Format.LastCursorShape, 'U');
    SetCursorShape('h');
    HideCursor();
    EXPECT_NE(ShapeStart() & 0x20, 0);
    RestoreCursorShape();
    EXPECT_EQ(ShapeStart(), 4);
    EXPECT_EQ(ShapeEnd(), 7);
    EXPECT_EQ(Format.LastCursorShape, 'h');
}

TEST_F(FormatTest, ShiftKeyDownReadsBothShiftBits) {
    struct Row {
        uint8_t flags;
        bool expected;
    };
    // Bits 0 and 1 are the right and left shift keys. 0xFC sets all the other bits and must give
    // false; 0x0D is 8 + 4 + 1, so one shift bit among others is enough.
    const Row rows[] = {{0x00, false}, {0x01, true},  {0x02, true},  {0x03, true},
                        {0x04, false}, {0x08, false}, {0xFC, false}, {0x0D, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE("flags " + std::to_string(row.flags));
        pc::PokeByte(pc::bda::kSegment, pc::bda::kKeyboardFlags, row.flags);
        EXPECT_EQ(ShiftKeyDown(), row.expected);
    }
}

TEST_F(FormatTest, BeepIsTwoTonesThenSilence) {
    // Drops earlier events, so that the count of three below covers Beep alone.
    pc::ClearSpeakerEvents();
    int64_t start = pc::ClockNowUs();
    Beep();
    const auto& events = pc::SpeakerEvents();
    // An assert, since the lines below index the events and must not run on a shorter list.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].hz, 400u);
    EXPECT_EQ(events[0].at_us, start);
    EXPECT_EQ(events[1].hz, 300u);
    EXPECT_EQ(events[1].at_us - events[0].at_us, 150000);
    // A frequency of 0 marks the speaker going quiet. The tones last 150 ms and 100 ms, measured
    // from one event to the next.
    EXPECT_EQ(events[2].hz, 0u);
    EXPECT_EQ(events[2].at_us - events[1].at_us, 100000);
}

}  // namespace

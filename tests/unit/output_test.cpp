#include "kit/core/output.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/units.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"
#include "platform/dos/runtime.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"

namespace {

// A local call after start-up: no port, no carrier check, ANSI on.
class OutputTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InitUnits();
        Call.CarrierCheck = false;
        Call.AnsiOn = true;
    }

    static std::string Row(int row0, std::size_t width = 80) {
        return pc::ScreenLine(row0).substr(0, width);
    }
    static uint8_t AttrAt(int column0, int row0) { return pc::ScreenCell(column0, row0).attr; }
    static std::pair<int, int> Cursor() { return {pc::LocalColumn(), pc::LocalRow()}; }
};

TEST_F(OutputTest, TranslatesPipeCodesThenMacrosThenColorCodes) {
    // The value's pipe code arrives as three characters; its @X code is still translated.
    Host.Drop.SetUserName("|07@X0C");
    Print("|14A@USERNAME@!");
    EXPECT_EQ(Row(0, 5), "A|07!");
    EXPECT_EQ(AttrAt(0, 0), 0x0E);  // |14: yellow
    EXPECT_EQ(AttrAt(1, 0), 0x0E);
    EXPECT_EQ(AttrAt(4, 0), 0x0C);  // @X0C: light red
}

TEST_F(OutputTest, SwitchedOffTranslationsLeaveTheirCodes) {
    Channel.PipeCodesOn = false;
    Channel.MacrosOn = false;
    Channel.ColorCodesOn = false;
    Host.Drop.SetUserName("Ann");
    Print("|14@USERNAME@@X0C");
    EXPECT_EQ(Row(0, 17), "|14@USERNAME@@X0C");
    EXPECT_EQ(AttrAt(0, 0), 0x07);
}

TEST_F(OutputTest, WithoutAnsiColourCodesAreRemovedButCursorSequencesStillWork) {
    Call.AnsiOn = false;
    Print("|14x@X1Fy");
    MoveCursor(10, 3);
    Print("z");
    EXPECT_EQ(Row(0, 3), "xy ");
    EXPECT_EQ(AttrAt(0, 0), 0x07);
    EXPECT_EQ(pc::ScreenCell(9, 2).ch, 'z');
}

TEST_F(OutputTest, MoveCursorTakesColumnFirstAndWritesRowFirst) {
    MoveCursor(41, 14);
    Print("X");
    EXPECT_EQ(pc::ScreenCell(40, 13).ch, 'X');
    MoveCursor(1, 1);
    Print("Y");
    EXPECT_EQ(pc::ScreenCell(0, 0).ch, 'Y');
}

TEST_F(OutputTest, NewLineClearScreenSaveAndRestore) {
    Print("ab");
    NewLine();
    Print("c");
    EXPECT_EQ(Row(1, 2), "c ");
    EXPECT_EQ(Cursor(), std::make_pair(2, 2));

    ClearScreen();
    EXPECT_EQ(Row(0, 3), "   ");
    EXPECT_EQ(Row(1, 3), "   ");
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));

    Print("abcd");
    MoveCursor(3, 1);
    SaveCursor();
    Print("\r\nxyz");
    RestoreCursor();
    Print("Z");
    EXPECT_EQ(Row(0, 4), "abZd");
    EXPECT_EQ(Row(1, 3), "xyz");
}

TEST_F(OutputTest, SetColorOnlyWithAnsi) {
    SetColor(14);
    Print("a");
    Call.AnsiOn = false;
    SetColor(12);
    Print("b");
    EXPECT_EQ(AttrAt(0, 0), 14);
    EXPECT_EQ(AttrAt(1, 0), 14);
    EXPECT_EQ(Cursor(), std::make_pair(3, 1));  // SetColor wrote nothing
}

TEST_F(OutputTest, SetPipeColorSwitchesPipeCodesOnForItsOwnText) {
    for (bool was : {false, true}) {
        SCOPED_TRACE(was);
        ClearScreen();
        Channel.PipeCodesOn = was;
        SetPipeColor(14, 1);
        Print("a");
        SetPipeColor(7, 0);
        Print("b|07");
        EXPECT_EQ(Channel.PipeCodesOn, was);
        EXPECT_EQ(AttrAt(0, 0), 0x1E);
        EXPECT_EQ(AttrAt(1, 0), 0x07);
        EXPECT_EQ(Row(0, 5), was ? "ab   " : "ab|07");
    }
}

TEST_F(OutputTest, SetPipeColorWithoutAnsiWritesNothing) {
    Call.AnsiOn = false;
    Call.CarrierCheck = true;  // nothing is written, so nothing is tested either
    EXPECT_NO_THROW(SetPipeColor(14, 1));
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
    EXPECT_TRUE(Channel.PipeCodesOn);
}

TEST_F(OutputTest, PipeCodesComeBackWhenSetPipeColorEndsTheProgram) {
    Channel.PipeCodesOn = false;
    Call.CarrierCheck = true;
    EXPECT_THROW(SetPipeColor(7, 0), pc::HaltUnwind);
    EXPECT_FALSE(Channel.PipeCodesOn);
}

TEST_F(OutputTest, PrintLineKeepsTheLineEndWithin255Characters) {
    // Translated lengths 253, 254 and 255: CR LF, CR alone, neither. The text grows by its
    // macro, so the cut is made after the translations.
    struct LineCase {
        std::size_t plain;
        uint16_t uploads;
        std::pair<int, int> cursor;  // after 240 characters the text is on line 4
    };
    const LineCase rows[] = {
        {249, 1234, {1, 5}},
        {250, 1234, {1, 4}},
        {250, 12345, {16, 4}},
    };
    for (const LineCase& r : rows) {
        SCOPED_TRACE(r.plain + r.uploads);
        ClearScreen();
        Host.Drop.SetUploadCount(r.uploads);
        PrintLine(pc::Text(std::string(r.plain, 'a') + "@UPS@"));
        EXPECT_EQ(Cursor(), r.cursor);
    }
    ClearScreen();
    PrintLine("ab");
    EXPECT_EQ(Cursor(), std::make_pair(1, 2));
}

TEST_F(OutputTest, QuietModeRemovesBells) {
    Print("\a");
    EXPECT_FALSE(pc::SpeakerEvents().empty());

    pc::ClearSpeakerEvents();
    Call.QuietMode = true;
    Print("\a\a");
    Print("a\ab\a");
    EXPECT_TRUE(pc::SpeakerEvents().empty());
    EXPECT_EQ(Row(0, 3), "ab ");
}

TEST_F(OutputTest, ClsMacroClearsBeforeTheTextIsWritten) {
    Print("junk on the first line");
    NewLine();
    Print("and the second");
    Print("@CLS@Welcome");
    EXPECT_EQ(Row(0, 23), "Welcome                ");
    EXPECT_EQ(Row(1, 14), std::string(14, ' '));
}

TEST_F(OutputTest, RemoteCallWritesTheLocalScreenToo) {
    // No port is open in a test, so what the caller would get is dropped; the local side is
    // the same as in a local call.
    Call.LocalMode = false;
    Print("|14remote");
    EXPECT_EQ(Row(0, 6), "remote");
    EXPECT_EQ(AttrAt(0, 0), 0x0E);
}

class CarrierTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        Call.CarrierCheck = true;  // and no port: no carrier
    }
};

TEST_F(CarrierTest, EveryOutputTestsTheCarrierBeforeWriting) {
    const std::pair<const char*, void (*)()> operations[] = {
        {"Print", [] { Print("Hello"); }},         {"Print empty", [] { Print(""); }},
        {"PrintLine", [] { PrintLine("Hello"); }}, {"NewLine", [] { NewLine(); }},
        {"ClearScreen", [] { ClearScreen(); }},    {"MoveCursor", [] { MoveCursor(10, 10); }},
        {"SetColor", [] { SetColor(14); }},        {"SetPipeColor", [] { SetPipeColor(14, 1); }},
        {"SaveCursor", [] { SaveCursor(); }},      {"RestoreCursor", [] { RestoreCursor(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        testing_support::BootTestMachine();
        pc::RunTime.ExitCode = 0;
        uint16_t code = 0;
        try {
            operation();
        } catch (const pc::HaltUnwind& halt) {
            code = halt.code;
        }
        EXPECT_EQ(code, 99);
        EXPECT_EQ(Row(0, 43), "No carrier..., Exiting with error level 99.");
        EXPECT_EQ(Row(1, 5), "     ");
        EXPECT_EQ(Cursor(), std::make_pair(1, 2));
        EXPECT_EQ(AttrAt(0, 0), 0x07);
    }
}

TEST_F(OutputTest, FlushAllEmptiesTheTypeAhead) {
    ASSERT_TRUE(pc::PushKey(0x1E61));
    ASSERT_TRUE(pc::PushKey(0x3062));
    ASSERT_TRUE(pc::LocalKeyWaiting());
    const uint16_t tail = pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyTail);
    FlushAll();
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyHead), tail);
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyTail), tail);
    EXPECT_FALSE(pc::LocalKeyWaiting());
    EXPECT_TRUE(pc::InterruptsEnabled());
}

std::vector<std::pair<uint8_t, uint16_t>> idle_calls;
void RecordInt15(pc::Registers& regs) { idle_calls.push_back({0x15, regs.ax}); }
void RecordInt2F(pc::Registers& regs) { idle_calls.push_back({0x2F, regs.ax}); }

TEST_F(OutputTest, GiveTimeSliceCallsBothIdleInterruptsInOrder) {
    idle_calls.clear();
    pc::SetIntVec(0x15, RecordInt15);
    pc::SetIntVec(0x2F, RecordInt2F);
    GiveTimeSlice();
    const std::vector<std::pair<uint8_t, uint16_t>> expected = {{0x15, 0x1000}, {0x2F, 0x1680}};
    EXPECT_EQ(idle_calls, expected);
}

// A text file driver whose open fails until a given attempt; an open that succeeds installs
// operations that do nothing, as a driver's open must.
int open_attempts = 0;
int open_succeeds_at = 0;
uint16_t NoOperation(pc::TextFile&) { return 0; }
uint16_t CountingOpen(pc::TextFile& file) {
    ++open_attempts;
    if (open_attempts != open_succeeds_at) return 5;  // 5: access denied
    file.transfer_op = NoOperation;
    file.flush_op = NoOperation;
    file.close_op = NoOperation;
    return 0;
}

TEST_F(OutputTest, ResetTextRetryTriesUpTo101Times) {
    const std::pair<int, bool> cases[] = {{1, true}, {101, true}, {102, false}, {0, false}};
    for (const auto& [succeeds_at, expected] : cases) {
        SCOPED_TRACE(succeeds_at);
        pc::TextFile file;
        pc::AssignText(file, "C:\\NOWHERE\\SCREEN.ANS");
        file.open_op = CountingOpen;
        open_attempts = 0;
        open_succeeds_at = succeeds_at;
        EXPECT_EQ(ResetTextRetry(file), expected);
        EXPECT_EQ(open_attempts, expected ? succeeds_at : 101);
        EXPECT_TRUE(pc::RunTime.IoChecks);
        EXPECT_EQ(pc::IOResult(), 0);
    }
}

TEST_F(OutputTest, ResetTextRetryOpensAMissingFileNever) {
    pc::TextFile file;
    pc::AssignText(file, "C:\\NO\\SUCH\\DIRECTORY\\FILE.ASC");
    EXPECT_FALSE(ResetTextRetry(file));
}

}  // namespace

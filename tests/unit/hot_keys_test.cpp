#include "kit/console/hot_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/console/status_bar.h"
#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/line_input.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "tests/support/machine_fixture.h"
#include "tests/unit/key_script.h"

namespace {

constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04;

void SetShiftFlags(uint8_t flags) {
    pc::PokeByte(pc::bda::kSegment, pc::bda::kKeyboardFlags, flags);
}

std::vector<std::string> AllScreenLines() {
    std::vector<std::string> rows;
    for (int row = 0; row < pc::ScreenRows(); ++row) rows.push_back(pc::ScreenLine(row));
    return rows;
}

class HotKeysTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InitFormat();
        InitStatusBar();
        Host = HostRecords{};
        Call = CallState{};
        Time = CallTime{};
        Host.Drop.SetUserName("Vera Quill");
        SetShiftFlags(0);
    }
};

TEST_F(HotKeysTest, FunctionKeysShowTheirPagesWithOrWithoutShift) {
    for (const uint8_t flags : {uint8_t{0}, kLeftShift}) {
        for (uint8_t page = 1; page <= 9; ++page) {
            SCOPED_TRACE("page " + std::to_string(page) + " flags " + std::to_string(flags));
            SetShiftFlags(flags);
            KeyCode key = static_cast<KeyCode>(key_code::kF1 + page - 1);
            const KeyCode pressed = key;
            EXPECT_TRUE(HandleSysopKey(key));
            EXPECT_EQ(key, pressed);
            EXPECT_TRUE(StatusBar.BarShown);
            EXPECT_EQ(StatusBar.CurrentBarPage, page);
            Text line1, line2;
            BuildStatusPage(page, &line1, &line2);
            std::string shown;
            for (char c : line2.view()) {
                if (c != '^') shown += c;
            }
            shown.resize(80, ' ');
            EXPECT_EQ(pc::ScreenLine(1), shown);
        }
    }
}

// With Shift held the keyboard gives the shifted codes of F1 to F10 (scan codes 84 to 93):
// they show the same pages and never reach the field being edited.
class HotKeysInAFieldTest : public door_testing::DoorTest {};

TEST_F(HotKeysInAFieldTest, ShiftedFunctionKeysActAsThePlainOnes) {
    using namespace door_testing;
    for (uint8_t page = 1; page <= 10; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        ShowStatusPage(1);
        SetShiftFlags(kLeftShift);
        const auto shifted_f_key = static_cast<uint16_t>((83 + page) << 8);
        KeyScript script({Char('a'), shifted_f_key, Char('b'), bios::kEnter});
        MoveCursor(10, 10);
        pc::Text field;
        LineInput(field, 20, false, false, ' ');
        EXPECT_TRUE(script.all_used());
        EXPECT_EQ(field.str(), "ab");
        EXPECT_EQ(StatusBar.CurrentBarPage, page == 10 ? 1 : page);  // F10 keeps the page
        EXPECT_EQ(StatusBar.BarShown, page != 10);
    }
}

TEST_F(HotKeysTest, F10RemovesTheBarAndKeepsThePage) {
    KeyCode f3 = 189;
    ASSERT_TRUE(HandleSysopKey(f3));
    KeyCode f10 = key_code::kF10;
    EXPECT_TRUE(HandleSysopKey(f10));
    EXPECT_EQ(f10, 196);
    EXPECT_FALSE(StatusBar.BarShown);
    EXPECT_EQ(StatusBar.CurrentBarPage, 3);
    EXPECT_EQ(pc::ScreenLine(0), std::string(80, ' '));
    // Hidden already: still the sysop's key, and nothing happens.
    EXPECT_TRUE(HandleSysopKey(f10));
    EXPECT_FALSE(StatusBar.BarShown);
}

TEST_F(HotKeysTest, ShiftEndTogglesTheScreenLines) {
    for (const uint8_t flags : {kRightShift, kLeftShift, uint8_t(kLeftShift | kRightShift)}) {
        SCOPED_TRACE(flags);
        SetShiftFlags(flags);
        KeyCode key = key_code::kEnd;
        EXPECT_TRUE(HandleSysopKey(key));
        EXPECT_EQ(key, key_code::kEnd);
        EXPECT_EQ(pc::ScreenRows(), 50);
        EXPECT_TRUE(HandleSysopKey(key));
        EXPECT_EQ(pc::ScreenRows(), 25);
    }
}

TEST_F(HotKeysTest, ShiftEndRedrawsAShownBar) {
    KeyCode f1 = key_code::kF1;
    HandleSysopKey(f1);
    const std::string user_line = pc::ScreenLine(0);
    SetShiftFlags(kLeftShift);
    KeyCode end = key_code::kEnd;
    EXPECT_TRUE(HandleSysopKey(end));
    EXPECT_EQ(pc::ScreenRows(), 50);
    EXPECT_EQ(pc::ScreenLine(0), user_line);
    EXPECT_EQ(pc::Console.window_top, 2);
}

TEST_F(HotKeysTest, OrdinaryKeysReachTheDoorUntouched) {
    struct Row {
        KeyCode key;
        uint8_t flags;
    };
    const Row rows[] = {
        {'a', 0},
        {'A', kLeftShift},
        {key_code::kEnter, 0},
        {key_code::kEsc, 0},
        {186, 0},
        {197, 0},
        {172, 0},  // Alt-Z is on the help page but no hot key
        {key_code::kEnd, 0},
        {key_code::kEnd, kCtrl},  // End needs Shift
        {key_code::kInsert, 0},
        {key_code::kUp, 0},
        {key_code::kPageDown, 0},
    };
    ShowStatusPage(2);
    const auto before = AllScreenLines();
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.key));
        SetShiftFlags(r.flags);
        KeyCode key = r.key;
        EXPECT_FALSE(HandleSysopKey(key));
        EXPECT_EQ(key, r.key);
        EXPECT_EQ(AllScreenLines(), before);
        EXPECT_EQ(StatusBar.CurrentBarPage, 2);
        EXPECT_FALSE(StatusBar.TallScreen);
    }
}

}  // namespace

#include "kit/console/hot_keys.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kit/console/status_bar.h"
#include "kit/core/call_state.h"
#include "kit/core/color_codes.h"
#include "kit/core/file_display.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/line_input.h"
#include "kit/core/output.h"
#include "kit/core/startup.h"
#include "kit/screen/format.h"
#include "kit/units.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/memory.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"
#include "tests/unit/key_script.h"

using pc::Text;

namespace {

using namespace key_code;
using door_testing::Char;
using door_testing::Chars;
using door_testing::Join;
using door_testing::KeyScript;

constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04;
constexpr uint16_t kBiosEnter = 0x1C0D, kBiosEsc = 0x011B, kBiosBackspace = 0x0E08;
constexpr uint16_t kBiosUp = 0x4800, kBiosAltC = 0x2E00;
constexpr char kMiddleDot = '\xFA';

void SetShiftFlags(uint8_t flags) {
    pc::PokeByte(pc::bda::kSegment, pc::bda::kKeyboardFlags, flags);
}

std::vector<std::string> AllScreenLines() {
    std::vector<std::string> rows;
    for (int row = 0; row < pc::ScreenRows(); ++row) rows.push_back(pc::ScreenLine(row));
    return rows;
}

bool ScreenShows(const std::string& text) {
    for (int row = 0; row < pc::ScreenRows(); ++row) {
        if (pc::ScreenLine(row).find(text) != std::string::npos) return true;
    }
    return false;
}

std::string RightTrimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Feeds the keyboard from the machine's idle calls: the next key whenever the type-ahead is
// empty, whoever reads it (the key wait or the console directly). Past the end it types
// Enter, so that a prompt that asks for more than the script holds still ends.
class Typist : public pc::HostDevice {
public:
    explicit Typist(std::vector<uint16_t> keys) : keys_(keys.begin(), keys.end()) {
        pc::AttachHost(this);
    }
    ~Typist() override { pc::DetachHost(this); }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;
    bool all_used() const { return keys_.empty(); }

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        if (pc::TypeAheadHoldsAKey()) return;
        if (keys_.empty()) {
            pc::PushKey(kBiosEnter);
            return;
        }
        pc::PushKey(keys_.front());
        keys_.pop_front();
    }

private:
    std::deque<uint16_t> keys_;
};

// Notes the clock time of every change of one screen row, seen from the machine's idle calls.
class RowWatch : public pc::HostDevice {
public:
    explicit RowWatch(int row0) : row0_(row0) { pc::AttachHost(this); }
    ~RowWatch() override { pc::DetachHost(this); }
    RowWatch(const RowWatch&) = delete;
    RowWatch& operator=(const RowWatch&) = delete;

    struct Change {
        int64_t at_us;
        std::string text;  // right-trimmed
    };
    const std::vector<Change>& changes() const { return changes_; }

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        const std::string text = RightTrimmed(pc::ScreenLine(row0_));
        if (changes_.empty() || changes_.back().text != text)
            changes_.push_back({pc::ClockNowUs(), text});
    }

private:
    int row0_;
    std::vector<Change> changes_;
};

// A local call after start-up, without carrier test or time limit; drive D: is the test's own
// folder and the host's screen files are there.
class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::BootTestMachine({.drives = {{'C', "/"}, folder_.AsDrive('D')}});
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        Host.Drop.SetUserName("Vera Quill");
        Host.Config.SetTextFileDir("D:\\");
        SetShiftFlags(0);
    }

    static bool Press(KeyCode key, uint8_t flags = 0) {
        SetShiftFlags(flags);
        return HandleSysopKey(key);
    }
    // A key that ends the program: its level.
    static std::optional<uint16_t> PressToEnd(KeyCode key) {
        try {
            HandleSysopKey(key);
            return std::nullopt;
        } catch (const pc::HaltUnwind& halt) {
            return halt.code;
        }
    }
    // The speaker record holds exactly one click: 200 Hz for 5 ms.
    static void ExpectOneClick() {
        const auto& events = pc::SpeakerEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].hz, 200u);
        EXPECT_EQ(events[1].hz, 0u);
        EXPECT_EQ(events[1].at_us - events[0].at_us, 5000);
    }

    testing_support::TempFolder folder_{"hot_keys_"};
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
    EXPECT_EQ(pc::LocalWindowStart().row, 2);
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
        {kAltZ, kLeftShift},
        {key_code::kEnd, 0},
        {key_code::kEnd, kCtrl},  // End needs Shift
        {key_code::kInsert, 0},
        {key_code::kInsert, kCtrl},
        {key_code::kDelete, 0},
        {key_code::kHome, 0},
        {key_code::kUp, 0},
        {key_code::kDown, 0},
        {key_code::kLeft, 0},
        {key_code::kRight, 0},
        {key_code::kPageUp, 0},
        {key_code::kPageDown, 0},
    };
    Host.Drop.SetSecurityLevel(100);
    Time.TimeBudget = 30;
    ShowStatusPage(2);
    const auto before = AllScreenLines();
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.key));
        pc::ClearSpeakerEvents();
        SetShiftFlags(r.flags);
        KeyCode key = r.key;
        EXPECT_FALSE(HandleSysopKey(key));
        EXPECT_EQ(key, r.key);
        EXPECT_EQ(AllScreenLines(), before);
        EXPECT_EQ(StatusBar.CurrentBarPage, 2);
        EXPECT_FALSE(StatusBar.TallScreen);
        EXPECT_EQ(Host.Drop.SecurityLevel(), 100);
        EXPECT_EQ(Time.TimeBudget, 30);
        EXPECT_FALSE(Host.Drop.VipUser());
        EXPECT_FALSE(Host.Drop.KillUser());
        EXPECT_TRUE(pc::SpeakerEvents().empty());
    }
}

TEST_F(HotKeysTest, KeysWithoutShiftReachTheDoorAsTheirKeyCodes) {
    struct Row {
        uint16_t bios_key;
        KeyCode code;
    } rows[] = {
        {0x5200, kInsert}, {0x5300, kDelete},   {0x4700, kHome}, {0x4F00, kEnd},
        {0x4900, kPageUp}, {0x5100, kPageDown}, {0x4800, kUp},   {0x5000, kDown},
        {0x4B00, kLeft},   {0x4D00, kRight},    {0x2C00, kAltZ},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.code));
        pc::PushKey(row.bios_key);
        EXPECT_EQ(ReadKeySupervised(), row.code);
    }
    EXPECT_EQ(Host.Drop.SecurityLevel(), 0);
    EXPECT_FALSE(Host.Drop.VipUser());
}

TEST_F(HotKeysTest, WithShiftTheWaitTakesTheKeyAndGoesOnToTheNext) {
    pc::PushKey(0x5200, kLeftShift);  // Shift-Ins
    pc::PushKey(Char('x'));
    EXPECT_EQ(ReadKeySupervised(), 'x');
    EXPECT_TRUE(Host.Drop.VipUser());
}

TEST_F(HotKeysTest, LevelKeysStepByFiveWithinTheBoundsAndClick) {
    struct Row {
        uint16_t level;
        KeyCode key;
        uint16_t expected;
    } rows[] = {
        {253, kPageUp, 255},   {255, kPageUp, 255},   {0, kPageUp, 5},
        {300, kPageUp, 255},   {65535, kPageUp, 255},  // no 16-bit wrap to a small level
        {3, kPageDown, 0},     {300, kPageDown, 0},   {10, kPageDown, 5},
        {260, kPageDown, 255}, {261, kPageDown, 0},   {0, kPageDown, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.level) + " key " + std::to_string(row.key));
        Host.Drop.SetSecurityLevel(row.level);
        pc::ClearSpeakerEvents();
        EXPECT_TRUE(Press(row.key, kRightShift));
        EXPECT_EQ(Host.Drop.SecurityLevel(), row.expected);
        ExpectOneClick();
    }
}

TEST_F(HotKeysTest, TimeKeysChangeTheBudgetWithinTheBoundsAndClick) {
    struct Row {
        int16_t budget;
        KeyCode key;
        int16_t expected;
    } rows[] = {
        {999, kUp, 999}, {998, kUp, 999},   {10, kUp, 11},      {10, kDown, 9},
        {0, kDown, 0},   {10, kRight, 15},  {997, kRight, 999}, {3, kLeft, 0},
        {10, kLeft, 5},  {32767, kUp, 999}, {-20, kUp, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.budget) + " key " + std::to_string(row.key));
        Time.TimeBudget = row.budget;
        pc::ClearSpeakerEvents();
        EXPECT_TRUE(Press(row.key, kLeftShift));
        EXPECT_EQ(Time.TimeBudget, row.expected);
        ExpectOneClick();
    }
}

TEST_F(HotKeysTest, LevelAndMinutesChangeInPlaceOnPageTwo) {
    Host.Drop.SetSecurityLevel(100);
    Time.CallStartHour = 12;  // the call started at the machine's clock time
    Time.TimeBudget = 30;
    ShowStatusPage(2);
    const pc::ScreenPoint cursor = pc::CursorOnScreen();
    const uint8_t attribute = pc::Console.LocalAttribute;
    ASSERT_EQ(pc::ScreenLine(0).substr(6, 3), "100");
    ASSERT_EQ(pc::ScreenLine(1).substr(6, 3), " 30");
    EXPECT_TRUE(Press(kPageUp, kLeftShift));
    EXPECT_TRUE(Press(kRight, kLeftShift));
    EXPECT_EQ(pc::ScreenLine(0).substr(6, 3), "105");
    EXPECT_EQ(pc::ScreenLine(1).substr(6, 3), " 35");
    for (int column = 6; column < 9; ++column) {
        EXPECT_EQ(pc::ScreenCell(column, 0).attr, 0x74);  // red on light grey
        EXPECT_EQ(pc::ScreenCell(column, 1).attr, 0x74);
    }
    Text line1, line2;
    BuildStatusPage(2, &line1, &line2);
    EXPECT_EQ(line1.substr(0, 11), " LvL [^105^");
    EXPECT_EQ(pc::CursorOnScreen().column, cursor.column);
    EXPECT_EQ(pc::CursorOnScreen().row, cursor.row);
    EXPECT_EQ(pc::Console.LocalAttribute, attribute);
}

TEST_F(HotKeysTest, MarkersChangeInPlaceOnTheirPages) {
    struct Row {
        uint8_t page;
        KeyCode key;
        int column0, row0;
        uint8_t marked_attr;  // blinking, on light grey
    } rows[] = {
        {1, kInsert, 77, 0, 0xFA},
        {2, kDelete, 61, 1, 0xFC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.key));
        ShowStatusPage(row.page);
        EXPECT_TRUE(Press(row.key, kLeftShift));
        EXPECT_EQ(pc::ScreenCell(row.column0, row.row0), (pc::Cell{4, row.marked_attr}));
        EXPECT_TRUE(Press(row.key, kLeftShift));
        EXPECT_EQ(pc::ScreenCell(row.column0, row.row0), (pc::Cell{' ', 0x70}));
    }
}

TEST_F(HotKeysTest, AdjustmentsOffTheirPageDrawNothingAndShowOnTheNextDrawing) {
    struct Row {
        const char* name;
        uint8_t page_before;  // 0: none drawn
        bool removed;         // then F10
        std::vector<KeyCode> keys;
        uint8_t page_after;  // the page that shows the new values
    } rows[] = {
        {"counters, bar never shown", 0, false, {kPageUp, kUp, kDelete}, 2},
        {"counters, bar removed from page 2", 2, true, {kPageUp, kUp, kDelete}, 2},
        {"counters, page 1 shown", 1, false, {kPageUp, kUp, kDelete}, 2},
        {"counters, page 3 shown", 3, false, {kPageUp, kUp, kDelete}, 2},
        {"VIP, bar never shown", 0, false, {kInsert}, 1},
        {"VIP, bar removed from page 1", 1, true, {kInsert}, 1},
        {"VIP, page 2 shown", 2, false, {kInsert}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        Host.Drop.SetSecurityLevel(100);
        Time.CallStartHour = 12;
        Time.TimeBudget = 30;
        ShowStatusPage(row.page_before);
        if (row.removed) ShowStatusPage(10);
        const auto before = AllScreenLines();
        for (KeyCode key : row.keys) EXPECT_TRUE(Press(key, kLeftShift));
        EXPECT_EQ(AllScreenLines(), before);
        ShowStatusPage(row.page_after);
        if (row.page_after == 2) {
            EXPECT_EQ(pc::ScreenLine(0).substr(6, 3), "105");
            EXPECT_EQ(pc::ScreenLine(1).substr(6, 3), " 31");
            EXPECT_EQ(pc::ScreenCell(61, 1).ch, 4);
        } else {
            EXPECT_EQ(pc::ScreenCell(77, 0).ch, 4);
        }
    }
}

TEST_F(HotKeysTest, AnyNonZeroVipByteCountsAsSet) {
    const std::pair<uint8_t, uint8_t> rows[] = {{0, 1}, {1, 0}, {2, 0}, {255, 0}};
    for (const auto& [held, after] : rows) {
        SCOPED_TRACE(int(held));
        Host.Drop.SetByte(0x4A9, held);
        pc::ClearSpeakerEvents();
        EXPECT_TRUE(Press(kInsert, kLeftShift));
        EXPECT_EQ(Host.Drop.GetByte(0x4A9), after);
        ExpectOneClick();
    }
}

TEST_F(HotKeysTest, KillMarkSweepsDownAndUnmarkingSweepsUp) {
    struct Row {
        bool marked_after;
        uint32_t first_hz;
        int step;
    } rows[] = {{true, 4000, -1}, {false, 2000, +1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.marked_after);
        pc::ClearSpeakerEvents();
        const int64_t start = pc::ClockNowUs();
        EXPECT_TRUE(Press(kDelete, kLeftShift));
        EXPECT_EQ(Host.Drop.KillUser(), row.marked_after);
        const auto& events = pc::SpeakerEvents();
        ASSERT_EQ(events.size(), 2002u);  // 2001 pitches, then off; no click
        for (std::size_t i = 0; i < 2001; ++i) {
            ASSERT_EQ(events[i].hz, uint32_t(int(row.first_hz) + row.step * int(i))) << i;
            ASSERT_EQ(events[i].at_us, start + int64_t(i) * 1000) << i;
        }
        EXPECT_EQ(events[2001].hz, 0u);
        EXPECT_EQ(events[2001].at_us, start + 2001 * 1000);
    }
}

TEST_F(HotKeysTest, ShiftHomeRingsTheCaller) {
    pc::ClearSpeakerEvents();
    EXPECT_TRUE(Press(kHome, kLeftShift));
    EXPECT_FALSE(pc::SpeakerEvents().empty());  // the local screen beeps the BEL it got
    EXPECT_EQ(AllScreenLines()[0], std::string(80, ' '));
    Call.QuietMode = true;
    pc::ClearSpeakerEvents();
    EXPECT_TRUE(Press(kHome, kLeftShift));
    EXPECT_TRUE(pc::SpeakerEvents().empty());
}

TEST_F(HotKeysTest, AltKeysActWhetherOrNotShiftIsHeld) {
    for (const uint8_t flags : {uint8_t{0}, kLeftShift, kCtrl}) {
        SCOPED_TRACE(int(flags));
        Print("something on the screen");
        ASSERT_TRUE(ScreenShows("something on the screen"));
        EXPECT_TRUE(Press(kAltS, flags));
        EXPECT_FALSE(ScreenShows("something"));
    }
}

TEST_F(HotKeysTest, GarbageIsTheGeneratorsAndTheSameEveryRun) {
    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        SetUp();
        EXPECT_TRUE(Press(kAltG));
        runs.push_back(RightTrimmed(pc::ScreenLine(0)));
    }
    EXPECT_EQ(runs[0], runs[1]);
    SetUp();
    const uint32_t count = 8 + pc::RandomBelow(15);
    std::string expected;
    for (uint32_t i = 0; i < count; ++i) expected += char(33 + pc::RandomBelow(222));
    EXPECT_EQ(runs[0], expected);
    EXPECT_GE(runs[0].size(), 8u);
    EXPECT_LE(runs[0].size(), 22u);
}

TEST_F(HotKeysTest, AltSClearsTheScreenBelowTheBar) {
    ShowStatusPage(1);
    const std::string bar = pc::ScreenLine(0);
    Print("door text");
    EXPECT_TRUE(Press(kAltS));
    EXPECT_EQ(pc::ScreenLine(0), bar);
    EXPECT_FALSE(ScreenShows("door text"));
}

TEST_F(HotKeysTest, AltQCountsDownInFifthsOfASecondAndEndsWithLevelOne) {
    Call.AnsiOn = true;
    Host.Config.SetBbsName("The Sample Hall");
    std::optional<uint16_t> level;
    std::vector<RowWatch::Change> changes;
    {
        RowWatch countdown(3);
        level = PressToEnd(kAltQ);
        changes = countdown.changes();
    }
    EXPECT_EQ(level, 1);
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(0)), "");  // the BEL's line
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(1)), "The Sysop is throwing you out of the door!");
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(2)), "Standby as control returns to The Sample Hall");
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(3)), "5 4 3 2 1 Poff!");
    EXPECT_EQ(pc::ScreenCell(0, 3).attr, 0x0F);  // white on black
    const std::vector<std::string> steps = {"5", "5 4", "5 4 3", "5 4 3 2", "5 4 3 2 1"};
    std::vector<RowWatch::Change> seen;
    for (const RowWatch::Change& c : changes)
        if (!c.text.empty()) seen.push_back(c);
    ASSERT_EQ(seen.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(seen[i].text, steps[i]);
        EXPECT_EQ(seen[i].at_us - seen[0].at_us, int64_t(i) * 200000) << i;
    }
}

TEST_F(HotKeysTest, AltHEndsALocalCallWithLevelZero) {
    Print("before");
    EXPECT_EQ(PressToEnd(kAltH), 0);
    EXPECT_TRUE(ScreenShows("before"));
}

TEST_F(HotKeysTest, AltJWithoutAShellPrintsItsTwoTexts) {
    EXPECT_TRUE(Press(kAltJ));
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(0)), "SysOp has left the building...Thnx for waiting.");
}

TEST_F(HotKeysTest, ChatEchoesEachSideInItsColourUntilEsc) {
    Call.AnsiOn = true;
    FillDefaultColorStrings();
    folder_.Write("CHATSTART.ASC", "Chat begins\r\n");
    folder_.Write("CHATEND.ASC", "Chat ends\r\n");
    KeyCode key = kAltC;
    {
        KeyScript keys(Join(
            {Chars("ab"), {kBiosBackspace}, Chars("c"), {kBiosEnter}, Chars("d"), {kBiosEsc}}));
        SetShiftFlags(0);
        EXPECT_TRUE(HandleSysopKey(key));
        EXPECT_TRUE(keys.all_used());
        EXPECT_FALSE(keys.starved());
    }
    EXPECT_EQ(key, kEsc);
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(0)), "Chat begins");
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(1)), "ac");
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(2)), "dChat ends");
    EXPECT_EQ(pc::ScreenCell(0, 1).attr, 0x0E);  // the sysop's yellow
    EXPECT_EQ(pc::ScreenCell(1, 1).attr, 0x0E);
    EXPECT_FALSE(ScreenShows("\x1b"));  // the Esc is not shown
}

TEST_F(HotKeysTest, ChatColourFollowsTheSideTheKeyCameFrom) {
    Call.AnsiOn = true;
    FillDefaultColorStrings();
    struct Row {
        bool from_remote;
        uint8_t attr;
    } rows[] = {{false, 0x0E}, {true, 0x0B}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from_remote);
        pc::ClearLocalWindow();
        EchoChatKey('x', row.from_remote);
        EXPECT_EQ(pc::ScreenCell(0, 0), (pc::Cell{'x', row.attr}));
        EchoChatKey(kBackspace, row.from_remote);  // left, blank, and back over the blank
        EXPECT_EQ(pc::ScreenCell(0, 0).ch, ' ');
        EXPECT_EQ(pc::CursorOnScreen().column, 0);
    }
}

// A display started from a hot key at a More prompt has its own pause flag: the chat's screen
// file does not pause, and the interrupted display goes on pausing after it.
TEST_F(HotKeysTest, ADisplayInsideAMorePromptLeavesThePausedOneAsItWas) {
    std::string outer, start;
    for (int i = 1; i <= 40; ++i) outer += "outer " + std::to_string(i) + "\r\n";
    for (int i = 1; i <= 15; ++i) start += "chat " + std::to_string(i) + "\r\n";
    folder_.Write("OUTER.TXT", outer);
    folder_.Write("CHATSTART.ASC", start);
    Host.Drop.SetScreenLength(10);  // a prompt after every 9 lines: 4 in 40
    KeyScript keys({kBiosAltC, kBiosEsc, kBiosEnter, kBiosEnter, kBiosEnter, kBiosEnter});
    DisplayFile("D:\\OUTER.TXT", true);
    EXPECT_TRUE(keys.all_used());
    EXPECT_FALSE(keys.starved());
    EXPECT_TRUE(ScreenShows("outer 40"));
}

TEST_F(HotKeysTest, TypeFileShowsTheTypedFileAndBringsThePageBack) {
    folder_.Write("F.TXT", "the typed file\r\n");
    ShowStatusPage(1);
    const std::string page1 = pc::ScreenLine(0);
    {
        Typist typist(Join({Chars("D:\\F.TXT"), {kBiosEnter}}));
        EXPECT_TRUE(Press(kAltT));
        EXPECT_TRUE(typist.all_used());
    }
    EXPECT_EQ(pc::ScreenLine(0), page1);
    EXPECT_TRUE(ScreenShows("the typed file"));
}

// The prompt's second line: the name typed so far, then the dots still free.
std::string PromptField(std::string typed) {
    typed.resize(76, kMiddleDot);
    std::string line(" [");
    line += typed;
    line += "] ";
    return line;
}

TEST_F(HotKeysTest, TypeFilePromptTakesSeventySixCharactersFromTheConsole) {
    struct Row {
        const char* name;
        std::vector<uint16_t> keys;
        const char* typed;  // what the prompt shows of the name
    } rows[] = {
        {"eighty characters", Join({Chars(std::string(80, 'a')), {kBiosEnter}}),
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"backspace",
         Join({Chars("abc"), {kBiosBackspace, kBiosBackspace}, Chars("x"), {kBiosEnter}}), "ax"},
        {"backspace on nothing", {kBiosBackspace, Char('b'), kBiosEnter}, "b"},
        {"control and high bytes ignored",
         {Char('\t'), Char('\x9A'), Char('\x9B'), Char(' '), kBiosEnter},
         "\x9A "},
        {"Up adds its scan code", Join({Chars("a"), {kBiosUp}, {kBiosEnter}}), "aH"},
    };
    std::string title(1, ' ');
    title.append(13, '\xC4');
    title += "[ Enter path + filename to display or Esc to quit ]";
    title.append(14, '\xC4');
    title += ' ';
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        {
            Typist typist(row.keys);
            EXPECT_TRUE(Press(kAltT));
            EXPECT_TRUE(typist.all_used());
        }
        // No page was drawn before: the prompt stays in the bar.
        EXPECT_EQ(pc::ScreenLine(1), PromptField(row.typed));
        EXPECT_EQ(pc::ScreenLine(0), title);
        EXPECT_EQ(pc::ScreenCell(2, 1).attr, 0x74);
    }
}

TEST_F(HotKeysTest, TypeFileWithAnExtendedKeyOpensTheNameItsScanCodeMakes) {
    folder_.Write("H.TXT", "the file of Up\r\n");
    Typist typist(Join({Chars("D:\\"), {kBiosUp}, Chars(".TXT"), {kBiosEnter}}));
    EXPECT_TRUE(Press(kAltT));
    EXPECT_TRUE(ScreenShows("the file of Up"));
}

TEST_F(HotKeysTest, TypeFileShowsNothingAfterEscOrForAMissingName) {
    folder_.Write("F.TXT", "the typed file\r\n");
    const std::vector<uint16_t> rows[] = {
        Join({Chars("D:\\F.TXT"), {kBiosEsc}}),
        Join({Chars("D:\\G.TXT"), {kBiosEnter}}),
        {kBiosEnter},
    };
    for (const auto& keys : rows) {
        SetUp();
        folder_.Write("F.TXT", "the typed file\r\n");
        ShowStatusPage(2);
        const auto before = AllScreenLines();
        {
            Typist typist(keys);
            EXPECT_TRUE(Press(kAltT));
            EXPECT_TRUE(typist.all_used());
        }
        EXPECT_EQ(AllScreenLines(), before);
    }
}

TEST_F(HotKeysTest, TypeFileBringsARemovedBarBackWithItsLastPage) {
    ShowStatusPage(3);
    const auto page3 = AllScreenLines();
    ShowStatusPage(10);
    {
        Typist typist({kBiosEsc});
        EXPECT_TRUE(Press(kAltT));
    }
    EXPECT_TRUE(StatusBar.BarShown);
    EXPECT_EQ(AllScreenLines(), page3);
}

TEST_F(HotKeysTest, TypeFileShowsItsFileWithMorePrompts) {
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    folder_.Write("LONG.TXT", text);
    Host.Drop.SetScreenLength(10);
    Typist typist(Join({Chars("D:\\LONG.TXT"), {kBiosEnter}, Chars("n")}));
    EXPECT_TRUE(Press(kAltT));
    EXPECT_TRUE(typist.all_used());
    EXPECT_TRUE(ScreenShows("line 9"));
    EXPECT_TRUE(ScreenShows("More [Y/n] >"));
    EXPECT_FALSE(ScreenShows("line 10"));
}

// The lockout with the program's exit: the level written back to the host is 0.
class LockoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        DropRecord drop;
        drop.SetUserName("Jane Caller");
        drop.SetSecurityLevel(110);
        drop.SetTimeLeft(30);
        drop.SetLocalLogon(true);
        HostConfig config;
        config.SetTextFileDir("D:\\");
        folder_.Write("PCEDOOR.DA1", std::string(drop.bytes.begin(), drop.bytes.end()));
        folder_.Write("EXPRESS.CF1", std::string(config.bytes.begin(), config.bytes.end()));
        folder_.Write("LOCKOUT.ASC", "You are locked out.\r\n");
        testing_support::BootTestMachine({.arguments = {"-N1"},
                                          .environment = {"PCEXPRESS=D:\\"},
                                          .drives = {{'C', "/"}, folder_.AsDrive('D')}});
    }
    testing_support::TempFolder folder_{"lockout_"};
};

TEST_F(LockoutTest, AltLShowsTheLockoutScreenAndTheExitWritesLevelZero) {
    const int level = pc::RunProgram(+[] {
        InitUnits();
        InitDoor();
        KeyCode key = kAltL;
        HandleSysopKey(key);
    });
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(ScreenShows("You are locked out."));
    const std::string drop = folder_.Read("PCEDOOR.DA1");
    constexpr std::size_t kSecurityLevel = DropRecord::At::SecurityLevel;
    ASSERT_GT(drop.size(), kSecurityLevel + 1);
    EXPECT_EQ(drop.substr(kSecurityLevel, 2), std::string("\0\0", 2));
    EXPECT_EQ(drop.substr(0, 12), std::string("\x0BJane Caller"));
}

}  // namespace

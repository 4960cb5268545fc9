#include "kit/core/keys.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "kit/units.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "tests/support/temp_drive.h"

namespace {

using testing_support::At;

constexpr int64_t kSecond = 1000000;

std::optional<int> ScreenRowWith(const std::string& text) {
    for (int row = 0; row < pc::ScreenRows(); ++row) {
        if (pc::ScreenLine(row).find(text) != std::string::npos) return row;
    }
    return std::nullopt;
}

bool ScreenShows(const std::string& text) { return ScreenRowWith(text).has_value(); }

// Plays the world around a key wait from the machine's idle calls: at given clock times it
// presses keys or changes the call, and it notes when a text first shows on the local screen.
// It asks the machine to wake at its next event, so events happen on time.
class World : public pc::HostDevice {
public:
    World() { pc::AttachHost(this); }
    ~World() override { pc::DetachHost(this); }

    void At(int64_t clock_us, std::function<void()> action) {
        events_.push_back({clock_us, std::move(action)});
    }
    void Press(int64_t clock_us, uint16_t bios_key) {
        At(clock_us, [bios_key] { pc::PushKey(bios_key); });
    }
    void Watch(const std::string& text) { watches_.push_back({text, std::nullopt}); }
    std::optional<int64_t> SeenAt(const std::string& text) const {
        for (const Watched& w : watches_)
            if (w.text == text) return w.seen_at;
        return std::nullopt;
    }
    void Forget() {
        for (Watched& w : watches_) w.seen_at.reset();
    }

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        const int64_t now = pc::ClockNowUs();
        for (Watched& w : watches_) {
            if (!w.seen_at && ScreenShows(w.text)) w.seen_at = now;
        }
        for (std::size_t i = 0; i < events_.size();) {
            if (events_[i].at_us <= now) {
                auto action = std::move(events_[i].action);
                events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
                action();
            } else {
                ++i;
            }
        }
    }
    int64_t NextDeadlineUs() override {
        int64_t next = 0;
        for (const Event& e : events_)
            if (next == 0 || e.at_us < next) next = e.at_us;
        return next;
    }

private:
    struct Event {
        int64_t at_us;
        std::function<void()> action;
    };
    struct Watched {
        std::string text;
        std::optional<int64_t> seen_at;
    };
    std::vector<Event> events_;
    std::vector<Watched> watches_;
};

const std::string kInactivityWarning = "Warning: Inactivity timeout in 60 sec.";
const std::string kTimeWarning = "Warning: Less then 2 minutes remaining for this call.";
const std::string kTimeExpired = "Your time limit has expired, please call back tomorrow.";

// A local call after start-up, at the given time: no port, so no carrier check.
class KeyWaitTest : public ::testing::Test {
protected:
    void Start(int64_t clock_us) {
        testing_support::BootTestMachine({.clock_us = clock_us});
        InitUnits();
        Call.CarrierCheck = false;
        Call.LocalMode = true;
        start_us_ = clock_us;
    }
    void SetUp() override { Start(At(2026, 12, 23, 12, 0, 0)); }

    // Runs one supervised wait; the level when it ended the program instead of giving a key.
    std::optional<uint16_t> Wait(KeyCode* key) {
        try {
            *key = ReadKeySupervised();
            return std::nullopt;
        } catch (const pc::HaltUnwind& halt) {
            end_us_ = pc::ClockNowUs();
            return halt.code;
        }
    }
    double SecondsAfterStart(int64_t clock_us) const {
        return double(clock_us - start_us_) / double(kSecond);
    }

    int64_t start_us_ = 0;
    int64_t end_us_ = 0;
};

TEST_F(KeyWaitTest, WarnsAfter120SecondsAndEndsAfter180) {
    Start(At(2026, 12, 23, 23, 50, 0));
    Call.TimeLimitOn = false;
    // The host's TIMEOUT screen comes from its text file directory.
    const testing_support::TempFolder dir("keys_timeout_");
    dir.Write("TIMEOUT.ASC", "YOU HAVE BEEN IDLE\r\n");
    Host.Config.SetTextFileDir("C:" + dir.str() + "/");
    World world;
    world.Watch(kInactivityWarning);

    KeyCode key = 0;
    EXPECT_EQ(Wait(&key), 0);
    ASSERT_TRUE(world.SeenAt(kInactivityWarning));
    // Due at 120 seconds on the tick count; its text follows the two beeps (half a second).
    EXPECT_NEAR(SecondsAfterStart(*world.SeenAt(kInactivityWarning)), 120.0, 0.3);
    EXPECT_NEAR(SecondsAfterStart(end_us_), 179.6, 0.3);
    EXPECT_TRUE(ScreenShows("YOU HAVE BEEN IDLE"));
    const std::string report = "TAVRiN: Inactivity occured at " + TimeString('E').str() + " on " +
                               DateString('L').str() + ".";
    EXPECT_TRUE(ScreenShows(report)) << report;
    EXPECT_FALSE(ScreenShows("|07"));
}

// A counter of the machine's idle calls (each flushes the host side first).
struct IdleCounter : pc::HostDevice {
    int calls = 0;
    IdleCounter() { pc::AttachHost(this); }
    ~IdleCounter() override { pc::DetachHost(this); }
    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override { ++calls; }
};

// Waiting costs a few wakes: for the warning, each minute of the time limit and the end,
// where a wake on every tick of the three minutes would be well over 3,000.
TEST_F(KeyWaitTest, AWaitWakesOnlyWhenTheProgramHasSomethingToDo) {
    Time = CallTime{.TimeBudget = 60, .CallStartHour = 12, .CallStartMinute = 0};
    IdleCounter idle;
    KeyCode key = 0;
    EXPECT_EQ(Wait(&key), 0);
    EXPECT_NEAR(SecondsAfterStart(end_us_), 179.6, 0.3);
    EXPECT_LT(idle.calls, 30);
}

TEST_F(KeyWaitTest, AKeyEndsTheWaitAndTheNextWaitWarnsAgain) {
    Call.TimeLimitOn = false;
    World world;
    world.Watch(kInactivityWarning);
    world.Press(start_us_ + 150 * kSecond, 'x');
    KeyCode key = 0;
    ASSERT_EQ(Wait(&key), std::nullopt);
    EXPECT_EQ(key, 'x');
    ASSERT_TRUE(world.SeenAt(kInactivityWarning));
    EXPECT_NEAR(SecondsAfterStart(*world.SeenAt(kInactivityWarning)), 120.0, 0.3);

    pc::ClearLocalWindow();
    world.Forget();
    const int64_t second_wait = pc::ClockNowUs();
    world.Press(second_wait + 170 * kSecond, 'y');
    ASSERT_EQ(Wait(&key), std::nullopt);
    EXPECT_EQ(key, 'y');
    ASSERT_TRUE(world.SeenAt(kInactivityWarning));
    EXPECT_NEAR(double(*world.SeenAt(kInactivityWarning) - second_wait) / kSecond, 120.0, 0.3);
}

TEST_F(KeyWaitTest, ASysopHotKeyRestartsTheInactivityPeriod) {
    Call.TimeLimitOn = false;
    World world;
    world.Watch(kInactivityWarning);
    world.Press(start_us_ + 100 * kSecond, 0x3B00);  // F1: the status bar's first page
    world.Press(start_us_ + 230 * kSecond, 'z');
    KeyCode key = 0;
    ASSERT_EQ(Wait(&key), std::nullopt);  // 230 s after the start, but 130 s after F1
    EXPECT_EQ(key, 'z');
    ASSERT_TRUE(world.SeenAt(kInactivityWarning));
    EXPECT_NEAR(SecondsAfterStart(*world.SeenAt(kInactivityWarning)), 220.0, 0.3);
}

TEST_F(KeyWaitTest, TheTwoMinuteWarningComesOnceAndTheLimitEndsTheCallAfterMidnight) {
    Start(At(2026, 12, 23, 23, 59, 0));
    Time = CallTime{.TimeBudget = 3, .CallStartHour = 23, .CallStartMinute = 59};
    World world;
    world.Watch(kTimeWarning);
    world.Press(start_us_ + 90 * kSecond, 'a');

    KeyCode key = 0;
    ASSERT_EQ(Wait(&key), std::nullopt);
    EXPECT_EQ(key, 'a');
    EXPECT_TRUE(KeyInput.TimeWarned);
    ASSERT_TRUE(world.SeenAt(kTimeWarning));
    // 00:00, and the text after the two beeps.
    EXPECT_NEAR(SecondsAfterStart(*world.SeenAt(kTimeWarning)), 60.5, 0.2);

    pc::ClearLocalWindow();
    world.Forget();
    world.Press(start_us_ + 110 * kSecond, 'b');
    ASSERT_EQ(Wait(&key), std::nullopt);
    EXPECT_EQ(key, 'b');
    EXPECT_FALSE(world.SeenAt(kTimeWarning));

    EXPECT_EQ(Wait(&key), 0);
    EXPECT_NEAR(SecondsAfterStart(end_us_), 180.0, 0.2);  // 00:02, no minutes left
    EXPECT_FALSE(world.SeenAt(kTimeWarning));
    EXPECT_TRUE(ScreenShows(kTimeExpired));
}

// Every step of the wait acts at its moment: a notice already due or a limit already reached in
// the first pass, the others at the change of the minute or the tick they fall due, never a
// minute late because a time slice before them slept through it. The call started at 12:00;
// the times are seconds after the wait began, a text's once the beeps before it have rung.
TEST_F(KeyWaitTest, EachStepOfTheWaitActsAtItsMoment) {
    const std::string kTimedOut = "TAVRiN: Inactivity occured at ";
    struct Row {
        const char* what;
        double start_s;  // after 12:00:00
        int16_t budget;
        std::optional<double> notice_s, warning_s;
        double end_s;
        const std::string& end_text;
    } rows[] = {
        {"two minutes left at the start", 30, 2, 0.5, {}, 90, kTimeExpired},
        {"no minute left at the start", 30, 0, {}, {}, 0, kTimeExpired},
        {"the budget used up before the wait", 330, 4, {}, {}, 0, kTimeExpired},
        {"two minutes left from the next minute on", 30, 3, 30.5, 120, 150, kTimeExpired},
        {"the inactivity warning due while the notice rings", 0.6, 4, 119.9, 120.4, 179.5,
         kTimedOut},
        {"inactivity under a long time limit", 0, 60, {}, 120, 179.5, kTimedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start(At(2026, 12, 23, 12, 0, 0) + int64_t(row.start_s * kSecond));
        Time = CallTime{.TimeBudget = row.budget, .CallStartHour = 12, .CallStartMinute = 0};
        World world;
        world.Watch(kTimeWarning);
        world.Watch(kInactivityWarning);
        KeyCode key = 0;
        EXPECT_EQ(Wait(&key), 0);
        for (const auto& [text, want] : {std::pair{kTimeWarning, row.notice_s},
                                         std::pair{kInactivityWarning, row.warning_s}}) {
            SCOPED_TRACE(text);
            const std::optional<int64_t> seen = world.SeenAt(text);
            EXPECT_EQ(seen.has_value(), want.has_value());
            if (seen && want) {
                EXPECT_NEAR(SecondsAfterStart(*seen), *want, 0.1);
            }
        }
        EXPECT_NEAR(SecondsAfterStart(end_us_), row.end_s, 0.1);
        EXPECT_TRUE(ScreenShows(row.end_text));
    }
}

TEST_F(KeyWaitTest, ABudgetThatJumpsPastTwoMinutesGivesNoWarning) {
    Time = CallTime{.TimeBudget = 3, .CallStartHour = 12, .CallStartMinute = 0};
    World world;
    world.Watch(kTimeWarning);
    world.At(start_us_ + 30 * kSecond, [] { Time.TimeBudget = 1; });  // the sysop takes two

    KeyCode key = 0;
    EXPECT_EQ(Wait(&key), 0);
    EXPECT_NEAR(SecondsAfterStart(end_us_), 60.0, 0.2);
    EXPECT_FALSE(KeyInput.TimeWarned);
    EXPECT_FALSE(world.SeenAt(kTimeWarning));
    EXPECT_TRUE(ScreenShows(kTimeExpired));
}

TEST_F(KeyWaitTest, WithoutTheTimeLimitNothingEndsTheCallEarly) {
    Call.TimeLimitOn = false;
    Time = CallTime{.TimeBudget = 0, .CallStartHour = 12, .CallStartMinute = 0};
    World world;
    world.Watch(kTimeWarning);
    world.Press(start_us_ + 100 * kSecond, 'k');
    KeyCode key = 0;
    ASSERT_EQ(Wait(&key), std::nullopt);
    EXPECT_EQ(key, 'k');
    EXPECT_FALSE(world.SeenAt(kTimeWarning));
}

TEST_F(KeyWaitTest, AKeyInTheSamePassAsATimeoutDoesNotSaveTheCall) {
    Call.TimeLimitOn = false;
    KeyInput.InactivityLimit = 0;
    pc::PushKey('z');
    KeyCode key = 0;
    EXPECT_EQ(Wait(&key), 0);
    EXPECT_FALSE(pc::LocalKeyWaiting());  // the key was taken in that pass
    EXPECT_TRUE(ScreenShows("TAVRiN: Inactivity occured at "));
}

TEST_F(KeyWaitTest, AKeyInTheSamePassAsTheTimeLimitDoesNotSaveTheCall) {
    Time = CallTime{.TimeBudget = 0, .CallStartHour = 12, .CallStartMinute = 0};
    pc::PushKey('z');
    KeyCode key = 0;
    EXPECT_EQ(Wait(&key), 0);
    EXPECT_TRUE(ScreenShows(kTimeExpired));
}

TEST_F(KeyWaitTest, CarrierLossEndsWithLevel99OnTheLocalScreen) {
    Call.CarrierCheck = true;  // and no port, so no carrier
    KeyCode key = 0;
    EXPECT_EQ(Wait(&key), 99);
    EXPECT_TRUE(ScreenShows("No carrier..., Exiting with error level 99."));
}

TEST_F(KeyWaitTest, ALocalKeyIsMarkedAsLocal) {
    Call.TimeLimitOn = false;
    pc::PushKey(0x1E61);  // "a"
    KeyCode key = 0;
    ASSERT_EQ(Wait(&key), std::nullopt);
    EXPECT_EQ(key, 'a');
    EXPECT_FALSE(KeyInput.KeyFromRemote);
}

TEST_F(KeyWaitTest, InitKeyInputClearsTheTwoMinuteWarning) {
    KeyInput.TimeWarned = true;
    KeyInput.InactivityLimit = 5;
    InitKeyInput();
    EXPECT_FALSE(KeyInput.TimeWarned);
    EXPECT_EQ(KeyInput.InactivityLimit, 180);
    EXPECT_EQ(KeyInput.InactivityWarning, 120);
}

// --- MinutesLeft ---------------------------------------------------------------------------

TEST(MinutesLeft, CountsWholeClockMinutesAcrossMidnight) {
    struct Row {
        int start_hour, start_minute, start_second;
        int16_t budget;
        int now_day, now_hour, now_minute, now_second;
        int16_t left;
    } rows[] = {
        {14, 10, 0, 30, 23, 14, 10, 0, 30},   {14, 10, 0, 30, 23, 14, 20, 0, 20},
        {14, 10, 0, 30, 23, 14, 20, 59, 20},  // seconds are ignored
        {10, 0, 50, 10, 23, 10, 8, 0, 2},     // the start's seconds too
        {23, 50, 0, 20, 24, 0, 0, 0, 10},     // past midnight
        {23, 50, 0, 20, 24, 0, 15, 0, -5},    {23, 59, 0, 5, 24, 1, 0, 0, -56},
        {14, 10, 0, 30, 23, 15, 0, 0, -20},   {0, 0, 0, 32767, 23, 23, 59, 0, 32767 - 1439},
        {14, 10, 0, -10, 23, 14, 10, 0, -10},
    };
    for (const Row& row : rows) {
        testing_support::BootTestMachine(
            {.clock_us = At(2026, 12, 23, row.start_hour, row.start_minute, row.start_second)});
        Time = CallTime{.TimeBudget = row.budget,
                        .CallStartHour = uint16_t(row.start_hour),
                        .CallStartMinute = uint16_t(row.start_minute)};
        pc::SetVirtualClock(
            At(2026, 12, row.now_day, row.now_hour, row.now_minute, row.now_second));
        EXPECT_EQ(MinutesLeft(), row.left)
            << row.start_hour << ":" << row.start_minute << " budget " << row.budget << " at "
            << row.now_hour << ":" << row.now_minute;
    }
}

// --- Keys and their codes ------------------------------------------------------------------

TEST(KeyMapping, ScanCodesBecomeKeyCodes) {
    struct Row {
        uint8_t scan;
        KeyCode code;
    } rows[] = {
        {0, 0},     {1, 1},     {14, 14},   {15, 143},  {16, 144},  {25, 153},  {26, 26},
        {29, 29},   {30, 158},  {38, 166},  {39, 39},   {43, 43},   {44, 172},  {50, 178},
        {51, 51},   {58, 58},   {59, 187},  {68, 196},  {69, 69},   {70, 70},   {71, 199},
        {72, 200},  {73, 201},  {74, 74},   {75, 203},  {76, 76},   {77, 205},  {78, 78},
        {79, 207},  {80, 208},  {81, 209},  {82, 210},  {83, 211},  {84, 212},  {93, 221},
        {104, 232}, {113, 241}, {127, 255}, {128, 134}, {133, 139}, {134, 140}, {139, 145},
        {140, 146}, {141, 141}, {200, 200}, {255, 255},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MapScanCode(row.scan), row.code) << "scan " << int(row.scan);
    }
    EXPECT_EQ(MapScanCode(139), MapScanCode(17));  // Alt-F11 is Alt-W
}

TEST(KeyMapping, LocalKeysThroughTheKeyboard) {
    struct Row {
        uint16_t bios_key;
        KeyCode code;
    } rows[] = {
        {0x3B00, 187},                                // F1
        {0x8B00, 145},                                // Alt-F11
        {0x1E00, 158},                                // Alt-A
        {0x4800, 200},                                // Up
        {0x0F00, 143},                                // Shift-Tab
        {0x1E61, 'a'}, {0x011B, 27},                  // Esc
        {0x1C0D, 13},  {0x0E08, 8},  {0x00E1, 0xE1},  // a character above 127 stays itself
    };
    testing_support::BootTestMachine();
    for (const Row& row : rows) {
        ASSERT_TRUE(pc::PushKey(row.bios_key));
        EXPECT_EQ(ReadLocalKeyCode(), row.code) << std::hex << row.bios_key;
    }
    EXPECT_FALSE(pc::LocalKeyWaiting());
}

TEST(KeyMapping, CursorLettersInEitherCase) {
    const std::pair<char, KeyCode> rows[] = {{'A', 200}, {'B', 208}, {'C', 205},
                                             {'D', 203}, {'H', 199}, {'K', 207}};
    for (auto [letter, code] : rows) {
        EXPECT_EQ(CursorKeyCode(uint8_t(letter)), code) << letter;
        EXPECT_EQ(CursorKeyCode(uint8_t(letter - 'A' + 'a')), code) << letter;
    }
    for (char other : std::string("EFGIJLXZ[0~")) EXPECT_EQ(CursorKeyCode(uint8_t(other)), 0);
}

// --- The rest of a caller's Esc sequence ---------------------------------------------------

struct ScriptedSource {
    static inline std::string keys;
    static inline std::size_t next = 0;
    static inline int polls = 0;
    static inline int ready_after = 1;  // the poll at which the first key shows
    static void Load(std::string k, int after = 1) {
        keys = std::move(k);
        next = 0;
        polls = 0;
        ready_after = after;
    }
    static bool Waiting() {
        ++polls;
        return polls >= ready_after && next < keys.size();
    }
    static KeyCode Read() { return next < keys.size() ? uint8_t(keys[next++]) : 0; }
};

TEST(EscapeSequences, DecodedAsTheLocalCursorKeys) {
    struct Row {
        std::string after_esc;
        KeyCode key;
        bool cursor;
    } rows[] = {
        {"[A", 200, true},  {"[a", 200, true}, {"[B", 208, true}, {"[C", 205, true},
        {"[D", 203, true},  {"[H", 199, true}, {"[k", 207, true}, {"[X", 'X', false},
        {"[Z", 'Z', false}, {"x", 'x', false}, {"", 27, false},   {"[[", '[', false},
    };
    const KeySource source{ScriptedSource::Waiting, ScriptedSource::Read};
    for (const Row& row : rows) {
        ScriptedSource::Load(row.after_esc);
        bool cursor = true;
        EXPECT_EQ(FinishEscape(source, &cursor), row.key) << "Esc " << row.after_esc;
        EXPECT_EQ(cursor, row.cursor) << "Esc " << row.after_esc;
    }
}

TEST(EscapeSequences, WaitsAtMost1999PollsForTheRest) {
    const KeySource source{ScriptedSource::Waiting, ScriptedSource::Read};
    bool cursor = false;
    ScriptedSource::Load("[A", 1999);
    EXPECT_EQ(FinishEscape(source, &cursor), 200);
    EXPECT_EQ(ScriptedSource::polls, 1999);

    ScriptedSource::Load("[A", 2000);
    EXPECT_EQ(FinishEscape(source, &cursor), 27);
    EXPECT_FALSE(cursor);
    EXPECT_EQ(ScriptedSource::polls, 1999);
    EXPECT_EQ(ScriptedSource::next, 0u);  // nothing was read
}

TEST_F(KeyWaitTest, GetKeyReturnsALocalEscAtOnceAndEmptiesTheTypeAhead) {
    Call.TimeLimitOn = false;
    pc::PushKey(0x011B);
    pc::PushKey(0x1A5B);  // "["
    pc::PushKey(0x1E41);  // "A"
    EXPECT_EQ(GetKey(), 27);
    EXPECT_FALSE(pc::LocalKeyWaiting());
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyHead),
              pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyTail));
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(KeyWaitTest, GetKeyKeepsOnlyTheKeyItReturns) {
    Call.TimeLimitOn = false;
    pc::PushKey(0x4900);  // Page Up without Shift: no sysop key, so ordinary input
    pc::PushKey(0x1E61);
    EXPECT_EQ(GetKey(), 201);
    EXPECT_FALSE(pc::LocalKeyWaiting());
}

// --- Notices -------------------------------------------------------------------------------

TEST_F(KeyWaitTest, ANoticeIsWrittenOverTheLineAboveAndTheCursorComesBack) {
    MoveCursor(1, 5);
    Print("the line above stays where the notice is not");
    MoveCursor(10, 6);
    ShowNotice("Hello");
    EXPECT_EQ(pc::ScreenLine(4).substr(0, 20), "the line Hello stays");
    EXPECT_EQ(pc::LocalColumn(), 10);
    EXPECT_EQ(pc::LocalRow(), 6);
}

TEST_F(KeyWaitTest, QuietModeSilencesTheNoticesBeeps) {
    Call.QuietMode = true;
    pc::ClearSpeakerEvents();
    ShowNotice("Hello");
    EXPECT_TRUE(pc::SpeakerEvents().empty());
    EXPECT_TRUE(ScreenShows("Hello"));
}

TEST_F(KeyWaitTest, ANoticeRingsTwice) {
    pc::ClearSpeakerEvents();
    ShowNotice("x");
    const auto& events = pc::SpeakerEvents();
    const auto beeps = std::count_if(events.begin(), events.end(),
                                     [](const pc::SpeakerEvent& e) { return e.hz == 400; });
    EXPECT_EQ(beeps, 2);
}

}  // namespace

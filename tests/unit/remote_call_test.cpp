// Calls with a caller on COM1: the kit's opening of the port, the caller's side of output and
// keys, the hang-up and the port step of the end, against the board's chips with a caller
// played in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/modem.h"
#include "comm/serial_heap.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "door/door.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "kit/core/file_display.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/output.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/boot/log.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_exec.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/uart_registers.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"
#include "tests/unit/key_script.h"

namespace {

using testing_support::At;

// A caller who also keeps what the door sent, and the moments DTR changed (in ticks) with how
// much had been sent by then.
class RecordingCaller : public pc::TestCallerLine {
public:
    struct DtrChange {
        bool on;
        int32_t tick;
        std::size_t transmitted;  // bytes the caller had received by then
    };
    void SetModemOutputs(bool dtr, bool rts) override {
        if (dtr != dtr_seen_) changes.push_back({dtr, ReadTickCount(), received.size()});
        dtr_seen_ = dtr;
        rts_always_up = rts_always_up && (rts || changes.empty());
        pc::TestCallerLine::SetModemOutputs(dtr, rts);
    }
    void Transmit(uint8_t value) override {
        if (hung_up_) return;  // what is sent after that falls with the line
        received += static_cast<char>(value);
        pc::TestCallerLine::Transmit(value);
        if (!pause_on_.empty() && received.ends_with(pause_on_)) {
            SetCts(false);
            resume_.ArmAt(pc::ClockNowUs() + pause_us_);
        }
        if (!hang_up_on_.empty() && received.ends_with(hang_up_on_)) HangUp();
    }
    // A slow caller: once the door has sent trigger, CTS is low for a while.
    void PauseAfter(std::string trigger, int64_t pause_us) {
        pause_on_ = std::move(trigger);
        pause_us_ = pause_us;
    }
    // A caller who hangs up once the door has sent trigger.
    void HangUpAfter(std::string trigger) { hang_up_on_ = std::move(trigger); }
    // A caller who stops reading now and hangs up after_us later.
    void StopReadingAndHangUp(int64_t after_us) {
        SetCts(false);
        hang_up_.ArmAt(pc::ClockNowUs() + after_us);
    }
    // Connected again for the next call, with no hang-up to come.
    void Reconnect() {
        hang_up_on_.clear();
        hang_up_.Cancel();
        hung_up_ = false;
        SetCarrier(true);
        SetCts(true);
    }
    void ClearRecords() {
        changes.clear();
        received.clear();
        dtr_seen_ = false;
    }

    std::vector<DtrChange> changes;
    std::string received;  // everything the door sent, in order
    bool rts_always_up = true;

private:
    void HangUp() {
        hung_up_ = true;
        SetCarrier(false);
    }

    bool dtr_seen_ = false;
    std::string pause_on_;
    int64_t pause_us_ = 0;
    std::string hang_up_on_;
    bool hung_up_ = false;
    pc::DeviceTimer resume_{[this] { SetCts(true); }};
    pc::DeviceTimer hang_up_{[this] { HangUp(); }};
};

// Types the caller's packets one at a time, each once the door waits for a key and the last
// one has reached the kit's ring and been read. The test's Run plugs it into the machine.
class CallerScript : public pc::HostDevice {
public:
    CallerScript(RecordingCaller& line, std::vector<std::string> packets)
        : line_(line), packets_(std::move(packets)) {}
    ~CallerScript() override { pc::DetachHost(this); }
    CallerScript(const CallerScript&) = delete;
    CallerScript& operator=(const CallerScript&) = delete;

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        if (!KeyInput.KeyFromRemote || next_ >= packets_.size() || Pending()) return;
        if (before_packet) before_packet(next_);
        line_.Send(packets_[next_++]);
    }
    bool all_sent() const { return next_ == packets_.size(); }
    std::function<void(std::size_t)> before_packet;

private:
    bool Pending() const {
        const bool in_chip = (pc::BoardComPort(1)->uart().Peek(5) & pc::LSR_DR) != 0;
        const bool in_ring = DoorPort.Port != nullptr && DoorPort.Port->InCount != 0;
        return line_.received_waiting() != 0 || in_chip || in_ring;
    }

    RecordingCaller& line_;
    std::vector<std::string> packets_;
    std::size_t next_ = 0;
};

// The door's directory with the host's files for a remote call on node 1 in PCE\, and a
// caller with carrier on COM1.
class RemoteCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.str());
        drop_.SetUserName("Jane Caller");
        drop_.SetTimeLeft(30);
        drop_.SetLocalLogon(false);
        drop_.SetComPort(1);
        drop_.SetBaudRate(115200);
        config_.SetBbsName("The Sample Hall");
    }
    void TearDown() override { std::filesystem::current_path(old_dir_); }

    int Run(void (*program)(), std::vector<std::string> arguments = {"-N1"}, int com = 1) {
        dir_.Write("PCE/PCEDOOR.DA1", std::string(drop_.bytes.begin(), drop_.bytes.end()));
        dir_.Write("PCE/EXPRESS.CF1", std::string(config_.bytes.begin(), config_.bytes.end()));
        std::string dos = "PCEXPRESS=C:" + dir_.Path("PCE");
        for (char& c : dos) {
            if (c == '/') c = '\\';
        }
        std::vector<std::string> environment = environment_;
        environment.push_back(dos);
        testing_support::BootTestMachine({.clock_us = At(2026, 12, 23, 12, 0, 0),
                                          .arguments = std::move(arguments),
                                          .environment = std::move(environment)});
        pc::BoardComPort(com)->AttachLine(&caller_);
        if (script_ != nullptr) pc::AttachHost(script_);
        return pc::RunProgram(program);
    }
    std::string DropAfter() const { return dir_.Read("PCE/PCEDOOR.DA1"); }
    static std::string ScreenText() {
        std::string text;
        for (int row = 0; row < pc::ScreenRows(); ++row) text += pc::ScreenLine(row) + "\n";
        return text;
    }
    // The rows run together, for a message that wraps.
    static std::string ScreenRun() {
        std::string text;
        for (int row = 0; row < pc::ScreenRows(); ++row) text += pc::ScreenLine(row);
        return text;
    }

    testing_support::TempFolder dir_{"remote_test_", "/tmp"};
    std::filesystem::path old_dir_;
    DropRecord drop_;
    HostConfig config_;
    RecordingCaller caller_;
    CallerScript* script_ = nullptr;        // the caller's keys, when the test has some
    std::vector<std::string> environment_;  // the door's, besides PCEXPRESS
};

void StartCall() {
    InitUnits();
    InitDoor();
}

void StartCallAndWaitForAKey() {
    StartCall();
    GetKey();
}

TEST_F(RemoteCallTest, CarrierAtStartAsOneTable) {
    struct Row {
        bool carrier;
        std::vector<std::string> arguments;
        int level;
        bool shows_no_carrier;
    } rows[] = {
        {true, {"-N1"}, 0, false},
        {false, {"-N1"}, 99, true},
        {false, {"-N1", "-C"}, 0, false},
    };
    for (const Row& row : rows) {
        caller_.SetCarrier(row.carrier);
        EXPECT_EQ(Run(StartCall, row.arguments), row.level) << row.carrier;
        const std::string screen = ScreenText();
        EXPECT_EQ(screen.find("No carrier...") != std::string::npos, row.shows_no_carrier);
        EXPECT_EQ(screen.find("Error code: 99") != std::string::npos, row.shows_no_carrier);
        EXPECT_EQ(pc::FailuresForStandardError(),
                  row.shows_no_carrier
                      ? std::vector<std::string>{"no carrier on COM1 at the start of the call"}
                      : std::vector<std::string>{});
        // Even after "No carrier..." the port was open, and the end closed it.
        EXPECT_EQ(DoorPort.Port, nullptr);
        EXPECT_EQ(DoorPort.Modem, nullptr);
        EXPECT_EQ(SerialHeap.InUse, 0);
    }
}

TEST_F(RemoteCallTest, OpenFailuresEndWithThePortStatusAsTheLevel) {
    struct Row {
        uint8_t comm_driver;
        uint16_t base;  // in the configuration, with IRQ 4
        uint8_t com_port;
        int level;
        std::string failure;  // on standard error and in the log
    } rows[] = {
        {3, 0, 1, 134, "COM1 cannot be opened: no FOSSIL driver is installed (status 2950)"},
        {0, 0x3220, 1, 202,
         "COM1 cannot be opened: no UART answers at its address (status 8906)"},  // on an AT
        {0, 0, 9, 202, "COM9 cannot be opened: no UART answers at its address (status 8906)"},
        {0, 0, 0, 202, "COM0 cannot be opened: no UART answers at its address (status 8906)"},
    };
    for (const Row& row : rows) {
        drop_.SetCommDriver(row.comm_driver);
        drop_.SetComPort(row.com_port);
        config_.SetComBase(row.base);
        config_.SetComIrq(row.base != 0 ? 4 : 0);
        EXPECT_EQ(Run(StartCall), row.level) << int(row.comm_driver) << " " << row.base;
        const std::string screen = ScreenText();
        EXPECT_NE(screen.find("Failed to open port..."), std::string::npos);
        EXPECT_NE(screen.find("Error code: " + std::to_string(row.level)), std::string::npos);
        EXPECT_EQ(pc::FailuresForStandardError(), std::vector<std::string>{row.failure});
        EXPECT_EQ(Call.EndReason.str(), row.failure);
        EXPECT_EQ(DoorPort.Port, nullptr);
        EXPECT_EQ(SerialHeap.InUse, 0);
    }
}

TEST_F(RemoteCallTest, AnIrqWithoutAVectorIsAnOpenFailure) {
    config_.SetComBase(0x2E8);
    config_.SetComIrq(1);
    EXPECT_EQ(Run(StartCall), 18904 % 256);
    EXPECT_NE(ScreenText().find("Failed to open port..."), std::string::npos);
    EXPECT_EQ(
        pc::FailuresForStandardError(),
        std::vector<std::string>{"COM1 cannot be opened: the configuration's IRQ 1 has no vector"});
}

TEST_F(RemoteCallTest, TheConfigurationMovesThePort) {
    drop_.SetComPort(2);
    config_.SetComBase(0x2E8);  // COM4's chip, on IRQ 5
    config_.SetComIrq(5);
    static PortRecord seen;
    EXPECT_EQ(Run(
                  +[] {
                      StartCall();
                      seen = *DoorPort.Port;
                  },
                  {"-N1"}, 4),
              0);
    EXPECT_EQ(seen.BaseAddress, 0x2E8);
    EXPECT_EQ(seen.Irq, 5);
    EXPECT_EQ(seen.Vector, 0x0D);
    EXPECT_EQ(seen.ComIndex, 1);
}

TEST_F(RemoteCallTest, TheOpenPortIsSetUpForTheCall) {
    static PortRecord seen;
    static ModemRecord modem;
    static bool fifo_on = false;
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  seen = *DoorPort.Port;
                  modem = *DoorPort.Modem;
                  fifo_on = FifoEnabled(0x3F8);
              }),
              0);
    EXPECT_EQ(seen.InSize, 5000);
    EXPECT_EQ(seen.OutSize, 5000);
    EXPECT_EQ(seen.HwStopAt, 4000);
    EXPECT_EQ(seen.HwResumeAt, 500);
    EXPECT_EQ(seen.Options & kOptHangUpAtClose, 0);
    EXPECT_NE(seen.ModemControl & pc::MCR_DTR, 0);
    EXPECT_NE(seen.ModemControl & pc::MCR_RTS, 0);
    EXPECT_TRUE(fifo_on);
    EXPECT_NE(modem.Port, nullptr);
    // The end leaves DTR and RTS as the call had them.
    EXPECT_TRUE(caller_.dtr());
    EXPECT_TRUE(caller_.rts());
}

TEST_F(RemoteCallTest, HangUpHoldsDtrLowForEightTicksWithOrWithoutTheModemRecord) {
    for (bool modem : {true, false}) {
        caller_.ClearRecords();
        static bool keep_modem;
        keep_modem = modem;
        EXPECT_EQ(Run(+[] {
                      StartCall();
                      if (!keep_modem) DoneModem(DoorPort.Modem);
                      HangUpAndEnd();
                  }),
                  0);
        ASSERT_EQ(caller_.changes.size(), 3u) << modem;  // up at the open, down, up
        EXPECT_FALSE(caller_.changes[1].on);
        EXPECT_TRUE(caller_.changes[2].on);
        // Eight ticks are over once the count has gone past them.
        const int32_t low_ticks = caller_.changes[2].tick - caller_.changes[1].tick;
        EXPECT_GE(low_ticks, 8) << modem;
        EXPECT_LE(low_ticks, 9) << modem;
        EXPECT_TRUE(caller_.rts_always_up);
    }
}

TEST_F(RemoteCallTest, ModemRecordWithoutMemoryIsReportedAndNil) {
    testing_support::BootTestMachine();
    InitSerialHeap();
    InitPortLayer();
    SetSerialHeapBudget(0);
    PortRecord port;
    port.ErrorHook = DefaultErrorHook;
    ModemRecord* modem = reinterpret_cast<ModemRecord*>(&port);
    InitModem(modem, &port);
    EXPECT_EQ(modem, nullptr);
    EXPECT_EQ(PortStatus, 8);
    DoneModem(modem);  // nil: nothing to free
    EXPECT_EQ(modem, nullptr);
    SetSerialHeapBudget(-1);
}

TEST_F(RemoteCallTest, TheCallerGetsWhatTheLocalScreenGets) {
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  Call.QuietMode = true;
                  Print("|14Hello\x07 there");
                  PrintLine("");
              }),
              0);
    // Sent whole before the port was closed: the pipe code as ANSI, the bell removed.
    EXPECT_NE(caller_.received.find("Hello there\r\n"), std::string::npos);
    EXPECT_EQ(caller_.received.find('\x07'), std::string::npos);
    EXPECT_EQ(caller_.received.find('|'), std::string::npos);
    EXPECT_NE(ScreenText().find("Hello there"), std::string::npos);
}

// The caller holds CTS low while the last text goes into the ring, and raises it a tick later:
// the chip stands idle with the ring full, and the end must still send it all.
TEST_F(RemoteCallTest, TheEndSendsWhatTheRingHoldsWhileTheChipIsIdle) {
    static RecordingCaller* caller;
    caller = &caller_;
    static std::unique_ptr<pc::DeviceTimer> raise_cts;
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  caller->SetCts(false);
                  PrintLine(std::string(200, 'x') + "end");
                  raise_cts = std::make_unique<pc::DeviceTimer>([] { caller->SetCts(true); });
                  raise_cts->ArmAt(pc::ClockNowUs() + 30'000);
              }),
              0);
    raise_cts.reset();
    EXPECT_NE(caller_.received.find(std::string(200, 'x') + "end\r\n"), std::string::npos);
}

// The caller is slow to take the message: the hang-up waits for it.
TEST_F(RemoteCallTest, TimeLimitAndInactivityReachTheCallerWholeBeforeDtrDrops) {
    struct Row {
        int16_t time_left;
        std::string message;
    } rows[] = {
        {1, "Your time limit has expired, please call back tomorrow."},
        {30, "TAVRiN: Inactivity occured at"},
    };
    for (const Row& row : rows) {
        caller_.ClearRecords();
        drop_.SetTimeLeft(row.time_left);
        caller_.PauseAfter(row.message.substr(0, 5), 100'000);
        EXPECT_EQ(Run(StartCallAndWaitForAKey), 0) << row.message;
        ASSERT_EQ(caller_.changes.size(), 3u) << row.message;
        ASSERT_FALSE(caller_.changes[1].on);
        // Everything up to the DTR drop had been received by the caller then.
        const std::string before_drop = caller_.received.substr(0, caller_.changes[1].transmitted);
        EXPECT_NE(before_drop.find(row.message), std::string::npos) << row.message;
        EXPECT_EQ(before_drop, caller_.received) << row.message;
    }
}

// A caller who stops reading in the middle of a long output holds the door's wait for room in
// the ring: the time limit still ends the call there, with DTR dropped and level 0.
TEST_F(RemoteCallTest, TheTimeLimitEndsACallWhoseCallerStoppedReading) {
    drop_.SetTimeLeft(1);
    caller_.PauseAfter("line 100 ", 24 * 3600 * int64_t{1'000'000});
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  for (int line = 0;; ++line) PrintLine("line " + std::to_string(line) + " ");
              }),
              0);
    ASSERT_GE(caller_.changes.size(), 2u);
    EXPECT_FALSE(caller_.changes[1].on);
    EXPECT_NE(ScreenText().find("Your time limit has expired"), std::string::npos);
}

TEST_F(RemoteCallTest, CallerCursorKeysInOnePacketOrTwo) {
    struct Row {
        std::vector<std::string> packets;
        int64_t gap_us;  // between the first packet and the rest
        KeyCode key;
    } rows[] = {
        {{"\x1b[A"}, 0, key_code::kUp},
        {{"\x1b", "[B"}, 10'000, key_code::kDown},
        {{"\x1b[", "c"}, 20'000, key_code::kRight},
        {{"\x1b"}, 0, key_code::kEsc},
        {{"\x1b", "x"}, 200'000, key_code::kEsc},  // too late to be part of it
    };
    for (const Row& row : rows) {
        static std::vector<std::string> packets;
        static int64_t gap;
        static RecordingCaller* caller;
        static KeyCode key;
        packets = row.packets;
        gap = row.gap_us;
        caller = &caller_;
        EXPECT_EQ(Run(+[] {
                      StartCall();
                      caller->Send(packets[0]);
                      pc::DeviceTimer rest([] {
                          if (packets.size() > 1) caller->Send(packets[1]);
                      });
                      rest.ArmAt(pc::ClockNowUs() + gap + 1000);
                      key = GetKey();
                  }),
                  0);
        EXPECT_EQ(key, row.key) << row.packets[0];
        EXPECT_TRUE(KeyInput.KeyFromRemote);
    }
}

// The list file holds two boards; the caller asks for the list, holds CTS low from then on
// and is gone a second later, while the door waits for room to send the first page.
TEST_F(RemoteCallTest, CallerGoneMidScreenEndsWith99AndLeavesTheFilesWhole) {
    std::string boards;
    for (const char* board : {"One", "Two"}) {
        for (int line = 0; line < kBoardLines; ++line) {
            boards += std::string(board) + " line " + std::to_string(line) + "\r\n";
        }
    }
    dir_.Write(kBoardFile, boards);
    CallerScript script(caller_, {"l"});
    script_ = &script;
    static RecordingCaller* caller;
    static std::unique_ptr<pc::DeviceTimer> hang_up;
    caller = &caller_;
    hang_up = std::make_unique<pc::DeviceTimer>([] { caller->SetCarrier(false); });
    script.before_packet = [](std::size_t) {
        caller->SetCts(false);
        hang_up->ArmAt(pc::ClockNowUs() + 1'000'000);
    };
    // The door as its entry runs it, with a small output ring that the page overflows.
    const int level = Run(+[] {
        InitUnits();
        DoorPort.OutSize = 64;
        InitDoor();
        Call.AnsiOn = true;
        RunMainMenu();
    });
    hang_up.reset();
    EXPECT_EQ(level, 99);
    EXPECT_TRUE(script.all_sent()) << ScreenText();
    EXPECT_NE(ScreenRun().find("No carrier..., Exiting with error level 99."), std::string::npos);
    EXPECT_EQ(dir_.Read(kBoardFile), boards);
    const std::string drop = DropAfter();
    ASSERT_EQ(drop.size(), DropRecord::kSize);
    EXPECT_EQ(drop.substr(1, 11), "Jane Caller");
    // The list's first page was cut short: its first field was written, its last not.
    const std::string screen = ScreenText();
    EXPECT_NE(screen.find("One line 0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("One line 7"), std::string::npos) << screen;
}

// The caller has filled in the form and is told the board is being saved, then hangs up
// while the dots run: the board is in the list all the same, the way it is after a full save.
TEST_F(RemoteCallTest, ACallerGoneDuringTheSavingDotsHasHisBoardInTheList) {
    dir_.Write(kBoardFile, "");
    caller_.HangUpAfter("Saving to datafile..");
    const int level = Run(+[] {
        StartCall();
        for (int k = 0; k < kBoardLines; ++k) {
            BoardList.Lines[k] = pc::Text("line " + std::to_string(k));
        }
        SaveBoard();
    });
    EXPECT_EQ(level, 99);
    EXPECT_TRUE(caller_.received.ends_with("Saving to datafile..")) << caller_.received;
    std::string board;
    for (int k = 0; k < kBoardLines; ++k) board += "line " + std::to_string(k) + "\r\n";
    EXPECT_EQ(dir_.Read(kBoardFile), board);
}

// The sysop's chat from the caller's side: the caller's keys come through the port, are shown
// to both, and the caller's Esc ends it.
TEST_F(RemoteCallTest, ChatTakesTheCallersKeys) {
    CallerScript script(caller_, {"h", "i", "\x1b"});
    script_ = &script;
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  pc::PushKey(0x2E00);  // Alt-C
                  // The chat is a sysop key: the wait goes on after it, and gets the caller's
                  // next key, which the script does not send: the call ends on inactivity.
                  GetKey();
              }),
              0);
    EXPECT_TRUE(script.all_sent());
    EXPECT_NE(caller_.received.find('h'), std::string::npos);
    EXPECT_NE(caller_.received.find('i'), std::string::npos);
    EXPECT_NE(ScreenText().find("hi"), std::string::npos);
    EXPECT_NE(caller_.received.find("TAVRiN: Inactivity occured at"), std::string::npos);
}

}  // namespace

namespace {

// Keys the caller types faster than the door reads them are all read, in order.
TEST_F(RemoteCallTest, ABurstOfCallerKeysIsReadWhole) {
    static RecordingCaller* caller;
    static std::string keys;
    caller = &caller_;
    keys.clear();
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  caller->Send("Night Owl, a board of 30 characters");
                  for (int i = 0; i < 35; ++i) keys += static_cast<char>(GetKey());
              }),
              0);
    EXPECT_EQ(keys, "Night Owl, a board of 30 characters");
}

// A NUL is no key, but what the caller sent behind it is already in the ring: the wait reads
// on without sleeping (on the virtual clock a sleep would jump to the next minute). Enough of
// them that the quick idle calls after the chip's bytes were taken are used up.
TEST_F(RemoteCallTest, AKeyBehindACallersNulIsReadWithoutASleep) {
    static RecordingCaller* caller;
    static KeyCode key;
    static int64_t waited_us;
    caller = &caller_;
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  caller->Send(std::string(6, '\0') + "x");
                  const int64_t start = pc::ClockNowUs();
                  key = GetKey();
                  waited_us = pc::ClockNowUs() - start;
              }),
              0);
    EXPECT_EQ(key, 'x');
    EXPECT_LT(waited_us, 100'000);
}
}  // namespace

namespace {

constexpr uint8_t kLeftShift = 0x02;

// The sysop's keys that end the call, pressed at a key wait of a remote call: what the caller
// got before DTR dropped, if it dropped, and the level. Alt-Q gives the call back to the host
// still up.
TEST_F(RemoteCallTest, SysopKeysThatEndARemoteCallAsOneTable) {
    dir_.Write("PCE/LOCKOUT.ASC", "The sysop has locked you out.\r\n");
    config_.SetTextFileDir("C:" + dir_.Path("PCE") + "/");
    struct Row {
        uint16_t bios_key;
        int level;
        bool hangs_up;
        std::string last_text;
        uint16_t security_level;  // in the drop record written back
    } rows[] = {
        {0x2300, 0, true, "", 40},                                  // Alt-H
        {0x1000, 1, false, "5 4 3 2 1 Poff!", 40},                  // Alt-Q
        {0x2600, 0, true, "The sysop has locked you out.\r\n", 0},  // Alt-L
    };
    drop_.SetSecurityLevel(40);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bios_key);
        caller_.ClearRecords();
        // A slow caller: the hang-up must wait for the last text.
        caller_.PauseAfter("\x1b", 100'000);
        static uint16_t key;
        key = row.bios_key;
        EXPECT_EQ(Run(+[] {
                      StartCall();
                      Print("before the key");
                      pc::PushKey(key);
                      GetKey();
                  }),
                  row.level);
        EXPECT_NE(caller_.received.find("before the key"), std::string::npos);
        EXPECT_TRUE(caller_.received.ends_with(row.last_text)) << caller_.received;
        // DTR up at the open; a hang-up drops it once everything has reached the caller.
        ASSERT_EQ(caller_.changes.size(), row.hangs_up ? 3u : 1u);
        if (row.hangs_up) {
            EXPECT_FALSE(caller_.changes[1].on);
            EXPECT_EQ(caller_.changes[1].transmitted, caller_.received.size());
        }
        EXPECT_EQ(DoorPort.Port, nullptr);
        const std::string drop = DropAfter();
        ASSERT_EQ(drop.size(), DropRecord::kSize);
        const std::size_t at = DropRecord::At::SecurityLevel;
        EXPECT_EQ(uint8_t(drop[at]) | uint8_t(drop[at + 1]) << 8, row.security_level);
        drop_.SetSecurityLevel(40);
    }
}

// A screen file reaches the caller as the local screen takes it: its codes as they are, a CR
// that starts a line as a character of its own, every other line end as CR LF, BELs removed in
// quiet mode, and lines cut at the text buffer's edges or longer than a text whole.
TEST_F(RemoteCallTest, AScreenFileReachesTheCallerAsItIs) {
    const std::string codes = "|14@X0C@USERNAME@\x1b[1;31mred\a\r\n\r\n\r\nx\ry\r\nlast";
    const std::string shown_codes = "|14@X0C@USERNAME@\x1b[1;31mred\r\n\r\n\r\nx\r\ny\r\nlast\r\n";
    // CRs as the last byte of the first 128 and the first of the third, LFs across an edge.
    const std::string edges = std::string(127, 'a') + "\r\n" + std::string(127, 'b') + "\r\n" +
                              std::string(300, 'c') + "\r\nend\r\n";
    // The same at the edges of the display's own buffer, and a line longer than the buffer.
    const std::size_t buffer = kScreenFileBufferSize;
    const std::string display_edges = std::string(buffer - 1, 'a') + "\r\n" +
                                      std::string(buffer - 1, 'b') + "\r\n" +
                                      std::string(buffer + 300, 'c') + "\r\nend\r\n";
    struct Row {
        std::string file;
        std::string sent;
        const char* last_shown;  // on the local screen
    } rows[] = {
        {codes, shown_codes, "last"},
        {edges, edges, "end"},
        {display_edges, display_edges, "end"},
        {"one\r\ntwo\x1Anever\r\n", "one\r\ntwo\r\n", "two"},
    };
    for (const Row& row : rows) {
        dir_.Write("SCREEN.ASC", row.file);
        caller_.ClearRecords();
        static RecordingCaller* caller;
        static std::size_t before;
        caller = &caller_;
        EXPECT_EQ(Run(+[] {
                      StartCall();
                      Call.QuietMode = true;
                      before = caller->received.size();
                      DisplayFile("SCREEN.ASC", false);
                  }),
                  0);
        EXPECT_EQ(caller_.received.substr(before, row.sent.size()), row.sent);
        EXPECT_EQ(caller_.received.find("never"), std::string::npos);
        EXPECT_NE(ScreenText().find(row.last_shown), std::string::npos) << row.last_shown;
    }
}

// A caller gone between two lines of a screen file: the display ends at its next look at the
// carrier, and the text after it ends the call with 99, unwritten. The line that was already in
// the ring then (line 4: the chip's transmitter interrupt comes at the next boundary) falls with
// the line, as the ring runs ahead of a real line too; nothing after it is shown.
TEST_F(RemoteCallTest, ACallerGoneBetweenLinesEndsTheScreenFileAtTheNextLook) {
    std::string screen;
    for (int line = 0; line < 10; ++line) screen += "line " + std::to_string(line) + "\r\n";
    dir_.Write("SCREEN.ASC", screen);
    caller_.HangUpAfter("line 3\r\n");
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  DisplayFile("SCREEN.ASC", false);
                  Print("after");
              }),
              99);
    EXPECT_TRUE(caller_.received.ends_with("line 3\r\n"));
    EXPECT_EQ(ScreenText().find("line 5"), std::string::npos);
    EXPECT_EQ(ScreenText().find("after"), std::string::npos);
}

// The caller hangs up while the lockout's screen goes out: wherever in the screen the door is
// when the line drops, the display ends quietly and the lockout goes on to its hang-up and its
// own level. A caller who reads at once lags the door: the chip sends the ring's bytes at the
// door's next looks at the port, so when the caller has had the text named the door is already
// further on. A caller who stops reading as the screen begins is gone a second later, while the
// door waits for room in a ring of the size given: that many bytes into the file.
TEST_F(RemoteCallTest, ACallerGoneInsideAScreenFileEndsTheDisplayQuietly) {
    std::string lines;
    for (int line = 0; line < 10; ++line) lines += "line " + std::to_string(line) + "\r\n";
    const std::string locked = "You are locked out.\r\n";  // 19 characters and the line end
    const uint16_t ring = DoorPortState{}.OutSize;
    struct Row {
        const char* where;
        std::string file;
        std::string hang_up_after;  // empty: the caller stops reading
        uint16_t ring;
    } rows[] = {
        // Line 4 goes into the ring as line 3's end leaves.
        {"mid-line", lines, "line 3\r\n", ring},
        {"mid-line, the ring full", locked, "", 10},
        {"at a line end, the ring full", locked, "", 19},
        // The door reads the next 128 bytes, whose first is the line's CR, as these leave.
        {"at the buffer's edge", std::string(128, 'x') + "\r\nmore\r\n", std::string(100, 'x'),
         ring},
        {"at the buffer's edge, the ring full", std::string(200, 'x') + "\r\n", "", 128},
    };
    config_.SetTextFileDir("C:" + dir_.Path("PCE") + "/");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        dir_.Write("PCE/LOCKOUT.ASC", row.file);
        caller_.ClearRecords();
        caller_.Reconnect();
        caller_.HangUpAfter(row.hang_up_after);
        static RecordingCaller* caller;
        static const Row* running;
        caller = &caller_;
        running = &row;
        EXPECT_EQ(Run(+[] {
                      InitUnits();
                      DoorPort.OutSize = running->ring;
                      InitDoor();
                      if (running->hang_up_after.empty()) caller->StopReadingAndHangUp(1'000'000);
                      pc::PushKey(0x2600);  // Alt-L
                      GetKey();
                  }),
                  0);
        EXPECT_EQ(ScreenRun().find("No carrier..."), std::string::npos);
        // What follows the display ran: the hang-up, DTR down and up again after the open.
        const auto& dtr = caller_.changes;
        EXPECT_TRUE(dtr.size() == 3 && !dtr[1].on && dtr[2].on) << dtr.size() << " changes";
    }
}

// Shift-Home's bell and Alt-G's garbage go to the caller as the local screen gets them; the
// wait then goes on, and the call ends on inactivity.
TEST_F(RemoteCallTest, TheBellAndTheGarbageReachTheCaller) {
    static RecordingCaller* caller;
    static std::size_t before;
    caller = &caller_;
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  before = caller->received.size();
                  pc::PushKey(0x4700, kLeftShift);  // Shift-Home
                  pc::PushKey(0x2200);              // Alt-G
                  GetKey();
              }),
              0);
    const std::string sent = caller_.received.substr(before);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], '\x07');
    // The inactivity warning's escape sequence follows; no garbage character is an ESC.
    const std::string garbage = sent.substr(1, sent.find('\x1b') - 1);
    // The generator is never seeded: on a fresh machine it gives the same characters.
    testing_support::BootTestMachine();
    const uint32_t count = 8 + pc::RandomBelow(15);
    std::string expected;
    for (uint32_t i = 0; i < count; ++i) expected += char(33 + pc::RandomBelow(222));
    EXPECT_EQ(garbage, expected);
    EXPECT_NE(sent.find("TAVRiN: Inactivity occured at"), std::string::npos);
}

// Without a command processor to run, the shell's two texts reach the caller all the same, the
// first before the port stops sending, and the port takes the caller's keys again after.
TEST_F(RemoteCallTest, AltJLeavesThePortWorkingAndBothTextsReachTheCaller) {
    CallerScript script(caller_, {"x"});
    script_ = &script;
    // A slow caller: the first text still waits in the ring when the shell would begin.
    caller_.PauseAfter("SysOp", 100'000);
    static KeyCode key;
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  pc::PushKey(0x2400);  // Alt-J
                  key = GetKey();
              }),
              0);
    EXPECT_EQ(key, 'x');
    EXPECT_TRUE(KeyInput.KeyFromRemote);
    EXPECT_NE(caller_.received.find("SysOp has left the building...Thnx for waiting."),
              std::string::npos)
        << caller_.received;
}

// The caller types while the sysop's shell runs, the menu's keys among them: nothing of it
// reaches the door after the shell, and the caller's next key is the one the door reads.
TEST_F(RemoteCallTest, KeysTheCallerTypesDuringTheShellAreDroppedAfterIt) {
    dir_.Write("SHELL.COM", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir_.Path("SHELL.COM"), std::filesystem::perms::owner_all);
    std::string comspec = "COMSPEC=C:" + dir_.Path("SHELL.COM");
    std::replace(comspec.begin(), comspec.end(), '/', '\\');
    environment_.push_back(comspec);
    CallerScript script(caller_, {"x"});
    script_ = &script;
    static RecordingCaller* caller;
    caller = &caller_;
    static bool typed;
    typed = false;
    pc::SetExecTestHook([](uint16_t*) {
        caller->Send("qiqiqi");
        typed = true;
    });
    static KeyCode key;
    const int level = Run(+[] {
        StartCall();
        pc::PushKey(0x2400);  // Alt-J
        key = GetKey();
    });
    pc::SetExecTestHook(nullptr);
    ASSERT_TRUE(typed) << "the shell did not run";
    EXPECT_EQ(level, 0);
    EXPECT_EQ(key, 'x');
    EXPECT_NE(caller_.received.find("SysOp has left the building...Thnx for waiting."),
              std::string::npos)
        << caller_.received;
}

// Both sides type; the caller's keys come in the caller's colour, the sysop's in the sysop's,
// on both screens, and the caller's Esc ends the chat.
TEST_F(RemoteCallTest, ChatWhereBothSidesTypeEndsWithTheCallersEsc) {
    config_.SetChatColorSysop("\x1b[1;33m");
    config_.SetChatColorUser("\x1b[1;36m");
    CallerScript script(caller_, {"h", "i", "!", "\x1b"});
    script_ = &script;
    // The sysop types a key as the caller's next one comes; the sysop's is read first.
    script.before_packet = [](std::size_t packet) {
        if (packet == 1) pc::PushKey(0x1E61);  // a
        if (packet == 2) pc::PushKey(0x1579);  // y
    };
    // After the chat the wait goes on, and the call ends on inactivity.
    EXPECT_EQ(Run(+[] {
                  StartCall();
                  pc::PushKey(0x2E00);  // Alt-C
                  GetKey();
              }),
              0);
    EXPECT_TRUE(script.all_sent());
    const std::string user = "\x1b[1;36m", sysop = "\x1b[1;33m";
    EXPECT_NE(caller_.received.find(user + "h" + sysop + "a" + user + "i" + sysop + "y" + user +
                                    "!" + user + "\x1b[1A"),
              std::string::npos)
        << caller_.received;
    // On the local screen the same colours: light cyan for the caller, yellow for the sysop.
    bool found = false;
    for (int row = 0; row < pc::ScreenRows() && !found; ++row) {
        const std::size_t column = pc::ScreenLine(row).find("haiy!");
        if (column == std::string::npos) continue;
        found = true;
        const int c = int(column);
        for (const auto& [offset, attr] :
             {std::pair{0, 0x0B}, std::pair{1, 0x0E}, std::pair{2, 0x0B}, std::pair{3, 0x0E},
              std::pair{4, 0x0B}}) {
            EXPECT_EQ(pc::ScreenCell(c + offset, row).attr, attr) << offset;
        }
    }
    EXPECT_TRUE(found) << ScreenText();
}

}  // namespace

#include "kit/console/hot_keys.h"

#include <algorithm>

#include "comm/timers.h"
#include "kit/console/dos_shell.h"
#include "kit/console/program_search.h"
#include "kit/console/status_bar.h"
#include "kit/core/call_state.h"
#include "kit/core/file_display.h"
#include "kit/core/host_records.h"
#include "kit/core/output.h"
#include "kit/core/sysop_console.h"
#include "kit/screen/format.h"
#include "platform/console.h"
#include "platform/runtime.h"

using pc::Text;

namespace {

using namespace key_code;

constexpr char kBel = 7;
constexpr char kBoxHorizontal = '\xC4';
constexpr char kMiddleDot = '\xFA';

constexpr uint32_t kClickHz = 200;
constexpr uint16_t kClickMs = 5;
constexpr int32_t kSweepLowHz = 2000, kSweepHighHz = 4000;  // 1 Hz a millisecond
constexpr uint16_t kCountdownStepMs = 200;

constexpr int32_t kLevelStep = 5, kTopLevel = 255;
constexpr int32_t kTopBudget = 999;  // minutes

constexpr uint8_t kVipMarkColor = 0x8A;   // blinking light green
constexpr uint8_t kKillMarkColor = 0x8C;  // blinking light red

constexpr std::size_t kFileNameRoom = 76;  // the dots of the prompt's second line

// The sysop hears that a key was taken.
void Click() {
    pc::SpeakerTone(kClickHz);
    DelayMs(kClickMs);
    pc::SpeakerOff();
}

// Every pitch from one end to the other, both included, for a millisecond each.
void Sweep(int32_t from_hz, int32_t to_hz) {
    const int32_t step = from_hz < to_hz ? 1 : -1;
    for (int32_t hz = from_hz; hz != to_hz + step; hz += step) {
        pc::SpeakerTone(static_cast<uint32_t>(hz));
        DelayMs(1);
    }
    pc::SpeakerOff();
}

// The bar is changed in place only where it shows the value; a page drawn later shows the
// value of its moment anyway.
bool BarShowsPage(uint8_t page) { return StatusBar.BarShown && StatusBar.CurrentBarPage == page; }

void MarkBox(uint8_t page, uint8_t column, uint8_t row, bool set, uint8_t mark_color) {
    if (!BarShowsPage(page)) return;
    if (set) {
        BarWriteAt(mark_color, StatusBar.BarBackColor, column, row, Text(1, kBarMarker));
    } else {
        BarWriteAt(StatusBar.BarTextColor, StatusBar.BarBackColor, column, row, " ");
    }
}

// The values of page 2 begin at column 7 of their lines.
void ShowCounter(uint8_t row, int32_t value) {
    if (!BarShowsPage(2)) return;
    BarWriteAt(StatusBar.BarHighlightColor, StatusBar.BarBackColor, 7, row, FormatNumber(value, 3));
}

void ToggleVip(KeyCode&) {
    const bool vip = !Host.Drop.VipUser();
    Host.Drop.SetVipUser(vip);
    MarkBox(1, 78, 1, vip, kVipMarkColor);
    Click();
}

void ToggleKillUser(KeyCode&) {
    const bool kill = !Host.Drop.KillUser();
    Host.Drop.SetKillUser(kill);
    if (kill) {
        Sweep(kSweepHighHz, kSweepLowHz);
    } else {
        Sweep(kSweepLowHz, kSweepHighHz);
    }
    MarkBox(2, 62, 2, kill, kKillMarkColor);
}

void SetLevel(int32_t level) {
    Host.Drop.SetSecurityLevel(static_cast<uint16_t>(level));
    ShowCounter(1, level);
    Click();
}

// Counted wider than the record's 16 bits, so that a level near 65535 is capped at the top
// rather than wrapping round to a handful.
void RaiseLevel(KeyCode&) {
    SetLevel(std::min(int32_t{Host.Drop.SecurityLevel()} + kLevelStep, kTopLevel));
}

// A step below 0, and any level that stays above the top, go to 0.
void LowerLevel(KeyCode&) {
    const int32_t level = int32_t{Host.Drop.SecurityLevel()} - kLevelStep;
    SetLevel(level < 0 || level > kTopLevel ? 0 : level);
}

// The bounds hold for the budget; the minutes left may go below 0 when the call has already
// run longer than the new budget, and the next pass of the key wait then ends it.
void AdjustBudget(int32_t minutes) {
    Time.TimeBudget = static_cast<int16_t>(std::clamp(Time.TimeBudget + minutes, 0, kTopBudget));
    ShowCounter(2, MinutesLeft());
    Click();
}

void RingCaller(KeyCode&) { Print(Text(1, kBel)); }

void SwitchScreenLines(KeyCode&) { ToggleScreenLines(); }

void Chat(KeyCode& key) {
    DisplayFile(Host.Config.TextFileDir() + "CHATSTART", false);
    do {
        key = GetKey();
        EchoChatKey(key, KeyInput.KeyFromRemote);
    } while (key != kEsc);
    DisplayFile(Host.Config.TextFileDir() + "CHATEND", false);
}

[[noreturn]] void ThrowBack(KeyCode&) {
    SetPipeColor(15, 0);
    ClearScreen();
    PrintLine(Text(1, kBel));
    PrintLine("The Sysop is throwing you out of the door!");
    PrintLine(Text("Standby as control returns to ") + Host.Config.BbsName());
    for (char digit = '5'; digit >= '1'; --digit) {
        Print(Text(1, digit) + " ");
        DelayMs(kCountdownStepMs);
    }
    Print("Poff!");
    // Back to the host with the call still up: no hang-up.
    pc::Halt(1);
}

[[noreturn]] void HangUp(KeyCode&) { HangUpAndEnd(); }

// The generator is never seeded: the same characters every run.
void SendGarbage(KeyCode&) {
    const uint32_t count = 8 + pc::RandomBelow(15);
    for (uint32_t i = 0; i < count; ++i) {
        Print(Text(1, static_cast<char>(33 + pc::RandomBelow(222))));
    }
}

void ShowTypedFile(KeyCode&) { TypeFile(); }

void ClearBothScreens(KeyCode&) { ClearScreen(); }

// The command processor with the door swapped out. Its status is not shown: without a shell
// (none found, no swap space) the caller reads the closing text all the same.
void ShellToDos(KeyCode&) {
    Print("SysOp has left the building...");
    PutEnv("PROMPT=Type \"EXIT\" to return to TAVRiN Version " TAVRIN_VERSION "$_$p$g");
    RunShell("");
    FlushAll();
    Print("Thnx for waiting.");
}

[[noreturn]] void LockOut(KeyCode&) {
    Host.Drop.SetSecurityLevel(0);  // reaches the host with the record written back at exit
    DisplayFile(Host.Config.TextFileDir() + "LOCKOUT", false);
    HangUpAndEnd();
}

struct SysopKey {
    KeyCode key;
    bool needs_shift;  // without Shift the key is the door's
    void (*act)(KeyCode& key);
};

// Alt-Z is on the Alt help page, but it is no hot key: it reaches the door.
constexpr SysopKey kSysopKeys[] = {
    {kInsert, true, ToggleVip},
    {kDelete, true, ToggleKillUser},
    {kHome, true, RingCaller},
    {kEnd, true, SwitchScreenLines},
    {kPageUp, true, RaiseLevel},
    {kPageDown, true, LowerLevel},
    {kUp, true, [](KeyCode&) { AdjustBudget(1); }},
    {kDown, true, [](KeyCode&) { AdjustBudget(-1); }},
    {kRight, true, [](KeyCode&) { AdjustBudget(5); }},
    {kLeft, true, [](KeyCode&) { AdjustBudget(-5); }},
    {kAltC, false, Chat},
    {kAltQ, false, ThrowBack},
    {kAltH, false, HangUp},
    {kAltG, false, SendGarbage},
    {kAltT, false, ShowTypedFile},
    {kAltS, false, ClearBothScreens},
    {kAltJ, false, ShellToDos},
    {kAltL, false, LockOut},
};

// The name typed at the prompt, byte by byte from the console: no port, no supervision, no
// hot keys. An extended key's 0 is dropped and its scan code taken like any other byte, so
// Up adds "H". Empty after Esc.
Text ReadFileName() {
    Text name;
    for (;;) {
        const auto byte = static_cast<uint8_t>(pc::ReadLocalKey());
        if (byte == kEnter) return name;
        if (byte == kEsc) return Text();
        if (byte == kBackspace) {
            if (name.empty()) continue;
            name.erase(name.size() - 1);
            pc::WriteLocal(Text(1, '\b') + kMiddleDot + '\b');
        } else if (byte >= 32 && byte <= 154 && name.size() < kFileNameRoom) {
            name += static_cast<char>(byte);
            pc::WriteLocalChar(static_cast<char>(byte));
        }
    }
}

}  // namespace

namespace {

// 1 to 10 for F1 to F10, with or without Shift (the keyboard gives the shifted keys codes of
// their own); 0 for every other key.
uint8_t FunctionKeyNumber(KeyCode key) {
    using namespace key_code;
    if (key >= kF1 && key <= kF10) return static_cast<uint8_t>(key - kF1 + 1);
    if (key >= kShiftF1 && key <= kShiftF10) return static_cast<uint8_t>(key - kShiftF1 + 1);
    return 0;
}

}  // namespace

void InitHotKeys() { SysopConsole.OfferLocalKey = HandleSysopKey; }

bool HandleSysopKey(KeyCode& key) {
    // F1 to F9 draw their page, F10 removes the bar; Shift makes no difference to them.
    if (const uint8_t number = FunctionKeyNumber(key); number != 0) {
        ShowStatusPage(number);
        return true;
    }
    const bool shift = ShiftKeyDown();
    for (const SysopKey& row : kSysopKeys) {
        if (row.key != key) continue;
        if (row.needs_shift && !shift) return false;
        row.act(key);
        return true;
    }
    return false;
}

void TypeFile() {
    const Text line1 =
        Text(" ") +
        CenterText("[ ^Enter path + filename to display or Esc to quit^ ]", 80, kBoxHorizontal);
    const Text line2 = Text(" [^") + Text(kFileNameRoom, kMiddleDot) + "^]";
    DrawBarLines(line1, line2);
    SaveLocalCursor();
    pc::SetLocalForeground(StatusBar.BarHighlightColor);
    pc::SetLocalBackground(StatusBar.BarBackColor);
    SetHardwareCursor(3, 2);  // the first dot
    const Text name = ReadFileName();
    RestoreLocalCursor();
    // Before any page was drawn this is page 0, which draws nothing: the prompt stays.
    ShowStatusPage(StatusBar.CurrentBarPage);
    if (name.empty() || !FileExists(name)) return;
    NewLine();
    DisplayFile(name, true);
}

void EchoChatKey(KeyCode key, bool from_remote) {
    if (key == kBackspace) {
        Print("\x1b[1D ");  // the backspace itself then steps back over the blank
    } else if (key == kEnter) {
        NewLine();
    }
    const Text color = from_remote ? Host.Config.ChatColorUser() : Host.Config.ChatColorSysop();
    // The Esc that ends the chat gets its colour but is not sent: a lone ESC would take the
    // next text written, on either screen, as the rest of an escape sequence.
    if (key == kEsc) {
        Print(color);
    } else {
        Print(color + static_cast<char>(key));
    }
}

#include "kit/core/keys.h"

#include <string>

#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "kit/core/file_display.h"
#include "kit/core/host_records.h"
#include "kit/core/output.h"
#include "kit/core/sysop_console.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/idle.h"

using pc::Text;

KeyInputState KeyInput;

namespace {

constexpr char kEscChar = '\x1B';
constexpr char kBel = '\x07';

Text Decimal(int32_t value) { return Text(std::to_string(value)); }

// Scan codes of keys without a character that become 128 + scan: Alt letters and digits,
// the function keys, and the cursor block.
bool IsExtendedScan(uint8_t scan) {
    return (scan >= 15 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50) ||
           (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
           (scan >= 79 && scan <= 127);
}

void StartWait(KeyCode& key) {
    key = 0;
    KeyInput.KeyFromRemote = true;
    StartTimerSeconds(KeyInput.InactivityTimer, KeyInput.InactivityLimit);
    KeyInput.InactivityWarned = false;
}

enum class TimeLimitStep { None, Notice, End };

// What the time limit's step does if it looks now.
TimeLimitStep TimeLimitStepNow() {
    if (!Call.TimeLimitOn) return TimeLimitStep::None;
    const int16_t left = MinutesLeft();
    if (left == 2 && !KeyInput.TimeWarned) return TimeLimitStep::Notice;
    if (left <= 0) return TimeLimitStep::End;
    return TimeLimitStep::None;
}

// The time slice sleeps until the first moment a step after it acts: the inactivity warning
// and end, and the time limit's notice and end. Asked anew before every slice, since a pause
// inside a pass (a notice's beeps) takes the wakes it sleeps through; a step already due keeps
// the slice from sleeping at all.
void WakeForTheNextStep() {
    if (!KeyInput.InactivityWarned) {
        WakeAtElapsedSeconds(KeyInput.InactivityTimer, KeyInput.InactivityWarning);
    }
    WakeAtElapsedSeconds(KeyInput.InactivityTimer, KeyInput.InactivityLimit);
    if (TimeLimitStepNow() != TimeLimitStep::None) pc::WakeAt(pc::ClockNowUs());
    else WakeForTheNextMinute();
}

void WarnOfInactivity() {
    if (KeyInput.InactivityWarned) return;
    if (ElapsedSeconds(KeyInput.InactivityTimer) < KeyInput.InactivityWarning) return;
    KeyInput.InactivityWarned = true;
    ShowNotice(Text("Warning: Inactivity timeout in ") +
               Decimal(KeyInput.InactivityLimit - KeyInput.InactivityWarning) + " sec.");
}

void SuperviseTimeLimit() {
    switch (TimeLimitStepNow()) {
        case TimeLimitStep::None: return;
        case TimeLimitStep::Notice:
            KeyInput.TimeWarned = true;
            ShowNotice("Warning: Less then 2 minutes remaining for this call.");
            return;
        case TimeLimitStep::End: EndForTheTimeLimit();
    }
}

void EndOnInactivity() {
    if (ElapsedSeconds(KeyInput.InactivityTimer) < KeyInput.InactivityLimit) return;
    DisplayFile(Host.Config.TextFileDir() + "TIMEOUT", false);
    NewLine();
    Channel.PipeCodesOn = true;
    Print(Text("|07TAVRiN: Inactivity occured at ") + TimeString('E'));
    Print(Text(" on ") + DateString('L') + ".");
    NoteEndReason("the caller was inactive too long");
    HangUpAndEnd();
}

}  // namespace

void InitKeyInput() { KeyInput = KeyInputState{}; }

void WakeForTheNextMinute() {
    if (Call.TimeLimitOn) pc::WakeAt(pc::NextMinuteUs(pc::ClockNowUs()));
}

bool TimeIsUp() { return TimeLimitStepNow() == TimeLimitStep::End; }

void EndForTheTimeLimit() {
    SetPipeColor(7, 0);
    NewLine();
    Print("Your time limit has expired, please call back tomorrow.");
    NoteEndReason("the time limit expired");
    HangUpAndEnd();
}

KeyCode MapScanCode(uint8_t scan) {
    if (IsExtendedScan(scan)) return static_cast<KeyCode>(128 + scan);
    // F11, F12 and their Shift, Ctrl and Alt forms land just above the Alt-digit codes.
    if (scan >= 128 && scan <= 140) return static_cast<KeyCode>(scan + 6);
    return scan;
}

KeyCode CursorKeyCode(uint8_t letter) {
    switch (letter) {
        case 'A':
        case 'a': return key_code::kUp;
        case 'B':
        case 'b': return key_code::kDown;
        case 'C':
        case 'c': return key_code::kRight;
        case 'D':
        case 'd': return key_code::kLeft;
        case 'H':
        case 'h': return key_code::kHome;
        case 'K':
        case 'k': return key_code::kEnd;
        default: return 0;
    }
}

KeyCode ReadLocalKeyCode() {
    const auto key = static_cast<uint8_t>(pc::ReadLocalKey());
    if (key != 0) return key;
    return MapScanCode(static_cast<uint8_t>(pc::ReadLocalKey()));
}

void ReadRemoteKey(KeyCode& key) {
    while (!DoorCharReady()) GiveTimeSlice();
    uint8_t received = 0;
    if (DoorReceiveChar(received)) {
        key = received;
    } else {
        DoorFlushInput();
    }
}

bool KeyWaiting() { return pc::LocalKeyWaiting() || (!Call.LocalMode && DoorCharReady()); }

int16_t MinutesLeft() {
    const pc::DateTime now = pc::DosDate();
    int32_t hour = now.hour;
    // Past midnight since the call started: the hours go on counting from 24.
    if (hour < Time.CallStartHour) hour += 24;
    const int32_t left = Time.TimeBudget + int32_t{Time.CallStartMinute} - now.minute -
                         (hour - int32_t{Time.CallStartHour}) * 60;
    return static_cast<int16_t>(left);
}

void HangUpAndEnd() {
    if (!Call.LocalMode) DoorHangUp();
    pc::Halt(0);
}

void ShowNotice(const Text& notice) {
    Print(Text(1, kEscChar) + "[1A");
    Print(Text(2, kBel));
    Print(notice + kEscChar + "[1B" + kEscChar + "[" + Decimal(int32_t(notice.size())) + "D");
}

KeyCode ReadKeySupervised() {
    KeyCode key = 0;
    StartWait(key);
    for (;;) {
        bool took_remote = false;
        CheckCarrier();
        if (pc::LocalKeyWaiting()) {
            key = ReadLocalKeyCode();
            KeyInput.KeyFromRemote = false;
            if (SysopConsole.OfferLocalKey(key)) {
                // A sysop command is no input: the wait starts afresh.
                StartWait(key);
                continue;
            }
        } else if (!Call.LocalMode && DoorCharReady()) {
            ReadRemoteKey(key);
            took_remote = true;
        }
        // Only a pass that found the ring empty gives time away: the idle call sleeps until
        // the machine sees a change, and the caller's next bytes, already in the ring, are
        // none. A NUL from the caller is no key, yet more may wait behind it (a full ring has
        // the sender held off, and nothing would wake the sleep).
        if (key == 0 && !took_remote) {
            WakeForTheNextStep();
            GiveTimeSlice();
        }
        // Also in the pass that brought a key: a key at the moment of a timeout does not save
        // the call.
        WarnOfInactivity();
        SuperviseTimeLimit();
        EndOnInactivity();
        if (key != 0) return key;
    }
}

KeyCode FinishEscape(const KeySource& source, bool* cursor) {
    *cursor = false;
    const int64_t esc_us = pc::ClockNowUs();
    // A rest already at hand is found by the polls, with no pause; one that a line still
    // carries, by the source's waits.
    uint16_t counter = kEscapePolls;
    bool waiting = false;
    while (!waiting && --counter != 0) waiting = source.waiting();
    while (!waiting && source.wait_more != nullptr && source.wait_more(esc_us)) {
        waiting = source.waiting();
    }
    if (!waiting) return key_code::kEsc;
    KeyCode key = source.read();
    if (key != '[') return key;
    key = source.read();
    if (KeyCode decoded = CursorKeyCode(key); decoded != 0) {
        *cursor = true;
        return decoded;
    }
    return key;
}

bool WaitForRestOfSequence(int64_t esc_us) {
    const int64_t deadline = esc_us + kEscapeRestUs;
    if (Call.LocalMode || pc::ClockNowUs() >= deadline) return false;
    pc::WakeAt(deadline);
    GiveTimeSlice();
    return true;
}

KeyCode GetKey() {
    KeyCode key = ReadKeySupervised();
    if (KeyInput.KeyFromRemote && key == key_code::kEsc) {
        bool cursor = false;
        key =
            FinishEscape(KeySource{KeyWaiting, ReadKeySupervised, WaitForRestOfSequence}, &cursor);
        if (cursor) return key;
    }
    pc::EmptyTypeAhead();
    return key;
}

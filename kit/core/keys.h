// Key input from either side, and the supervision of the call while the door waits for a key:
// carrier, the sysop's hot keys, inactivity, and the caller's time limit.
#pragma once

#include <cstdint>

#include "comm/timers.h"
#include "platform/dos/text.h"

// One key from either side: a character as its code; a local key without a character as 128
// plus its scan code (see MapScanCode); the caller's cursor sequences as the local cursor keys.
using KeyCode = uint8_t;

namespace key_code {
constexpr KeyCode kBackspace = 8, kEnter = 13, kEsc = 27;
constexpr KeyCode kShiftTab = 143;
constexpr KeyCode kF1 = 187, kF10 = 196;
constexpr KeyCode kShiftF1 = 212, kShiftF10 = 221;  // scan codes 84 to 93
constexpr KeyCode kHome = 199, kUp = 200, kPageUp = 201, kLeft = 203, kRight = 205, kEnd = 207,
                  kDown = 208, kPageDown = 209, kInsert = 210, kDelete = 211;
constexpr KeyCode kAltQ = 144, kAltT = 148, kAltS = 159, kAltG = 162, kAltH = 163, kAltJ = 164,
                  kAltL = 166, kAltZ = 172, kAltC = 174;
}  // namespace key_code

struct KeyInputState {
    bool KeyFromRemote = false;      // set for every wait; cleared by a local key
    uint16_t InactivityLimit = 180;  // seconds of a wait that end the call
    uint16_t InactivityWarning = 120;
    TickTimer InactivityTimer;
    bool InactivityWarned = false;
    bool TimeWarned = false;  // the two-minute warning has been shown in this call
};
extern KeyInputState KeyInput;

void InitKeyInput();

// One key from either side, with the caller's cursor sequences decoded; the local type-ahead
// is emptied after it.
KeyCode GetKey();
// The supervised wait for one raw key. Ends only with a key or with the end of the program.
KeyCode ReadKeySupervised();
KeyCode ReadLocalKeyCode();
void ReadRemoteKey(KeyCode& key);
bool KeyWaiting();
int16_t MinutesLeft();
bool TimeIsUp();  // the time limit is on and no minute is left
// The minutes left change with the clock's minute: a wait under the time limit looks again
// then.
void WakeForTheNextMinute();
// The call's end when its time is up: the message, the hang-up, level 0.
[[noreturn]] void EndForTheTimeLimit();
[[noreturn]] void HangUpAndEnd();

// The KeyCode of a local key that gives character 0 and then scan code scan.
KeyCode MapScanCode(uint8_t scan);
// The cursor key that Esc "[" letter stands for (letter in either case); 0 for other letters.
KeyCode CursorKeyCode(uint8_t letter);

// Where the rest of a caller's Esc sequence comes from; GetKey uses KeyWaiting,
// ReadKeySupervised and WaitForRestOfSequence.
struct KeySource {
    bool (*waiting)();
    KeyCode (*read)();
    // After the polls: gives time for a rest that is still on its way (the Esc came at
    // esc_us) and says whether to look again; nil looks no more.
    bool (*wait_more)(int64_t esc_us) = nullptr;
};
// A line may cut a sequence between two packets: the rest is given this long from the Esc.
constexpr int64_t kEscapeRestUs = 50'000;
// Sleeps until the rest can have come or kEscapeRestUs have passed since esc_us; false once
// they have, and always in local mode.
bool WaitForRestOfSequence(int64_t esc_us);
// Polls before an Esc counts as a key of its own: the counter starts here and is decreased
// before each poll, so at most kEscapePolls - 1 polls.
constexpr uint16_t kEscapePolls = 2000;
// What follows an Esc from the caller: the cursor key of a complete sequence (and *cursor set),
// otherwise the last key read, or Esc itself when nothing followed within the polls and the
// source's wait_more.
KeyCode FinishEscape(const KeySource& source, bool* cursor);

// Writes notice over the line above the cursor, after two beeps, and puts the cursor back.
void ShowNotice(const pc::Text& notice);

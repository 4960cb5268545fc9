#include "kit/console/hot_keys.h"

#include "kit/console/status_bar.h"
#include "kit/screen/format.h"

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

bool HandleSysopKey(KeyCode& key) {
    using namespace key_code;
    // F1 to F9 draw their page, F10 removes the bar; Shift makes no difference to them.
    if (const uint8_t number = FunctionKeyNumber(key); number != 0) {
        ShowStatusPage(number);
        return true;
    }
    // The cursor-block keys are the sysop's only while Shift is held; otherwise the door gets
    // them as input.
    const bool shift = ShiftKeyDown();
    switch (key) {
        case kEnd:
            if (!shift) return false;
            ToggleScreenLines();
            return true;
        default: return false;
    }
}

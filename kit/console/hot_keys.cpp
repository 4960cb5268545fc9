#include "kit/console/hot_keys.h"

#include "kit/console/status_bar.h"
#include "kit/screen/format.h"

bool HandleSysopKey(KeyCode& key) {
    using namespace key_code;
    // F1 to F9 draw their page, F10 removes the bar; Shift makes no difference to them.
    if (key >= kF1 && key <= kF10) {
        ShowStatusPage(static_cast<uint8_t>(key - kF1 + 1));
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

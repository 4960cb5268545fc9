// The state of the call, settled at start-up and read everywhere in the kit.
#pragma once

#include <cstdint>

#include "kit/core/version.h"
#include "platform/dos/text.h"

struct CallState {
    uint8_t Node = 0;
    pc::Text HostDir;  // ends in a backslash unless empty; at most 79 characters
    bool DropLoaded = false;
    bool ConfigLoaded = false;
    bool AnsiOn = false;
    bool LocalMode = true;
    bool CarrierCheck = true;
    bool QuietMode = false;
    bool TimeLimitOn = true;
    bool MonoDisplay = false;
    uint8_t SavedTextAttr = 7;
    uint16_t SavedVideoMode = 3;
    void (*SavedExitProc)() = nullptr;
    pc::Text EndReason;  // why the call ends, for the log; empty until known
    uint8_t TrappedError = 0;  // the run-time error the exit procedure reported, 0 for none
};
extern CallState Call;

// Translation switches of the output channel.
struct ChannelSwitches {
    bool PipeCodesOn = true;
    bool MacrosOn = true;
    bool ColorCodesOn = true;
};
extern ChannelSwitches Channel;

// Time state of the call (set by the drop record, changed by the sysop's time keys).
struct CallTime {
    int16_t TimeBudget = 0;
    uint16_t CallStartHour = 0;
    uint16_t CallStartMinute = 0;
};
extern CallTime Time;

constexpr const char* kKitVersion = TAVRIN_VERSION;

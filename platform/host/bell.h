// When the PC's speaker rings the bell of the sysop's terminal. A terminal has one sound, so
// it stands for the start of each sound after silence (a BEL's beep, a hot key's click, the
// kill mark's sweep) and not for every pitch a sound moves through; rings closer together
// than the terminal can tell apart are dropped.
#pragma once

#include <cstdint>

namespace pc {

constexpr int64_t kBellGapUs = 200000;  // the terminal bell rings at most this often

struct TerminalBell {
    bool sounding = false;  // the speaker is on
    int64_t last_ring_us = INT64_MIN / 2;
};

// Follows one speaker change (hz 0: off) at the host's time now_us; true when it rings.
bool SpeakerRingsBell(TerminalBell& bell, uint32_t hz, int64_t now_us);

}  // namespace pc

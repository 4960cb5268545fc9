#include "platform/host/bell.h"

namespace pc {

bool SpeakerRingsBell(TerminalBell& bell, uint32_t hz, int64_t now_us) {
    const bool starts = hz != 0 && !bell.sounding;
    bell.sounding = hz != 0;
    if (!starts || now_us - bell.last_ring_us < kBellGapUs) return false;
    bell.last_ring_us = now_us;
    return true;
}

}  // namespace pc

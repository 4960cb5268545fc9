// The PC's speaker: its tones recorded with their clock times (tests read them), and handed to
// the host side, which may ring the terminal's bell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

void SpeakerTone(uint32_t hz);  // 0 is SpeakerOff
void SpeakerOff();
void Bell();  // the short tone for a BEL: 800 Hz for 100 ms
// Whether anyone can hear the speaker (a terminal shows the console). Where someone can, a BEL
// holds the program for its tone as the BIOS does; where no one can, its tone is recorded and
// takes no time, so that a program ending with a bell on a console nobody watches ends at
// once. Heard until the host says otherwise; ResetSpeaker makes it so again.
void SetSpeakerHeard(bool heard);
struct SpeakerEvent {
    int64_t at_us;  // clock time
    uint32_t hz;    // 0: speaker off
};
constexpr std::size_t kSpeakerEventsKept = 4096;  // the oldest go first
const std::vector<SpeakerEvent>& SpeakerEvents();
void ClearSpeakerEvents();
// Host hook: called with every speaker change (hz 0: off), so that the terminal can ring
// its bell. Set by the host side after booting; ResetSpeaker clears it.
using SpeakerHookFunction = void (*)(uint32_t hz);
extern SpeakerHookFunction SpeakerHook;
// Silent, with no tone recorded and no hook: the console's initialisation calls it.
void ResetSpeaker();

}  // namespace pc

/*
 * Turns tones, silence and the bell into timed events in one shared list and passes each frequency
 * on to the hook. Tone and off cross an instruction boundary before they record.
 */
#include "platform/pc/speaker.h"

#include "platform/pc/clock.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/system_bios.h"

namespace pc {

SpeakerHookFunction SpeakerHook = nullptr;

namespace {

constexpr uint32_t kBellHz = 800;
constexpr uint32_t kBellMs = 100;

struct SpeakerState {
    std::vector<SpeakerEvent> events;
    bool heard = true;
};
SpeakerState speaker;

void RecordSpeaker(uint32_t hz) {
    if (speaker.events.size() >= kSpeakerEventsKept) {
        // Makes room before the push: with 4096 events held, 4096 - 4096 + 1 = 1 goes, so the list
        // stays within its limit.
        speaker.events.erase(
            speaker.events.begin(),
            speaker.events.begin() +
                static_cast<std::ptrdiff_t>(speaker.events.size() - kSpeakerEventsKept + 1));
    }
    speaker.events.push_back(SpeakerEvent{ClockNowUs(), hz});
    // Called after the push, so the hook already finds its event in the list.
    if (SpeakerHook != nullptr) SpeakerHook(hz);
}

}  // namespace

void SpeakerTone(uint32_t hz) {
    InstructionBoundary();
    RecordSpeaker(hz);
}

void SpeakerOff() {
    InstructionBoundary();
    RecordSpeaker(0);
}

void Bell() {
    SpeakerTone(kBellHz);
    if (speaker.heard) PauseMs(kBellMs);
    SpeakerOff();
}

void SetSpeakerHeard(bool heard) { speaker.heard = heard; }

// This is the live list, not a copy: a later tone or reset changes it and can invalidate
// iterators.
const std::vector<SpeakerEvent>& SpeakerEvents() { return speaker.events; }

void ClearSpeakerEvents() { speaker.events.clear(); }

void ResetSpeaker() {
    speaker = SpeakerState{};
    SpeakerHook = nullptr;
}

}  // namespace pc

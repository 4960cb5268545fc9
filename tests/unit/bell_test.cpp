#include "platform/host/bell.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalBellTest, RingsAtTheStartOfEachSoundAndNotTooOften) {
    struct Step {
        const char* what;
        uint32_t hz;
        int64_t at_us;
        bool rings;
    } steps[] = {
        {"a beep starts", 800, 1000000, true},
        {"it ends", 0, 1100000, false},
        {"another too soon after", 400, 1150000, false},
        {"its second pitch", 300, 1300000, false},
        {"it ends", 0, 1400000, false},
        {"a click", 200, 2000000, true},
        {"the click ends", 0, 2005000, false},
        {"a sweep starts", 4000, 3000000, true},
        {"the sweep goes on", 3999, 3001000, false},
        {"still sounding long after", 3000, 4000000, false},
        {"the sweep ends", 0, 5000000, false},
        {"silence does not ring", 0, 6000000, false},
        {"the next sound", 800, 6000000, true},
    };
    pc::TerminalBell bell;
    for (const Step& step : steps) {
        EXPECT_EQ(pc::SpeakerRingsBell(bell, step.hz, step.at_us), step.rings) << step.what;
    }
}

}  // namespace

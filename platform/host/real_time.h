// The host's monotonic time, for what must follow real time even under the virtual clock: the
// terminal's frame rate, the bell's spacing, the wait for the rest of a key sequence.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

inline int64_t RealNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pc

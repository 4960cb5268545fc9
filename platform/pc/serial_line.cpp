/*
 * Works out speed, framing and character time from the divisor and LCR bits, and supplies the
 * line's default block transmit and its goodbye to the listener.
 */
#include "platform/pc/serial_line.h"

namespace pc {

SerialLine::~SerialLine() {
    if (listener_ != nullptr) listener_->LineDestroyed();
}

void SerialLine::TransmitBlock(const uint8_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Transmit(values[i]);
}

// Divisor 12 gives 115200 / 12 = 9600; divisor 0 gives 1, the fraction dropped.
uint32_t LineSettings::bps() const { return kUartDivisorBase / (divisor == 0 ? 65536u : divisor); }

int LineSettings::data_bits() const { return 5 + (framing & LCR_WLS); }

char LineSettings::parity() const {
    if ((framing & LCR_PEN) == 0) return 'N';
    switch (framing & (LCR_EPS | LCR_STICK)) {
        case 0: return 'O';
        case LCR_EPS: return 'E';
        case LCR_STICK: return 'M';
        default: return 'S';
    }
}

// Counted in halves so that 1.5 stop bits stay an integer.
int LineSettings::stop_half_bits() const {
    if ((framing & LCR_STB) == 0) return 2;
    return data_bits() == 5 ? 3 : 4;
}

int64_t LineSettings::CharacterTimeUs() const {
    const int64_t half_bits =
        2 * (1 + data_bits() + ((framing & LCR_PEN) != 0 ? 1 : 0)) + stop_half_bits();
    // A bit lasts 16 * divisor periods of the 1.8432 MHz crystal.
    const int64_t clocks = half_bits * 8 * (divisor == 0 ? 65536 : divisor);
    // 8N1 at divisor 12 is 20 half bits, 1920 clocks or 1041.67 us, which rounds up to 1042.
    return (clocks * 1000000 + kUartClockHz - 1) / kUartClockHz;
}

}  // namespace pc

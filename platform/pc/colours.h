// The PC's colour numbers and ANSI's name the same eight colours in another order: on a PC
// bit 0 is blue and bit 2 red, in ANSI the other way round. Swapping the two undoes itself, so
// the one table serves both ways.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint8_t kAnsiColourOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t AnsiColourOfPc(uint8_t pc_colour) { return kAnsiColourOfPc[pc_colour & 7]; }
constexpr uint8_t PcColourOfAnsi(uint8_t ansi_colour) { return kAnsiColourOfPc[ansi_colour & 7]; }

}  // namespace pc

// Inline colour codes of the kit's texts: pipe codes ("|" and two decimal digits) and @X codes
// ("@X", background and foreground as two hexadecimal digits). With ANSI on a code becomes its
// colour sequence; with ANSI off it is removed. Anything that is not a well-formed code passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/text.h"

// One @X code: its sequence, or for the four host colours which of PipeColor1 to 4 stands in.
struct ColorCodeRow {
    const char* sequence;
    uint8_t pipe_color;  // 0: use sequence; 1 to 4: the HostConfig's PipeColor<n>
};

// Codes 00 to 94 (hexadecimal), indexed by the code's value; 95 to 9F have no row.
inline constexpr std::size_t kColorCodeRows = 149;
extern const ColorCodeRow ColorCodeTable[kColorCodeRows];

void TranslatePipeCodes(pc::Text& text);
void TranslateColorCodes(pc::Text& text);

// The six colour strings of the HostConfig when no configuration was read: PipeColor1 to 4
// and the two chat colours, each a complete ANSI colour sequence.
void FillDefaultColorStrings();

#include "kit/core/color_codes.h"

#include <string_view>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/screen/format.h"

#define CSI "\x1b["

// Background in the high digit, foreground in the low one. Bright white on a background is
// bold on the default foreground; the blinking row is never bright, except 88 (dark grey).
const ColorCodeRow ColorCodeTable[kColorCodeRows] = {
    {CSI "0m" CSI "0;30m", 0},  // 00
    {CSI "0m" CSI "0;34m", 0},  // 01
    {CSI "0m" CSI "0;32m", 0},  // 02
    {CSI "0m" CSI "0;36m", 0},  // 03
    {CSI "0m" CSI "0;31m", 0},  // 04
    {CSI "0m" CSI "0;35m", 0},  // 05
    {CSI "0m" CSI "0;33m", 0},  // 06
    {CSI "0m" CSI "0;37m", 0},  // 07
    {CSI "0m" CSI "1;30m", 0},  // 08
    {CSI "0m" CSI "1;34m", 0},  // 09
    {CSI "0m" CSI "1;32m", 0},  // 0A
    {CSI "0m" CSI "1;36m", 0},  // 0B
    {CSI "0m" CSI "1;31m", 0},  // 0C
    {CSI "0m" CSI "1;35m", 0},  // 0D
    {CSI "0m" CSI "1;33m", 0},  // 0E
    {CSI "0m" CSI "1;37m", 0},  // 0F
    {CSI "0;30;44m", 0},        // 10
    {CSI "0;34;44m", 0},        // 11
    {CSI "0;32;44m", 0},        // 12
    {CSI "0;36;44m", 0},        // 13
    {CSI "0;31;44m", 0},        // 14
    {CSI "0;35;44m", 0},        // 15
    {CSI "0;33;44m", 0},        // 16
    {CSI "0;37;44m", 0},        // 17
    {CSI "1;30;44m", 0},        // 18
    {CSI "1;34;44m", 0},        // 19
    {CSI "1;32;44m", 0},        // 1A
    {CSI "1;36;44m", 0},        // 1B
    {CSI "1;31;44m", 0},        // 1C
    {CSI "1;35;44m", 0},        // 1D
    {CSI "1;33;44m", 0},        // 1E
    {CSI "0;1;44m", 0},         // 1F
    {CSI "0;30;42m", 0},        // 20
    {CSI "0;34;42m", 0},        // 21
    {CSI "0;32;42m", 0},        // 22
    {CSI "0;36;42m", 0},        // 23
    {CSI "0;31;42m", 0},        // 24
    {CSI "0;35;42m", 0},        // 25
    {CSI "0;33;42m", 0},        // 26
    {CSI "0;37;42m", 0},        // 27
    {CSI "1;30;42m", 0},        // 28
    {CSI "1;34;42m", 0},        // 29
    {CSI "1;32;42m", 0},        // 2A
    {CSI "1;36;42m", 0},        // 2B
    {CSI "1;31;42m", 0},        // 2C
    {CSI "1;35;42m", 0},        // 2D
    {CSI "1;33;42m", 0},        // 2E
    {CSI "0;1;42m", 0},         // 2F
    {CSI "0;30;46m", 0},        // 30
    {CSI "0;34;46m", 0},        // 31
    {CSI "0;32;46m", 0},        // 32
    {CSI "0;36;46m", 0},        // 33
    {CSI "0;31;46m", 0},        // 34
    {CSI "0;35;46m", 0},        // 35
    {CSI "0;33;46m", 0},        // 36
    {CSI "0;37;46m", 0},        // 37
    {CSI "1;30;46m", 0},        // 38
    {CSI "1;34;46m", 0},        // 39
    {CSI "1;32;46m", 0},        // 3A
    {CSI "1;36;46m", 0},        // 3B
    {CSI "1;31;46m", 0},        // 3C
    {CSI "1;35;46m", 0},        // 3D
    {CSI "1;33;46m", 0},        // 3E
    {CSI "0;1;46m", 0},         // 3F
    {CSI "0;30;41m", 0},        // 40
    {CSI "0;34;41m", 0},        // 41
    {CSI "0;32;41m", 0},        // 42
    {CSI "0;36;41m", 0},        // 43
    {CSI "0;31;41m", 0},        // 44
    {CSI "0;35;41m", 0},        // 45
    {CSI "0;33;41m", 0},        // 46
    {CSI "0;37;41m", 0},        // 47
    {CSI "1;30;41m", 0},        // 48
    {CSI "1;34;41m", 0},        // 49
    {CSI "1;32;41m", 0},        // 4A
    {CSI "1;36;41m", 0},        // 4B
    {CSI "1;31;41m", 0},        // 4C
    {CSI "1;35;41m", 0},        // 4D
    {CSI "1;33;41m", 0},        // 4E
    {CSI "0;1;41m", 0},         // 4F
    {CSI "0;30;45m", 0},        // 50
    {CSI "0;34;45m", 0},        // 51
    {CSI "0;32;45m", 0},        // 52
    {CSI "0;36;45m", 0},        // 53
    {CSI "0;31;45m", 0},        // 54
    {CSI "0;35;45m", 0},        // 55
    {CSI "0;33;45m", 0},        // 56
    {CSI "0;37;45m", 0},        // 57
    {CSI "1;30;45m", 0},        // 58
    {CSI "1;34;45m", 0},        // 59
    {CSI "1;32;45m", 0},        // 5A
    {CSI "1;36;45m", 0},        // 5B
    {CSI "1;31;45m", 0},        // 5C
    {CSI "1;35;45m", 0},        // 5D
    {CSI "1;33;45m", 0},        // 5E
    {CSI "0;1;45m", 0},         // 5F
    {CSI "0;30;43m", 0},        // 60
    {CSI "0;34;43m", 0},        // 61
    {CSI "0;32;43m", 0},        // 62
    {CSI "0;36;43m", 0},        // 63
    {CSI "0;31;43m", 0},        // 64
    {CSI "0;35;43m", 0},        // 65
    {CSI "0;33;43m", 0},        // 66
    {CSI "0;37;43m", 0},        // 67
    {CSI "1;30;43m", 0},        // 68
    {CSI "1;34;43m", 0},        // 69
    {CSI "1;32;43m", 0},        // 6A
    {CSI "1;36;43m", 0},        // 6B
    {CSI "1;31;43m", 0},        // 6C
    {CSI "1;35;43m", 0},        // 6D
    {CSI "1;33;43m", 0},        // 6E
    {CSI "0;1;43m", 0},         // 6F
    {CSI "0;30;47m", 0},        // 70
    {CSI "0;34;47m", 0},        // 71
    {CSI "0;32;47m", 0},        // 72
    {CSI "0;36;47m", 0},        // 73
    {CSI "0;31;47m", 0},        // 74
    {CSI "0;35;47m", 0},        // 75
    {CSI "0;33;47m", 0},        // 76
    {CSI "0;37;47m", 0},        // 77
    {CSI "1;30;47m", 0},        // 78
    {CSI "1;34;47m", 0},        // 79
    {CSI "1;32;47m", 0},        // 7A
    {CSI "1;36;47m", 0},        // 7B
    {CSI "1;31;47m", 0},        // 7C
    {CSI "1;35;47m", 0},        // 7D
    {CSI "1;33;47m", 0},        // 7E
    {CSI "0;1;47m", 0},         // 7F
    {CSI "0;30m" CSI "5m", 0},  // 80
    {CSI "0;34m" CSI "5m", 0},  // 81
    {CSI "0;32m" CSI "5m", 0},  // 82
    {CSI "0;36m" CSI "5m", 0},  // 83
    {CSI "0;31m" CSI "5m", 0},  // 84
    {CSI "0;35m" CSI "5m", 0},  // 85
    {CSI "0;33m" CSI "5m", 0},  // 86
    {CSI "0;37m" CSI "5m", 0},  // 87
    {CSI "1;30m" CSI "5m", 0},  // 88
    {CSI "0;34m" CSI "5m", 0},  // 89
    {CSI "0;32m" CSI "5m", 0},  // 8A
    {CSI "0;36m" CSI "5m", 0},  // 8B
    {CSI "0;31m" CSI "5m", 0},  // 8C
    {CSI "0;35m" CSI "5m", 0},  // 8D
    {CSI "0;33m" CSI "5m", 0},  // 8E
    {CSI "0;37m" CSI "5m", 0},  // 8F
    {CSI "00m", 0},             // 90
    {"", 1},                    // 91: PipeColor1
    {"", 2},                    // 92: PipeColor2
    {"", 3},                    // 93: PipeColor3
    {"", 4},                    // 94: PipeColor4
};

#undef CSI

namespace {

pc::Text HostPipeColor(int which) {
    switch (which) {
        case 1: return Host.Config.PipeColor1();
        case 2: return Host.Config.PipeColor2();
        case 3: return Host.Config.PipeColor3();
        case 4: return Host.Config.PipeColor4();
        default: return {};
    }
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The sequence of pipe code n; codes without a colour give nothing.
pc::Text PipeCodeSequence(int n) {
    if (n <= 15) return ColorToAnsi(uint8_t(n)) + "m";
    if (n >= 20 && n <= 35) return ColorToAnsi(uint8_t(128 + n - 20)) + "m";
    if (n >= 40 && n <= 47) return BackgroundToAnsi(uint8_t(n - 40), false) + "m";
    if (n >= 51 && n <= 54) return HostPipeColor(n - 50);
    return {};
}

pc::Text ColorCodeSequence(int code) {
    if (code < 0 || std::size_t(code) >= kColorCodeRows) return {};
    const ColorCodeRow& row = ColorCodeTable[code];
    if (row.pipe_color != 0) return HostPipeColor(row.pipe_color);
    return pc::Text(row.sequence);
}

}  // namespace

void TranslatePipeCodes(pc::Text& text) {
    const std::string_view t = text.view();
    pc::Text result;
    std::size_t done = 0;  // characters of t already carried into result
    for (std::size_t p = t.find('|'); p != std::string_view::npos; p = t.find('|', done)) {
        if (p + 2 < t.size() && t[p + 1] >= '0' && t[p + 1] <= '5' && IsDecimal(t[p + 2])) {
            result.append(t.substr(done, p - done));
            const int n = (t[p + 1] - '0') * 10 + (t[p + 2] - '0');
            if (Call.AnsiOn) result.append(PipeCodeSequence(n));
            done = p + 3;
        } else {
            // Not a code: the "|" stays and the scan goes on behind it.
            result.append(t.substr(done, p + 1 - done));
            done = p + 1;
        }
    }
    result.append(t.substr(done));
    text = result;
}

void TranslateColorCodes(pc::Text& text) {
    const std::string_view t = text.view();
    pc::Text result;
    std::size_t done = 0;
    for (std::size_t p = t.find('@'); p != std::string_view::npos; p = t.find('@', done)) {
        if (p + 3 < t.size() && (t[p + 1] == 'X' || t[p + 1] == 'x') && IsDecimal(t[p + 2]) &&
            HexValue(t[p + 3]) >= 0) {
            result.append(t.substr(done, p - done));
            const int code = (t[p + 2] - '0') * 16 + HexValue(t[p + 3]);
            if (Call.AnsiOn) result.append(ColorCodeSequence(code));
            done = p + 4;
        } else {
            result.append(t.substr(done, p + 1 - done));
            done = p + 1;
        }
    }
    result.append(t.substr(done));
    text = result;
}

void FillDefaultColorStrings() {
    Host.Config.SetPipeColor1((ColorToAnsi(7) + "m").view());
    Host.Config.SetPipeColor2((ColorToAnsi(9) + "m").view());
    Host.Config.SetPipeColor3((ColorToAnsi(15) + "m").view());
    Host.Config.SetPipeColor4((ColorToAnsi(1) + "m").view());
    Host.Config.SetChatColorSysop((ColorToAnsi(14) + "m").view());
    Host.Config.SetChatColorUser((ColorToAnsi(11) + "m").view());
}

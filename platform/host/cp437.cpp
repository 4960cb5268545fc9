#include "platform/host/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {
namespace {

// 00h-1Fh are the glyphs the video hardware shows for the control codes; 00h is a blank.
// clang-format off
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on

// clang-format off
constexpr char32_t kHigh[128] = {
    // 80h: accented letters and currency
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // A0h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h: shading and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h: Greek and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// Characters that stand in for a table glyph in other fonts and input methods.
constexpr std::pair<char32_t, uint8_t> kLookAlikes[] = {
    {0x03B2, 0xE1},  // beta for sharp s
    {0x03BC, 0xE6},  // mu for micro sign
    {0x2126, 0xEA},  // ohm sign for omega
    {0x2211, 0xE4},  // n-ary sum for sigma
    {0x03D5, 0xED},  // phi symbol
    {0x2205, 0xED},  // empty set, drawn as phi
    {0x2208, 0xEE},  // element of, drawn as epsilon
    {0x22C5, 0xF9},  // dot operator
    {0x00A6, 0x7C},  // broken bar
};

constexpr char32_t Glyph(unsigned code) {
    if (code < 0x20) return kLow[code];
    if (code == 0x7F) return 0x2302;
    if (code < 0x80) return code;
    return kHigh[code - 0x80];
}

struct Utf8Glyph {
    char bytes[3];
    uint8_t length;
};

constexpr Utf8Glyph EncodeGlyph(char32_t ch) {
    Utf8Glyph g{};
    if (ch < 0x80) {
        g.bytes[0] = char(ch);
        g.length = 1;
    } else if (ch < 0x800) {
        g.bytes[0] = char(0xC0 | (ch >> 6));
        g.bytes[1] = char(0x80 | (ch & 0x3F));
        g.length = 2;
    } else {
        g.bytes[0] = char(0xE0 | (ch >> 12));
        g.bytes[1] = char(0x80 | ((ch >> 6) & 0x3F));
        g.bytes[2] = char(0x80 | (ch & 0x3F));
        g.length = 3;
    }
    return g;
}

constexpr std::array<Utf8Glyph, 256> MakeUtf8Table() {
    std::array<Utf8Glyph, 256> table{};
    for (unsigned code = 0; code < 256; ++code) table[code] = EncodeGlyph(Glyph(code));
    return table;
}

constexpr std::array<Utf8Glyph, 256> kUtf8 = MakeUtf8Table();

// Unicode to code, sorted by character, for the terminal's UTF-8 input.
struct ReverseEntry {
    char32_t ch;
    uint8_t code;
};

const std::array<ReverseEntry, 255 + std::size(kLookAlikes)>& ReverseTable() {
    static const auto table = [] {
        std::array<ReverseEntry, 255 + std::size(kLookAlikes)> t{};
        std::size_t n = 0;
        for (unsigned code = 1; code < 256; ++code) t[n++] = {Glyph(code), uint8_t(code)};
        for (const auto& [ch, code] : kLookAlikes) t[n++] = {ch, code};
        std::sort(t.begin(), t.end(),
                  [](const ReverseEntry& a, const ReverseEntry& b) { return a.ch < b.ch; });
        return t;
    }();
    return table;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) { return Glyph(code); }

std::string_view Cp437ToUtf8(uint8_t code) {
    const Utf8Glyph& g = kUtf8[code];
    return {g.bytes, g.length};
}

int UnicodeToCp437(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return int(ch);
    const auto& table = ReverseTable();
    auto it = std::lower_bound(table.begin(), table.end(), ch,
                               [](const ReverseEntry& e, char32_t c) { return e.ch < c; });
    if (it == table.end() || it->ch != ch) return -1;
    return it->code;
}

char Cp437RawByte(uint8_t code) {
    // The nearest ASCII shape of each control-code glyph: a raw terminal would act on the
    // control code itself.
    static constexpr char kLowAscii[33] =
        " oo*+++*"   // blank smileys heart diamond club spade bullet
        "ooooo***"   // inverse bullet, circles, male female, notes, sun
        "><|!..-|"   // pointers, up-down arrow, double bang, pilcrow, section, bar, arrow
        "^v><L-^v";  // arrows, right angle, left-right arrow, triangles
    if (code < 0x20) return kLowAscii[code];
    if (code == 0x7F) return '^';  // the house glyph; DEL would be swallowed
    return char(code);
}

void AppendCp437Glyph(std::string& out, uint8_t code, TerminalCharset charset) {
    if (charset == TerminalCharset::Cp437) {
        out.push_back(Cp437RawByte(code));
    } else if (code >= 0x20 && code < 0x7F) {
        out.push_back(char(code));
    } else {
        out.append(Cp437ToUtf8(code));
    }
}

std::string Cp437ToUtf8Text(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) AppendCp437Glyph(out, uint8_t(c), TerminalCharset::Utf8);
    return out;
}

int DecodeUtf8(std::string_view bytes, char32_t* ch) {
    if (bytes.empty()) return 0;
    const auto b0 = uint8_t(bytes[0]);
    int length;
    char32_t value;
    if (b0 < 0x80) {
        *ch = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (std::size_t(i) >= bytes.size()) return 0;
        const auto b = uint8_t(bytes[i]);
        if ((b & 0xC0) != 0x80) return -1;
        value = (value << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return -1;
    *ch = value;
    return length;
}

}  // namespace pc

#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct GlyphCase {
    uint8_t code;
    const char* utf8;
};

TEST(Cp437, GlyphsOfEveryRange) {
    const GlyphCase cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x02, "☻"},      {0x03, "♥"}, {0x04, "♦"}, {0x05, "♣"},
        {0x06, "♠"}, {0x07, "•"}, {0x08, "◘"},      {0x09, "○"}, {0x0A, "◙"}, {0x0B, "♂"},
        {0x0C, "♀"}, {0x0D, "♪"}, {0x0E, "♫"},      {0x0F, "☼"}, {0x10, "►"}, {0x11, "◄"},
        {0x12, "↕"}, {0x13, "‼"}, {0x14, "¶"},      {0x15, "§"}, {0x16, "▬"}, {0x17, "↨"},
        {0x18, "↑"}, {0x19, "↓"}, {0x1A, "→"},      {0x1B, "←"}, {0x1C, "∟"}, {0x1D, "↔"},
        {0x1E, "▲"}, {0x1F, "▼"}, {0x20, " "},      {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"},
        {0x80, "Ç"}, {0x81, "ü"}, {0x9B, "¢"},      {0x9E, "₧"}, {0x9F, "ƒ"}, {0xA9, "⌐"},
        {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"},      {0xB3, "│"}, {0xBA, "║"}, {0xBB, "╗"},
        {0xC4, "─"}, {0xC5, "┼"}, {0xC9, "╔"},      {0xCD, "═"}, {0xCE, "╬"}, {0xD9, "┘"},
        {0xDA, "┌"}, {0xDB, "█"}, {0xDC, "▄"},      {0xDD, "▌"}, {0xDE, "▐"}, {0xDF, "▀"},
        {0xE0, "α"}, {0xE1, "ß"}, {0xE3, "π"},      {0xE6, "µ"}, {0xEC, "∞"}, {0xF0, "≡"},
        {0xF1, "±"}, {0xF8, "°"}, {0xF9, "∙"},      {0xFA, "·"}, {0xFB, "√"}, {0xFC, "ⁿ"},
        {0xFD, "²"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const GlyphCase& c : cases) {
        EXPECT_EQ(pc::Cp437ToUtf8(c.code), c.utf8) << "code " << int(c.code);
    }
}

TEST(Cp437, EveryCodeButNulIsItsOwnGlyphAndComesBack) {
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t ch = pc::Cp437ToUnicode(uint8_t(code));
        EXPECT_TRUE(seen.insert(ch).second) << "code " << code << " shares its glyph";
        EXPECT_EQ(pc::UnicodeToCp437(ch), code) << "code " << code;
        // The UTF-8 form decodes to the same character.
        char32_t decoded = 0;
        const std::string_view utf8 = pc::Cp437ToUtf8(uint8_t(code));
        ASSERT_EQ(pc::DecodeUtf8(utf8, &decoded), int(utf8.size())) << "code " << code;
        EXPECT_EQ(decoded, ch) << "code " << code;
        // Controls never go out as themselves.
        EXPECT_GE(ch, char32_t(0x20)) << "code " << code;
        EXPECT_NE(ch, char32_t(0x7F));
    }
    EXPECT_EQ(pc::Cp437ToUnicode(0x00), char32_t(0x20));
    EXPECT_EQ(pc::UnicodeToCp437(0x20), 0x20);
}

TEST(Cp437, LookAlikesAndUnknownCharacters) {
    EXPECT_EQ(pc::UnicodeToCp437(0x03B2), 0xE1);  // beta
    EXPECT_EQ(pc::UnicodeToCp437(0x03BC), 0xE6);  // mu
    EXPECT_EQ(pc::UnicodeToCp437(0x2126), 0xEA);  // ohm
    EXPECT_EQ(pc::UnicodeToCp437(0x20AC), -1);    // euro: not in the code page
    EXPECT_EQ(pc::UnicodeToCp437(0x4E00), -1);
    EXPECT_EQ(pc::UnicodeToCp437(0x1F600), -1);
}

TEST(Cp437, RawTerminalGetsPrintableBytesOnly) {
    for (int code = 0; code < 256; ++code) {
        const auto raw = uint8_t(pc::Cp437RawByte(uint8_t(code)));
        if (code >= 0x20 && code != 0x7F) {
            EXPECT_EQ(raw, code);
        } else {
            EXPECT_GE(raw, 0x20) << "code " << code;
            EXPECT_LT(raw, 0x7F) << "code " << code;
        }
    }
    EXPECT_EQ(pc::Cp437RawByte(0x10), '>');
    EXPECT_EQ(pc::Cp437RawByte(0x18), '^');
    EXPECT_EQ(pc::Cp437RawByte(0x00), ' ');

    std::string out;
    pc::AppendCp437Glyph(out, 0xC9, pc::TerminalCharset::Cp437);
    pc::AppendCp437Glyph(out, 0x1B, pc::TerminalCharset::Cp437);
    pc::AppendCp437Glyph(out, 0xC9, pc::TerminalCharset::Utf8);
    pc::AppendCp437Glyph(out, 0x1B, pc::TerminalCharset::Utf8);
    EXPECT_EQ(out, "\xC9<╔←");
    EXPECT_EQ(pc::Cp437ToUtf8Text("\xDA\xC4\xBF a\x01"), "┌─┐ a☺");
}

TEST(Cp437, Utf8Decoding) {
    struct Case {
        std::string bytes;
        int result;
        char32_t ch;
    };
    const Case cases[] = {
        {"A", 1, 'A'},
        {"é", 2, 0xE9},
        {"╔x", 3, 0x2554},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xC3", 0, 0},  // beginning only
        {"\xE2\x95", 0, 0},
        {"\x80", -1, 0},          // continuation byte first
        {"\xC0\x80", -1, 0},      // overlong
        {"\xE0\x80\x80", -1, 0},  // overlong
        {"\xED\xA0\x80", -1, 0},  // surrogate
        {"\xC3"
         "A",
         -1, 0},  // broken sequence
        {"\xF5\x80\x80\x80", -1, 0},
    };
    for (const Case& c : cases) {
        char32_t ch = 0;
        EXPECT_EQ(pc::DecodeUtf8(c.bytes, &ch), c.result) << c.bytes;
        if (c.result > 0) {
            EXPECT_EQ(ch, c.ch) << c.bytes;
        }
    }
}

}  // namespace

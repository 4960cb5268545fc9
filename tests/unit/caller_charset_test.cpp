/*
 * Checks the translation between a door's code page 437 bytes and what the caller's terminal sends
 * and shows, either fixed to one charset or found by asking the terminal. Two helpers push text
 * through Encode towards the caller and Decode towards the door. A CallerCharset carries state
 * from call to call: the start of a split character, a partial answer, and door output held while
 * the question is open. In the automatic setting the order is Ask, then Decode until the answer is
 * found, then Release for the held output; GiveUp ends the wait without an answer.
 */
#include "platform/host/caller_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::CallerCharset;
using pc::LineCharset;

std::string Encoded(CallerCharset& charset, const std::string& door) {
    std::string wire;
    charset.Encode(reinterpret_cast<const uint8_t*>(door.data()), door.size(), &wire);
    return wire;
}

// Decodes one read as the line does: appended to what the chip has not taken yet.
std::string Decoded(CallerCharset& charset, const std::string& wire,
                    std::vector<std::size_t>* breaks = nullptr) {
    std::vector<std::size_t> none;
    // The "^" stands for a byte the chip has not taken. Decoding starts at index 1, so break
    // positions move up by one before the call and back down after it.
    std::string data = "^" + wire;
    if (breaks == nullptr) breaks = &none;
    for (std::size_t& at : *breaks) ++at;
    charset.Decode(&data, 1, breaks);
    for (std::size_t& at : *breaks) --at;
    return data.substr(1);
}

TEST(CallerCharset, Cp437PassesEveryByteBothWays) {
    CallerCharset charset(LineCharset::Cp437);
    std::string all;
    // An int counter can reach 256 and end the loop, which an unsigned byte could not.
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(Encoded(charset, all), all);
    EXPECT_EQ(Decoded(charset, all), all);
}

TEST(CallerCharset, Utf8SendsGlyphsAndLeavesControlsAndEscapesAlone) {
    CallerCharset charset(LineCharset::Utf8);
    // C9, CD, BB and B3 become box-drawing characters of three bytes each, while 01, 07 and 7F go
    // out as they are, although the code page has glyphs for them too.
    EXPECT_EQ(Encoded(charset, "\x1b[1;33m\xC9\xCD\xBB\r\n\xB3 \x01\x07\x7F"),
              "\x1b[1;33m╔═╗\r\n│ \x01\x07\x7F");
    EXPECT_EQ(Encoded(charset, "\x82t\xE9"), "étΘ");
}

TEST(CallerCharset, Utf8KeysBecomeCodesWhereTheCodePageHasThem) {
    struct Case {
        const char* wire;
        const char* door;
    } cases[] = {
        {"abc\r\x1b[A", "abc\r\x1b[A"},  // ASCII and the terminal's sequences
        {"é", "\x82"},
        {"ß", "\xE1"},
        {"β", "\xE1"},       // a look-alike of the table's glyph
        {"€x", "x"},         // not in the code page
        {"☺x", "x"},         // the glyph of 01h: no Ctrl-A for the door
        {"\xFF\xC3x", "x"},  // not UTF-8
    };
    for (const Case& c : cases) {
        // A new object for each case, so that an unfinished character cannot run over into the
        // next one.
        CallerCharset charset(LineCharset::Utf8);
        EXPECT_EQ(Decoded(charset, c.wire), c.door) << c.wire;
    }
}

TEST(CallerCharset, ACharacterSplitBetweenReadsComesWhole) {
    CallerCharset charset(LineCharset::Utf8);
    // E2 94 is the start of a three-byte character: it is kept inside the object, and 80 from the
    // next read completes it.
    EXPECT_EQ(Decoded(charset, "a\xE2\x94"), "a");
    EXPECT_EQ(Decoded(charset, "\x80z"), "\xC4z");  // ─
}

TEST(CallerCharset, BreaksKeepTheirPlaceAmongTheDecodedBytes) {
    CallerCharset charset(LineCharset::Utf8);
    std::vector<std::size_t> breaks{2, 4};  // the NULs after é and after x
    // The length is given because the text holds NULs. The two bytes of é shrink to one, so the
    // NULs at 2 and 4 end up at 1 and 3.
    EXPECT_EQ(Decoded(charset, std::string("\xC3\xA9\0x\0", 5) + "y", &breaks),
              std::string("\x82\0x\0y", 5));
    EXPECT_EQ(breaks, (std::vector<std::size_t>{1, 3}));
}

TEST(CallerCharset, OnlyAutoAsks) {
    for (LineCharset setting : {LineCharset::Cp437, LineCharset::Utf8}) {
        CallerCharset charset(setting);
        std::string wire;
        charset.Ask(&wire, 0);
        EXPECT_TRUE(wire.empty());
        EXPECT_FALSE(charset.asking());
    }
}

// The answer's column after CR and a two-byte character: 2 on a UTF-8 terminal, 3 on one
// that shows each byte.
TEST(CallerCharset, AutoTakesTheAnswerOutAndSendsWhatItHeldInTheCharsetFound) {
    struct Case {
        std::vector<std::string> reads;
        bool utf8;
        const char* keys;
    } cases[] = {
        {{"\x1b[12;2R"}, true, ""},
        {{"\x1b[12;3R"}, false, ""},
        {{"\x1b[1", "2;", "2R"}, true, ""},            // the answer split between reads
        {{"q\x1b[A\x1b[1;2Rw"}, true, "q\x1b[Aw"},    // keys around it, an arrow among them
    };
    for (const Case& c : cases) {
        CallerCharset charset(LineCharset::Auto);
        std::string wire;
        charset.Ask(&wire, 1000);
        EXPECT_EQ(wire, CallerCharset::kQuestion);
        EXPECT_EQ(charset.answer_deadline_us(), 1000 + CallerCharset::kAnswerWaitUs);
        // Nothing is sent while the answer is awaited. The count held is in door bytes, 2 here,
        // not the four bytes that "─-" takes in UTF-8.
        EXPECT_EQ(Encoded(charset, "\xC4-"), "");
        EXPECT_EQ(charset.held(), 2u);
        std::string keys;
        bool answered = false;
        for (const std::string& read : c.reads) {
            std::string data = read;
            std::vector<std::size_t> breaks;
            // Decode stands first so that it runs for every read; with the operands swapped, reads
            // after the answer would be skipped and their keys lost.
            answered = charset.Decode(&data, 0, &breaks) || answered;
            keys += data;
        }
        EXPECT_TRUE(answered);
        EXPECT_FALSE(charset.asking());
        EXPECT_EQ(charset.utf8(), c.utf8);
        EXPECT_EQ(keys, c.keys);
        // The string still holds the question, which would otherwise stand before the released
        // output.
        wire.clear();
        charset.Release(&wire);
        EXPECT_EQ(wire, c.utf8 ? "─-" : "\xC4-");
        EXPECT_EQ(Encoded(charset, "\xC4"), c.utf8 ? "─" : "\xC4");
    }
}

TEST(CallerCharset, NoAnswerIsCp437AndWhatLookedLikeOneIsTheCallersKeys) {
    CallerCharset charset(LineCharset::Auto);
    std::string wire;
    charset.Ask(&wire, 0);
    // ESC [ 3 could be the start of an answer, so it is kept back while k goes through at once.
    EXPECT_EQ(Decoded(charset, "k\x1b[3"), "k");
    std::string data;
    // The test ends the wait itself, without a clock; the bytes kept back come out as keys, in
    // order.
    charset.GiveUp(&data);
    EXPECT_EQ(data, "\x1b[3");
    EXPECT_FALSE(charset.asking());
    EXPECT_FALSE(charset.utf8());
    EXPECT_EQ(Decoded(charset, "\x1b[1;2R"), "\x1b[1;2R");  // too late: keys like any other
}

}  // namespace

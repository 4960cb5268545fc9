#include "kit/core/color_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/units.h"
#include "tests/support/machine_fixture.h"

namespace {

const std::string E = "\x1b[";

struct Case {
    const char* input;
    std::string with_ansi;
    std::string without_ansi;
};

std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
    return out;
}

class ColorCodesTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InitUnits();
        Host.Config.SetPipeColor1("<one>");
        Host.Config.SetPipeColor2("<two>");
        Host.Config.SetPipeColor3("<three>");
        Host.Config.SetPipeColor4("<four>");
    }

    std::string Translate(void (*translator)(pc::Text&), const std::string& input, bool ansi) {
        Call.AnsiOn = ansi;
        pc::Text text(input);
        translator(text);
        return text.str();
    }

    void Check(void (*translator)(pc::Text&), const Case& c) {
        EXPECT_EQ(Printable(Translate(translator, c.input, true)), Printable(c.with_ansi))
            << "input " << c.input << " with ANSI";
        EXPECT_EQ(Printable(Translate(translator, c.input, false)), Printable(c.without_ansi))
            << "input " << c.input << " without ANSI";
    }
};

TEST_F(ColorCodesTest, PipeCodes) {
    const Case cases[] = {
        {"|07Hello", E + "0;37mHello", "Hello"},
        {"|00", E + "0;30m", ""},
        {"|01|02|03|04|05|06",
         E + "0;34m" + E + "0;32m" + E + "0;36m" + E + "0;31m" + E + "0;35m" + E + "0;33m", ""},
        {"|08", E + "0;1;30m", ""},
        {"|14", E + "0;1;33m", ""},
        {"|15", E + "0;1;37m", ""},
        {"|20", E + "5;30m", ""},
        {"|27", E + "5;37m", ""},
        {"|28", E + "5;1;30m", ""},
        {"|35", E + "5;1;37m", ""},
        {"|40", E + "40m", ""},
        {"|41", E + "44m", ""},
        {"|47", E + "47m", ""},
        {"|51|52|53|54", "<one><two><three><four>", ""},
        {"a|16b|19c|36d|39e|48f|50g|55h|59i", "abcdefghi", "abcdefghi"},
        {"||07x", "|" + E + "0;37mx", "|x"},
        {"|7", "|7", "|7"},
        {"|60", "|60", "|60"},
        {"|A1", "|A1", "|A1"},
        {"x|", "x|", "x|"},
        {"x|0", "x|0", "x|0"},
        {"|0|07", "|0" + E + "0;37m", "|0"},
        {"no codes", "no codes", "no codes"},
        {"", "", ""},
    };
    for (const Case& c : cases) Check(TranslatePipeCodes, c);
}

TEST_F(ColorCodesTest, ColorCodes) {
    const Case cases[] = {
        {"@X00", E + "0m" + E + "0;30m", ""},
        {"@X0F", E + "0m" + E + "1;37m", ""},
        {"@X1E", E + "1;33;44m", ""},
        {"@X4F", E + "0;1;41m", ""},
        {"@X70", E + "0;30;47m", ""},
        {"@X8C", E + "0;31m" + E + "5m", ""},
        {"@X88", E + "1;30m" + E + "5m", ""},
        {"@X90", E + "00m", ""},
        {"@X91@X92@X93@X94", "<one><two><three><four>", ""},
        {"@x0fHi", E + "0m" + E + "1;37mHi", "Hi"},
        {"@X1e", E + "1;33;44m", ""},
        {"a@X95b@X9Fc", "abc", "abc"},
        {"@XA1", "@XA1", "@XA1"},
        {"@X0G", "@X0G", "@X0G"},
        {"@Y07", "@Y07", "@Y07"},
        {"ab@X7", "ab@X7", "ab@X7"},
        {"@", "@", "@"},
        {"a@b@X07", "a@b" + E + "0m" + E + "0;37m", "a@b"},
        {"@@X1F", "@" + E + "0;1;44m", "@"},
        {"|07", "|07", "|07"},
    };
    for (const Case& c : cases) Check(TranslateColorCodes, c);
}

TEST_F(ColorCodesTest, PipeCodesLeaveColorCodesAndTheOtherWayRound) {
    EXPECT_EQ(Translate(TranslatePipeCodes, "@X0C", true), "@X0C");
    EXPECT_EQ(Translate(TranslateColorCodes, "|07", true), "|07");
}

TEST_F(ColorCodesTest, GrowingTextIsCutTo255) {
    for (auto translator : {TranslatePipeCodes, TranslateColorCodes}) {
        const std::string code = translator == TranslatePipeCodes ? "|14" : "@X1E";
        const std::string sequence =
            translator == TranslatePipeCodes ? E + "0;1;33m" : E + "1;33;44m";
        std::string input, expected;
        while (input.size() + code.size() <= 255) input += code;
        while (expected.size() < 255) expected += sequence;
        expected.resize(255);
        EXPECT_EQ(Printable(Translate(translator, input, true)), Printable(expected));
    }
}

TEST_F(ColorCodesTest, CodesAfterACutAreNotCarriedPastTheEnd) {
    // 250 plain characters and a code whose sequence does not fit: only its start remains.
    std::string input(250, 'a');
    input += "|07";
    const std::string result = Translate(TranslatePipeCodes, input, true);
    EXPECT_EQ(result.size(), 255u);
    EXPECT_EQ(result.substr(250), E + "0;3");
}

// The rule of each row, written out from the code's two digits.
std::string ExpectedRow(int code) {
    const std::string d = "04261537";
    const int b = code >> 4, f = code & 15;
    if (b == 0)
        return E + "0m" + E + (f < 8 ? "0;3" + d.substr(f, 1) : "1;3" + d.substr(f - 8, 1)) + "m";
    if (b <= 7) {
        if (f < 8) return E + "0;3" + d[f] + ";4" + d[b] + "m";
        if (f < 15) return E + "1;3" + d[f - 8] + ";4" + d[b] + "m";
        return E + "0;1;4" + d[b] + "m";
    }
    if (b == 8) return f == 8 ? E + "1;30m" + E + "5m" : E + "0;3" + d[f % 8] + "m" + E + "5m";
    return E + "00m";
}

TEST_F(ColorCodesTest, EveryRowOfTheTableFollowsItsRule) {
    ASSERT_EQ(kColorCodeRows, 149u);
    for (int code = 0; code < 0x91; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ColorCodeTable[code].pipe_color, 0);
        EXPECT_EQ(Printable(ColorCodeTable[code].sequence), Printable(ExpectedRow(code)));
    }
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(ColorCodeTable[0x90 + k].pipe_color, k);
}

TEST_F(ColorCodesTest, EveryCodeTranslatesToItsRow) {
    const char* hex = "0123456789ABCDEF";
    for (int code = 0; code < 0xA0; ++code) {
        std::string input = std::string("@X") + hex[code >> 4] + hex[code & 15];
        std::string expected = code < 0x91 ? ExpectedRow(code) : "";
        if (code >= 0x91 && code <= 0x94) {
            const char* names[] = {"<one>", "<two>", "<three>", "<four>"};
            expected = names[code - 0x91];
        }
        EXPECT_EQ(Printable(Translate(TranslateColorCodes, input, true)), Printable(expected))
            << input;
    }
}

TEST_F(ColorCodesTest, DefaultColorStrings) {
    FillDefaultColorStrings();
    EXPECT_EQ(Printable(Host.Config.PipeColor1().str()), Printable(E + "0;37m"));
    EXPECT_EQ(Printable(Host.Config.PipeColor2().str()), Printable(E + "0;1;34m"));
    EXPECT_EQ(Printable(Host.Config.PipeColor3().str()), Printable(E + "0;1;37m"));
    EXPECT_EQ(Printable(Host.Config.PipeColor4().str()), Printable(E + "0;34m"));
    EXPECT_EQ(Printable(Host.Config.ChatColorSysop().str()), Printable(E + "0;1;33m"));
    EXPECT_EQ(Printable(Host.Config.ChatColorUser().str()), Printable(E + "0;1;36m"));
    // The host colours then stand in for pipe codes 51 to 54.
    EXPECT_EQ(Printable(Translate(TranslatePipeCodes, "|53x", true)), Printable(E + "0;1;37mx"));
}

}  // namespace

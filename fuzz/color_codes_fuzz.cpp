// Arbitrary bytes through the pipe-code and @X translators and the macro expander, alone and
// in the output channel's order. Field values come from the input too, so that values holding
// "@", "|" and macros of their own are met. Nothing may crash, hang or pass 255 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/core/call_state.h"
#include "kit/core/color_codes.h"
#include "kit/core/host_records.h"
#include "kit/core/macros.h"
#include "kit/units.h"
#include "platform/runtime.h"
#include "tests/support/machine_fixture.h"

namespace {

// Takes a length byte and that many bytes (as far as there are) from the front of input.
std::string_view TakeField(std::string_view& input) {
    if (input.empty()) return {};
    std::size_t length = uint8_t(input[0]) % 48;
    input.remove_prefix(1);
    if (length > input.size()) length = input.size();
    std::string_view field = input.substr(0, length);
    input.remove_prefix(length);
    return field;
}

// The pieces the translators and the expander care about. With the token flag set, an even
// input byte stands for a piece and an odd one for itself, so that short inputs reach codes,
// macros and values naming macros far more often than random bytes would.
constexpr std::string_view kPieces[] = {
    "@",          "|",           "X",
    "x",          "0",           "1",
    "4",          "5",           "7",
    "9",          "C",           "f",
    "@X",         "@x9",         "|0",
    "|5",         "@USERNAME@",  "@username@",
    "@LOCATION@", "@BOARDNAME@", "@CLS@",
    "@CLREOL@",   "@RATIOTYPE@", "RATIOTYPE@",
    "USERNAME@",  "@CONFNAME@",  "@TOTALSCALLS@",
    "@NODENR@",   "@MOREON@",    "@DATE@",
};
constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

std::string Decode(std::string_view input, bool tokens) {
    if (!tokens) return std::string(input);
    std::string out;
    for (char c : input) {
        const uint8_t b = uint8_t(c);
        if (b % 2 == 0) out += kPieces[(b / 2) % kPieceCount];
        else out += c;
    }
    return out;
}

void Check(const pc::Text& text) {
    if (text.size() > pc::Text::kMax) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static bool booted = false;
    if (!booted) {
        testing_support::BootTestMachine();
        booted = true;
    }
    InitUnits();
    Call.CarrierCheck = false;  // "@CLS@" writes through the channel

    std::string_view raw(reinterpret_cast<const char*>(data), size);
    const uint8_t flags = raw.empty() ? 0 : uint8_t(raw[0]);
    if (!raw.empty()) raw.remove_prefix(1);
    const std::string decoded = Decode(raw, flags & 0x40);
    std::string_view input = decoded;
    Call.AnsiOn = flags & 1;
    Call.LocalMode = !(flags & 2);
    Host.Drop.SetUserName(TakeField(input));
    Host.Drop.SetLocation(TakeField(input));
    Host.Config.SetBbsName(TakeField(input));
    Host.Config.SetPipeColor1(TakeField(input));
    Host.Drop.SetRatioType(uint16_t(flags >> 2));
    const pc::Text original(input);

    try {
        pc::Text text = original;
        switch ((flags >> 4) & 3) {
            case 0: TranslatePipeCodes(text); break;
            case 1: TranslateColorCodes(text); break;
            case 2: ExpandMacros(text); break;
            default:
                TranslatePipeCodes(text);
                Check(text);
                ExpandMacros(text);
                Check(text);
                TranslateColorCodes(text);
                break;
        }
        Check(text);
    } catch (const pc::HaltUnwind&) {
        // The statistics macros read BBS.DAT, which is missing here: a run-time error, the
        // kit's defined end for it.
    }
    return 0;
}

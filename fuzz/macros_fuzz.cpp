// Texts through the macro expander with the host's records as the host's files give them:
// the drop record and the configuration as raw bytes, BBS.DAT and CONFER.CFG as files on the
// drive. The values come from the input too, so that records whose texts are too long for
// their room, hold "@" or name macros of their own are met. Nothing may crash or hang, the text
// stays within 255 characters, and a text with no "@" in it comes back as it was.
//
// Byte 0: bit 0 ANSI, bit 1 local, bit 2 a BBS.DAT, bit 3 a CONFER.CFG, bit 4 the token form
// of the text. Then a length byte and that many bytes for each of the drop record, the
// configuration (laid over the template's bytes from a chosen offset, byte 2 of each), BBS.DAT
// and CONFER.CFG; the rest is the text, in which (token form) an even byte stands for a piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/macros.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

constexpr std::string_view kPieces[] = {
    "@",           "@USERNAME@",  "@LOCATION@",   "@BOARDNAME@",   "@SYSOP@",    "@BBSLOCATION@",
    "@SECLEVELS@", "@PHONENR@",   "@LASTTIME@",   "@LASTDATE@",    "@LASTCONF@", "@RATIOTYPE@",
    "@RATIO@",     "@CONFNAME@",  "@TOTALSCALLS@", "@TODAYCALLS@", "@CALLS@",    "@COMPUTERTYPE@",
    "@TIMELEFT@",  "@DATE@",      "@TIME@",       "@NODENR@",      "@BAUD@",     "@CLS@",
    "@CLREOL@",    "@MOREON@",    "@DOWNK@",      "@TOPUPCPS@",    "@x",         "|",
    "USERNAME@",   "RATIOTYPE@",
};

struct Input {
    std::string_view rest;
    uint8_t Byte() {
        if (rest.empty()) return 0;
        const uint8_t b = static_cast<uint8_t>(rest[0]);
        rest.remove_prefix(1);
        return b;
    }
    std::string_view Part() {
        std::size_t length = Byte();
        if (length > rest.size()) length = rest.size();
        const std::string_view part = rest.substr(0, length);
        rest.remove_prefix(length);
        return part;
    }
};

// The part's bytes over the record's from a chosen place: the texts' length bytes are met
// where the host's files would have them.
void Overlay(std::span<uint8_t> record, Input& in) {
    const std::size_t at = in.Byte() * record.size() / 256;
    const std::string_view part = in.Part();
    for (std::size_t i = 0; i < part.size() && at + i < record.size(); ++i) {
        record[at + i] = static_cast<uint8_t>(part[i]);
    }
}

void WriteFile(const std::string& path, bool present, std::string_view bytes) {
    std::filesystem::remove(path);
    if (present) std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Decode(std::string_view input, bool tokens) {
    if (!tokens) return std::string(input);
    std::string out;
    for (char c : input) {
        const auto b = static_cast<uint8_t>(c);
        if (b % 2 == 0) out += kPieces[(b / 2) % std::size(kPieces)];
        else out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing_support::TempFolder folder("macros_fuzz_");
    static const bool booted = [] {
        testing_support::MachineOptions options;
        options.drives = {folder.AsDrive('C')};
        testing_support::BootTestMachine(options);
        return true;
    }();
    (void)booted;
    if (size == 0) return 0;
    InitUnits();
    Call.CarrierCheck = false;  // "@CLS@" writes through the channel

    Input in{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
    const uint8_t flags = data[0];
    Call.AnsiOn = flags & 1;
    Call.LocalMode = flags & 2;
    Overlay(Host.Drop.bytes, in);
    Overlay(Host.Config.bytes, in);
    WriteFile(folder.Path("BBS.DAT"), flags & 4, in.Part());
    WriteFile(folder.Path("CONFER.CFG"), flags & 8, in.Part());

    const pc::Text original(Decode(in.rest, flags & 0x10));
    pc::Text text = original;
    try {
        ExpandMacros(text);
    } catch (const pc::HaltUnwind&) {
        // A file the host left unreadable is a run-time error, the kit's defined end for it.
        return 0;
    }
    if (text.size() > pc::Text::kMax) std::abort();
    if (original.find('@') == pc::Text::npos && text != original) std::abort();
    return 0;
}

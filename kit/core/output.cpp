#include "kit/core/output.h"

#include <string>
#include <string_view>

#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/core/color_codes.h"
#include "kit/core/door_port.h"
#include "kit/core/keys.h"
#include "kit/core/macros.h"
#include "kit/screen/ansi.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/scoped_value.h"
#include "platform/pc/vectors.h"

namespace {

constexpr int kTextOpenAttempts = 101;
constexpr char kBell = 7;

bool CarrierLost() { return Call.CarrierCheck && !DoorCarrierDetect(); }

[[noreturn]] void EndForLostCarrier() {
    pc::WriteStdOutLine("No carrier..., Exiting with error level 99.");
    NoteEndReason("carrier lost");
    pc::Halt(kLostCarrierLevel);
}

// The carrier test and the three translations, on the channel's own copy of a text. The
// order matters: a macro value may bring @X codes that are still translated, while pipe
// codes in a value stay as they are.
void TranslateForOutput(pc::Text& text) {
    CheckCarrier();
    if (Channel.PipeCodesOn && text.contains('|')) TranslatePipeCodes(text);
    if (Channel.MacrosOn && text.contains('@')) ExpandMacros(text);
    if (Channel.ColorCodesOn && text.contains('@')) TranslateColorCodes(text);
}

// One byte to the caller once the port has room for it. A caller gone, or one who never reads,
// would hold the wait forever: it looks at the carrier, and at the time limit. Once the time
// is up, what waits in the ring is never to be read: it is dropped, so that the last message
// goes out. False, the byte unsent, when the carrier went during the wait.
bool SendWhenThereIsRoom(char ch) {
    while (!DoorTransmitReady()) {
        if (CarrierLost()) return false;
        if (TimeIsUp()) {
            DoorFlushOutput();
            EndForTheTimeLimit();
        }
        WakeForTheNextMinute();
        GiveTimeSlice();
    }
    DoorSendChar(ch);
    return true;
}

// The caller gets exactly what the local emulator got, the quiet mode's removals included.
// False when the carrier went while the caller's part waited for room; what was left of it
// is not sent.
bool WriteBothSides(std::string_view text) {
    std::string quiet;
    if (Call.QuietMode && text.find(kBell) != std::string_view::npos) {
        quiet = text;
        std::erase(quiet, kBell);
        text = quiet;
    }
    EmulateText(text);
    if (Call.LocalMode) return true;
    for (char c : text) {
        if (!SendWhenThereIsRoom(c)) return false;
    }
    return true;
}

}  // namespace

void CheckCarrier() {
    if (CarrierLost()) EndForLostCarrier();
}

void Print(const pc::Text& text) {
    pc::Text copy = text;
    TranslateForOutput(copy);
    if (!WriteBothSides(copy.view())) EndForLostCarrier();
}

void PrintLine(const pc::Text& text) {
    pc::Text copy = text;
    TranslateForOutput(copy);
    copy += "\r\n";  // cut to 255: a full text keeps only what fits of the line end
    if (!WriteBothSides(copy.view())) EndForLostCarrier();
}

bool WriteUntranslated(std::string_view bytes) { return !CarrierLost() && WriteBothSides(bytes); }

void NewLine() { Print("\r\n"); }

void ClearScreen() { Print("\x1b[2J"); }

void MoveCursor(uint8_t column, uint8_t row) {
    Print(pc::Text("\x1b[") + FormatNumber(row, 0) + ";" + FormatNumber(column, 0) + "H");
}

void SetColor(uint8_t colour) {
    if (Call.AnsiOn) Print(ColorToAnsi(colour) + "m");
}

void SetPipeColor(uint8_t foreground, uint8_t background) {
    if (!Call.AnsiOn) return;
    // Its one text needs pipe codes; the caller's setting comes back even when the text ends
    // the program.
    const pc::ScopedValue pipe_codes(Channel.PipeCodesOn, true);
    Print(pc::Text("|") + TwoDigits(foreground) + "|" + TwoDigits(uint16_t(background + 40)));
}

void SaveCursor() { Print("\x1b[s"); }

void RestoreCursor() { Print("\x1b[u"); }

void SendRemoteChar(char ch) {
    if (!SendWhenThereIsRoom(ch)) EndForLostCarrier();
}

void FlushAll() {
    if (!Call.LocalMode) DoorFlushOutput();
    pc::EmptyTypeAhead();
    if (!Call.LocalMode) DoorFlushInput();
}

void GiveTimeSlice() {
    pc::Registers regs;
    regs.ax = 0x1000;  // DESQview and compatibles: give up the time slice
    pc::Intr(0x15, regs);
    regs = pc::Registers{};
    regs.ax = 0x1680;  // Windows and OS/2: release the time slice
    pc::Intr(0x2F, regs);
}

bool ResetTextRetry(pc::TextFile& file) {
    pc::IoChecksOff unchecked;
    for (int attempt = 0; attempt < kTextOpenAttempts; ++attempt) {
        pc::ResetText(file);
        if (pc::IOResult() == 0) return true;
    }
    return false;
}

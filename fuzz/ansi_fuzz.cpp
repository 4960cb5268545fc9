// Arbitrary bytes through the ANSI emulator, as a hostile caller or a broken screen file would
// send them. Whatever arrives, the cursor stays inside the window and nothing is written
// outside it (the status bar above the window is the sysop's, not the caller's).
//
// The first bytes choose the set-up: byte 0 bit 0 a window of its own (bytes 1 to 4), bit 1
// the 50-line mode, bits 2 to 4 the chunk size; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kit/screen/ansi.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "tests/support/machine_fixture.h"

namespace {

struct Window {
    int left, top, right, bottom;  // 1-based absolute, inclusive
    bool Contains(int column, int row) const {
        return column >= left && column <= right && row >= top && row <= bottom;
    }
};

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "ansi_fuzz: %s\n", what);
    std::abort();
}

void CheckInvariants(const Window& w) {
    const pc::ScreenPoint at = pc::CursorOnScreen();
    if (!w.Contains(at.column + 1, at.row + 1)) Violation("cursor left the window");
    const AnsiEmulatorState& e = AnsiEmulator;
    if (e.RawCount > kAnsiRawSize) Violation("raw buffer overrun");
    if (e.ParamCount < 1 || e.ParamCount > kAnsiMaxParams) Violation("parameter count");
    if (e.State == AnsiState::Plain && e.RawCount != 0) Violation("raw bytes kept in text");
    for (const AnsiParamText& p : e.ParamText) {
        if (p.length > kAnsiParamDigits) Violation("parameter text overrun");
    }
}

// Every cell outside the window gets a mark of its own, so a stray write cannot go unseen.
// The video buffer is read directly: the check must cost less than the run it checks.
std::vector<uint8_t> MarkOutside(const Window& w) {
    const int columns = pc::ScreenColumns(), rows = pc::ScreenRows();
    uint8_t* video = pc::MemoryAt(pc::VideoLinear());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int i = row * columns + column;
            if (w.Contains(column + 1, row + 1)) continue;
            video[2 * i] = static_cast<uint8_t>('A' + i % 26);
            video[2 * i + 1] = static_cast<uint8_t>(i % 251);
        }
    }
    return std::vector<uint8_t>(video, video + 2 * columns * rows);
}

void CheckOutside(const Window& w, const std::vector<uint8_t>& before) {
    const int columns = pc::ScreenColumns(), rows = pc::ScreenRows();
    const uint8_t* video = pc::MemoryAt(pc::VideoLinear());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (w.Contains(column + 1, row + 1)) continue;
            const std::size_t i = static_cast<std::size_t>(2 * (row * columns + column));
            if (video[i] != before[i] || video[i + 1] != before[i + 1]) {
                Violation("write outside the window");
            }
        }
    }
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = [] {
        testing_support::BootTestMachine();
        return true;
    }();
    (void)booted;
    if (size == 0) return 0;

    const uint8_t setup = data[0];
    std::size_t pos = 1;
    const uint16_t mode = (setup & 0x02) ? pc::kTallFontMode : 3;
    if (pc::CurrentVideoMode() != mode) pc::SetVideoMode(mode);
    const int columns = pc::ScreenColumns(), rows = pc::ScreenRows();
    Window w{1, 1, columns, rows};
    pc::SetLocalWindow(w.left, w.top, w.right, w.bottom);
    pc::ClearSpeakerEvents();  // bells are many here; the log is not what is tested
    if ((setup & 0x01) && size >= pos + 4) {
        w.left = Clamp(1 + data[pos] % columns, 1, columns);
        w.top = Clamp(1 + data[pos + 1] % rows, 1, rows);
        w.right = Clamp(w.left + data[pos + 2] % columns, w.left, columns);
        w.bottom = Clamp(w.top + data[pos + 3] % rows, w.top, rows);
        pos += 4;
        pc::SetLocalWindow(w.left, w.top, w.right, w.bottom);
    }
    const std::size_t chunk = 1 + ((setup >> 2) & 0x07) * 9;

    InitFormat();
    InitAnsiEmulator();
    pc::Console.LocalAttribute = 7;
    const std::vector<uint8_t> before = MarkOutside(w);

    const std::string_view text(reinterpret_cast<const char*>(data) + pos, size - pos);
    for (std::size_t i = 0; i < text.size(); i += chunk) {
        EmulateText(text.substr(i, chunk));
        CheckInvariants(w);
    }
    CheckOutside(w, before);
    return 0;
}

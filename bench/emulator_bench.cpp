// Bytes per second through the internal ANSI emulator into the video buffer, and, on the same
// bytes in the same run, through libvterm's parser and screen, so the two can be compared.
// The input is a generated 64 KiB ANSI screen: colour changes, cursor moves, erases, saved
// positions, line ends and runs of text and block characters, handed over in texts of at most
// 255 bytes as the output channel hands them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/core/call_state.h"
#include "kit/core/output.h"
#include "kit/screen/ansi.h"
#include "kit/screen/format.h"
#include "kit/units.h"
#include "platform/console.h"
#include "platform/system.h"

#if __has_include(<vterm.h>)
#include <vterm.h>

using pc::Text;
#define KORVAIL_HAVE_VTERM 1
#endif

namespace {

constexpr std::size_t kScreenBytes = 64 * 1024;
constexpr std::size_t kChunk = 255;

struct Random {
    uint32_t state = 12345;
    uint32_t Below(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint32_t>((static_cast<uint64_t>(state) * n) >> 32);
    }
};

std::string GenerateScreen() {
    static const char kWords[] = "The quick board list of every node and caller online ";
    static const char kBlocks[] = "\xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde\xc4\xcd\xb3\xba";
    Random rng;
    std::string out = "\x1b[0m\x1b[2J";
    while (out.size() < kScreenBytes) {
        switch (rng.Below(10)) {
            case 0:
            case 1:
                out += "\x1b[0;" + std::string(rng.Below(2) ? "1;" : "") + "3" +
                       std::to_string(rng.Below(8)) + ";4" + std::to_string(rng.Below(8)) + "m";
                break;
            case 2:
                out += "\x1b[" + std::to_string(1 + rng.Below(25)) + ";" +
                       std::to_string(1 + rng.Below(80)) + "H";
                break;
            case 3:
                out += "\x1b[" + std::to_string(1 + rng.Below(10)) + "ABCD"[rng.Below(4)];
                break;
            case 4: {
                std::size_t n = 1 + rng.Below(30);
                for (std::size_t i = 0; i < n; ++i) out += kBlocks[rng.Below(sizeof kBlocks - 1)];
                break;
            }
            case 5:
                out += rng.Below(4) == 0 ? "\x1b[K" : (rng.Below(2) ? "\x1b[s" : "\x1b[u");
                break;
            case 6: out += "\r\n"; break;
            default: {
                std::size_t start = rng.Below(sizeof kWords - 21);
                out.append(kWords + start, 1 + rng.Below(20));
                break;
            }
        }
    }
    return out;
}

const std::string& Screen() {
    static const std::string screen = GenerateScreen();
    return screen;
}

void BootBenchMachine() {
    pc::MachineSettings settings;
    settings.console = pc::ConsoleKind::None;
    settings.virtual_clock = true;
    settings.bell = false;
    pc::BootMachine(settings, {}, {});
    InitFormat();
    InitAnsiEmulator();
}

void BM_EmulateText(benchmark::State& state) {
    const std::string_view screen = Screen();
    BootBenchMachine();
    for (auto _ : state) {
        for (std::size_t i = 0; i < screen.size(); i += kChunk) {
            EmulateText(screen.substr(i, kChunk));
        }
        benchmark::DoNotOptimize(pc::ScreenCell(0, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_EmulateText);

// One character per call, as the file display feeds a screen file.
void BM_EmulateCharByChar(benchmark::State& state) {
    const std::string_view screen = Screen();
    BootBenchMachine();
    for (auto _ : state) {
        for (char ch : screen) EmulateChar(ch);
        benchmark::DoNotOptimize(pc::ScreenCell(0, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_EmulateCharByChar);

// The whole output channel of a local call: carrier test, the three translations, the
// emulator.
void BM_PrintLocal(benchmark::State& state) {
    const std::string_view screen = Screen();
    BootBenchMachine();
    InitUnits();
    Call.CarrierCheck = false;
    Call.AnsiOn = true;
    for (auto _ : state) {
        for (std::size_t i = 0; i < screen.size(); i += kChunk) {
            Print(Text(screen.substr(i, kChunk)));
        }
        benchmark::DoNotOptimize(pc::ScreenCell(0, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_PrintLocal);

#ifdef KORVAIL_HAVE_VTERM
void BM_VtermInputWrite(benchmark::State& state) {
    const std::string_view screen = Screen();
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);  // one byte per character, as on the PC
    VTermScreen* vts = vterm_obtain_screen(vt);
    vterm_screen_reset(vts, 1);
    for (auto _ : state) {
        for (std::size_t i = 0; i < screen.size(); i += kChunk) {
            std::string_view chunk = screen.substr(i, kChunk);
            vterm_input_write(vt, chunk.data(), chunk.size());
        }
        VTermScreenCell cell;
        vterm_screen_get_cell(vts, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
    vterm_free(vt);
}
BENCHMARK(BM_VtermInputWrite);
#endif

}  // namespace

BENCHMARK_MAIN();

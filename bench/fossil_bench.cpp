// Throughput of the caller's side through the FOSSIL, to set beside serial_bench's UART
// figures: bytes from the line into the FOSSIL's buffer and out through CharReady and
// ReceiveChar (functions 03h and 02h); and back through SendChar (function 01h) to the line,
// and as the output channel sends, through TransmitReady and SendChar (03h, then 01h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/payload.h"
#include "comm/fossil.h"
#include "comm/ports.h"
#include "kit/units.h"
#include "platform/pc/com_ports.h"
#include "platform/dos/fossil.h"
#include "platform/pc/serial_line.h"
#include "tests/doubles/serial_lines.h"
#include "platform/boot/system.h"
#include "platform/boot/com_lines.h"

namespace {

// As much as the FOSSIL's buffer holds, so that a chunk never waits on the line.
constexpr std::size_t kChunk = pc::kFossilBufferSize;

// The FOSSIL on, with a caller on COM1, its port open as the kit opens it.
struct Rig {
    explicit Rig(bool virtual_clock) {
        pc::MachineSettings settings;
        settings.console = pc::ConsoleKind::None;
        settings.virtual_clock = virtual_clock;
        settings.bell = false;
        settings.fossil = true;
        pc::BootMachine(settings, {}, {});
        InitUnits();
        InstallFossilDriver();
        pc::AttachComLine(1, &caller);
        PortOps.OpenPort(port, 0, 38400, 0, 8, 1, 0, 0, kFossilDefaultOptions);
        if (port != nullptr) PortOps.SetHardwareFlow(port, true, 0, 0, 0x0A);
    }
    ~Rig() { PortOps.ClosePort(port); }
    pc::TestCallerLine caller;
    PortRecord* port = nullptr;
};

void BM_ReceiveFromTheLine(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    if (rig.port == nullptr) {
        state.SkipWithError("the FOSSIL's COM1 did not open");
        return;
    }
    const std::string payload = PrintablePayload(kChunk);
    uint8_t ch = 0;
    for (auto _ : state) {
        rig.caller.Send(payload);
        for (std::size_t i = 0; i < kChunk; ++i) PortOps.ReceiveChar(rig.port, ch);
        benchmark::DoNotOptimize(ch);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ReceiveFromTheLine)->ArgName("virtual_clock")->Arg(0)->Arg(1);

// Bytes to the line through SendChar; asking TransmitReady before each byte, as the output
// channel does.
void SendThrough(benchmark::State& state, bool ask_for_room) {
    Rig rig(state.range(0) != 0);
    if (rig.port == nullptr) {
        state.SkipWithError("the FOSSIL's COM1 did not open");
        return;
    }
    const std::string payload = PrintablePayload(kChunk);
    for (auto _ : state) {
        for (char c : payload) {
            while (ask_for_room && !PortOps.TransmitReady(rig.port)) {}
            PortOps.SendChar(rig.port, static_cast<uint8_t>(c));
        }
        benchmark::DoNotOptimize(rig.caller.TakeTransmitted());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_SendToTheLine(benchmark::State& state) { SendThrough(state, false); }
BENCHMARK(BM_SendToTheLine)->ArgName("virtual_clock")->Arg(0)->Arg(1);

// The output channel's way: TransmitReady (function 03h), then SendChar, a byte at a time.
void BM_SendWhenThereIsRoom(benchmark::State& state) { SendThrough(state, true); }
BENCHMARK(BM_SendWhenThereIsRoom)->ArgName("virtual_clock")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

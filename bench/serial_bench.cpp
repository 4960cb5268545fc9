// Throughput of the caller's side: bytes from the line through the UART, the driver's
// interrupt handler and ReceiveChar; and back out through SendChar, the transmit interrupt and
// the chip to the line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/payload.h"
#include "comm/ports.h"
#include "comm/uart.h"
#include "kit/units.h"
#include "platform/boot/system.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/serial_line.h"
#include "platform/pc/uart.h"
#include "tests/doubles/serial_lines.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr std::size_t kChunk = 4096;
constexpr uint16_t kRingSize = 8192;

// The board's COM1, a 16550A with its FIFO on, with a caller on its line; on the clock the
// door runs with (real), and on the tests' (virtual).
struct Rig {
    explicit Rig(bool virtual_clock) {
        pc::MachineSettings settings;
        settings.console = pc::ConsoleKind::None;
        settings.virtual_clock = virtual_clock;
        settings.bell = false;
        settings.com[0] = pc::ComSetting{.uart = pc::UartModel::k16550A, .speed_bps = 115200};
        pc::BootMachine(settings, {}, {});
        InitUnits();
        pc::BoardComPort(1)->AttachLine(&caller);
        SetFifo(kCom1, true, 14);
        PortOps.OpenPortAsFound(port, 0, kRingSize, kRingSize);
    }
    ~Rig() { PortOps.ClosePort(port); }
    pc::TestCallerLine caller;
    PortRecord* port = nullptr;
};

void BM_ReceiveFromTheLine(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    if (rig.port == nullptr) {
        state.SkipWithError("COM1 did not open");
        return;
    }
    const std::string payload = PrintablePayload(kChunk);
    uint8_t ch = 0;
    for (auto _ : state) {
        rig.caller.Send(payload);
        for (std::size_t i = 0; i < kChunk; ++i) {
            // The handler runs at a boundary; the ring usually holds the whole chunk by then.
            while (!PortOps.CharReady(rig.port)) pc::InstructionBoundary();
            PortOps.ReceiveChar(rig.port, ch);
        }
        benchmark::DoNotOptimize(ch);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ReceiveFromTheLine)->ArgName("virtual_clock")->Arg(0)->Arg(1);

void BM_SendToTheLine(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    if (rig.port == nullptr) {
        state.SkipWithError("COM1 did not open");
        return;
    }
    const std::string payload = PrintablePayload(kChunk);
    for (auto _ : state) {
        for (char c : payload) {
            while (!PortOps.TransmitReady(rig.port)) pc::InstructionBoundary();
            PortOps.SendChar(rig.port, static_cast<uint8_t>(c));
        }
        benchmark::DoNotOptimize(rig.caller.TakeTransmitted());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_SendToTheLine)->ArgName("virtual_clock")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

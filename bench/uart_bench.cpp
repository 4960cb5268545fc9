// Bytes per second through a COM port's chip on the port bus, the way an interrupt-driven
// driver moves them: received bytes from the line through the FIFO and RBR, and sent bytes
// through THR to the line, with the interrupt identification read around them. This is the
// chip's share of the serial path; the driver's rings and handler come on top.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/boot/system.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/serial_line.h"
#include "tests/doubles/serial_lines.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr std::size_t kBlock = 64 * 1024;

void BootWithCom1(pc::TestCallerLine& caller) {
    pc::MachineSettings settings;
    settings.console = pc::ConsoleKind::None;
    pc::BootMachine(settings, {}, {});
    pc::DisableInterrupts();  // the loops below play the handler themselves
    pc::BoardComPort(1)->AttachLine(&caller);
    pc::OutPort(kCom1 + pc::FCR, pc::FCR_FIFO_ENABLE | pc::FCR_TRIGGER_14);
    pc::OutPort(kCom1 + pc::IER, pc::IER_ERBFI | pc::IER_ETBEI);
}

void BM_ReceiveThroughTheChip(benchmark::State& state) {
    pc::TestCallerLine caller;
    BootWithCom1(caller);
    const std::string block(kBlock, 'r');
    uint64_t sum = 0;
    for (auto _ : state) {
        caller.Send(block);
        while ((pc::InPort(kCom1 + pc::IIR) & pc::IIR_NO_INT) == 0) {
            while (pc::InPort(kCom1 + pc::LSR) & pc::LSR_DR) sum += pc::InPort(kCom1 + pc::RBR);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_ReceiveThroughTheChip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendThroughTheChip(benchmark::State& state) {
    pc::TestCallerLine caller;
    BootWithCom1(caller);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            pc::InPort(kCom1 + pc::IIR);  // THR empty, as the handler is told
            pc::OutPort(kCom1 + pc::THR, static_cast<uint8_t>(i));
        }
        benchmark::DoNotOptimize(caller.TakeTransmitted());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_SendThroughTheChip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

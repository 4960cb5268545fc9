// Throughput of a COM port's host line: a screen's bytes written to the chip's transmitter
// reach a caller on a loopback TCP socket, telnet or raw, with the caller reading as fast as
// it can (in the same thread, between the door's bursts).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/boot/system.h"
#include "platform/host/lines.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/uart_registers.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr std::size_t kScreen = 1 << 20;

int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

std::size_t Drain(int fd) {
    static char buffer[1 << 16];
    std::size_t taken = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return taken;
        taken += static_cast<std::size_t>(n);
    }
}

void BM_ScreenToALoopbackCaller(benchmark::State& state) {
    const bool telnet = state.range(0) != 0;
    pc::MachineSettings settings;
    settings.console = pc::ConsoleKind::None;
    pc::BootMachine(settings, {}, {});
    pc::LineSpec spec;
    pc::ParseLineSpec(telnet ? "telnet-listen:127.0.0.1:0" : "listen:127.0.0.1:0", &spec);
    std::string error;
    std::unique_ptr<pc::HostLine> line = pc::OpenLine(spec, &error);
    if (line == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int caller = ConnectTo(line->listening_port());
    line->AwaitCaller(pc::HostMonotonicUs() + 1'000'000);
    pc::BoardComPort(1)->AttachLine(line.get());
    for (auto _ : state) {
        std::size_t sent = 0, taken = 0;
        while (sent < kScreen) {
            // The driver's way: bytes while CTS is up, then the host is looked at.
            while (sent < kScreen && (pc::InPort(kCom1 + pc::MSR) & pc::MSR_CTS) != 0) {
                pc::OutPort(kCom1 + pc::THR, static_cast<uint8_t>(' ' + sent % 95));
                ++sent;
            }
            line->Flush();
            taken += Drain(caller);
        }
        while (line->send_buffered() > 0 || taken < kScreen) {
            line->Flush();
            pollfd p{caller, POLLIN, 0};
            ::poll(&p, 1, 100);
            taken += Drain(caller);
            if (!telnet && taken >= kScreen) break;
            if (telnet && line->send_buffered() == 0 && taken >= kScreen) break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScreen);
    line.reset();
    ::close(caller);
}
BENCHMARK(BM_ScreenToALoopbackCaller)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

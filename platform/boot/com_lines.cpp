#include "platform/boot/com_lines.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/dos/fossil.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"

namespace pc {
namespace {

constexpr int64_t kCloseDrainUs = 5'000'000;

std::array<std::unique_ptr<HostLine>, kComPorts> com_lines;

}  // namespace

void AttachComLine(int number, SerialLine* line) {
    if (number < 1 || number > kComPorts) return;
    if (!FossilInstalled()) {
        if (ComPort* port = BoardComPort(number)) port->AttachLine(line);
        return;
    }
    RemoveBoardComPort(number);
    AttachFossilLine(number - 1, line,
                     CurrentSettings().com[static_cast<std::size_t>(number - 1)].speed_bps);
}

bool OpenComLines(const MachineSettings& settings, std::string_view program_name) {
    CloseComLines();
    bool waiting = false;
    for (int com = 1; com <= kComPorts; ++com) {
        const LineSpec& spec = settings.lines[static_cast<std::size_t>(com - 1)];
        if (spec.kind == LineKind::None) continue;
        std::string error;
        std::unique_ptr<HostLine> line = OpenLine(spec, &error);
        if (line == nullptr) {
            std::fprintf(stderr, "%.*s: cannot open the line of COM%d: %s\n",
                         int(program_name.size()), program_name.data(), com, error.c_str());
            CloseComLines();
            return false;
        }
        if (spec.kind == LineKind::Pty) {
            std::fprintf(stderr, "%.*s: COM%d is the pseudo-terminal %s\n",
                         int(program_name.size()), program_name.data(), com,
                         line->pty_name().c_str());
        }
        waiting = waiting || spec.kind == LineKind::Listen || spec.kind == LineKind::Pty;
        com_lines[static_cast<std::size_t>(com - 1)] = std::move(line);
    }
    if (waiting) {
        const int64_t deadline = HostMonotonicUs() + int64_t{settings.listen_wait_s} * 1'000'000;
        for (auto& line : com_lines) {
            if (line != nullptr) line->AwaitCaller(deadline);
        }
    }
    // Plugged in once the callers are there, so that the chips find the carrier as it is at
    // the program's start, with no change to report.
    for (int com = 1; com <= kComPorts; ++com) {
        HostLine* line = com_lines[static_cast<std::size_t>(com - 1)].get();
        if (line != nullptr) AttachComLine(com, line);
    }
    return true;
}

HostLine* ComLine(int number) {
    if (number < 1 || number > kComPorts) return nullptr;
    return com_lines[static_cast<std::size_t>(number - 1)].get();
}

void CloseComLines() {
    const int64_t deadline = HostMonotonicUs() + kCloseDrainUs;
    for (auto& line : com_lines) {
        if (line == nullptr) continue;
        line->Drain(deadline);
        line.reset();
    }
}

}  // namespace pc

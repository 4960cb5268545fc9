// INT 14h register blocks through the FOSSIL, with a caller on COM1 and COM2 who sends bytes,
// changes the modem lines, reads slowly and, while the program waits, answers or hangs up.
// Nothing crashes, every waiting call ends, the information block takes no more bytes than CX
// allows, and no byte is made up or reordered on the way: the program reads a subsequence of
// what its callers sent and a caller receives a subsequence of what the program sent (flow
// characters, which either side may add or take, left out of both).
//
// Each step is four bytes: what (low 3 bits) and a parameter (high 5), then AX's high byte
// or a value, AL, and DX's port.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/boot/com_lines.h"
#include "platform/dos/fossil.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/doubles/serial_lines.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr uint8_t kXon = 17, kXoff = 19;
constexpr int kCallers = 2;
// Where the information block goes: a scratch area with guard bytes around it, one at the end
// of a segment so that an offset that wraps is met too.
constexpr uint16_t kScratchSegment = 0x7000;
constexpr uint16_t kScratchOffsets[] = {0x0100, 0xFFF0};
constexpr uint16_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA7;

// Each port's bytes both ways; flow characters left out.
struct Caller {
    pc::TestCallerLine line;
    std::string sent, received;            // by the caller, by the caller
    std::string program_sent, program_read;  // by the program
};
Caller* callers = nullptr;

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "fossil_fuzz: %s\n", what);
    std::abort();
}

std::string WithoutFlow(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c != kXon && c != kXoff) out += c;
    }
    return out;
}

bool IsSubsequence(const std::string& part, const std::string& whole) {
    std::size_t at = 0;
    for (char c : whole) {
        if (at < part.size() && part[at] == c) ++at;
    }
    return at == part.size();
}

void Collect(Caller& caller) { caller.received += WithoutFlow(caller.line.TakeTransmitted()); }

// While the program waits in the FOSSIL: each idle call the callers read what came, and
// after a while one answers (a byte, CTS and room, an XON) and, later still, hangs up.
class PatientCallers : public pc::HostDevice {
public:
    PatientCallers() { pc::AttachHost(this); }
    ~PatientCallers() override { pc::DetachHost(this); }
    PatientCallers(const PatientCallers&) = delete;
    PatientCallers& operator=(const PatientCallers&) = delete;

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        ++idles_;
        for (int i = 0; i < kCallers; ++i) {
            Caller& caller = callers[i];
            Collect(caller);
            if (idles_ == 20) {
                caller.line.SetSendCapacity(0);
                caller.line.SetCts(true);
                caller.line.Send(std::string(1, static_cast<char>(kXon)));
                caller.line.Send("w");
                caller.sent += 'w';
            }
            if (idles_ >= 40) caller.line.SetCarrier(false);
        }
        if (idles_ > 10000) Violation("a waiting call did not end with the carrier");
    }
    void Restart() { idles_ = 0; }

private:
    int idles_ = 0;
};

void CheckInformationBlock(const pc::Registers& asked, const pc::Registers& answered,
                           uint16_t offset) {
    const uint16_t allowed = asked.cx < pc::kFossilInfoSize ? asked.cx : pc::kFossilInfoSize;
    if (answered.ax != allowed) Violation("the information block's count is not CX's");
    for (int i = -kGuard; i < allowed + kGuard; ++i) {
        if (i >= 0 && i < allowed) continue;
        const auto at = static_cast<uint16_t>(offset + i);
        if (pc::PeekByte(kScratchSegment, at) != kGuardByte) {
            Violation("the information block went past its room");
        }
    }
}

void Step(const uint8_t* step, PatientCallers& patience) {
    const uint8_t what = step[0] & 7, parameter = step[0] >> 3;
    Caller& caller = callers[parameter & 1];
    switch (what) {
        case 0:
        case 1:
        case 2: {  // an INT 14h call
            pc::Registers regs;
            // Mostly the functions the driver has; now and then any function or port.
            const uint8_t function = what == 2 ? step[1] : step[1] % (pc::kFossilMaxFunction + 1);
            regs.set_ah(function);
            regs.set_al(step[2]);
            regs.dx = what == 2 ? step[3] | step[1] << 8 : step[3] % 3;
            regs.bx = step[2];
            const uint16_t offset = kScratchOffsets[parameter & 1];
            regs.es = kScratchSegment;
            regs.di = static_cast<uint16_t>(offset + (parameter >> 1 & 3));
            regs.cx = parameter & 8 ? 0xFFFF : step[2] % 24;
            for (int i = -kGuard; i < 64 + kGuard; ++i) {
                pc::PokeByte(kScratchSegment, static_cast<uint16_t>(offset + i), kGuardByte);
            }
            const pc::Registers asked = regs;
            // Bytes still on the line when the input is purged come in after the purge.
            const bool line_holds_more = asked.dx < kCallers && callers[asked.dx].line.received_waiting() > 0;
            patience.Restart();
            pc::Intr(0x14, regs);
            const bool served = asked.dx < kCallers;
            Caller& port = callers[served ? asked.dx : 0];
            const auto flow = [](uint8_t b) { return b == kXon || b == kXoff; };
            if (served && (function == 0x01 || function == 0x0B) && regs.ax != 0 &&
                (regs.ah() & pc::kFossilTimedOut) == 0 && !flow(asked.al())) {
                port.program_sent += static_cast<char>(asked.al());
            }
            if (served && function == 0x02 && regs.ax != 0xFFFF && !flow(regs.al())) {
                port.program_read += static_cast<char>(regs.al());
            }
            if (served && function == 0x1B) CheckInformationBlock(asked, regs, asked.di);
            if (served && function == 0x0A && !line_holds_more) {
                pc::Registers status;
                status.set_ah(0x03);
                status.dx = asked.dx;
                pc::Intr(0x14, status);
                if (status.ah() & pc::kFossilInputReady) Violation("input left after a purge");
            }
            break;
        }
        case 3:
        case 4: {  // the caller sends a few bytes, flow characters among them
            std::string bytes;
            for (int i = 1; i < 4; ++i) {
                const uint8_t b = step[i] % 8 == 0 ? kXon : step[i] % 8 == 1 ? kXoff : step[i];
                bytes += static_cast<char>(b);
            }
            for (int n = 0; n <= (parameter >> 1); ++n) {
                caller.line.Send(bytes);
                caller.sent += WithoutFlow(bytes);
            }
            break;
        }
        case 5:
            caller.line.SetCarrier(step[1] & 1);
            caller.line.SetCts(step[1] & 2);
            caller.line.SetDsr(step[1] & 4);
            caller.line.SetRing(step[1] & 8);
            break;
        case 6: caller.line.SetSendCapacity(step[1] % 4); break;
        default:
            Collect(caller);
            pc::AdvanceVirtualClock(step[1] * 100);
            pc::InstructionBoundary();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testing_support::MachineOptions options;
    options.fossil = true;
    testing_support::BootTestMachine(options);
    Caller lines[kCallers];
    callers = lines;
    for (int i = 0; i < kCallers; ++i) pc::AttachComLine(i + 1, &lines[i].line);
    {
        PatientCallers patience;
        for (size_t i = 0; i + 4 <= size; i += 4) Step(data + i, patience);
    }
    for (Caller& caller : lines) {
        Collect(caller);
        if (!IsSubsequence(caller.received, caller.program_sent)) {
            Violation("a caller received bytes the program never sent, or out of order");
        }
        if (!IsSubsequence(caller.program_read, caller.sent)) {
            Violation("the program read bytes its caller never sent, or out of order");
        }
    }
    return 0;
}

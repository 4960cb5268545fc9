/*
 * Keeps one process-wide set of an 8259 pair and up to eight UARTs, and connects it to the
 * machine. Installing builds the whole set; after that a port access reaches its ComPort, which
 * passes it to the UART as a register offset, and the UART drives the IRQ line and the time-out
 * back through the ComPort. Lookup and removal work on the same set, so a pointer from
 * BoardComPort dangles once that port is removed or the hardware installed again.
 */
#include "platform/pc/com_ports.h"

#include <memory>

#include "platform/pc/system_bios.h"

namespace pc {
namespace {

struct SerialHardware {
    std::unique_ptr<PicPair> pics;
    std::array<std::unique_ptr<ComPort>, kComPorts> com;
};
// Never destroyed: at exit the machine's port table may already be gone, and the devices'
// handles would detach from it.
SerialHardware& hardware = *new SerialHardware;

}  // namespace

// Members are built in the header's order: timeout_ may name uart_ before it exists because the
// callback runs only once armed, and ports_ comes last, so the bus range is taken only when the
// UART is ready and is given up first on destruction.
ComPort::ComPort(uint16_t base, int irq, UartModel model, uint32_t speed_bps)
    : base_(base),
      timeout_([this] { uart_.CharacterTimeoutDue(); }),
      uart_(model, speed_bps, this),
      ports_(AttachIo(base, kUartPortCount, this)) {
    irq_.Connect(irq);
}

// With base 4220h, a read of port 4223h becomes UART register 3.
uint8_t ComPort::ReadPort(uint16_t port) { return uart_.Read(static_cast<uint16_t>(port - base_)); }

void ComPort::WritePort(uint16_t port, uint8_t value) {
    uart_.Write(static_cast<uint16_t>(port - base_), value);
}

void ComPort::WritePortString(uint16_t port, const uint8_t* bytes, std::size_t count) {
    uart_.WriteString(static_cast<uint16_t>(port - base_), bytes, count);
}

int StandardComIrq(int com) {
    switch (com) {
        case 1: return 4;
        case 3: return MachineIsPs2() ? 3 : 4;
        default: return 3;
    }
}

uint16_t ExtraComBase(int com) {
    static constexpr uint16_t kBases[4] = {0x4220, 0x4228, 0x5220, 0x5228};
    // COM6 gives index 6 - 4 - 1 = 1, so 4228h.
    return com > kBoardComPorts && com <= kComPorts ? kBases[com - kBoardComPorts - 1] : 0;
}

void InstallSerialHardware(const std::array<ComSetting, kComPorts>& settings) {
    // The chips go before the controller that their lines are told to, and the old devices
    // leave the bus before the new ones take their ports.
    for (auto& port : hardware.com) port.reset();
    SetInterruptController(nullptr);
    hardware.pics.reset();
    hardware.pics = std::make_unique<PicPair>();
    SetInterruptController(hardware.pics.get());
    for (int com = 1; com <= kBoardComPorts; ++com) {
        const ComSetting& setting = settings[static_cast<std::size_t>(com - 1)];
        hardware.com[static_cast<std::size_t>(com - 1)] = std::make_unique<ComPort>(
            StandardComBase(com), StandardComIrq(com), setting.uart, setting.speed_bps);
        SetBiosComBase(com, StandardComBase(com));
    }
    for (int com = kBoardComPorts + 1; com <= kComPorts; ++com) {
        const ComSetting& setting = settings[static_cast<std::size_t>(com - 1)];
        // The slot stays null from the reset above, which is what BoardComPort then returns.
        if (!setting.fitted) continue;
        hardware.com[static_cast<std::size_t>(com - 1)] = std::make_unique<ComPort>(
            ExtraComBase(com), kExtraComIrq, setting.uart, setting.speed_bps);
    }
}

ComPort* BoardComPort(int number) {
    if (number < 1 || number > kComPorts) return nullptr;
    return hardware.com[static_cast<std::size_t>(number - 1)].get();
}

void RemoveBoardComPort(int number) {
    if (number < 1 || number > kComPorts) return;
    hardware.com[static_cast<std::size_t>(number - 1)].reset();
    SetBiosComBase(number, 0);
}

PicPair* BoardInterruptControllers() { return hardware.pics.get(); }

}  // namespace pc

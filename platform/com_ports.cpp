#include "platform/com_ports.h"

#include <memory>

namespace pc {
namespace {

struct SerialHardware {
    std::unique_ptr<PicPair> pics;
    std::array<std::unique_ptr<ComPort>, kBoardComPorts> com;
};
// Never destroyed: at exit the machine's port table may already be gone, and the devices'
// handles would detach from it.
SerialHardware& hardware = *new SerialHardware;

}  // namespace

ComPort::ComPort(uint16_t base, int irq, UartModel model, uint32_t speed_bps)
    : base_(base),
      timeout_([this] { uart_.CharacterTimeoutDue(); }),
      uart_(model, speed_bps, this),
      ports_(AttachIo(base, kUartPortCount, this)) {
    irq_.Connect(irq);
}

uint8_t ComPort::ReadPort(uint16_t port) { return uart_.Read(static_cast<uint16_t>(port - base_)); }

void ComPort::WritePort(uint16_t port, uint8_t value) {
    uart_.Write(static_cast<uint16_t>(port - base_), value);
}

ComResources BoardComResources(int number, bool ps2) {
    switch (number) {
        case 1: return {0x3F8, 4};
        case 2: return {0x2F8, 3};
        case 3: return ps2 ? ComResources{0x3220, 3} : ComResources{0x3E8, 4};
        default: return ps2 ? ComResources{0x3228, 3} : ComResources{0x2E8, 3};
    }
}

void InstallSerialHardware(const std::array<ComSetting, kBoardComPorts>& settings, bool ps2) {
    // The machine was reset, so the old devices' ranges and lines are already gone; the chips
    // go before the controller that their lines were told to.
    for (auto& port : hardware.com) port.reset();
    hardware.pics = std::make_unique<PicPair>();
    SetInterruptController(hardware.pics.get());
    for (int i = 0; i < kBoardComPorts; ++i) {
        const ComResources at = BoardComResources(i + 1, ps2);
        hardware.com[i] =
            std::make_unique<ComPort>(at.base, at.irq, settings[i].uart, settings[i].speed_bps);
        PokeWord(bda::kSegment, static_cast<uint16_t>(bda::kComBase + 2 * i), at.base);
    }
}

ComPort* BoardComPort(int number) {
    if (number < 1 || number > kBoardComPorts) return nullptr;
    return hardware.com[static_cast<std::size_t>(number - 1)].get();
}

PicPair* BoardInterruptControllers() { return hardware.pics.get(); }

}  // namespace pc

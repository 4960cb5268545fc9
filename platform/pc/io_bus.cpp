#include "platform/pc/io_bus.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pc {

IoDevice* detail::device_at_port[0x10000];

IoDevice::~IoDevice() = default;

void IoDevice::WritePortString(uint16_t port, const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) WritePort(port, bytes[i]);
}

namespace {

struct IoSlot {
    uint16_t first = 0;
    uint16_t count = 0;  // 0: free
};

struct IoBus {
    // Each reset starts a new epoch: handles from an earlier machine touch nothing.
    uint64_t epoch = 1;
    std::vector<IoSlot> io_slots{1};  // the attached ranges; slot 0 is "none"
};
IoBus bus;

void DetachSlot(uint32_t slot) {
    IoSlot& io = bus.io_slots[slot];
    std::fill_n(detail::device_at_port + io.first, io.count, nullptr);
    io = IoSlot{};
}

}  // namespace

void detail::ResetIoBus() {
    ++bus.epoch;
    // Only the attached ranges hold devices: clearing them, not the whole table, keeps a boot
    // cheap enough for a fuzz target to boot a machine for each input.
    for (uint32_t slot = 1; slot < bus.io_slots.size(); ++slot) DetachSlot(slot);
    bus.io_slots.assign(1, IoSlot{});
}

IoPortRange::IoPortRange(IoPortRange&& other) noexcept
    : slot_(std::exchange(other.slot_, 0)), epoch_(other.epoch_) {}

IoPortRange& IoPortRange::operator=(IoPortRange&& other) noexcept {
    if (this != &other) {
        Reset();
        slot_ = std::exchange(other.slot_, 0);
        epoch_ = other.epoch_;
    }
    return *this;
}

IoPortRange::~IoPortRange() { Reset(); }

void IoPortRange::Reset() {
    if (slot_ != 0 && epoch_ == bus.epoch) DetachSlot(slot_);
    slot_ = 0;
}

IoPortRange AttachIo(uint16_t first_port, uint16_t count, IoDevice* device) {
    const uint32_t end = uint32_t{first_port} + count;
    if (count == 0 || end > 0x10000 || device == nullptr) return IoPortRange{};
    IoDevice** const ports = detail::device_at_port + first_port;
    if (std::any_of(ports, ports + count, [](IoDevice* taken) { return taken != nullptr; })) {
        return IoPortRange{};
    }
    auto free = std::find_if(bus.io_slots.begin() + 1, bus.io_slots.end(),
                             [](const IoSlot& s) { return s.count == 0; });
    const auto slot = static_cast<uint32_t>(free - bus.io_slots.begin());
    if (free == bus.io_slots.end()) bus.io_slots.emplace_back();
    bus.io_slots[slot] = IoSlot{first_port, count};
    std::fill_n(ports, count, device);
    return IoPortRange{slot, bus.epoch};
}

}  // namespace pc

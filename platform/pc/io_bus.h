// The I/O port bus: the devices that answer the ports, and IN and OUT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/instruction_boundary.h"

namespace pc {

// I/O port bus: a device answers the ports of its ranges; an unanswered read gives FFh.
class IoDevice {
public:
    virtual ~IoDevice();
    virtual uint8_t ReadPort(uint16_t port) = 0;
    virtual void WritePort(uint16_t port, uint8_t value) = 0;
    // REP OUTSB: the bytes to one port, in order. A device whose register takes a block at
    // once (a FIFO) says so; any other sees one write per byte.
    virtual void WritePortString(uint16_t port, const uint8_t* bytes, std::size_t count);
};
// A range of ports attached to a device, for as long as the handle lives (or until Reset).
// An empty handle (a refused range, or one moved from) detaches nothing.
class IoPortRange {
public:
    IoPortRange() = default;
    IoPortRange(IoPortRange&& other) noexcept;
    IoPortRange& operator=(IoPortRange&& other) noexcept;
    IoPortRange(const IoPortRange&) = delete;
    IoPortRange& operator=(const IoPortRange&) = delete;
    ~IoPortRange();
    bool attached() const { return slot_ != 0; }
    void Reset();

private:
    friend IoPortRange AttachIo(uint16_t, uint16_t, IoDevice*);
    IoPortRange(uint32_t slot, uint64_t machine_epoch) : slot_(slot), epoch_(machine_epoch) {}
    uint32_t slot_ = 0;  // 0: none
    uint64_t epoch_ = 0;
};
// Refused (an empty handle) when the range is empty, runs past port FFFFh or overlaps a range
// already attached.
[[nodiscard]] IoPortRange AttachIo(uint16_t first_port, uint16_t count, IoDevice* device);

namespace detail {
extern IoDevice* device_at_port[0x10000];
// Detaches every range: handles from before touch nothing.
void ResetIoBus();
}  // namespace detail

// IN and OUT: each an instruction boundary.
inline uint8_t InPort(uint16_t port) {
    InstructionBoundary();
    IoDevice* device = detail::device_at_port[port];
    return device ? device->ReadPort(port) : 0xFF;
}

inline void OutPort(uint16_t port, uint8_t value) {
    InstructionBoundary();
    if (IoDevice* device = detail::device_at_port[port]) device->WritePort(port, value);
    // A write may have raised an interrupt line; the CPU takes it after this instruction.
    detail::DeliverInterrupts();
}

// REP OUTSB, one instruction and so one boundary: taken whole, as the kit issues it only with
// interrupts off (a CPU would take an interrupt between its bytes).
inline void OutPortString(uint16_t port, const uint8_t* bytes, std::size_t count) {
    InstructionBoundary();
    if (IoDevice* device = detail::device_at_port[port]) {
        device->WritePortString(port, bytes, count);
    }
    detail::DeliverInterrupts();
}

}  // namespace pc

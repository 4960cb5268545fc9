#include "platform/pc/system_bios.h"

#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {
namespace {

MachineModel model = MachineModel::At;

constexpr uint8_t kModelAt = 0xFC;
constexpr uint8_t kModelPs2 = 0xF8;
// The system configuration table INT 15h C0h points at on a PS/2-type machine: its length,
// model, submodel, BIOS revision and five feature bytes (bit 1 of the first: Micro Channel).
constexpr FarPtr kConfigurationTable{0xF000, 0xE6F5};
constexpr uint8_t kPs2Configuration[10] = {0x08, 0x00, kModelPs2, 0x00, 0x00, 0x02, 0, 0, 0, 0};

// INT 15h: the system services the kit uses.
void SystemServices(Registers& regs) {
    if (regs.ax == 0x1000) {  // the idle call of task-switching environments
        Idle();
        return;
    }
    if (regs.ah() == 0xC0 && MachineIsPs2()) {
        regs.es = kConfigurationTable.segment;
        regs.bx = kConfigurationTable.offset;
        regs.set_ah(0x00);
        regs.set_carry(false);
        return;
    }
    // Everything else, the AT's configuration table included, is "not supported" here.
    regs.set_ah(0x86);
    regs.set_carry(true);
}

}  // namespace

void InstallSystemBios(MachineModel machine_model) {
    model = machine_model;
    PokeByte(0xF000, 0xFFFE, model == MachineModel::Ps2 ? kModelPs2 : kModelAt);
    if (model == MachineModel::Ps2) {
        for (uint16_t i = 0; i < sizeof kPs2Configuration; ++i) {
            PokeByte(kConfigurationTable.segment,
                     static_cast<uint16_t>(kConfigurationTable.offset + i), kPs2Configuration[i]);
        }
    }
    SetIntVec(0x15, SystemServices);
}

bool MachineIsPs2() { return model == MachineModel::Ps2; }

uint16_t StandardComBase(int com) {
    static constexpr uint16_t kAt[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr uint16_t kPs2[4] = {0x3F8, 0x2F8, 0x3220, 0x3228};
    if (com < 1 || com > 4) return 0;
    return (MachineIsPs2() ? kPs2 : kAt)[com - 1];
}

void SetBiosComBase(int com, uint16_t base) {
    if (com < 1 || com > 4) return;
    PokeWord(bda::kSegment, static_cast<uint16_t>(bda::kComBase + 2 * (com - 1)), base);
    uint16_t ports = 0;
    for (uint16_t i = 0; i < 4; ++i) {
        ports += PeekWord(bda::kSegment, static_cast<uint16_t>(bda::kComBase + 2 * i)) != 0;
    }
    const uint16_t equipment = PeekWord(bda::kSegment, bda::kEquipment);
    PokeWord(bda::kSegment, bda::kEquipment,
             static_cast<uint16_t>((equipment & ~0x0E00) | ports << 9));
}

void PauseMs(uint32_t ms) {
    InstructionBoundary();
    SleepUntilUs(ClockNowUs() + static_cast<int64_t>(ms) * 1000);
}

}  // namespace pc

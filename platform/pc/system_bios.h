// The board as the BIOS describes it: the machine's model, with its ROM model byte and INT 15h
// (the system services, the wait for time among them), and the serial ports recorded in the
// BIOS data area.
#pragma once

#include <cstdint>

namespace pc {

// TAVRIN_MODEL: an AT, or a PS/2-type machine with Micro Channel.
enum class MachineModel { At, Ps2 };

// The model's ROM (its model byte at F000:FFFE, a PS/2's configuration table) and INT 15h, on a
// freshly reset machine. Booting calls it.
void InstallSystemBios(MachineModel model);
bool MachineIsPs2();
// The base port a BIOS gives COM1-COM4 on this model (0 for another number).
uint16_t StandardComBase(int com);
// Records a serial port in the BIOS data area as the BIOS does at start (0: absent), with the
// count of ports in the equipment word; the one who attaches a COM chip calls it.
void SetBiosComBase(int com, uint16_t base);

// Waits on the machine clock, idling (never a busy loop).
void PauseMs(uint32_t ms);

}  // namespace pc

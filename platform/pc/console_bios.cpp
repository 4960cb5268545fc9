/*
 * Points the two console interrupt vectors at their C++ handlers.
 */
#include "platform/pc/console_bios.h"

namespace pc {

void InstallConsoleBios() {
    SetIntVec(0x10, VideoBios);
    SetIntVec(0x16, KeyboardBios);
}

}  // namespace pc

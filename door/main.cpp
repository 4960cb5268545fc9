#include "door/door.h"
#include "kit/core/output.h"
#include "platform/boot/local_console.h"

int main(int argc, char** argv, char** envp) {
    const pc::HostProgram korvail{"korvail", "KORVAIL.EXE", kLostCarrierLevel};
    if (!pc::StartLocalConsole(korvail, argc, argv, envp)) return 1;
    const int level = pc::RunOnLocalConsole(DoorMain);
    pc::StopLocalConsole();
    return level;
}

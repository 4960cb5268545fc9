#include "door/door.h"
#include "platform/system.h"

int main(int argc, char** argv, char** envp) {
    return pc::RunHostProgram(argc, argv, envp, DoorMain);
}

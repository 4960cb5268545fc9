#include "kit/units.h"

#include "comm/fossil.h"
#include "comm/ports.h"
#include "comm/serial_heap.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "kit/console/dos_shell.h"
#include "kit/console/hot_keys.h"
#include "kit/console/program_search.h"
#include "kit/console/status_bar.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "kit/core/host_files.h"
#include "kit/core/keys.h"
#include "kit/core/line_input.h"
#include "kit/screen/ansi.h"
#include "kit/screen/format.h"

// The unit initialisations in their order. The run time and the console come first, with
// the machine; the FOSSIL driver installs before the UART driver, which then stays the
// default.
void InitUnits() {
    InitSerialHeap();
    InitPortLayer();
    InitFossilDriver();
    InitUartDriver();
    InitTimers();
    InitProgramSearch();  // no environment copy yet, no command processor known
    InitDosShell();       // the vectors a child must find as they are now
    InitAnsiEmulator();
    InitFormat();
    InitKeyInput();  // the kit's main unit: clears the two-minute warning
    InitLineInput();
    InitStatusBar();
    InitHotKeys();
    InitHostFiles();
    Call = CallState{};
    DoorPort = DoorPortState{};
    Channel = ChannelSwitches{};
    Time = CallTime{};
}

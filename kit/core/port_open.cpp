#include "kit/core/port_open.h"

#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/screen/format.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {
// The status every operation of the stub driver table reports.
constexpr uint16_t kNotSupported = 8905;
}  // namespace

void FatalPortError(uint8_t code, const pc::Text& message) {
    pc::WriteStdOut("\r\n");
    pc::WriteStdOut(message.view());
    pc::WriteStdOutLine("\a");
    pc::WriteStdOutLine((pc::Text("Error code: ") + FormatNumber(code, 0)).view());
    NoteEndReason(message.view());
    pc::Halt(code);
}

void OpenDoorPort() {
    // No serial driver is installed in this build: the open reports "not supported" as the
    // stub operations do, and the call ends here with that status.
    Call.DoorPort = nullptr;
    FatalPortError(static_cast<uint8_t>(kNotSupported % 256), "Failed to open port...");
}

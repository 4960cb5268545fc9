#include "kit/core/exit.h"

#include <cstdio>

#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "kit/core/host_files.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"
#include "platform/dos/runtime.h"

using pc::Text;

namespace {

constexpr char kBoxHorizontal = '\xC4';

struct ErrorText {
    uint8_t number;
    const char* description;
};

constexpr ErrorText kErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

const char* Category(uint8_t e) {
    if (e >= 1 && e <= 99) return "DOS ERROR";
    if (e >= 100 && e <= 149) return "I/O ERROR";
    if (e >= 150 && e <= 199) return "CRITICAL ERROR";
    if (e >= 200 && e <= 249) return "FATAL ERROR";
    return "UNKNOWN ERROR";
}

// Writes a host record back in place over its first record, when it can be opened. A record
// the disk does not take is a run-time error that ends the exit procedure, said in the log
// first, since no trap is left to report it.
template <typename Record>
void WriteBack(const Text& path, const Record& record) {
    pc::RecordFile file;
    if (!OpenHostFile(file, path, Record::kSize, HostFileUse::WriteBack)) return;
    uint16_t error = 0;
    {
        pc::IoChecksOff unchecked;
        pc::WriteRecord(file, record.bytes.data());
        error = pc::IOResult();
        pc::Close(file);
        const uint16_t closed = pc::IOResult();
        if (error == 0) error = closed;
    }
    if (error == 0) return;
    LogFileNotWritten("write back", path, error);
    pc::RunError(static_cast<uint8_t>(error));
}

void ReportRunTimeError() {
    SetPipeColor(7, 0);
    ClearScreen();
    for (int i = 0; i < 3; ++i) NewLine();
    PrintLine("  * TAVRiN has trapped a runtime error.");
    NewLine();
    PrintLine("  This is NOT a TAVRiN error, TAVRiN is just reporting the error so");
    PrintLine("  you may inform the author of the error or take precautions not to");
    PrintLine("  let an error in a door ruine your bbs.");
    NewLine();
    PrintLine(Text("  ") + Text(7, kBoxHorizontal) + "[ ERROR INFORMATION ]" +
              Text(37, kBoxHorizontal));
    PrintErrorLine(static_cast<uint8_t>(pc::RunTime.ExitCode & 0xFF));
    PrintLine(Text("  ") + Text(65, kBoxHorizontal));
    NewLine();
    pc::RunTime.ExitCode = 0;
    pc::RunTime.ErrorAddr = pc::FarPtr{};
    NewLine();
}

// The log's last line, in an exit procedure of its own after DoorExitProc: a record the disk
// does not take, or a caller gone during the error report, ends DoorExitProc on its way.
void CallLogExitProc() {
    pc::RunTime.ExitProc = Call.SavedExitProc;
    LogCallEnd(pc::RunTime.ExitCode, Call.TrappedError);
}

}  // namespace

Text ErrorDescription(uint8_t e) {
    const char* description = "Unkown.";
    for (const ErrorText& row : kErrorTexts) {
        if (row.number == e) description = row.description;
    }
    return Text(Category(e)) + ": " + description;
}

void PrintErrorLine(uint8_t e) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", pc::RunTime.ErrorAddr.segment,
                  pc::RunTime.ErrorAddr.offset);
    PrintLine(Text("  ") + ErrorDescription(e) + " at " + address);
}

void DoorExitProc() {
    pc::RunTime.ExitProc = CallLogExitProc;
    if (Call.DropLoaded) {
        if (Call.TimeLimitOn) Host.Drop.SetTimeLeft(MinutesLeft());
        WriteBack(DropFilePath(), Host.Drop);
    }
    if (Call.ConfigLoaded) WriteBack(ConfigFilePath(), Host.Config);
    if (!pc::RunTime.ErrorAddr.IsNull()) {
        Call.TrappedError = static_cast<uint8_t>(pc::RunTime.ExitCode & 0xFF);
        ReportRunTimeError();
    }
    // An open that failed at start-up left no port.
    if (!Call.LocalMode && DoorPort.Port != nullptr) CloseDoorPort();
    pc::RecordOpenMode = 2;
    if (pc::CurrentVideoMode() != Call.SavedVideoMode) pc::SetVideoMode(Call.SavedVideoMode);
    pc::Console.LocalAttribute = Call.SavedTextAttr;
    RestoreCursorShape();
}

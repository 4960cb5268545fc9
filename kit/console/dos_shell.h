// Running a program, or the command processor, with the door swapped out: the door's memory
// written to expanded memory, extended memory or a file and freed, a small resident area in
// the PSP that runs the child and reads the door back into the same addresses.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/text.h"

namespace swap_option {
constexpr uint16_t kSwapToEms = 0x0001;
constexpr uint16_t kSwapToXms = 0x0002;
constexpr uint16_t kSwapToFile = 0x0004;
constexpr uint16_t kUniqueSwapName = 0x0080;       // DOS makes up the file's name (DOS 3 on)
constexpr uint16_t kNoPreallocateRemote = 0x0200;  // a file on a network drive is not reserved
constexpr uint16_t kKeepEnvironment = 0x4000;      // the door's own environment stays in memory
constexpr uint16_t kShell = kSwapToEms | kSwapToXms | kSwapToFile | kNoPreallocateRemote;
}  // namespace swap_option

// ExecProgram's status: the child's termination type and exit code as DOS 4Dh gives them, or
// one of these.
namespace exec_status {
constexpr uint16_t kNoSwapSpace = 0x0101;
constexpr uint16_t kNoRoomForResidentArea = 0x0102;
constexpr uint16_t kProgramNotFound = 0x0200;  // plus the negated kind of FindProgram
constexpr uint16_t kNoCommandProcessor = 0x0207;
constexpr uint16_t kExecFailed = 0x0300;  // plus the DOS error
constexpr uint16_t kNoEnvironmentMemory = 0x0400;
constexpr uint16_t kNoSwapMethod = 0x0500;
constexpr uint16_t kBlockLost = 0x0501;
constexpr uint16_t kSwapWriteFailed = 0x0502;
constexpr uint16_t kBadRedirection = 0x0600;  // plus the DOS error of opening or switching
}  // namespace exec_status

// The swap methods, as PrepareSwap returns them.
namespace swap_method {
constexpr int kEms = 1;
constexpr int kXms = 2;
constexpr int kFile = 4;
constexpr int kNoSwapSpace = -1;
constexpr int kNoRoomForResidentArea = -2;
}  // namespace swap_method

// Where the resident area keeps what it needs, from the door's PSP on, while the child runs.
namespace resident {
constexpr uint16_t kParagraphs = 0x58;   // 1408 bytes
constexpr uint16_t kSavedFrom = 0x005C;  // copied aside before, put back after
constexpr uint16_t kSavedBytes = 0x0580 - kSavedFrom;
constexpr uint16_t kDoorStack = 0x005C;
constexpr uint16_t kFirstFcb = 0x0060;
constexpr uint16_t kSecondFcb = 0x0070;
constexpr uint16_t kDoorTail = 0x0080;
constexpr uint16_t kExecBlock = 0x0082;
constexpr uint16_t kStackAtJump = 0x0090;
constexpr uint16_t kSavedInt00 = 0x0092;
constexpr uint16_t kSavedHandles = 0x0096;
constexpr uint16_t kSavedHandleCount = 0x00AA;       // then the table pointer
constexpr uint16_t kSavedDuplicateEntries = 0x00B0;  // handle table entries 5 to 10
constexpr uint16_t kSavedDuplicates = 0x00B6;        // of handles 0, 1, 2; FFFFh: not redirected
constexpr uint16_t kProgramPath = 0x00BC;
constexpr uint16_t kChildTail = 0x010E;
constexpr uint16_t kStackTop = 0x028E;
constexpr uint16_t kSwapControl = 0x028F;
constexpr uint16_t kDescriptor = 0x02F3;
constexpr uint16_t kXmsMove = 0x0303;
constexpr uint16_t kExecAx = 0x0313;
constexpr uint16_t kExecFlags = 0x0315;
constexpr uint16_t kRecreateAddress = 0x0317;
constexpr uint16_t kCode = 0x031A;
constexpr uint16_t kBareIret = 0x0405;
constexpr uint16_t kEntry = 0x0406;
constexpr uint16_t kSwapIn = 0x04D0;
constexpr uint16_t kEnvironment = 0x0580;
}  // namespace resident

// SwapControl, at resident::kSwapControl while the child runs.
namespace swap_control {
constexpr uint16_t kXmsEntry = 0;   // offset, segment
constexpr uint16_t kSearchMcb = 4;  // where the search for the next block starts
constexpr uint16_t kOwnMcb = 6;
constexpr uint16_t kEnvironmentMcb = 8;
constexpr uint16_t kKeptMcb = 10;  // the environment's with kKeepEnvironment, else 0
constexpr uint16_t kEmsFrame = 12;
constexpr uint16_t kHandle = 14;  // EMS, XMS or file handle (FFFFh: the file is closed)
constexpr uint16_t kExtraBlocks = 16;
constexpr uint16_t kMethod = 18;
constexpr uint16_t kFileName = 19;  // zero-terminated
constexpr uint16_t kFileNameBytes = 81;
constexpr uint16_t kSize = 100;
}  // namespace swap_control

// BlockDescriptor: a block of the image, as written before each extra block's data.
namespace block_descriptor {
constexpr uint16_t kMcb = 0;
constexpr uint16_t kSize = 2;        // as in the MCB
constexpr uint16_t kOffset = 4;      // where the saved data starts, from the MCB's segment
constexpr uint16_t kParagraphs = 6;  // saved
constexpr uint16_t kFollowing = 8;   // extra blocks after this one
constexpr uint16_t kBytes = 16;
}  // namespace block_descriptor

// Starts the shell's unit: notes the interrupt vectors a child must see as they were found.
void InitDosShell();

// The command processor, interactive for an empty command, else with /C and the command. The
// call's port is saved and deactivated around it, and put back after.
uint16_t RunShell(const pc::Text& command);

// Why RunShell's command processor did not run, for the sysop; empty when it ran, however it
// ended. A child's status and a failure's share values in the table above; the command
// processor is a host process, which ends normally, through Ctrl-C (0100h) or through another
// signal (0200h) and never stays resident, so a shared value is the failure's.
std::string WhyShellDidNotRun(uint16_t status);

// Runs a program (empty: the command processor) with arguments, which may hold redirections,
// swapping the door out. With build_environment the child gets the environment copy.
uint16_t ExecProgram(const pc::Text& program, const pc::Text& arguments, uint16_t options,
                     uint16_t needed, bool build_environment);

// Obtains the swap space for the door's memory, the first of the methods the options allow:
// a method, or a negative swap_method value. The space is given back by ReleaseSwap.
int PrepareSwap(uint16_t options, const pc::Text& swap_file_name);
void ReleaseSwap();

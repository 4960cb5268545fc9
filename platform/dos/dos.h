// DOS services on the host file system: drive letters mapped to host folders, "\" and "/"
// both separators, names matched without regard to case, handles opened with access and
// sharing bits that hold between processes, DOS error codes; the environment, the command
// line, date, time and version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc/clock.h"

namespace pc {

namespace dos_error {
constexpr uint16_t kNone = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kArenaDamaged = 7;  // the memory control blocks were overwritten
constexpr uint16_t kNotEnoughMemory = 8;
constexpr uint16_t kInvalidBlock = 9;  // not the segment of a memory block
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kWriteProtected = 19;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kDriveNotReady = 21;
constexpr uint16_t kDiskFull = 39;  // the run time reports a full disk as a short write
constexpr uint16_t kFileExists = 80;
constexpr uint16_t kFailOnInt24 = 83;  // the critical-error handler answered fail or ignore
}  // namespace dos_error

// Open mode byte: access in bits 0-2 (0 read, 1 write, 2 read/write), sharing in bits 4-6
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
namespace open_mode {
constexpr uint8_t kRead = 0x00, kWrite = 0x01, kReadWrite = 0x02;
constexpr uint8_t kCompatibility = 0x00, kDenyAll = 0x10, kDenyWrite = 0x20, kDenyRead = 0x30,
                  kDenyNone = 0x40;
}  // namespace open_mode

namespace attribute {
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08,
                  kDirectory = 0x10, kArchive = 0x20;
}

// Handles are split as DOS splits them: a handle is an entry of the current process's handle
// table (the PSP's bytes at 18h, or wherever its pointer at 34h names, as many as its count at
// 32h says), which holds the number of an entry of the system file table, or FFh when closed.
// Entries 0-2 of that table are the devices AUX, CON and PRN; a new PSP's handles 0-4 are
// CON, CON, CON, AUX, PRN, so files get 5 and up. Duplicated handles share one entry (and its
// position); writing FFh into the handle table closes a handle for the program without
// touching the entry, as DOS programs do before EXEC.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kHandleTableSize = 20;
constexpr int kSystemFileTableSize = 40;  // FILES=40
constexpr uint8_t kClosedHandle = 0xFF;
enum class StandardDevice : uint8_t { None, Console, Aux, Printer };

struct DosResult {
    uint16_t error = 0;  // 0: success
    uint32_t value = 0;  // handle, byte count or position
    bool ok() const { return error == 0; }
};

// Sets up the DOS layer of a fresh machine: closes every handle an earlier machine left
// open, takes the drive map (letter, host folder), the command line and the environment
// block. The current directory is the host's working directory when it lies under a drive's
// folder (the deepest such folder wins); otherwise the root of the first drive.
void InitDos(const std::vector<std::pair<char, std::string>>& drives,
             const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::string& program_name);

// The one translation of a host failure into a DOS error code. With the host path of the
// call, a missing name is told apart from a missing directory (2 or 3) as DOS does.
uint16_t DosErrorFromErrno(int errnum, std::string_view host_path = {});
// The host's words (strerror) for the failure a DOS error code was made from, while it is the
// last code made from one; empty for a code that came from elsewhere (a sharing refusal).
std::string HostReasonOf(uint16_t error);

// Paths. A DOS path names a host path: "C:\PCE\PCEDOOR.DA1" through the drive map, a
// relative name from the current directory, each component matched without regard to case
// (of several host names that differ only in case, the first in byte order). ".." stops at
// the drive's root. A last component that does not exist is kept as given, for creating.
// Empty when the drive is unknown or a directory on the way does not exist.
std::optional<std::string> HostPath(std::string_view dos_path);
// The other way: the DOS path of a host path through a drive map (the deepest drive folder
// holding it wins), the host's names kept; empty when no drive holds it.
std::optional<std::string> DosPathOfHost(const std::vector<std::pair<char, std::string>>& drives,
                                         const std::string& host_path);
// Directory, or archive for a file; read-only when the host gives no write permission.
uint16_t DosGetAttributes(std::string_view dos_path, uint8_t* attributes);

// Drives are numbered 0 = A here; the current directory call takes 0 for the current drive
// and 1 = A, as DOS does, and gives the path without drive and leading backslash.
uint8_t DosGetCurrentDrive();
uint16_t DosSetCurrentDrive(uint8_t drive);
uint16_t DosGetCurrentDir(uint8_t drive, std::string* dir);
uint16_t DosChangeDir(std::string_view dos_path);  // also the current directory of its drive

// Sharing holds between handles of this program and between programs. Compatibility mode
// counts as deny none (see dos.cpp).
DosResult DosOpen(std::string_view dos_path, uint8_t mode);
// Creates or empties a file and opens it for reading and writing, compatibility mode.
DosResult DosCreate(std::string_view dos_path, uint8_t attributes = 0);
// Creates a new file of a name made up by DOS in the directory; created_path is the DOS path.
DosResult DosCreateUnique(std::string_view dos_dir, std::string* created_path);
DosResult DosRead(uint16_t handle, void* buffer, uint32_t count);
// A full disk is a short count, not an error, as DOS reports it. A count of 0 sets the
// file's length to the current position.
DosResult DosWrite(uint16_t handle, const void* buffer, uint32_t count);
// origin 0 start, 1 current, 2 end; the result is the new position.
DosResult DosSeek(uint16_t handle, int32_t offset, uint8_t origin);
// Sets the file's length to the current position (a write of 0 bytes, as DOS does it).
DosResult DosTruncate(uint16_t handle);
// The last handle of a file closes it; the devices stay open.
uint16_t DosClose(uint16_t handle);
DosResult DosDuplicateHandle(uint16_t handle);                       // 45h: the new handle
uint16_t DosForceDuplicateHandle(uint16_t handle, uint16_t target);  // 46h: target closed first
DosResult DosHandleDeviceInfo(uint16_t handle);  // 4400h: DX, bit 7 a device, else the drive
DosResult DosHandleIsRemote(uint16_t handle);    // 440Ah: DX, bit 15 remote (never here)
// What a handle stands for on the host, for a program run as a host process: a file's
// descriptor, or a device (fd -1). Both empty when the handle is closed.
struct HandleTarget {
    int fd = -1;
    StandardDevice device = StandardDevice::None;
};
HandleTarget HostDescriptorOf(uint16_t handle);
uint16_t DosDelete(std::string_view dos_path);

// Find first and next (4Eh, 4Fh) as one call: the entries of the pattern's directory whose names
// DOS could show (8.3, upper-cased; a host name that does not fit is not listed) and match the
// pattern's name and extension ("?" any character, "*" the rest of the field), in byte order.
// Files always; directories, hidden and system entries when the attributes ask for them (the
// host has no hidden or system files). "." and ".." are not listed. Error 18 when nothing
// matches, or the path's error.
struct FoundEntry {
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;  // DOS packed, from the modification time
    uint32_t size = 0;
    std::string name;  // "COMMAND.COM"
};
uint16_t DosFindAll(std::string_view pattern, uint8_t attributes, std::vector<FoundEntry>* found);

// Environment block: "NAME=value" strings; names compared without regard to case.
std::string GetEnvironmentValue(std::string_view name);
const std::vector<std::string>& EnvironmentStrings();
// Command line: the program's arguments after its name.
int ParamCount();
std::string ParamStr(int index);  // 1-based; 0 is the program's name

// Critical errors. A drive marked not ready (for tests, as a floppy drive without its disk)
// makes every call on a path of it ask INT 24h what to do, with AH 38h (a disk error while
// reading; fail, retry and ignore allowed), AL the drive (0 = A) and DI 2 (not ready). The
// handler's AL: retry looks again (up to eight times), abort ends the program (Halt 0), ignore
// and fail make the call fail with error 83. Until a program installs its own handler, the
// machine's answers fail.
constexpr uint8_t kCriticalIgnore = 0, kCriticalRetry = 1, kCriticalAbort = 2, kCriticalFail = 3;
void SetDriveNotReady(char letter, bool not_ready);

DateTime DosDate();  // date and time of the machine's clock
// Major in the low byte, minor in the high byte. The machine's setting (TAVRIN_DOS_VERSION),
// 6.22 unless set; InitDos keeps it.
constexpr uint16_t kDefaultDosVersion = 0x1606;
void SetDosVersion(uint16_t version);
uint16_t DosVersion();

}  // namespace pc

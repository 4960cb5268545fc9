// DOS services on the host file system: drive letters mapped to host folders, "\" and "/"
// both separators, names matched without regard to case, handles opened with access and
// sharing bits that hold between processes, DOS error codes; the environment, the command
// line, date, time and version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace pc {

namespace dos_error {
constexpr uint16_t kNone = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kWriteProtected = 19;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kDiskFull = 39;  // the run time reports a full disk as a short write
constexpr uint16_t kFileExists = 80;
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

struct DosResult {
    uint16_t error = 0;   // 0: success
    uint32_t value = 0;   // handle, byte count or position
    bool ok() const { return error == 0; }
};

// Paths. A DOS path names a host path: "C:\PCE\PCEDOOR.DA1" through the drive map, a
// relative name from the current directory, each component matched without regard to case.
std::optional<std::string> HostPath(std::string_view dos_path);
uint16_t DosGetAttributes(std::string_view dos_path, uint8_t* attributes);

DosResult DosOpen(std::string_view dos_path, uint8_t mode);
DosResult DosCreate(std::string_view dos_path, uint8_t attributes = 0);
DosResult DosCreateUnique(std::string_view dos_dir, std::string* created_path);
DosResult DosRead(uint16_t handle, void* buffer, uint32_t count);
DosResult DosWrite(uint16_t handle, const void* buffer, uint32_t count);
// origin 0 start, 1 current, 2 end; the result is the new position.
DosResult DosSeek(uint16_t handle, int32_t offset, uint8_t origin);
// Sets the file's length to the current position (a write of 0 bytes, as DOS does it).
DosResult DosTruncate(uint16_t handle);
uint16_t DosClose(uint16_t handle);
uint16_t DosDelete(std::string_view dos_path);

// Environment block: "NAME=value" strings; names compared without regard to case.
std::string GetEnvironmentValue(std::string_view name);
const std::vector<std::string>& EnvironmentStrings();
// Command line: the program's arguments after its name.
int ParamCount();
std::string ParamStr(int index);  // 1-based; 0 is the program's name

DateTime DosDate();  // date and time of the machine's clock
uint16_t DosVersion();  // major in the low byte, minor in the high byte

}  // namespace pc

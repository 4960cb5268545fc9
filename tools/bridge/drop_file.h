// The drop files of today's BBSes, read into what the door's host records need and written
// back with what the door changed: DOOR32.SYS (11 lines) and DOOR.SYS (52 lines, or the
// shorter forms down to the graphics mode on line 20).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/host_records.h"

namespace bridge {

enum class DropFormat { Door32, DoorSys };

// DOOR32.SYS's comm types; a DOOR.SYS call on COM1 and up is Serial.
enum class CommType { Local = 0, Serial = 1, Telnet = 2 };

struct CallerDrop {
    DropFormat format = DropFormat::Door32;
    CommType comm = CommType::Local;
    int handle = -1;   // DOOR32.SYS: the descriptor of the caller's line
    int com_port = 0;  // DOOR.SYS: COM<n>
    long baud = 0;
    std::string bbs_name;  // DOOR32.SYS's BBS line; DOOR.SYS has none
    std::string sysop_name;
    std::string user_name;
    std::string location;
    std::string phone;
    long security = 0;
    long minutes_left = 0;
    bool ansi = false;
    long times_called = 0;
    long screen_length = 0;

    // The file as read, for writing it back byte for byte but for the fields the door changes:
    // its lines without their ends, each line's end as it was ("\r\n", "\n", or for the
    // last line also "\r" or none), what follows an end-of-file mark (the mark included), and where
    // the fields the door changes are.
    std::vector<std::string> lines;
    std::vector<std::string> line_ends;
    std::string after_end_mark;
    std::size_t security_line = 0;
    std::size_t minutes_line = 0;
    std::size_t seconds_line = 0;  // DOOR.SYS only; 0 when the file has none
};

// A drop file longer than this is not one.
inline constexpr std::size_t kMaxDropFileSize = 64 * 1024;
inline constexpr std::size_t kDoor32Lines = 11;
inline constexpr std::size_t kDoorSysShortest = 20;

// The format follows from the file's name (either case), else from its first line.
std::optional<CallerDrop> ParseDropFile(std::string_view content, std::string_view file_name,
                                        std::string& error);
std::optional<CallerDrop> ReadDropFile(const std::filesystem::path& path, std::string& error);

// The line form of TAVRIN_COM1 for the call; empty for a local one. A handle of 0 is standard
// input: a socket there is passed on by its number, anything else runs as stdio, as does a
// remote call with no handle (-1).
std::string LineForm(const CallerDrop& drop, bool stdin_is_socket);

// The node's records: the caller's fields over the template.
void FillRecords(const CallerDrop& drop, int node, bool local, DropRecord& record,
                 HostConfig& config);

// The drop file as read, with the minutes left (and DOOR.SYS's seconds) and the security level
// the door wrote back.
std::string UpdatedDropFile(const CallerDrop& drop, long minutes_left, long security);

}  // namespace bridge

// Bringing the machine up: settings from the environment (TAVRIN_*) and a fresh machine for
// the program (or for one test). The program's start on the host, with its local console, is
// platform/boot/local_console.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/com_ports.h"
#include "platform/dos/dos.h"
#include "platform/dos/expanded_memory.h"
#include "platform/dos/extended_memory.h"
#include "platform/host/line_spec.h"
#include "platform/host/terminal_charset.h"
#include "platform/pc/system_bios.h"

namespace pc {

enum class ConsoleKind { Terminal, None };

struct MachineSettings {
    ConsoleKind console = ConsoleKind::Terminal;      // TAVRIN_CONSOLE: terminal | none
    TerminalCharset charset = TerminalCharset::Utf8;  // TAVRIN_CHARSET: utf8 | cp437
    bool virtual_clock = false;  // TAVRIN_CLOCK: real | virtual | YYYY-MM-DDTHH:MM[:SS]
    int64_t virtual_start_us = 0;
    std::string screen_dump;  // TAVRIN_SCREEN_DUMP: file for the final local screen
    bool bell = true;         // TAVRIN_BELL: on | off, the speaker rings the terminal bell
    // TAVRIN_DRIVES: "C=/,D=/srv/bbs": drive letters and the host folders they stand for.
    std::vector<std::pair<char, std::string>> drives{{'C', "/"}};
    uint16_t start_video_mode = 3;            // TAVRIN_VIDEO: mono | colour
    std::string log_file;                     // TAVRIN_LOG: the call's events appended
    MachineModel model = MachineModel::At;    // TAVRIN_MODEL: at | ps2
    std::array<ComSetting, kComPorts> com{};  // TAVRIN_COM<n>_UART, TAVRIN_COM<n>_SPEED
    // TAVRIN_COM<n> (with TAVRIN_COM<n>_PACE, and TAVRIN_PTY_LINK for a pty): what each port's
    // connector is wired to. COM5-COM8 are fitted only when theirs is set.
    std::array<LineSpec, kComPorts> lines{};
    int listen_wait_s = 60;  // TAVRIN_LISTEN_WAIT: how long listening lines wait for a caller
    // TAVRIN_DOS_VERSION: "3.30", "2.11", ...: major in the low byte, minor in the high byte.
    uint16_t dos_version = kDefaultDosVersion;
    // TAVRIN_EMS: off | <KiB>[,<version>]: expanded memory, none unless set; version 3.2 etc.
    EmsSetting ems{};
    // TAVRIN_XMS: off | <KiB>: extended memory through an XMS driver.
    uint32_t xms_kilobytes = kDefaultXmsKilobytes;
    bool fossil = false;  // TAVRIN_FOSSIL: on | off, the FOSSIL takes the COM ports with a line
};
// Whether a COM port's line is standard input and output: the local console must leave them.
bool LinesUseStdio(const MachineSettings& settings);

// Reads the settings; on a malformed value writes a message to stderr, opened by the
// program's name, and returns false.
bool ReadSettings(const std::vector<std::string>& environment, std::string_view program_name,
                  MachineSettings* settings);

// A fresh machine: memory cleared, BIOS data area and vectors set up, the clock chosen, the
// console reset, the DOS layer's drives, environment and command line set (the program's own
// file name, ParamStr(0), as given). Host devices of an earlier machine are detached.
void BootMachine(const MachineSettings& settings, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, std::string_view program_file = {});
const MachineSettings& CurrentSettings();

}  // namespace pc

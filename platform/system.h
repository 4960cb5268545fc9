// Bringing the machine up: settings from the environment (TAVRIN_*), a fresh machine for the
// program (or for one test), and the host devices attached to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com_ports.h"

namespace pc {

enum class ConsoleKind { Terminal, None };
enum class TerminalCharset { Utf8, Cp437 };
enum class MachineModel { At, Ps2 };

struct MachineSettings {
    ConsoleKind console = ConsoleKind::Terminal;      // TAVRIN_CONSOLE: terminal | none
    TerminalCharset charset = TerminalCharset::Utf8;  // TAVRIN_CHARSET: utf8 | cp437
    bool virtual_clock = false;  // TAVRIN_CLOCK: real | virtual | YYYY-MM-DDTHH:MM[:SS]
    int64_t virtual_start_us = 0;
    std::string screen_dump;  // TAVRIN_SCREEN_DUMP: file for the final local screen
    bool bell = true;         // TAVRIN_BELL: on | off, the speaker rings the terminal bell
    // TAVRIN_DRIVES: "C=/,D=/srv/bbs": drive letters and the host folders they stand for.
    std::vector<std::pair<char, std::string>> drives{{'C', "/"}};
    uint16_t start_video_mode = 3;                 // TAVRIN_VIDEO: mono | colour
    MachineModel model = MachineModel::At;         // TAVRIN_MODEL: at | ps2
    std::array<ComSetting, kBoardComPorts> com{};  // TAVRIN_COM<n>_UART, TAVRIN_COM<n>_SPEED
};

// Reads the settings; on a malformed value writes a message to stderr and returns false.
bool ReadSettings(const std::vector<std::string>& environment, MachineSettings* settings);

// A fresh machine: memory cleared, BIOS data area and vectors set up, the clock chosen, the
// console reset, the DOS layer's drives, environment and command line set. Host devices of an
// earlier machine are detached.
void BootMachine(const MachineSettings& settings, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment);
const MachineSettings& CurrentSettings();

// Attaches the sysop's terminal (or the headless output) as the settings say; restores the
// terminal on every way out. Called by the program's entry, not by in-process tests.
void AttachLocalTerminal();
// Writes the final screen to the dump file, if set, and releases the terminal.
void ShutDownMachine();

}  // namespace pc

namespace pc {

// The whole life of a program on the host: settings from the environment, a fresh machine,
// the terminal, the program with its exit chain, then the terminal put back. Returns the
// exit code for the host.
int RunHostProgram(int argc, char** argv, char** envp, void (*main_program)());

}  // namespace pc

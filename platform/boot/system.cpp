#include "platform/boot/system.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/boot/log.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/fossil.h"
#include "platform/dos/runtime.h"
#include "platform/host/child_process.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/console_bios.h"
#include "platform/pc/idle.h"
#include "platform/pc/machine_internal.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {
namespace {

MachineSettings current_settings;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ParseDrives(std::string_view text, std::vector<std::pair<char, std::string>>* drives) {
    drives->clear();
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        if (item.size() < 3 || item[1] != '=' ||
            !std::isalpha(static_cast<unsigned char>(item[0]))) {
            return false;
        }
        drives->emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(item[0]))),
                             std::string(item.substr(2)));
    }
    return !drives->empty();
}

// INT 2Fh: the multiplex interrupt.
void MultiplexServices(Registers& regs) {
    if (XmsMultiplex(regs)) return;
    if (regs.ax == 0x1680) {  // release the time slice; AL 0 says the call is supported
        Idle();
        regs.set_al(0x00);
    }
}

bool ParseOnOff(const std::string& value, bool* on) {
    const std::string lower = Lower(value);
    if (lower != "on" && lower != "off") return false;
    *on = lower == "on";
    return true;
}

// TAVRIN_COM<n>, TAVRIN_COM<n>_UART, TAVRIN_COM<n>_SPEED, TAVRIN_COM<n>_PACE and
// TAVRIN_COM<n>_CHARSET: false when the name is not one of them.
bool ReadComSetting(const std::string& name, const std::string& value, MachineSettings* s,
                    bool* ok) {
    if (name.size() < 11 || name.compare(0, 10, "TAVRIN_COM") != 0) return false;
    if (name.size() > 11 && name[11] != '_') return false;
    const int number = name[10] - '0';
    if (number < 1 || number > kComPorts) return false;
    const std::size_t index = static_cast<std::size_t>(number - 1);
    ComSetting& com = s->com[index];
    if (name.size() == 11) {
        LineSpec& line = s->lines[index];
        const bool pace = line.pace;
        const LineCharset charset = line.charset;
        if (value.empty()) line = LineSpec{};  // as if unset
        else *ok = ParseLineSpec(value, &line);
        line.pace = pace;
        line.charset = charset;
        com.fitted = line.kind != LineKind::None;
        return true;
    }
    const std::string_view what = std::string_view(name).substr(12);
    if (what == "UART") {
        *ok = ParseUartModel(value, &com.uart);
        return true;
    }
    if (what == "SPEED") {
        char* end = nullptr;
        const unsigned long bps = std::strtoul(value.c_str(), &end, 10);
        *ok = !value.empty() && *end == '\0' && bps >= 10 && bps <= kUartDivisorBase;
        if (*ok) com.speed_bps = static_cast<uint32_t>(bps);
        return true;
    }
    if (what == "PACE") {
        *ok = ParseOnOff(value, &s->lines[index].pace);
        return true;
    }
    if (what == "CHARSET") {
        *ok = ParseLineCharset(value, &s->lines[index].charset);
        return true;
    }
    return false;
}

// "major.minor", the minor in two digits as DOS counts it (3.3 is 3.30): 2.00 to 9.99.
bool ParseDosVersion(const std::string& value, uint16_t* version) {
    auto digit = [&](std::size_t i) {
        return i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]));
    };
    if (value.size() < 3 || value.size() > 4 || !digit(0) || value[1] != '.' || !digit(2) ||
        (value.size() == 4 && !digit(3)) || value[0] < '2') {
        return false;
    }
    unsigned minor = unsigned(value[2] - '0') * 10;  // one digit: tenths
    if (value.size() == 4) minor += unsigned(value[3] - '0');
    *version = static_cast<uint16_t>(unsigned(value[0] - '0') | minor << 8);
    return true;
}

// "off" (0) or a size in KiB, at most 65535 (what a 16-bit count of the drivers reaches).
bool ParseKilobytes(const std::string& value, uint32_t* kilobytes) {
    if (value == "off") {
        *kilobytes = 0;
        return true;
    }
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long n = std::stoul(value);
    if (n == 0 || n > 0xFFFF) return false;
    *kilobytes = static_cast<uint32_t>(n);
    return true;
}

// "off", or "<KiB>" with the version after a comma: "2048,3.2" (BCD 32h), 4.0 without one.
bool ParseEms(const std::string& value, EmsSetting* ems) {
    const std::size_t comma = value.find(',');
    EmsSetting parsed;
    if (!ParseKilobytes(value.substr(0, comma), &parsed.kilobytes)) return false;
    if (comma != std::string::npos) {
        const std::string version = value.substr(comma + 1);
        if (version.size() != 3 || !std::isdigit(static_cast<unsigned char>(version[0])) ||
            version[1] != '.' || !std::isdigit(static_cast<unsigned char>(version[2])) ||
            parsed.kilobytes == 0) {
            return false;
        }
        parsed.version = static_cast<uint8_t>((version[0] - '0') << 4 | (version[2] - '0'));
    }
    *ems = parsed;
    return true;
}

}  // namespace

bool ReadSettings(const std::vector<std::string>& environment, std::string_view program_name,
                  MachineSettings* settings) {
    MachineSettings s;
    std::string pty_link;
    bool ok = true;
    // reason: the host's, where it refused what the value names.
    auto fail = [&](const std::string& name, const std::string& value,
                    const std::string& reason = {}) {
        std::fprintf(stderr, "%.*s: setting %s has a value it cannot use: \"%s\"%s%s\n",
                     int(program_name.size()), program_name.data(), name.c_str(), value.c_str(),
                     reason.empty() ? "" : ": ", reason.c_str());
        ok = false;
    };
    for (const std::string& entry : environment) {
        if (entry.rfind("TAVRIN_", 0) != 0) continue;
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        const std::string lower = Lower(value);
        bool com_ok = true;
        if (ReadComSetting(name, value, &s, &com_ok)) {
            if (!com_ok) fail(name, value);
        } else if (name == "TAVRIN_CONSOLE") {
            if (lower == "terminal") s.console = ConsoleKind::Terminal;
            else if (lower == "none") s.console = ConsoleKind::None;
            else fail(name, value);
        } else if (name == "TAVRIN_CHARSET") {
            if (lower == "utf8" || lower == "utf-8") s.charset = TerminalCharset::Utf8;
            else if (lower == "cp437") s.charset = TerminalCharset::Cp437;
            else fail(name, value);
        } else if (name == "TAVRIN_CLOCK") {
            if (lower == "real") {
                s.virtual_clock = false;
            } else if (lower == "virtual") {
                s.virtual_clock = true;
                s.virtual_start_us = ClockNowUs();
            } else if (ParseClockTime(value, &s.virtual_start_us)) {
                s.virtual_clock = true;
            } else {
                fail(name, value);
            }
        } else if (name == "TAVRIN_SCREEN_DUMP") {
            s.screen_dump = value;
        } else if (name == "TAVRIN_BELL") {
            if (lower == "on") s.bell = true;
            else if (lower == "off") s.bell = false;
            else fail(name, value);
        } else if (name == "TAVRIN_DRIVES") {
            if (!ParseDrives(value, &s.drives)) fail(name, value);
        } else if (name == "TAVRIN_LOG") {
            if (value.empty()) fail(name, value);
            else if (!CanAppendLog(value)) fail(name, value, std::strerror(errno));
            s.log_file = value;
        } else if (name == "TAVRIN_VIDEO") {
            if (lower == "colour" || lower == "color") s.start_video_mode = 3;
            else if (lower == "mono") s.start_video_mode = 7;
            else fail(name, value);
        } else if (name == "TAVRIN_FOSSIL") {
            if (lower == "on") s.fossil = true;
            else if (lower == "off") s.fossil = false;
            else fail(name, value);
        } else if (name == "TAVRIN_LISTEN_WAIT") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 0 || seconds > 86400) fail(name, value);
            else s.listen_wait_s = static_cast<int>(seconds);
        } else if (name == "TAVRIN_PTY_LINK") {
            pty_link = value;
        } else if (name == "TAVRIN_DOS_VERSION") {
            if (!ParseDosVersion(value, &s.dos_version)) fail(name, value);
        } else if (name == "TAVRIN_EMS") {
            if (!ParseEms(lower, &s.ems)) fail(name, value);
        } else if (name == "TAVRIN_XMS") {
            if (!ParseKilobytes(lower, &s.xms_kilobytes)) fail(name, value);
        } else if (name == "TAVRIN_MODEL") {
            if (lower == "at") s.model = MachineModel::At;
            else if (lower == "ps2") s.model = MachineModel::Ps2;
            else fail(name, value);
        }
    }
    // The link names the first pty line's name.
    for (LineSpec& line : s.lines) {
        if (line.kind != LineKind::Pty) continue;
        line.pty_link = pty_link;
        break;
    }
    if (ok) *settings = s;
    return ok;
}

bool LinesUseStdio(const MachineSettings& settings) {
    for (const LineSpec& line : settings.lines) {
        if (line.kind == LineKind::Stdio) return true;
    }
    return false;
}

void BootMachine(const MachineSettings& settings, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, std::string_view program_file) {
    current_settings = settings;
    if (settings.virtual_clock) UseVirtualClock(settings.virtual_start_us);
    else UseRealClock();
    ResetMachineState();

    // BIOS data area: 640 KiB, the type-ahead ring empty, the equipment word's video bits.
    PokeWord(bda::kSegment, 0x13, 640);
    PokeWord(bda::kSegment, bda::kEquipment, settings.start_video_mode == 7 ? 0x0030 : 0x0020);
    PokeWord(bda::kSegment, bda::kKeyBufferStart, bda::kKeyBuffer);
    PokeWord(bda::kSegment, bda::kKeyBufferLimit, bda::kKeyBufferEnd);
    PokeWord(bda::kSegment, bda::kKeyHead, bda::kKeyBuffer);
    PokeWord(bda::kSegment, bda::kKeyTail, bda::kKeyBuffer);
    // No serial or parallel ports until their chips are attached (SetBiosComBase).
    InstallSystemBios(settings.model);
    InstallSerialHardware(settings.com);

    SetIntVec(0x2F, MultiplexServices);
    InstallConsoleBios();
    InitConsole(settings.start_video_mode);
    InitDos(settings.drives, arguments, environment, std::string(program_file));
    SetDosVersion(settings.dos_version);
    InstallEms(settings.ems);
    InstallXms(settings.xms_kilobytes);
    // The FOSSIL is resident before the program starts, in a DOS block of its own.
    InstallFossil(settings.fossil);
    // EXEC's programs are the host's child processes.
    SetHostChildRunner(RunChildProcess);

    RunTime = RunTimeState{};
    RecordOpenMode = 2;
    ClearLinesForAfterConsole();
}

const MachineSettings& CurrentSettings() { return current_settings; }

}  // namespace pc

#include "kit/core/startup.h"

#include <string>

#include "kit/core/call_log.h"
#include "kit/core/color_codes.h"
#include "kit/core/exit.h"
#include "kit/core/host_files.h"
#include "kit/core/port_open.h"
#include "kit/core/sysop_console.h"
#include "kit/core/version.h"
#include "kit/screen/format.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"

using pc::Text;

CallState Call;
ChannelSwitches Channel;
CallTime Time;
SysopConsoleHooks SysopConsole;

namespace {

constexpr char kBoxHorizontal = '\xC4';

enum class Pass { First, Second };

// An argument is a switch when it has a prefix and a letter; anything else is an error.
char SwitchLetter(const Text& argument) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) CommandLineError(1);
    char letter = argument[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return letter;
}

void ReadArguments(Pass pass) {
    for (int i = 1; i <= pc::ParamCount(); ++i) {
        const Text argument(pc::ParamStr(i));
        const char letter = SwitchLetter(argument);
        if (pass == Pass::First) {
            switch (letter) {
                case '?': ShowSwitchHelp();
                case 'D': pc::Console.DirectScreenWrites = false; break;
                case 'N': ReadNodeSwitch(argument); break;
                case 'Q': Call.QuietMode = true; break;
                default: break;
            }
        } else {
            switch (letter) {
                case 'A': Call.AnsiOn = false; break;
                case 'C': Call.CarrierCheck = false; break;
                case 'I': SelectInternalAnsi(); break;
                case 'L': Call.LocalMode = true; break;
                case 'T': Call.TimeLimitOn = false; break;
                default: break;
            }
        }
    }
}

}  // namespace

Text KitCreditLine() {
    Text line(" ");
    line += Text(25, kBoxHorizontal);
    line += "[ TAVRiN (c) Orsin/Brask 96 ]";
    line += Text(24, kBoxHorizontal);
    return line;
}

void ShowSwitchHelp() {
    static const char* const kLines[] = {
        "",
        // In parentheses: one element made of two literals, not a missing comma.
        (" Valid command line switches for all doors written with TAVRiN Version " TAVRIN_VERSION),
        "",
        " -A  Force no ANSI color switch",
        " -C  Force no carrier checking switch",
        " -D  Force no direct screen writes switch",
        " -L  Force local mode switch",
        " -I  Force internal ansi emulation switch",
        " -N  Node number switch",
        " -T  Time limit override switch",
        " -Q  Local quiet mode switch",
        " -?  This help screen switch",
        "",
    };
    for (const char* line : kLines) pc::WriteStdOutLine(line);
    pc::WriteStdOutLine(KitCreditLine().view());
    NoteEndReason("the switches' help was asked for");
    pc::Halt(0);
}

void CommandLineError(uint8_t code) {
    pc::WriteStdOutLine("");
    pc::WriteStdOutLine("TAVRiN " TAVRIN_VERSION ": Abnormal termination.");
    pc::WriteStdOut((Text("ERROR #") + FormatNumber(code, 0) + " ").view());
    pc::WriteStdOutLine(code == 1 ? "Unknown or incorrect argument on command line."
                                  : "Invalid or missing value in -N:x. \"x\" should be 0..9");
    pc::WriteStdOutLine("");
    pc::WriteStdOutLine("Use /? or -? for help with command line switches...");
    pc::WriteStdOutLine("");
    NoteEndReason(code == 1 ? "an unknown or incorrect argument on the command line"
                            : "a missing or invalid node number");
    pc::Halt(code);
}

void ReadNodeSwitch(const Text& argument) {
    if (argument.size() != 3 || argument[2] < '0' || argument[2] > '9') CommandLineError(2);
    Call.Node = static_cast<uint8_t>(argument[2] - '0');
}

// The internal emulator is the kit's only local output path, so choosing it changes nothing.
void SelectInternalAnsi() {}

void ParseCommandLine() {
    ReadArguments(Pass::First);
    std::string event = "start, switches:";
    for (int i = 1; i <= pc::ParamCount(); ++i) {
        event += ' ';
        event += pc::ParamStr(i);
    }
    if (pc::ParamCount() == 0) event += " none";
    LogCall(event);
    Text host_dir(pc::GetEnvironmentValue("PCEXPRESS"));
    if (!host_dir.empty() && host_dir.back() != '\\') host_dir += '\\';
    Call.HostDir = host_dir.substr(0, 79);
    LoadDropRecord();
    LoadHostConfig();
    ReadArguments(Pass::Second);
}

void InitDoor() {
    Call.SavedExitProc = pc::RunTime.ExitProc;
    pc::RunTime.ExitProc = DoorExitProc;
    Call.SavedTextAttr = pc::Console.LocalAttribute;
    Call.SavedVideoMode = pc::CurrentVideoMode();
    if (Call.SavedVideoMode == 7) Call.MonoDisplay = true;
    ParseCommandLine();
    if (Call.MonoDisplay) SysopConsole.AdaptToMonoDisplay();
    if (!Call.DropLoaded || !Call.ConfigLoaded) {
        Call.LocalMode = true;
        Call.CarrierCheck = false;
    }
    if (Call.LocalMode) {
        Call.CarrierCheck = false;
        LogCall("line: local");
    } else {
        LogCall("line: COM" + std::to_string(Host.Drop.ComPort()) + " at " +
                std::to_string(Host.Drop.BaudRate()) + " bps");
        OpenDoorPort();
    }
    if (!Call.ConfigLoaded) FillDefaultColorStrings();
}

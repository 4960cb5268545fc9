#include <cstdio>
#include <string_view>

#include "door/door.h"
#include "kit/core/output.h"
#include "platform/boot/local_console.h"
#include "tools/common/command_line.h"

namespace {

// What the kit's own help (-?) leaves to the host: how Linux starts the door.
constexpr std::string_view kLinuxUsage =
    "usage: korvail [-N<digit>] [-A] [-C] [-D] [-L] [-I] [-T] [-Q] [-?]\n"
    "       korvail --version | --help\n"
    "Run in the door's directory (ZEK!BBS.DAT, ZEK!KRVL.ANS). Switches start with - or /,\n"
    "in either case: -N node 0-9, -A no ANSI, -C no carrier checking, -D no direct screen\n"
    "writes, -L local, -I internal ANSI, -T no time limit, -Q quiet, -? the kit's help.\n"
    "\n"
    "Environment:\n"
    "  PCEXPRESS              the host's directory, a DOS or host path (at most 79 characters)\n"
    "  TAVRIN_COM1..8         what each COM port is wired to: a line, below\n"
    "  TAVRIN_COM<n>_UART     8250, 8250B, 16450, 16550, 16550A (16550A)\n"
    "  TAVRIN_COM<n>_SPEED    10 to 115200 bps (115200); TAVRIN_COM<n>_PACE on|off (off)\n"
    "  TAVRIN_COM<n>_CHARSET  the caller's: cp437|utf8|auto (cp437)\n"
    "  TAVRIN_CONSOLE         terminal|none (terminal); TAVRIN_CHARSET utf8|cp437 (utf8)\n"
    "  TAVRIN_LOG             a file the call's events are appended to\n"
    "  TAVRIN_DRIVES          DOS drives and their folders (C=/)\n"
    "  TAVRIN_CLOCK           real|virtual|YYYY-MM-DDTHH:MM[:SS] (real)\n"
    "  TAVRIN_SCREEN_DUMP     a file for the last screen\n"
    "  TAVRIN_BELL, TAVRIN_VIDEO, TAVRIN_MODEL, TAVRIN_DOS_VERSION, TAVRIN_EMS, TAVRIN_XMS,\n"
    "  TAVRIN_FOSSIL, TAVRIN_LISTEN_WAIT, TAVRIN_PTY_LINK\n"
    "\n"
    "Lines (telnet- for telnet, else raw bytes):\n"
    "  [telnet-]listen:ADDRESS:PORT    wait for one caller\n"
    "  [telnet-]connect:HOST:PORT      call out\n"
    "  [telnet-]fd:N                   a descriptor the host hands over\n"
    "  stdio                           standard input and output\n"
    "  pty                             a pseudo-terminal of the door's own\n"
    "  tty:DEVICE                      a serial device\n"
    "\n"
    "man korvail and the README tell the rest.\n";

}  // namespace

int main(int argc, char** argv, char** envp) {
    if (command_line::AnswerVersion("korvail", argc, argv)) return 0;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fwrite(kLinuxUsage.data(), 1, kLinuxUsage.size(), stdout);
        return 0;
    }
    const pc::HostProgram korvail{"korvail", "KORVAIL.EXE", kLostCarrierLevel};
    if (!pc::StartLocalConsole(korvail, argc, argv, envp)) return 1;
    const int level = pc::RunOnLocalConsole(DoorMain);
    pc::StopLocalConsole();
    return level;
}

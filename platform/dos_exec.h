// EXEC (INT 21h 4B00h) on the host: the program a DOS path names runs as a host process of its
// own, and the machine waits for it. What it gets:
// - the host file the DOS path maps to (HostPath), executed as it is: an ELF program or a
//   script with "#!" (a .COM or .EXE name included); a file that is neither fails with
//   error 11 (bad format), one without execute permission with 5;
// - as its environment, the environment block's strings (segment 0: a copy of the caller's,
//   the PSP's at 2Ch);
// - as its arguments, the command tail split at blanks (its name first, as the DOS path);
// - as its standard input, output and error, what handles 0, 1 and 2 stand for (a file forced
//   onto them with 46h, CON as the host's own descriptors, AUX and PRN as /dev/null), and no
//   other descriptor: everything else is closed in the child, the caller's line included;
// - as its current directory, the host folder of the current DOS directory;
// - the host at rest (HostAtRest) from before it starts until it has ended: the sysop's
//   terminal in its normal mode, what every line held already with its caller; woken after it
//   (the terminal raw again and the screen redrawn, what callers sent meanwhile taken in).
// While it runs the machine is not pumped: the program that called EXEC is not running on a
// PC either, and the terminal's keys belong to the child. SIGINT and SIGQUIT are ignored by the
// caller meanwhile, as a shell's parent does, so that Ctrl-C at the child's prompt ends only
// what runs there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

// 0, or the DOS error of a program that could not be started (2, 3, 5, 8, 11).
uint16_t DosExec(std::string_view dos_path, uint16_t environment_segment,
                 std::string_view command_tail);
// 4Dh: the last child's termination type in the high byte (0 normal; 1 Ctrl-C: ended by
// SIGINT; 2 critical error: ended by another signal) and its exit code in the low byte. Read
// once: DOS hands it out to one caller, and the next read gives 0.
uint16_t DosChildReturnCode();

// For tests of what a DOS child can do to our PC that a host process cannot: called after the
// host process ends, before EXEC returns, with the return code 4Dh will give, which it may
// change. A child staying resident is a hook that allocates blocks in the arena (they are the
// current PSP's, as a resident child's would be the child's) and sets type 3. Null: none.
using ExecTestHook = void (*)(uint16_t* return_code);
void SetExecTestHook(ExecTestHook hook);

// The command processor shipped with the program (tools/command, COMMAND.COM: a host program,
// executed as it is) as a DOS path through the drive map: where it is installed, else where it
// was built; empty when neither file is there or no drive holds it.
std::string ShippedCommandProcessor(const std::vector<std::pair<char, std::string>>& drives);
// A DOS environment without COMSPEC gets one naming that command processor, so that the sysop's
// shell works on a fresh install; one with COMSPEC, or a machine whose drives hold neither
// file, is left as it is.
void AddCommandProcessor(const std::vector<std::pair<char, std::string>>& drives,
                         std::vector<std::string>* environment);

}  // namespace pc

// What the programs that start the door say on standard error. Each line goes out in one
// write, so that the lines of processes writing at once (a host's calls, a door that cannot
// be run) never mix.
#pragma once

#include <string_view>

namespace tool_messages {

// "<program>: <text>".
void Say(std::string_view program, std::string_view text);

// "<local date and time> <program>: <text>", a line of a log that runs for days.
void Log(std::string_view program, std::string_view text);

// From now on, in this process and those it starts, the lines go to the system log (the
// daemon facility, the program's name and process id with each) rather than standard error:
// for a program whose standard error is not the sysop's, as inetd gives it the caller's socket.
// program must outlive the process.
void SendToSystemLog(const char* program);

}  // namespace tool_messages

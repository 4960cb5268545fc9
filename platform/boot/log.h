// The sysop's record of a call: the log named by TAVRIN_LOG, one timestamped line per event,
// which every node may append to at once; and the few lines that must reach the sysop on
// standard error once the local console has given the terminal back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Opens path for appending, creating it, and closes it again: false (errno set) when the log
// could not be written to.
bool CanAppendLog(const std::string& path);

// Appends "YYYY-MM-DD HH:MM:SS event" (the machine's date and time) and a line end to the log
// of the settings, in one write under an exclusive lock; nothing when no log is set. A log
// that cannot be written (or takes only part of the line, which is then taken back) loses
// the line, the first one lost is told as a failure for standard error, and the program goes
// on.
void LogEvent(std::string_view event);
// Whether a log is set, so that an event costly to put into words is not put for nothing.
bool KeepsLog();

// Lines kept for standard error, written after the local console when it was the terminal
// (a headless console's output is on the host's standard output already).
void TellSysopAfterConsole(std::string_view line);
const std::vector<std::string>& LinesForAfterConsole();
// A failure that ends the program, for standard error whatever the console was: after the
// local console when that was the terminal, and from a headless one too, since that is where
// a host that runs doors reads why one ended. A new machine starts with none.
void TellSysopOfFailure(std::string_view line);
const std::vector<std::string>& FailuresForStandardError();
void ClearLinesForAfterConsole();

}  // namespace pc

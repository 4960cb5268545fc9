// The call's events in the sysop's log, each line naming the node: the start and its
// switches, which host files were read or why not, the line the call came in on, and the
// level the call ended with and why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text.h"

void LogCall(std::string_view event);

// The host file at path was read (error 0) or not: a line for the log, and, for the drop
// record, a word to the sysop after the console as well, since without it there is no call.
void LogHostFile(const pc::Text& path, uint16_t error, bool is_drop_record);

// "PATH (host file): reason" for the DOS error a file gave: the host's words for its failure
// where it came from one, else the kit's description of the error.
std::string FileFailure(const pc::Text& path, uint16_t error);

// A failure that ends the call: the reason for the log's last line (as NoteEndReason) and a
// line for the sysop on standard error, however the console runs.
void ReportFailure(std::string_view failure);

// The file at path was not written: a line for the log with what was not done ("save the
// board to", "write back") and what stood in the way, as FileFailure says it.
void LogFileNotWritten(std::string_view not_done, const pc::Text& path, uint16_t error);

// The sysop's DOS shell did not run, and why: a line for the log and a word to the sysop
// after the console, since the screen shows no more than the shell's two texts.
void LogShellNotRun(std::string_view why);

// Why the call ends, for the log's last line; the first reason given stands, since what
// follows (a hang-up, the exit procedure) is its consequence.
void NoteEndReason(std::string_view reason);

// The last line: the level, and the reason noted, else the one the level itself gives.
// trapped_error is the number of a run-time error the kit reported, 0 for none; a run-time
// error the program still ends with was raised too late for the kit to report it.
void LogCallEnd(uint16_t level, uint8_t trapped_error);

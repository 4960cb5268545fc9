// Screen files: the .ANS or .ASC variant chosen for the caller, shown through the output
// channel in runs of plain bytes between line ends (pipe codes, @X codes and macros in a file
// are never translated), with an optional More prompt after every screenful.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

// Shows name itself if it exists, else name.ANS (callers with ANSI) or name.ASC; nothing when
// none exists. The pause flag and the line counter belong to this call alone: a file shown
// from a hot key while another waits at its More prompt leaves that one pausing as before.
// A carrier lost while the file's text goes out ends the display quietly: it returns, and what
// comes after meets the caller's absence. The More prompt's text and key wait are the channel's.
void DisplayFile(const pc::Text& name, bool pause);
// Shows one file, with the pause flag of the DisplayFile call.
void ShowFile(const pc::Text& name, bool pause);

// The display reads a screen file this many bytes at a time (the text file's own buffer is 128):
// a screen of a megabyte in 64 reads, not 8,192.
constexpr uint16_t kScreenFileBufferSize = 16384;

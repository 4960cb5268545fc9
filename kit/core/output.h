// The output channel: every text of the call goes to the local screen through the internal
// ANSI emulator and, unless the call is local, the same bytes to the caller. Each text is
// tested for carrier first and translated: pipe codes, then macros, then @X colour codes.
// Cursor moves, clears and colours are ANSI sequences through the same channel.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"
#include "platform/dos/text.h"

// The error level of a call that ended because the line dropped.
constexpr uint16_t kLostCarrierLevel = 99;

// With carrier checking on and no carrier: the message on the local screen only, level 99.
void CheckCarrier();

void Print(const pc::Text& text);
void PrintLine(const pc::Text& text);  // the text and CR LF, within 255 characters
// Bytes of any length to both sides as they are, without translation (only the quiet mode's
// removal of BEL), for a screen file, whose codes are never translated. A lost carrier ends
// nothing here: false, with nothing written when it was gone before, or the caller's part cut
// short when it went while that waited for room.
[[nodiscard]] bool WriteUntranslated(std::string_view bytes);
void NewLine();
void ClearScreen();
void MoveCursor(uint8_t column, uint8_t row);
void SetColor(uint8_t colour);                              // only with ANSI on
void SetPipeColor(uint8_t foreground, uint8_t background);  // only with ANSI on
void SaveCursor();
void RestoreCursor();

// One byte to the caller, waiting (and giving time away) while the port has no room; a carrier
// lost during that wait ends the call as CheckCarrier does.
void SendRemoteChar(char ch);
// Discards the caller's unsent output and unread input and the local type-ahead.
void FlushAll();
// Lets a multitasker run: the DESQview-style idle call, then the Windows/OS/2 one.
void GiveTimeSlice();
// Opens a text file for reading; retried at once, 101 attempts in all. True when it opened.
bool ResetTextRetry(pc::TextFile& file);

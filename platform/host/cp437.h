// Code page 437, the character set of the PC's text screen, as the sysop's terminal shows it.
//
// The table gives every one of the 256 codes its glyph, also the control codes 01h-1Fh and 7Fh
// (which the video hardware shows as glyphs, never as controls). 00h is a blank like 20h.
// For a terminal that takes raw CP437 bytes (TAVRIN_CHARSET=cp437) the codes 80h-FFh go out
// as they are; the control codes cannot, since a terminal would act on them, so they go out
// as the nearest printable ASCII character (arrows as < > ^ v, bullets and suits as *, o or +,
// the rest as '.'), and 7Fh as '^'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/terminal_charset.h"

namespace pc {

char32_t Cp437ToUnicode(uint8_t code);
// The glyph as UTF-8 (one to three bytes).
std::string_view Cp437ToUtf8(uint8_t code);
// The code whose glyph is this character, or -1. The inverse of Cp437ToUnicode for the codes
// 01h-FFh; U+0020 gives 20h. A few look-alikes that terminals and keyboards produce in place of
// the table's characters are accepted too (U+03B2 beta for E1h, U+03BC mu for E6h, ...).
int UnicodeToCp437(char32_t ch);

// The byte that stands for a code on a raw CP437 terminal: the code itself from 20h to 7Eh and
// from 80h to FFh; a printable ASCII character for the control codes and 7Fh.
char Cp437RawByte(uint8_t code);

// Appends the glyph of one screen code as the terminal's character set wants it.
void AppendCp437Glyph(std::string& out, uint8_t code, TerminalCharset charset);
// A whole CP437 text, glyph by glyph (control codes as glyphs too).
std::string Cp437ToUtf8Text(std::string_view cp437);

// Decodes one UTF-8 character from the start of bytes. Returns the number of bytes it takes,
// 0 when bytes holds only the beginning of a character (wait for more), or -1 when the first
// byte cannot start a character or the sequence is malformed (skip that one byte).
int DecodeUtf8(std::string_view bytes, char32_t* ch);

}  // namespace pc

// The sysop's keys: the bytes a Linux terminal sends, turned into the BIOS key words a PC
// keyboard gives (scan code in the high byte, character in the low byte) and the Shift, Ctrl
// and Alt flags the key was pressed with.
//
// Understood: characters (ASCII with their PC scan codes, and in UTF-8 mode every character
// that code page 437 has); Enter (CR; LF alone, a LF right after CR belongs to it), Backspace
// (7Fh or 08h), Tab, Esc; Ctrl-letters; Alt-keys sent as Esc and the key; the function, cursor
// and editing keys in the forms of xterm and its descendants (CSI and SS3, with the modifier
// parameter "1;5A"), the Linux console (Esc [[A .. Esc [[E), rxvt (the ~ ^ $ @ suffixes and
// the lower-case arrows), screen and tmux; xterm's modifyOtherKeys (CSI 27;m;c~) and CSI u.
// Sequences that mean no key (mouse and focus reports, bracketed paste marks, anything
// unknown) are dropped whole. Ctrl-C (byte 3) is Ctrl-Break, not a key.
//
// Esc is also the first byte of every sequence. A lone Esc, or Esc followed only by '[' or
// 'O', stays open (KeyDecoderWaiting) until more bytes come or the caller decides that none
// will (EndKeyBurst): the terminal then resolves it after a short real-time wait, a virtual
// clock at the end of each read. Sequences with parameters wait for their end across reads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/terminal_charset.h"

namespace pc {

// Bits of the BIOS keyboard flags at 0040:0017 that keys carry.
constexpr uint8_t kShiftFlagLeftShift = 0x02;
constexpr uint8_t kShiftFlagCtrl = 0x04;
constexpr uint8_t kShiftFlagAlt = 0x08;

struct DecodedKey {
    uint16_t bios_key = 0;
    uint8_t shift_flags = 0;
    bool ctrl_break = false;  // Ctrl-C / Ctrl-Break: no key word
    friend bool operator==(const DecodedKey&, const DecodedKey&) = default;
};

struct KeyDecoder {
    enum class State : uint8_t { Ground, Escape, Csi, Ss3, LinuxFunction, Mouse, Utf8 };
    static constexpr int kMaxParams = 4;

    TerminalCharset charset = TerminalCharset::Utf8;
    State state = State::Ground;
    bool meta = false;         // an Esc came before the sequence's own Esc: Alt
    bool after_cr = false;     // the last byte was CR
    bool collected = false;    // the sequence has a parameter, marker or intermediate byte
    bool unusable = false;     // private marker, intermediate or overflow: drop at the end
    bool in_subparam = false;  // after ':' until the next ';'
    uint8_t param_count = 0;
    uint16_t params[kMaxParams] = {};
    uint8_t mouse_bytes_left = 0;
    uint8_t utf8_length = 0;
    char utf8[4] = {};
};

void InitKeyDecoder(KeyDecoder& decoder, TerminalCharset charset);
// Decodes a chunk of bytes as read, appending the finished keys.
void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, std::vector<DecodedKey>& out);
// True while the decoder holds a lone Esc (or Esc '[' / Esc 'O') that more bytes could still
// make into another key.
bool KeyDecoderWaiting(const KeyDecoder& decoder);
// No more bytes belong to the held keys: a lone Esc becomes Esc (two for Esc Esc), Esc '['
// and Esc 'O' become Alt-[ and Alt-O. Longer sequences keep waiting.
void EndKeyBurst(KeyDecoder& decoder, std::vector<DecodedKey>& out);

}  // namespace pc

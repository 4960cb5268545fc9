#include "platform/host/key_decoder.h"

#include "platform/host/cp437.h"

namespace pc {
namespace {

using State = KeyDecoder::State;

constexpr uint8_t kEsc = 0x1B;

struct Modifiers {
    bool shift = false, ctrl = false, alt = false;
    uint8_t Flags() const {
        return uint8_t((shift ? kShiftFlagLeftShift : 0) | (ctrl ? kShiftFlagCtrl : 0) |
                       (alt ? kShiftFlagAlt : 0));
    }
};

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Modifiers FromParameter(uint16_t parameter) {
    Modifiers m;
    if (parameter < 2) return m;
    const unsigned bits = parameter - 1u;
    m.shift = bits & 1;
    m.alt = (bits & 2) || (bits & 8);
    m.ctrl = bits & 4;
    return m;
}

// Keys without a character. The PC gives each its own scan code with Ctrl and Alt; with Shift
// the function keys change code, the cursor keys keep theirs (the Shift flag tells them apart).
// clang-format off
enum class Special : uint8_t {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
};
// clang-format on

struct SpecialScans {
    uint8_t plain, shift, ctrl, alt;
};

constexpr SpecialScans kSpecialScans[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
};

// Scan codes of the printable ASCII characters (20h-7Eh) on a US keyboard; the high bit marks
// the characters typed with Shift.
constexpr uint8_t kShifted = 0x80;
// clang-format off
constexpr uint8_t kAsciiScans[95] = {
    0x39, 0x02 | kShifted, 0x28 | kShifted, 0x04 | kShifted,  // space ! " #
    0x05 | kShifted, 0x06 | kShifted, 0x08 | kShifted, 0x28,  // $ % & '
    0x0A | kShifted, 0x0B | kShifted, 0x09 | kShifted, 0x0D | kShifted,  // ( ) * +
    0x33, 0x0C, 0x34, 0x35,  // , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // 0-9
    0x27 | kShifted, 0x27, 0x33 | kShifted, 0x0D, 0x34 | kShifted, 0x35 | kShifted,  // : ; < = > ?
    0x03 | kShifted,  // @
    // A-Z
    0x1E | kShifted, 0x30 | kShifted, 0x2E | kShifted, 0x20 | kShifted, 0x12 | kShifted,
    0x21 | kShifted, 0x22 | kShifted, 0x23 | kShifted, 0x17 | kShifted, 0x24 | kShifted,
    0x25 | kShifted, 0x26 | kShifted, 0x32 | kShifted, 0x31 | kShifted, 0x18 | kShifted,
    0x19 | kShifted, 0x10 | kShifted, 0x13 | kShifted, 0x1F | kShifted, 0x14 | kShifted,
    0x16 | kShifted, 0x2F | kShifted, 0x11 | kShifted, 0x2D | kShifted, 0x15 | kShifted,
    0x2C | kShifted,
    0x1A, 0x2B, 0x1B, 0x07 | kShifted, 0x0C | kShifted, 0x29,  // [ \ ] ^ _ `
    // a-z
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    0x1A | kShifted, 0x2B | kShifted, 0x1B | kShifted, 0x29 | kShifted,  // { | } ~
};
// clang-format on

void Push(std::vector<DecodedKey>& out, uint8_t scan, uint8_t ch, uint8_t flags) {
    out.push_back({uint16_t((scan << 8) | ch), flags, false});
}

void EmitSpecial(std::vector<DecodedKey>& out, Special key, Modifiers m) {
    const SpecialScans& s = kSpecialScans[static_cast<int>(key)];
    const uint8_t scan = m.alt ? s.alt : m.ctrl ? s.ctrl : m.shift ? s.shift : s.plain;
    Push(out, scan, 0, m.Flags());
}

void EmitShiftTab(std::vector<DecodedKey>& out, Modifiers m) {
    m.shift = true;
    Push(out, m.alt ? 0xA5 : m.ctrl ? 0x94 : 0x0F, 0, m.Flags());
}

// One ASCII character or control byte, with the modifiers it came with.
void EmitAscii(std::vector<DecodedKey>& out, uint8_t c, Modifiers m) {
    switch (c) {
        case 0x03: out.push_back({0, 0, true}); return;
        case 0x0D:
        case 0x0A: Push(out, 0x1C, m.alt ? 0x00 : m.ctrl ? 0x0A : 0x0D, m.Flags()); return;
        case 0x08:
        case 0x7F: Push(out, 0x0E, m.alt ? 0x00 : m.ctrl ? 0x7F : 0x08, m.Flags()); return;
        case 0x09:
            if (m.shift) return EmitShiftTab(out, m);
            Push(out,
                 m.alt    ? 0xA5
                 : m.ctrl ? 0x94
                          : 0x0F,
                 m.alt || m.ctrl ? 0x00 : 0x09, m.Flags());
            return;
        case kEsc: Push(out, 0x01, m.alt ? 0x00 : kEsc, m.Flags()); return;
        case 0x00:  // Ctrl-@ / Ctrl-Space
            m.ctrl = true;
            Push(out, 0x03, 0x00, m.Flags());
            return;
        case 0x1C:    // Ctrl-backslash
        case 0x1D:    // Ctrl-]
        case 0x1E:    // Ctrl-^
        case 0x1F: {  // Ctrl-_
            static constexpr uint8_t kScans[4] = {0x2B, 0x1B, 0x07, 0x0C};
            m.ctrl = true;
            Push(out, kScans[c - 0x1C], m.alt ? 0x00 : c, m.Flags());
            return;
        }
        default: break;
    }
    if (c < 0x20) {  // Ctrl-A .. Ctrl-Z
        m.ctrl = true;
        const uint8_t scan = kAsciiScans['a' - 0x20 + (c - 1)];
        Push(out, scan, m.alt ? 0x00 : c, m.Flags());
        return;
    }
    if (c > 0x7E) return;
    const uint8_t entry = kAsciiScans[c - 0x20];
    const uint8_t scan = entry & 0x7F;
    if (entry & kShifted) m.shift = true;
    if (m.shift && c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');  // CSI u reports the base key
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (m.ctrl && !m.alt && letter) {
        Push(out, scan, uint8_t(c & 0x1F), m.Flags());
    } else if (m.alt && c == ' ') {
        Push(out, scan, ' ', m.Flags());
    } else if (m.alt) {
        // The digit row has its own Alt codes (Alt-1 78h .. Alt-= 83h).
        Push(out, scan >= 0x02 && scan <= 0x0D ? uint8_t(scan + 0x76) : scan, 0, m.Flags());
    } else {
        Push(out, scan, c, m.Flags());
    }
}

// A character outside ASCII: only its code page 437 code, no scan code (as Alt and the keypad
// give it on a PC).
void EmitUnicode(std::vector<DecodedKey>& out, char32_t ch, Modifiers m) {
    if (ch < 0x80) return EmitAscii(out, uint8_t(ch), m);
    const int code = UnicodeToCp437(ch);
    if (code > 0) Push(out, 0, uint8_t(code), 0);
}

void ResetSequence(KeyDecoder& d) {
    d.collected = false;
    d.unusable = false;
    d.in_subparam = false;
    d.param_count = 0;
    for (uint16_t& p : d.params) p = 0;
}

uint16_t Param(const KeyDecoder& d, int index, uint16_t missing) {
    if (index >= d.param_count) return missing;
    return d.params[index];
}

Modifiers SequenceModifiers(const KeyDecoder& d, uint16_t parameter) {
    Modifiers m = FromParameter(parameter);
    if (d.meta) m.alt = true;
    return m;
}

bool CollectParameter(KeyDecoder& d, uint8_t b) {
    if (b >= '0' && b <= '9') {
        if (d.param_count == 0) d.param_count = 1;
        d.collected = true;
        if (d.in_subparam) return true;
        uint16_t& p = d.params[d.param_count - 1];
        p = p > 999 ? 9999 : uint16_t(p * 10 + (b - '0'));
        return true;
    }
    if (b == ';') {
        if (d.param_count == 0) d.param_count = 1;
        d.collected = true;
        d.in_subparam = false;
        if (d.param_count == KeyDecoder::kMaxParams) d.unusable = true;
        else ++d.param_count;
        return true;
    }
    if (b == ':') {  // sub-parameters (alternate keys of CSI u): not needed
        d.collected = true;
        d.in_subparam = true;
        return true;
    }
    return false;
}

// CSI n ~ and rxvt's CSI n ^ (Ctrl), CSI n $ (Shift), CSI n @ (Ctrl-Shift).
void FinishTildeKey(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t final_byte) {
    const uint16_t code = Param(d, 0, 0);
    Modifiers m = SequenceModifiers(d, Param(d, 1, 1));
    if (final_byte == '^' || final_byte == '@') m.ctrl = true;
    if (final_byte == '$' || final_byte == '@') m.shift = true;
    if (code == 27 && final_byte == '~') {  // modifyOtherKeys: 27 ; modifiers ; character
        if (d.param_count == 3) EmitUnicode(out, Param(d, 2, 0), m);
        return;
    }
    switch (code) {
        case 1:
        case 7: return EmitSpecial(out, Special::Home, m);
        case 2: return EmitSpecial(out, Special::Insert, m);
        case 3: return EmitSpecial(out, Special::Delete, m);
        case 4:
        case 8: return EmitSpecial(out, Special::End, m);
        case 5: return EmitSpecial(out, Special::PageUp, m);
        case 6: return EmitSpecial(out, Special::PageDown, m);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return EmitSpecial(out, Special(int(Special::F1) + code - 11), m);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return EmitSpecial(out, Special(int(Special::F6) + code - 17), m);
        case 23: return EmitSpecial(out, Special::F11, m);
        case 24: return EmitSpecial(out, Special::F12, m);
        default: break;
    }
    // rxvt and the Linux console: Shift-F3 .. Shift-F10 as the VT220's F13 .. F20.
    static constexpr uint16_t kShiftedFunction[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i) {
        if (kShiftedFunction[i] == code) {
            m.shift = true;
            return EmitSpecial(out, Special(int(Special::F3) + i), m);
        }
    }
}

// The final letters that CSI and SS3 share: cursor keys, Home, End and F1-F4.
bool LetterKey(uint8_t final_byte, Special* key) {
    switch (final_byte) {
        case 'A': *key = Special::Up; return true;
        case 'B': *key = Special::Down; return true;
        case 'C': *key = Special::Right; return true;
        case 'D': *key = Special::Left; return true;
        case 'H': *key = Special::Home; return true;
        case 'F': *key = Special::End; return true;
        case 'P': *key = Special::F1; return true;
        case 'Q': *key = Special::F2; return true;
        case 'R': *key = Special::F3; return true;
        case 'S': *key = Special::F4; return true;
        default: return false;
    }
}

// rxvt's lower-case arrows: Shift after CSI, Ctrl after SS3.
bool RxvtArrow(uint8_t final_byte, Special* key) {
    switch (final_byte) {
        case 'a': *key = Special::Up; return true;
        case 'b': *key = Special::Down; return true;
        case 'c': *key = Special::Right; return true;
        case 'd': *key = Special::Left; return true;
        default: return false;
    }
}

void FinishCsi(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t final_byte) {
    d.state = State::Ground;
    if (final_byte == 'M' && !d.collected) {  // X10 mouse report: three raw bytes follow
        d.state = State::Mouse;
        d.mouse_bytes_left = 3;
        return;
    }
    if (d.unusable) return;
    Special key;
    if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
        if (d.param_count > 0) FinishTildeKey(d, out, final_byte);
    } else if (LetterKey(final_byte, &key)) {
        // "CSI 1;5A"; the first parameter is 1 or missing.
        EmitSpecial(out, key, SequenceModifiers(d, Param(d, 1, 1)));
    } else if (RxvtArrow(final_byte, &key) && !d.collected) {
        Modifiers m = SequenceModifiers(d, 1);
        m.shift = true;
        EmitSpecial(out, key, m);
    } else if (final_byte == 'Z') {
        EmitShiftTab(out, SequenceModifiers(d, Param(d, 1, 1)));
    } else if (final_byte == 'u' && d.param_count > 0) {
        EmitUnicode(out, Param(d, 0, 0), SequenceModifiers(d, Param(d, 1, 1)));
    }
    // Anything else (focus reports, keypad 5, unknown finals) is no key.
}

void FinishSs3(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t final_byte) {
    d.state = State::Ground;
    if (d.unusable) return;
    // Old xterms put the modifier right after SS3 ("ESC O 5 P"), newer ones as "1;5".
    const uint16_t parameter = d.param_count == 0 ? 1 : d.params[d.param_count - 1];
    Modifiers m = SequenceModifiers(d, parameter);
    Special key;
    if (LetterKey(final_byte, &key)) return EmitSpecial(out, key, m);
    if (RxvtArrow(final_byte, &key)) {
        m.ctrl = true;
        return EmitSpecial(out, key, m);
    }
    // The keypad in application mode.
    if (final_byte == 'M') return EmitAscii(out, 0x0D, m);
    if (final_byte == 'X') return EmitAscii(out, '=', m);
    if (final_byte >= 'j' && final_byte <= 'y') {
        static constexpr char kKeypad[] = "*+,-./0123456789";
        return EmitAscii(out, uint8_t(kKeypad[final_byte - 'j']), m);
    }
}

void DecodeByte(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b);

// Bytes that cannot belong to a key sequence end it: the partial sequence is dropped and the
// byte is read afresh (a control key typed at that moment, or the start of the next sequence).
void AbortSequence(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    d.state = State::Ground;
    d.meta = false;
    DecodeByte(d, out, b);
}

void DecodeGround(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    const bool after_cr = d.after_cr;
    d.after_cr = b == 0x0D;
    if (b == kEsc) {
        d.state = State::Escape;
        d.meta = false;
        return;
    }
    if (b == 0x0A && after_cr) return;
    if (b >= 0x80) {
        if (d.charset == TerminalCharset::Cp437) {
            Push(out, 0, b, 0);
            return;
        }
        d.state = State::Utf8;
        d.utf8[0] = char(b);
        d.utf8_length = 1;
        char32_t ch;
        if (DecodeUtf8({d.utf8, 1}, &ch) < 0) d.state = State::Ground;  // not a lead byte
        return;
    }
    EmitAscii(out, b, {});
}

void DecodeEscape(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    if (b == '[' || b == 'O') {
        d.state = b == '[' ? State::Csi : State::Ss3;
        ResetSequence(d);
        return;
    }
    if (b == kEsc) {
        // Esc Esc: Alt with the sequence that may follow (rxvt), or two Escs.
        if (d.meta) EmitAscii(out, kEsc, {});
        d.meta = true;
        return;
    }
    if (d.meta) EmitAscii(out, kEsc, {});
    d.state = State::Ground;
    d.meta = false;
    d.after_cr = false;
    if (b >= 0x80) return DecodeGround(d, out, b);  // Alt with a non-ASCII character: none
    Modifiers m;
    m.alt = true;
    EmitAscii(out, b, m);
}

void DecodeCsi(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    if (b == '[' && !d.collected) {
        d.state = State::LinuxFunction;
        return;
    }
    if (CollectParameter(d, b)) return;
    if (b >= 0x3C && b <= 0x3F) {  // private marker: a report, not a key
        d.collected = true;
        d.unusable = true;
        return;
    }
    if (b == '$' && d.param_count > 0) return FinishCsi(d, out, b);  // rxvt Shift suffix
    if (b >= 0x20 && b <= 0x2F) {  // intermediate bytes: no key has them
        d.collected = true;
        d.unusable = true;
        return;
    }
    if (b >= 0x40 && b <= 0x7E) return FinishCsi(d, out, b);
    AbortSequence(d, out, b);
}

void DecodeSs3(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    if (CollectParameter(d, b)) return;
    if (b >= 0x40 && b <= 0x7E) return FinishSs3(d, out, b);
    AbortSequence(d, out, b);
}

void DecodeLinuxFunction(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    if (b >= 'A' && b <= 'E') {
        d.state = State::Ground;
        return EmitSpecial(out, Special(int(Special::F1) + (b - 'A')), SequenceModifiers(d, 1));
    }
    if (b >= 0x40 && b <= 0x7E) {
        d.state = State::Ground;
        return;
    }
    AbortSequence(d, out, b);
}

void DecodeUtf8Byte(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    d.utf8[d.utf8_length++] = char(b);
    char32_t ch;
    const int used = DecodeUtf8({d.utf8, d.utf8_length}, &ch);
    if (used == 0) return;
    d.state = State::Ground;
    if (used > 0) return EmitUnicode(out, ch, {});
    // Malformed: drop the partial character; the byte that broke it may start something new.
    if ((b & 0xC0) != 0x80) DecodeByte(d, out, b);
}

void DecodeByte(KeyDecoder& d, std::vector<DecodedKey>& out, uint8_t b) {
    switch (d.state) {
        case State::Ground: return DecodeGround(d, out, b);
        case State::Escape: return DecodeEscape(d, out, b);
        case State::Csi:
            if (b == kEsc) return AbortSequence(d, out, b);
            return DecodeCsi(d, out, b);
        case State::Ss3:
            if (b == kEsc) return AbortSequence(d, out, b);
            return DecodeSs3(d, out, b);
        case State::LinuxFunction:
            if (b == kEsc) return AbortSequence(d, out, b);
            return DecodeLinuxFunction(d, out, b);
        case State::Mouse:
            if (--d.mouse_bytes_left == 0) d.state = State::Ground;
            return;
        case State::Utf8: return DecodeUtf8Byte(d, out, b);
    }
}

}  // namespace

void InitKeyDecoder(KeyDecoder& decoder, TerminalCharset charset) {
    decoder = KeyDecoder{};
    decoder.charset = charset;
}

void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, std::vector<DecodedKey>& out) {
    for (char c : bytes) DecodeByte(decoder, out, uint8_t(c));
}

bool KeyDecoderWaiting(const KeyDecoder& d) {
    return d.state == State::Escape ||
           ((d.state == State::Csi || d.state == State::Ss3) && !d.collected);
}

void EndKeyBurst(KeyDecoder& d, std::vector<DecodedKey>& out) {
    if (!KeyDecoderWaiting(d)) return;
    if (d.meta) EmitAscii(out, kEsc, {});
    Modifiers alt;
    alt.alt = true;
    if (d.state == State::Escape) EmitAscii(out, kEsc, {});
    else EmitAscii(out, d.state == State::Csi ? '[' : 'O', alt);
    d.state = State::Ground;
    d.meta = false;
    d.after_cr = false;
}

}  // namespace pc

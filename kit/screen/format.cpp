#include "kit/screen/format.h"

#include <array>
#include <optional>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

using pc::Text;

FormatState Format;

void InitFormat() { Format = FormatState{}; }

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

constexpr char kEsc = 27;
constexpr uint8_t kBlinkBit = 0x80;

Text Decimal(int64_t value) { return Text(std::to_string(value)); }

// The year without its first two digits, as the short date forms show it.
Text ShortYear(uint16_t year) { return Decimal(year).substr(2); }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The run time's reading of a signed 32-bit number; nothing when the text is not one.
std::optional<int32_t> ReadLongInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == s.size()) return std::nullopt;
    // Magnitude limit: 2^31 for a negative number, 2^31 - 1 otherwise.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        int digit = base == 16 ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

Text ColorToAnsi(uint8_t colour) {
    Text out;
    out += kEsc;
    out += '[';
    out += (colour & kBlinkBit) ? "5;" : "0;";
    uint8_t c = colour & 0x7F;
    if (c > 7) out += "1;";
    out += '3';
    // Colours 16 to 127 are outside the routine's range; their low three bits pick the digit
    // rather than reading past the table.
    out += kAnsiColorDigits[c & 7];
    return out;
}

Text BackgroundToAnsi(uint8_t colour, bool continued) {
    Text out;
    if (continued) {
        out += ";4";
    } else {
        out += kEsc;
        out += "[4";
    }
    out += kAnsiColorDigits[colour & 7];
    return out;
}

Text FormatNumber(int32_t value, uint8_t width) {
    Text digits = Decimal(value);
    if (digits.size() >= width) return digits;
    return Text(width - digits.size(), ' ') + digits;
}

int16_t ParseNumber(const Text& text) {
    if (text.empty()) return 0;
    std::optional<int32_t> value = ReadLongInt(text.view());
    if (!value) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*value)));
}

Text TwoDigits(uint16_t value) {
    Text digits = Decimal(value);
    if (digits.size() == 1) return Text("0") + digits;
    return digits;
}

Text PadRight(const Text& text, uint8_t width, char fill) {
    Text out = text.substr(0, width);
    out.resize(width, fill);
    return out;
}

Text CenterText(const Text& text, uint8_t width, char fill) {
    if (text.size() > width) return text.substr((text.size() - width) / 2, width);
    Text out(width, fill);
    std::size_t start = (width - text.size()) / 2;
    for (std::size_t i = 0; i < text.size(); ++i) out[start + i] = text[i];
    return out;
}

Text LeftChars(const Text& text, uint8_t n) { return text.substr(0, n); }

Text UpperCase(const Text& text) {
    Text out = text;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = AsciiUpper(out[i]);
    return out;
}

Text TimeString(char letter) {
    pc::DateTime now = pc::Now();
    Text rest = Text(":") + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
    if (letter != 'U' && letter != 'u') return Decimal(now.hour) + rest;
    if (now.hour > 12) {
        uint8_t hour = uint8_t(now.hour - 12);
        return Text(hour < 10 ? " " : "") + Decimal(hour) + rest + " p.m.";
    }
    if (now.hour == 12) return Text("12") + rest + " p.m.";
    return Decimal(now.hour) + rest + " a.m.";
}

Text DateString(char letter) {
    pc::DateTime now = pc::Now();
    std::string_view day_name = kDayNames[now.day_of_week % 7];
    switch (AsciiUpper(letter)) {
        case 'L':
            return Text(day_name) + " " + kMonthNames[(now.month + 11) % 12] + " " +
                   Decimal(now.day) + ", " + Decimal(now.year);
        case 'M':
            return LeftChars(Text(day_name), 3) + " " + Decimal(now.year) + "-" +
                   TwoDigits(now.month) + "-" + TwoDigits(now.day);
        case 'U':
            return TwoDigits(now.month) + "/" + TwoDigits(now.day) + "/" + ShortYear(now.year);
        default: return ShortYear(now.year) + "-" + TwoDigits(now.month) + "-" + TwoDigits(now.day);
    }
}

bool FileExists(const Text& name) {
    Text path = LeftChars(name, 79);
    if (path.empty()) return false;
    uint8_t attributes = 0;
    if (pc::DosGetAttributes(path.view(), &attributes) != pc::dos_error::kNone) return false;
    return (attributes & (pc::attribute::kDirectory | pc::attribute::kVolume)) == 0;
}

void SetHardwareCursor(uint8_t column, uint8_t row) {
    pc::Registers regs;
    regs.set_ah(0x02);
    regs.set_bh(0);  // page 0
    regs.set_dh(uint8_t(row - 1));
    regs.set_dl(uint8_t(column - 1));
    pc::Intr(0x10, regs);
}

void SetCursorShape(char letter) {
    uint8_t start_line = 0, end_line = 0;
    switch (AsciiUpper(letter)) {
        case 'B': start_line = 0, end_line = 7; break;
        case 'H': start_line = 4, end_line = 7; break;
        case 'U': start_line = 6, end_line = 7; break;
        case 'N': start_line = 0x20, end_line = 0; break;  // bit 5 of the start line hides it
        default: return;
    }
    pc::Registers regs;
    regs.set_ah(0x01);
    regs.set_ch(start_line);
    regs.set_cl(end_line);
    pc::Intr(0x10, regs);
    if (AsciiUpper(letter) != 'N') Format.LastCursorShape = letter;
}

void HideCursor() { SetCursorShape('N'); }

void RestoreCursorShape() { SetCursorShape(Format.LastCursorShape); }

bool ShiftKeyDown() {
    constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02;
    return (pc::PeekByte(pc::bda::kSegment, pc::bda::kKeyboardFlags) &
            (kRightShift | kLeftShift)) != 0;
}

void Beep() {
    pc::SpeakerTone(400);
    pc::PauseMs(150);
    pc::SpeakerTone(300);
    pc::PauseMs(100);
    pc::SpeakerOff();
}

#include "kit/screen/ansi.h"

#include "kit/screen/format.h"
#include "platform/pc/colours.h"
#include "platform/dos/console.h"

using pc::Text;

AnsiEmulatorState AnsiEmulator;

namespace {

constexpr char kBel = 7;
constexpr char kLf = 10;
constexpr char kFf = 12;
constexpr char kEsc = 27;

constexpr uint8_t kBoldBit = 0x08;
constexpr uint8_t kBlinkBit = 0x80;

// Parameters are signed 16-bit numbers, and the cursor arithmetic on them wraps as such.
int16_t Wrap16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Going to (x, y): a coordinate below 1 is raised to 1, and the console gets bytes, so 260
// becomes 4. A position outside the window is ignored by the console: the cursor stays.
void GoTo(int16_t x, int16_t y) {
    if (x < 1) x = 1;
    if (y < 1) y = 1;
    pc::MoveLocalCursor(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

// The cursor is asked for only by the moves that start from it.
void MoveCursorBy(int32_t columns, int32_t rows) {
    const int16_t x = pc::LocalColumn(), y = pc::LocalRow();
    GoTo(Wrap16(x + columns), Wrap16(y + rows));
}

// A failed sequence: what followed its ESC shows as it came, an ESC as its glyph.
void WriteRawAsText() {
    const auto& e = AnsiEmulator;
    pc::WriteLocal(std::string_view(e.RawBuffer, e.RawCount));
}

// An unrecognised final character: the sequence is shown, with FF and BEL still acting.
void WriteRawInterpreted() {
    const auto& e = AnsiEmulator;
    for (uint8_t i = 0; i < e.RawCount; ++i) {
        const char ch = e.RawBuffer[i];
        if (ch == kFf) {
            pc::ClearLocalWindow();
        } else if (ch == kBel) {
            Beep();
        } else {
            pc::WriteLocalChar(ch);
        }
    }
}

void FailSequence() {
    WriteRawAsText();
    ResetAnsiEmulator();
}

// Columns a to b of the cursor's line. The full width is a ClearToLineEnd (the window's edge,
// which for a narrower window is all there is); a shorter stretch is written as spaces. A
// stretch that reaches a narrow window's last column is cleared too: a space written there
// would wrap, and on the bottom line scroll the window.
void EraseColumns(int16_t a, int16_t b) {
    auto& e = AnsiEmulator;
    GoTo(a, pc::LocalRow());
    const int16_t window_width =
        static_cast<int16_t>(pc::LocalWindowEnd().column - pc::LocalWindowStart().column + 1);
    if (b == static_cast<int16_t>(e.ScreenWidth) || b >= window_width) {
        pc::ClearToLineEnd();
    } else if (b >= a) {
        // b is at most a cursor column, so the stretch fits in one text.
        pc::WriteLocal(Text(static_cast<std::size_t>(b - a + 1), ' ').view());
    }
}

// From (x1, y1) to (x2, y2) in reading order, the cursor put back afterwards. A start past the
// end (a cursor below line 25 of a tall screen) is an empty range, not line y2 erased.
void EraseRange(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (y1 > y2) return;
    auto& e = AnsiEmulator;
    const int16_t width = static_cast<int16_t>(e.ScreenWidth);
    uint8_t column = pc::LocalColumn(), row = pc::LocalRow();
    GoTo(x1, y1);
    if (y1 == y2) {
        EraseColumns(x1, x2);
    } else {
        EraseColumns(x1, width);
        for (int16_t y = Wrap16(y1 + 1); y < y2; ++y) {
            GoTo(1, y);
            EraseColumns(1, width);
        }
        GoTo(1, y2);
        EraseColumns(1, x2);
    }
    pc::MoveLocalCursor(column, row);
}

void SwapAttributeHalves() {
    uint8_t attr = pc::Console.LocalAttribute;
    pc::Console.LocalAttribute = static_cast<uint8_t>((attr << 4) | (attr >> 4));
}

// One value of a colour sequence. Reverse video is undone before the value applies and done
// again after it, so colours always land in their own half; bold and blink are laid on last,
// which is why a reversed blinking attribute still blinks.
void SelectGraphicRendition(int16_t value) {
    auto& e = AnsiEmulator;
    uint8_t& attr = pc::Console.LocalAttribute;
    if (e.ReverseOn) SwapAttributeHalves();
    switch (value) {
        case 0:  // reset
            attr = 7;
            e.ReverseOn = e.BoldOn = e.BlinkOn = false;
            break;
        case 1:  // bold
        case 4:  // underline, shown as bold
            e.BoldOn = true;
            break;
        case 5:  // slow blink
        case 6:  // rapid blink
            e.BlinkOn = true;
            break;
        case 7:  // reverse video
            e.ReverseOn = true;
            break;
        case 8:  // concealed
            attr = 0;
            break;
        case 27:  // reverse off
            e.ReverseOn = false;
            break;
        default:
            if (value >= 30 && value <= 37) {  // foreground colour
                attr = static_cast<uint8_t>((attr & 0xF0) |
                                            pc::PcColourOfAnsi(static_cast<uint8_t>(value - 30)));
            } else if (value >= 40 && value <= 47) {  // background colour
                attr = static_cast<uint8_t>(
                    (attr & 0x0F) | (pc::PcColourOfAnsi(static_cast<uint8_t>(value - 40)) << 4));
            }
            break;
    }
    if (e.ReverseOn) SwapAttributeHalves();
    if (e.BoldOn) attr |= kBoldBit;
    if (e.BlinkOn) attr |= kBlinkBit;
}

void ComputeParamValues(char final) {
    auto& e = AnsiEmulator;
    for (uint8_t i = 0; i < kAnsiMaxParams; ++i) {
        const AnsiParamText& text = e.ParamText[i];
        e.Defaulted[i] = text.length == 0;
        int32_t value = e.Defaulted[i] ? 1 : 0;
        for (uint8_t d = 0; d < text.length; ++d) value = value * 10 + (text.digits[d] - '0');
        e.ParamValue[i] = Wrap16(value);
    }
    if (e.Defaulted[0] && (final == 'J' || final == 'K')) e.ParamValue[0] = 2;
    if (e.ParamValue[0] == 0 && final >= 'A' && final <= 'D') e.ParamValue[0] = 1;
}

void EraseInDisplay(int16_t mode) {
    auto& e = AnsiEmulator;
    const int16_t x = pc::LocalColumn(), y = pc::LocalRow();
    const int16_t width = static_cast<int16_t>(e.ScreenWidth);
    const int16_t height = static_cast<int16_t>(e.ScreenHeight);
    switch (mode) {
        case 0: EraseRange(x, y, width, height); break;  // cursor to end of screen
        case 1: EraseRange(1, 1, x, y); break;           // start of screen to cursor
        case 2: pc::ClearLocalWindow(); break;           // whole screen, cursor home
        default: break;
    }
}

void EraseInLine(int16_t mode) {
    auto& e = AnsiEmulator;
    const int16_t x = pc::LocalColumn(), y = pc::LocalRow();
    switch (mode) {
        case 0: pc::ClearToLineEnd(); break;                                      // to line end
        case 1: EraseRange(1, y, x, y); break;                                    // line start
        case 2: EraseRange(1, y, static_cast<int16_t>(e.ScreenWidth), y); break;  // whole line
        default: break;
    }
}

void ExecuteSequence(char final) {
    auto& e = AnsiEmulator;
    ComputeParamValues(final);
    const int16_t p1 = e.ParamValue[0], p2 = e.ParamValue[1];
    switch (final) {
        case 'H':  // CUP: cursor position
        case 'f':  // HVP: horizontal and vertical position
            GoTo(p2, p1);
            break;
        case 'A':  // CUU: cursor up
            MoveCursorBy(0, -p1);
            break;
        case 'B':  // CUD: cursor down
            MoveCursorBy(0, p1);
            break;
        case 'C':  // CUF: cursor forward
            MoveCursorBy(p1, 0);
            break;
        case 'D':  // CUB: cursor back
            MoveCursorBy(-p1, 0);
            break;
        case 'J':  // ED: erase in display
            EraseInDisplay(p1);
            break;
        case 'K':  // EL: erase in line
            EraseInLine(p1);
            break;
        case 'h':  // SM: set mode, ignored
        case 'l':  // RM: reset mode, ignored
            break;
        case 'm':  // SGR: select graphic rendition
            for (uint8_t i = 0; i < e.ParamCount; ++i) SelectGraphicRendition(e.ParamValue[i]);
            break;
        case 's':  // SCOSC: save cursor position
            e.SavedColumn = pc::LocalColumn();
            e.SavedRow = pc::LocalRow();
            break;
        case 'u':  // SCORC: restore cursor position, as stored, not raised
            pc::MoveLocalCursor(e.SavedColumn, e.SavedRow);
            break;
        default:  // not one of ours: shown as it came
            WriteRawInterpreted();
            break;
    }
    ResetAnsiEmulator();
}

// A line feed scrolls in its new line with a black background, whatever the colour.
void WriteLineFeed() {
    uint8_t attr = pc::Console.LocalAttribute;
    pc::Console.LocalAttribute = attr & 0x0F;
    pc::WriteLocalChar(kLf);
    pc::Console.LocalAttribute = attr;
}

// State 0: ordinary text.
void OnPlain(char ch) {
    auto& e = AnsiEmulator;
    switch (ch) {
        case kEsc: e.State = AnsiState::Escape; break;
        case kLf: WriteLineFeed(); break;
        case kFf: pc::ClearLocalWindow(); break;
        case kBel: Beep(); break;
        default: pc::WriteLocalChar(ch); break;
    }
    e.RawCount = 0;  // so the ESC that opens a sequence is never kept
}

// The bytes of a sequence under way (any state but Plain) until it ends or they do; returns
// the byte after the last one taken. State 1 lets only "[" go on; states 2, 3 and 4 take
// parameters, separators and the final character. The state, the counts and the length of the
// parameter being read stay in locals while the bytes go by, and are stored before a sequence
// is executed or shown, or the bytes run out: the raw and digit bytes stored meanwhile would
// otherwise make every byte reload them.
const char* TakeSequence(const char* p, const char* const end) {
    auto& e = AnsiEmulator;
    AnsiState state = e.State;
    uint8_t raw_count = e.RawCount;
    uint8_t param_count = e.ParamCount;
    uint8_t length = e.ParamText[param_count - 1].length;
    auto store = [&] {
        e.State = state;
        e.RawCount = raw_count;
        e.ParamCount = param_count;
    };
    while (p != end) {
        const char ch = *p++;
        if (raw_count < kAnsiRawSize) e.RawBuffer[raw_count++] = ch;
        if (state == AnsiState::Escape) {
            if (ch != '[') {
                store();
                FailSequence();
                return p;
            }
            state = AnsiState::Bracket;
        } else if (ch >= '0' && ch <= '9') {
            AnsiParamText& text = e.ParamText[param_count - 1];
            if (length < kAnsiParamDigits) {
                text.digits[length++] = ch;
                text.length = length;
            }
            state = AnsiState::Digits;
        } else if (ch == '=' || ch == '?') {
            // private-mode markers: ignored
        } else if (ch == ';') {
            // Two in a row, or the start of a sixth parameter, end the sequence as text.
            const bool empty_parameter = state == AnsiState::Semicolon;
            state = AnsiState::Semicolon;
            if (empty_parameter || ++param_count > kAnsiMaxParams) {
                store();
                FailSequence();
                return p;
            }
            length = e.ParamText[param_count - 1].length;
        } else {
            store();
            ExecuteSequence(ch);
            return p;
        }
    }
    store();
    return p;
}

// The controls that end a run of ordinary text: BEL, LF, FF and ESC.
constexpr uint32_t kPlainRunEnds = 1u << kBel | 1u << kLf | 1u << kFf | 1u << kEsc;
bool EndsPlainRun(char ch) {
    const auto byte = static_cast<uint8_t>(ch);
    return byte <= kEsc && (kPlainRunEnds >> byte & 1) != 0;
}

}  // namespace

void ResetAnsiEmulator() {
    auto& e = AnsiEmulator;
    e.RawCount = 0;
    for (AnsiParamText& text : e.ParamText) text.length = 0;
    for (bool& defaulted : e.Defaulted) defaulted = false;
    e.ParamCount = 1;
    e.State = AnsiState::Plain;
}

void InitAnsiEmulator() { AnsiEmulator = AnsiEmulatorState{}; }

void EmulateChar(char ch) {
    if (AnsiEmulator.State == AnsiState::Plain) {
        OnPlain(ch);
    } else {
        TakeSequence(&ch, &ch + 1);
    }
}

void EmulateText(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        if (AnsiEmulator.State != AnsiState::Plain) {
            p = TakeSequence(p, end);
            continue;
        }
        // A run of ordinary characters goes to the console in one write; the console writes a
        // text exactly as it writes its characters one by one, but from a cursor below the
        // window, which the first write brings back in by scrolling.
        const char* run_end = p;
        while (run_end != end && !EndsPlainRun(*run_end)) ++run_end;
        if (run_end != p) {
            pc::WriteLocal(std::string_view(p, static_cast<std::size_t>(run_end - p)));
            p = run_end;
        } else {
            OnPlain(*p++);
        }
    }
}

void EmulateText(const Text& text) { EmulateText(text.view()); }

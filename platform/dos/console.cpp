// The local console: window, cursor, colours and writing, on top of the video BIOS and the
// video memory; the random generator, key reading and Ctrl-Break.
#include "platform/dos/console.h"

#include "platform/pc/console_bios.h"

#include "platform/dos/runtime.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {

ConsoleState Console;

namespace {

constexpr uint8_t kBel = 7, kBs = 8, kLf = 10, kCr = 13;
constexpr uint8_t kBlink = 0x80;
constexpr uint32_t kRandomSeed = 0x2545F491;

bool SupportedMode(uint16_t mode) {
    const uint16_t base = mode & 0xFF;
    return (mode & ~0x1FF) == 0 && (base <= 3 || base == 7);
}

struct Window {
    uint8_t left, top, right, bottom;  // 0-based absolute screen coordinates, inclusive
};

// What the console keeps behind its functions.
struct ConsoleInternals {
    Window window{0, 0, 79, 24};
    bool scan_pending = false;  // ReadLocalKey gave 0 for an extended key; its scan code next
    uint8_t pending_scan = 0;
    uint32_t random_state = kRandomSeed;  // RandomBelow's generator
};
ConsoleInternals internals;

// The window as it fits the screen: a program that switched modes behind the console's back
// may have left it larger.
Window CurrentWindow() {
    const uint8_t last_column = static_cast<uint8_t>(ScreenColumns() - 1);
    const uint8_t last_row = static_cast<uint8_t>(ScreenRows() - 1);
    Window w = internals.window;
    if (w.right > last_column) w.right = last_column;
    if (w.bottom > last_row) w.bottom = last_row;
    if (w.left > w.right) w.left = w.right;
    if (w.top > w.bottom) w.top = w.bottom;
    return w;
}

void FullScreenWindow() {
    internals.window = {0, 0, static_cast<uint8_t>(ScreenColumns() - 1),
                        static_cast<uint8_t>(ScreenRows() - 1)};
}

Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    Intr(0x10, regs);
    return regs;
}

uint16_t Corner(int column, int row) { return static_cast<uint16_t>(row << 8 | column); }

// Writing directly, the console keeps the cursor as a fast screen driver does, in the BIOS data
// area itself, so that a character costs no INT 10h; through the BIOS, it asks the BIOS. Either
// way BIOS callers read the same position.
void SetCursor(int column, int row) {
    if (Console.DirectScreenWrites) {
        VideoSetCursor(0, {static_cast<uint8_t>(column), static_cast<uint8_t>(row)});
    } else {
        Video(0x0200, 0, 0, Corner(column, row));
    }
}

void ScrollWindowUp(const Window& w, uint8_t lines, uint8_t attr) {
    if (Console.DirectScreenWrites) {
        VideoScroll({w.left, w.top}, {w.right, w.bottom}, lines, attr);
    } else {
        Video(static_cast<uint16_t>(0x0600 | lines), static_cast<uint16_t>(attr << 8),
              Corner(w.left, w.top), Corner(w.right, w.bottom));
    }
}

// count cells from the cursor along its row, in attr.
void PutRun(int column, int row, uint8_t ch, uint8_t attr, int count) {
    if (count <= 0 || column >= ScreenColumns() || row >= ScreenRows()) return;
    if (Console.DirectScreenWrites) {
        VideoPutCells({static_cast<uint8_t>(column), static_cast<uint8_t>(row)}, ch, attr, count);
    } else {
        SetCursor(column, row);
        Video(static_cast<uint16_t>(0x0900 | ch), attr, static_cast<uint16_t>(count));
    }
}

// The cell of page 0 at a position on the screen, for the direct writes.
uint8_t* VideoCell(int column, int row, int columns) {
    return MemoryAt(VideoLinear() + static_cast<uint32_t>(row * columns + column) * 2);
}

bool IsGlyph(char c) { return c != kBel && c != kBs && c != kCr && c != kLf; }

// Glyphs along the cursor's row; the caller keeps the run inside the window.
void PutGlyphs(int column, int row, std::string_view glyphs, uint8_t attr) {
    if (!Console.DirectScreenWrites) {
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            PutRun(column + static_cast<int>(i), row, static_cast<uint8_t>(glyphs[i]), attr, 1);
        }
        return;
    }
    const int columns = ScreenColumns();
    if (row >= ScreenRows() || column >= columns) return;
    std::size_t count = glyphs.size();
    if (static_cast<std::size_t>(columns - column) < count) count = columns - column;
    uint8_t* cell = VideoCell(column, row, columns);
    for (std::size_t i = 0; i < count; ++i, cell += 2) {
        cell[0] = static_cast<uint8_t>(glyphs[i]);
        cell[1] = attr;
    }
}

void PutText(std::string_view text) {
    const Window w = CurrentWindow();
    const int left = w.left, right = w.right, bottom = w.bottom;
    const ScreenPoint at = CursorOnScreen();
    int column = at.column, row = at.row;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char ch = *p;
        if (IsGlyph(ch)) {
            // A run of glyphs up to the window's edge goes out in one piece. (A cursor right
            // of the window, where the status bar writes, takes one.)
            const std::ptrdiff_t room = column > right ? 1 : right - column + 1;
            const char* const limit = end - p > room ? p + room : end;
            const char* run_end = p + 1;
            while (run_end != limit && IsGlyph(*run_end)) ++run_end;
            const auto run = static_cast<std::size_t>(run_end - p);
            PutGlyphs(column, row, std::string_view(p, run), Console.LocalAttribute);
            p = run_end;
            column += static_cast<int>(run);
            if (column > right) {
                column = left;
                ++row;
            }
        } else {
            ++p;
            if (ch == kBel) {
                Bell();
                continue;
            }
            if (ch == kBs) {
                if (column > left) --column;
                continue;
            }
            if (ch == kCr) {
                column = left;
                continue;
            }
            ++row;  // LF
        }
        if (row > bottom) {
            ScrollWindowUp(w, 1, Console.LocalAttribute);
            row = bottom;
        }
    }
    SetCursor(column, row);
}

// One glyph written directly short of the window's right edge, the cursor not below the window
// (where PutText scrolls it back in): most of a screen shown a character at a time. It is
// PutText's work for that case without the set-up of PutText's loop, which costs more than the
// cell; false for any other case.
bool PutGlyphWithinLine(char c) {
    if (!IsGlyph(c) || !Console.DirectScreenWrites) return false;
    const Window w = CurrentWindow();
    const ScreenPoint at = CursorOnScreen();
    if (at.column >= w.right || at.row > w.bottom) return false;
    uint8_t* cell = VideoCell(at.column, at.row, ScreenColumns());
    cell[0] = static_cast<uint8_t>(c);
    cell[1] = Console.LocalAttribute;
    SetCursor(at.column + 1, at.row);
    return true;
}

// A Ctrl-Break typed since the last console read or write ends the program here.
void NoticeCtrlBreak() {
    if (!TakeCtrlBreak()) return;
    EmptyTypeAhead();
    internals.scan_pending = false;
    PutText("^C\r\n");
    Halt(255);
}

}  // namespace

void InitConsole(uint16_t start_mode) {
    Console = ConsoleState{};
    Console.StartVideoMode = SupportedMode(start_mode) ? start_mode : 3;
    internals = ConsoleInternals{};
    ResetKeyboard();
    ResetVideo(Console.StartVideoMode);
    FullScreenWindow();
    ResetSpeaker();
    StdOutMirror = nullptr;
}

void MoveLocalCursor(int column, int row) {
    InstructionBoundary();
    const Window w = CurrentWindow();
    if (column < 1 || row < 1 || column > w.right - w.left + 1 || row > w.bottom - w.top + 1) {
        return;
    }
    SetCursor(w.left + column - 1, w.top + row - 1);
}

uint8_t LocalColumn() {
    InstructionBoundary();
    return static_cast<uint8_t>(CursorOnScreen().column - CurrentWindow().left + 1);
}

uint8_t LocalRow() {
    InstructionBoundary();
    return static_cast<uint8_t>(CursorOnScreen().row - CurrentWindow().top + 1);
}

void ClearLocalWindow() {
    InstructionBoundary();
    const Window w = CurrentWindow();
    ScrollWindowUp(w, 0, Console.LocalAttribute);
    SetCursor(w.left, w.top);
}

void ClearToLineEnd() {
    InstructionBoundary();
    const Window w = CurrentWindow();
    const ScreenPoint at = CursorOnScreen();
    PutRun(at.column, at.row, ' ', Console.LocalAttribute, w.right - at.column + 1);
}

void SetLocalWindow(int left, int top, int right, int bottom) {
    InstructionBoundary();
    if (left < 1 || top < 1 || right > ScreenColumns() || bottom > ScreenRows() || left > right ||
        top > bottom) {
        return;
    }
    internals.window = {static_cast<uint8_t>(left - 1), static_cast<uint8_t>(top - 1),
                        static_cast<uint8_t>(right - 1), static_cast<uint8_t>(bottom - 1)};
    SetCursor(left - 1, top - 1);
}

ScreenPoint LocalWindowStart() {
    InstructionBoundary();
    const Window w = CurrentWindow();
    return {w.left, w.top};
}

ScreenPoint LocalWindowEnd() {
    InstructionBoundary();
    const Window w = CurrentWindow();
    return {w.right, w.bottom};
}

void SetLocalForeground(uint8_t colour) {
    InstructionBoundary();
    if (colour > 15) colour = static_cast<uint8_t>((colour & 0x0F) | kBlink);
    Console.LocalAttribute = static_cast<uint8_t>((Console.LocalAttribute & 0x70) | colour);
}

void SetLocalBackground(uint8_t colour) {
    InstructionBoundary();
    Console.LocalAttribute =
        static_cast<uint8_t>((Console.LocalAttribute & 0x8F) | ((colour & 0x07) << 4));
}

void WriteLocal(std::string_view text) {
    InstructionBoundary();
    NoticeCtrlBreak();
    if (text.size() != 1 || !PutGlyphWithinLine(text[0])) PutText(text);
}

void WriteLocalChar(char c) { WriteLocal(std::string_view(&c, 1)); }

void SetVideoMode(uint16_t mode) {
    InstructionBoundary();
    if (!SupportedMode(mode)) return;
    Video(mode & 0xFF);
    if (mode & 0x100) Video(0x1112);
    FullScreenWindow();
    Console.LocalAttribute = 7;
}

uint16_t CurrentVideoMode() {
    InstructionBoundary();
    return ScreenMode();
}

bool LocalKeyWaiting() {
    InstructionBoundary();
    NoticeCtrlBreak();
    if (internals.scan_pending) return true;
    Registers regs;
    regs.ax = 0x0100;
    Intr(0x16, regs);
    return (regs.flags & Registers::kZero) == 0;
}

char ReadLocalKey() {
    InstructionBoundary();
    NoticeCtrlBreak();
    if (internals.scan_pending) {
        internals.scan_pending = false;
        return static_cast<char>(internals.pending_scan);
    }
    Registers regs;
    regs.ax = 0x0000;
    Intr(0x16, regs);
    NoticeCtrlBreak();  // the break may have ended the wait
    if (regs.al() == 0) {
        internals.pending_scan = regs.ah();
        internals.scan_pending = true;
    }
    return static_cast<char>(regs.al());
}

uint32_t RandomBelow(uint32_t n) {
    InstructionBoundary();
    // A linear congruential step; the high bits scaled to the range are the well-mixed ones.
    internals.random_state = internals.random_state * 1664525u + 1013904223u;
    return static_cast<uint32_t>((static_cast<uint64_t>(internals.random_state) * n) >> 32);
}

void WriteStdOut(std::string_view text) {
    InstructionBoundary();
    NoticeCtrlBreak();
    PutText(text);
    if (StdOutMirror != nullptr) StdOutMirror(text);
}

void WriteStdOutLine(std::string_view text) {
    InstructionBoundary();
    NoticeCtrlBreak();
    PutText(text);
    PutText("\r\n");
    if (StdOutMirror != nullptr) {
        StdOutMirror(text);
        StdOutMirror("\r\n");
    }
}

}  // namespace pc

// The video BIOS (INT 10h) of a VGA-class adapter in its text modes, and the video memory
// primitives the console's direct writes share with it. All mode state lives in the BIOS data
// area, where programs of the era read it.
#include <cstring>

#include "platform/pc/console_bios.h"
#include "platform/pc/memory.h"
#include "platform/pc/speaker.h"
#include "platform/pc/vectors.h"

namespace pc {
namespace {

constexpr uint32_t kVideoRamBytes = 0x8000;  // what a mode set clears
constexpr uint8_t kMaxPage = 7;

// BIOS data area fields of the video BIOS beyond those memory.h names.
constexpr uint16_t kPageSize = 0x4C;
constexpr uint16_t kPageStart = 0x4E;
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kModeControl = 0x65;  // the CGA mode register value of the mode
constexpr uint16_t kPalette = 0x66;
constexpr uint16_t kCharHeight = 0x85;
constexpr uint16_t kVideoControl = 0x87;  // bit 7: the last mode set kept the screen
constexpr uint8_t kKeepScreen = 0x80;

// The 400 scan lines of the VGA's text modes: the font height gives the rows.
constexpr int kScanLines = 400;

struct TextMode {
    uint8_t mode;
    uint8_t columns;
    uint16_t segment;
    uint16_t crt_base;
    uint8_t mode_control;
    uint16_t cursor_shape;  // start line high, end line low (CGA scale in colour modes)
};

constexpr TextMode kModes[] = {
    {0, 40, kColourVideoSegment, 0x3D4, 0x2C, 0x0607},  // 40x25, colour burst off
    {1, 40, kColourVideoSegment, 0x3D4, 0x28, 0x0607},  // 40x25 colour
    {2, 80, kColourVideoSegment, 0x3D4, 0x2D, 0x0607},  // 80x25, colour burst off
    {3, 80, kColourVideoSegment, 0x3D4, 0x29, 0x0607},  // 80x25 colour
    {7, 80, kMonoVideoSegment, 0x3B4, 0x29, 0x0B0C},    // 80x25 monochrome
};

const TextMode* FindMode(uint8_t mode) {
    for (const TextMode& m : kModes) {
        if (m.mode == mode) return &m;
    }
    return nullptr;
}

uint8_t Bda(uint16_t offset) { return PeekByte(bda::kSegment, offset); }
void SetBda(uint16_t offset, uint8_t value) { PokeByte(bda::kSegment, offset, value); }
void SetBdaWord(uint16_t offset, uint16_t value) { PokeWord(bda::kSegment, offset, value); }

uint16_t PageBytes(int columns, int rows) {
    return static_cast<uint16_t>((columns * rows * 2 + 0xFF) & ~0xFF);
}

uint32_t PageLinear(uint8_t page) {
    return VideoLinear() +
           static_cast<uint32_t>(page & kMaxPage) * PeekWord(bda::kSegment, kPageSize);
}

ScreenPoint PageCursor(uint8_t page) {
    const uint16_t at = static_cast<uint16_t>(bda::kCursorPos + (page & kMaxPage) * 2);
    return {Bda(at), Bda(static_cast<uint16_t>(at + 1))};
}


// Cell index of a position on a page, linear as the CRTC addresses it.
uint8_t* PageCell(uint8_t page, uint32_t index) { return MemoryAt(PageLinear(page) + index * 2); }

uint32_t PageCells() { return static_cast<uint32_t>(ScreenColumns()) * ScreenRows(); }

void SetMode(uint8_t mode, bool clear) {
    const TextMode* m = FindMode(mode);
    if (m == nullptr) return;  // graphics modes are not there: the call is ignored
    SetBda(bda::kVideoMode, m->mode);
    SetBdaWord(bda::kColumns, m->columns);
    SetBdaWord(kPageSize, PageBytes(m->columns, 25));
    SetBdaWord(kPageStart, 0);
    for (uint16_t i = 0; i < 16; ++i) SetBda(static_cast<uint16_t>(bda::kCursorPos + i), 0);
    SetBdaWord(bda::kCursorShape, m->cursor_shape);
    SetBda(kActivePage, 0);
    SetBdaWord(bda::kCrtBase, m->crt_base);
    SetBda(kModeControl, m->mode_control);
    SetBda(kPalette, m->segment == kMonoVideoSegment ? 0x3F : 0x30);
    SetBda(bda::kRows, 24);
    SetBdaWord(kCharHeight, 16);
    SetBda(kVideoControl,
           static_cast<uint8_t>((Bda(kVideoControl) & ~kKeepScreen) | (clear ? 0 : kKeepScreen)));
    if (clear) {
        uint8_t* ram = MemoryAt(static_cast<uint32_t>(m->segment) << 4);
        for (uint32_t i = 0; i < kVideoRamBytes; i += 2) {
            ram[i] = ' ';
            ram[i + 1] = 0x07;
        }
    }
}

// A character generator load: the font height decides how many rows the 400 lines hold.
void LoadFont(uint8_t height) {
    const int rows = kScanLines / height;
    SetBda(bda::kRows, static_cast<uint8_t>(rows - 1));
    SetBdaWord(kCharHeight, height);
    SetBdaWord(kPageSize, PageBytes(ScreenColumns(), rows));
}

void WriteRun(Registers& regs, bool with_attr) {
    const uint8_t page = regs.bh() & kMaxPage;
    const ScreenPoint at = PageCursor(page);
    uint32_t index = static_cast<uint32_t>(at.row) * ScreenColumns() + at.column;
    const uint32_t end = PageCells();
    for (uint16_t n = regs.cx; n != 0 && index < end; --n, ++index) {
        uint8_t* cell = PageCell(page, index);
        cell[0] = regs.al();
        if (with_attr) cell[1] = regs.bl();
    }
}

void Teletype(Registers& regs) {
    const uint8_t page = regs.bh() & kMaxPage;
    ScreenPoint at = PageCursor(page);
    const int columns = ScreenColumns(), rows = ScreenRows();
    int column = at.column, row = at.row;
    switch (regs.al()) {
        case 0x07: Bell(); return;
        case 0x08:
            if (column > 0) --column;
            break;
        case 0x0D: column = 0; break;
        case 0x0A: ++row; break;
        default:
            if (column < columns && row < rows) {
                *PageCell(page, static_cast<uint32_t>(row * columns + column)) = regs.al();
            }
            if (++column >= columns) {
                column = 0;
                ++row;
            }
            break;
    }
    if (row >= rows) {
        // The new line takes the attribute found at the cursor, as the BIOS does.
        row = rows - 1;
        const uint8_t attr = ScreenCell(column < columns ? column : 0, row).attr;
        VideoScroll({0, 0}, {static_cast<uint8_t>(columns - 1), static_cast<uint8_t>(rows - 1)}, 1,
                    attr);
    }
    VideoSetCursor(page, {static_cast<uint8_t>(column), static_cast<uint8_t>(row)});
}

void FontFunctions(Registers& regs) {
    switch (regs.al()) {
        case 0x01:
        case 0x11: LoadFont(14); break;  // 8x14: 28 rows
        case 0x02:
        case 0x12: LoadFont(8); break;  // 8x8: 50 rows
        case 0x04:
        case 0x14: LoadFont(16); break;  // 8x16: 25 rows
        default: break;
    }
}

bool MonoMode() { return Bda(bda::kVideoMode) == 7; }

}  // namespace

StdOutMirrorFunction StdOutMirror = nullptr;

uint16_t ScreenMode() {
    const uint16_t mode = PeekByte(bda::kSegment, bda::kVideoMode);
    return static_cast<uint16_t>(ScreenRows() > 25 ? mode + 256 : mode);
}

Cell ScreenCell(int column0, int row0) {
    if (column0 < 0 || row0 < 0 || column0 >= ScreenColumns() || row0 >= ScreenRows()) {
        return {0, 0};
    }
    const uint8_t* cell = PageCell(0, static_cast<uint32_t>(row0 * ScreenColumns() + column0));
    return {cell[0], cell[1]};
}

std::string ScreenLine(int row0) {
    std::string line;
    if (row0 < 0 || row0 >= ScreenRows()) return line;
    for (int column = 0; column < ScreenColumns(); ++column) {
        line += static_cast<char>(ScreenCell(column, row0).ch);
    }
    return line;
}

bool CursorHidden() { return (PeekWord(bda::kSegment, bda::kCursorShape) & 0x2000) != 0; }

void VideoPutCells(ScreenPoint at, uint8_t ch, uint8_t attr, int count) {
    const int columns = ScreenColumns();
    if (at.column >= columns || at.row >= ScreenRows()) return;
    if (count > columns - at.column) count = columns - at.column;
    uint8_t* cell = PageCell(0, static_cast<uint32_t>(at.row * columns + at.column));
    for (int i = 0; i < count; ++i, cell += 2) {
        cell[0] = ch;
        cell[1] = attr;
    }
}

void VideoScroll(ScreenPoint top_left, ScreenPoint bottom_right, int lines, uint8_t attr) {
    const int columns = ScreenColumns();
    const int left = top_left.column, top = top_left.row;
    const int right = bottom_right.column < columns ? bottom_right.column : columns - 1;
    const int bottom = bottom_right.row < ScreenRows() ? bottom_right.row : ScreenRows() - 1;
    if (left > right || top > bottom) return;
    const int height = bottom - top + 1;
    const int count = lines < 0 ? -lines : lines;
    const int moved = count == 0 || count >= height ? 0 : height - count;
    const std::size_t row_bytes = static_cast<std::size_t>(right - left + 1) * 2;
    auto row_at = [&](int row) { return PageCell(0, static_cast<uint32_t>(row * columns + left)); };
    if (lines > 0) {
        for (int row = top; row < top + moved; ++row) {
            std::memmove(row_at(row), row_at(row + count), row_bytes);
        }
    } else {
        for (int row = bottom; row > bottom - moved; --row) {
            std::memmove(row_at(row), row_at(row - count), row_bytes);
        }
    }
    const int first_blank = lines > 0 ? top + moved : top;
    for (int row = first_blank; row < first_blank + (height - moved); ++row) {
        uint8_t* cell = row_at(row);
        for (std::size_t i = 0; i < row_bytes; i += 2) {
            cell[i] = ' ';
            cell[i + 1] = attr;
        }
    }
}

void ResetVideo(uint16_t mode) {
    SetMode(static_cast<uint8_t>(mode & 0xFF), true);
    if (mode & 0x100) LoadFont(8);
}

void VideoBios(Registers& regs) {
    switch (regs.ah()) {
        case 0x00:  // set mode; AL bit 7 keeps the screen
            SetMode(regs.al() & 0x7F, (regs.al() & 0x80) == 0);
            break;
        case 0x01:  // cursor shape: CH start line (bit 5 hides), CL end line
            SetBdaWord(bda::kCursorShape, regs.cx);
            break;
        case 0x02:  // set cursor position of page BH: DH row, DL column
            VideoSetCursor(regs.bh(), {regs.dl(), regs.dh()});
            break;
        case 0x03: {  // read cursor position and shape
            const ScreenPoint at = PageCursor(regs.bh());
            regs.set_dh(at.row);
            regs.set_dl(at.column);
            regs.cx = PeekWord(bda::kSegment, bda::kCursorShape);
            break;
        }
        case 0x06:  // scroll up: AL lines (0 clears), BH fill, CH,CL to DH,DL
        case 0x07:  // scroll down
            VideoScroll({regs.cl(), regs.ch()}, {regs.dl(), regs.dh()},
                        regs.ah() == 0x06 ? regs.al() : -regs.al(), regs.bh());
            break;
        case 0x08: {  // read character and attribute at the cursor of page BH
            const ScreenPoint at = PageCursor(regs.bh());
            if (at.column < ScreenColumns() && at.row < ScreenRows()) {
                const uint8_t* cell = PageCell(
                    regs.bh(), static_cast<uint32_t>(at.row * ScreenColumns() + at.column));
                regs.ax = static_cast<uint16_t>(cell[1] << 8 | cell[0]);
            }
            break;
        }
        case 0x09: WriteRun(regs, true); break;   // AL, attribute BL, CX times; cursor stays
        case 0x0A: WriteRun(regs, false); break;  // AL CX times, attributes kept
        case 0x0E: Teletype(regs); break;
        case 0x0F:  // current mode: AL mode, AH columns, BH page
            regs.set_al(
                static_cast<uint8_t>(Bda(bda::kVideoMode) | (Bda(kVideoControl) & kKeepScreen)));
            regs.set_ah(ScreenColumns());
            regs.set_bh(Bda(kActivePage));
            break;
        case 0x11: FontFunctions(regs); break;
        case 0x12:
            if (regs.bl() == 0x10) {  // EGA information: an adapter of EGA class or better answers
                regs.set_bh(MonoMode() ? 1 : 0);
                regs.set_bl(0x03);  // 256 KiB
                regs.set_ch(0x00);  // feature bits
                regs.set_cl(0x09);  // switches: enhanced colour display
            }
            break;
        case 0x1A:  // display combination: VGA with colour (08h) or mono (07h) display
            if (regs.al() == 0x00) {
                regs.set_bl(MonoMode() ? 0x07 : 0x08);
                regs.set_bh(0x00);
            }
            if (regs.al() <= 0x01) regs.set_al(0x1A);
            break;
        default: break;
    }
}

}  // namespace pc

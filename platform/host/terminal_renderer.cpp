#include "platform/host/terminal_renderer.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/colours.h"
#include "platform/host/cp437.h"

namespace pc {

namespace {

struct Style {
    uint8_t foreground;  // SGR 30-37, 90-97
    uint8_t background;  // SGR 40-47
    bool blink;
    bool underline;
};

Style StyleOf(uint8_t attr, bool mono) {
    Style s{};
    s.blink = attr & 0x80;
    if (!mono) {
        const uint8_t fg = attr & 0x0F;
        s.foreground = uint8_t((fg & 8 ? 90 : 30) + AnsiColourOfPc(fg));
        s.background = uint8_t(40 + AnsiColourOfPc(uint8_t(attr >> 4)));
        return s;
    }
    // The monochrome adapter knows invisible, reverse, underlined, normal and bright.
    switch (attr & 0x77) {
        case 0x00:
            s.foreground = 30;
            s.background = 40;
            break;
        case 0x70:
            s.foreground = 30;
            s.background = 47;
            break;
        default:
            s.foreground = attr & 0x08 ? 97 : 37;
            s.background = 40;
            s.underline = (attr & 0x07) == 0x01;
            break;
    }
    return s;
}

void AppendNumber(std::string& out, int n) {
    char buffer[12];
    const int length = std::snprintf(buffer, sizeof buffer, "%d", n);
    out.append(buffer, std::size_t(length));
}

void AppendCursorMove(std::string& out, int column, int row) {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
}

bool BlankCell(const Cell& cell) {
    return (cell.ch == 0x00 || cell.ch == 0x20 || cell.ch == 0xFF) && (cell.attr & 0x70) == 0;
}

}  // namespace

std::string AttributeSgr(int from, uint8_t to, bool mono) {
    const Style want = StyleOf(to, mono);
    std::string params;
    auto add = [&params](int n) {
        if (!params.empty()) params += ';';
        AppendNumber(params, n);
    };
    if (from < 0) {
        add(0);
        if (want.blink) add(5);
        if (want.underline) add(4);
        add(want.foreground);
        add(want.background);
    } else {
        if (from == to) return {};
        const Style had = StyleOf(uint8_t(from), mono);
        if (had.blink != want.blink) add(want.blink ? 5 : 25);
        if (had.underline != want.underline) add(want.underline ? 4 : 24);
        if (had.foreground != want.foreground) add(want.foreground);
        if (had.background != want.background) add(want.background);
        if (params.empty()) return {};
    }
    return "\x1b[" + params + "m";
}

void InitRenderer(TerminalRenderer& r, TerminalCharset charset, int term_columns, int term_rows) {
    r = TerminalRenderer{};
    r.charset = charset;
    ResizeRenderer(r, term_columns, term_rows);
}

void ResizeRenderer(TerminalRenderer& r, int term_columns, int term_rows) {
    r.term_columns = term_columns > 0 ? term_columns : 80;
    r.term_rows = term_rows > 0 ? term_rows : 25;
    r.full_redraw = true;
}

namespace {

void EmitCell(TerminalRenderer& r, const Cell& cell, std::string& out) {
    if (cell.attr != r.attr) {
        out += AttributeSgr(r.attr, cell.attr, r.mono);
        r.attr = cell.attr;
    }
    AppendCp437Glyph(out, cell.ch, r.charset);
    // In the last column the terminal's cursor waits to wrap: where it is then is not certain.
    if (++r.cursor_column >= r.term_columns) r.cursor_column = -1;
}

}  // namespace

void RenderScreen(TerminalRenderer& r, const std::vector<Cell>& cells, int columns, int rows,
                  ScreenPoint cursor, bool cursor_hidden, bool mono, std::string& out) {
    const int visible_columns = std::min(columns, r.term_columns);
    const int visible_rows = std::min(rows, r.term_rows);
    const bool full = r.full_redraw || !r.drawn || columns != r.screen_columns ||
                      rows != r.screen_rows || mono != r.mono;
    if (full) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        r.attr = -1;
        r.cursor_column = 0;
        r.cursor_row = 0;
        r.screen_columns = columns;
        r.screen_rows = rows;
        r.mono = mono;
        r.shown_columns = visible_columns;
        r.shown_rows = visible_rows;
        r.shown.assign(std::size_t(visible_columns * visible_rows), Cell{0, 0});
        r.full_redraw = false;
        r.drawn = true;
    }
    for (int row = 0; row < visible_rows; ++row) {
        const Cell* line = cells.data() + std::size_t(row * columns);
        Cell* shown = r.shown.data() + std::size_t(row * visible_columns);
        for (int column = 0; column < visible_columns; ++column) {
            if (!full && shown[column] == line[column]) continue;
            if (r.cursor_row != row || r.cursor_column != column) {
                const int gap = column - r.cursor_column;
                if (r.cursor_row == row && r.cursor_column >= 0 && gap > 0 && gap <= 4) {
                    // Rewriting a few unchanged cells is shorter than a cursor move.
                    for (int c = r.cursor_column; c < column; ++c) EmitCell(r, line[c], out);
                } else {
                    AppendCursorMove(out, column, row);
                    r.cursor_column = column;
                    r.cursor_row = row;
                }
            }
            EmitCell(r, line[column], out);
            shown[column] = line[column];
        }
    }
    r.console_cursor_row = cursor.row;
    const bool cursor_shown =
        !cursor_hidden && cursor.column < visible_columns && cursor.row < visible_rows;
    if (cursor_shown && (r.cursor_column != cursor.column || r.cursor_row != cursor.row)) {
        AppendCursorMove(out, cursor.column, cursor.row);
        r.cursor_column = cursor.column;
        r.cursor_row = cursor.row;
    }
    if (int(cursor_shown) != r.cursor_visible) {
        out += cursor_shown ? "\x1b[?25h" : "\x1b[?25l";
        r.cursor_visible = cursor_shown;
    }
}

std::string RendererRestoreSequence(const TerminalRenderer& r) {
    if (!r.drawn) return {};
    int last = -1;
    for (int row = 0; row < r.shown_rows; ++row) {
        for (int column = 0; column < r.shown_columns; ++column) {
            if (!BlankCell(r.shown[std::size_t(row * r.shown_columns + column)])) {
                last = row;
                break;
            }
        }
    }
    std::string out = "\x1b[0m\x1b[?25h";
    if (r.console_cursor_row > last && r.console_cursor_row < r.shown_rows) {
        // The cursor stands below everything written: the shell's prompt goes where a DOS
        // prompt would, on the cursor's line.
        AppendCursorMove(out, 0, r.console_cursor_row);
    } else if (last >= 0) {
        AppendCursorMove(out, 0, last);
        out += "\r\n";
    } else {
        out += "\x1b[H";
    }
    return out;
}

}  // namespace pc

// The sysop's console on the host: the video buffer mirrored to the terminal the program runs
// in, and the terminal's keys fed to the PC keyboard.
//
// Screen mode (the default when standard input and output are both the foreground terminal):
// the terminal is put in raw mode (no echo, no signals from keys: Ctrl-C arrives as a byte and
// becomes Ctrl-Break), cleared once, and from then on sent only the cells that changed, with
// the 16 colours and blink as SGR codes, and the BIOS cursor's position and visibility. There
// is no alternate screen: when the program ends the terminal keeps showing its last screen, as
// a PC's does, with the prompt on the line below. Frames are sent before the machine sleeps and
// every 30 ms while it is busy, each in one write. The terminal is restored on every way out:
// normal end, exit(), an uncaught exception and the fatal signals (which are then raised again
// as they would have acted). A terminal of another size than the screen shows the screen's top
// left part; a terminal that goes away leaves the program running without a console.
//
// Headless mode (TAVRIN_CONSOLE=none, or standard input or output not a terminal): nothing is
// drawn; what the program writes to its standard output is copied to the host's standard
// output as plain text (glyphs in the terminal's character set, CR LF as LF, TAB, BS and FF as
// they are, BEL and NUL left out), so that its help text can be piped. With TAVRIN_CONSOLE=
// terminal and a standard input that is not a terminal (a pipe or a file), keys are read from
// it, decoded as from a terminal, and handed to the keyboard one at a time, each when the
// type-ahead buffer is empty, so that a script of keys is never cut by the program's flushing
// of type-ahead. A standard input that is a terminal is not read in headless mode (it belongs
// to whatever reads the pipe, such as a pager), and TAVRIN_CONSOLE=none reads no keys at all.
//
// Screen dump (TAVRIN_SCREEN_DUMP=file), written by ShutDownMachine: the final screen as text,
// one line per screen row (every column, trailing blanks kept, glyphs as UTF-8), then one empty
// line, then one line per row of attributes, two upper-case hexadecimal digits per cell.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/host/bell.h"
#include "platform/host/key_decoder.h"
#include "platform/system.h"

namespace pc {

// What the terminal shows, as far as the renderer knows it.
struct TerminalRenderer {
    TerminalCharset charset = TerminalCharset::Utf8;
    int term_columns = 80, term_rows = 25;    // the host terminal's size
    bool full_redraw = true;                  // the next frame clears the terminal first
    bool drawn = false;                       // a frame has been sent
    int screen_columns = 0, screen_rows = 0;  // the screen the shown cells came from
    bool mono = false;
    int shown_columns = 0, shown_rows = 0;    // the part of it the terminal shows
    std::vector<Cell> shown;                  // row by row, shown_columns per row
    int attr = -1;                            // attribute the terminal draws with; -1 unknown
    int cursor_column = -1, cursor_row = -1;  // the terminal's cursor; -1 unknown
    int cursor_visible = -1;                  // -1 unknown
    int console_cursor_row = -1;              // the screen's cursor row in the last frame
};

void InitRenderer(TerminalRenderer& renderer, TerminalCharset charset, int term_columns,
                  int term_rows);
// A new terminal size: the next frame redraws everything, cropped to it.
void ResizeRenderer(TerminalRenderer& renderer, int term_columns, int term_rows);
// Appends the bytes that make the terminal show this screen (cells row by row) and cursor.
void RenderScreen(TerminalRenderer& renderer, const std::vector<Cell>& cells, int columns, int rows,
                  ScreenPoint cursor, bool cursor_hidden, bool mono, std::string& out);
// The bytes that leave the terminal clean after the program: default colours, cursor shown,
// at the start of the screen cursor's line when nothing was written below it, else on the
// line after the last row in use.
std::string RendererRestoreSequence(const TerminalRenderer& renderer);
// The SGR sequence ("ESC [ ... m") that changes the drawing attribute from `from` (-1:
// unknown) to `to`; empty when nothing changes.
std::string AttributeSgr(int from, uint8_t to, bool mono);

struct TerminalOptions {
    int in_fd = -1;             // keys; -1: none
    int out_fd = -1;            // the screen (screen mode) or the standard-output copy (headless)
    bool raw_mode = false;      // put in_fd in raw mode and restore it at the end
    int columns = 0, rows = 0;  // 0: ask the terminal (80 x 25 when it cannot say)
    TerminalCharset charset = TerminalCharset::Utf8;
    bool bell = true;
};

struct TerminalState {
    enum class Mode : uint8_t { Off, Screen, Headless };
    Mode mode = Mode::Off;
    TerminalOptions options;
    bool reading = false;      // keys are read from options.in_fd
    bool output_dead = false;  // a write failed: the terminal is gone
    bool mirror_on = false;    // headless: standard output copied to out_fd
    bool mirror_cr = false;    // a CR waits to see whether LF follows
    int mirror_column = 0;     // glyphs since the last line start, to break where the screen wraps
    bool raw_active = false;
    termios saved_termios{};
    TerminalRenderer renderer;
    KeyDecoder decoder;
    std::deque<DecodedKey> queue;  // decoded keys the type-ahead has no room for yet
    std::vector<DecodedKey> decoded;
    bool fed_key = false;  // a key reached the type-ahead since the machine last asked
    int64_t escape_deadline_real_us = 0;  // a lone Esc waits until then; 0: none
    int64_t last_render_real_us = 0;
    TerminalBell bell;
    std::string out;          // bytes for out_fd, written in one go
    std::vector<Cell> cells;  // scratch copy of the screen
    int in_poll_index = -1, wake_poll_index = -1;
};
extern TerminalState Terminal;

// Forgets everything without touching the terminal (StopTerminal restores it).
void InitTerminal();
// Attaches the screen renderer and keyboard to the machine.
void StartScreenTerminal(const TerminalOptions& options);
// Attaches the headless console: the standard-output copy to options.out_fd and, when
// options.in_fd is not -1, keys from it.
void StartHeadlessTerminal(const TerminalOptions& options);
// Turns the headless standard-output copy off and on (a line backend may need the host's
// standard output for itself).
void SetStdOutCopy(bool on);
// Sends what changed on the screen now (what Flush does before the machine sleeps).
void RenderTerminalNow();
// The terminal changed size: asks it again and redraws.
void RefreshTerminalSize();
// Last frame, terminal restored, device detached, hooks cleared.
void StopTerminal();

// Restores the terminal on exit(), std::terminate and the fatal signals; SIGWINCH redraws,
// SIGTSTP restores and stops, and continuing puts the terminal back into raw mode. SIGPIPE is
// ignored, so that a closed terminal is a failed write.
void InstallTerminalSignalHandlers();

std::string ScreenDumpText();
bool WriteScreenDump(const std::string& path);

}  // namespace pc

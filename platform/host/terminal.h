// The sysop's console on the host: the video buffer mirrored to the terminal the program runs
// in, and the terminal's keys fed to the PC keyboard.
//
// Screen mode (the default when standard input and output are both the foreground terminal):
// the terminal is put in raw mode (no echo, no signals from keys: Ctrl-C arrives as a byte and
// becomes Ctrl-Break), cleared once, and from then on sent only what changed (the renderer).
// There is no alternate screen: when the program ends the terminal keeps showing its last
// screen, as a PC's does, with the prompt on the line below. A frame is made before the
// machine sleeps and every 30 ms while it is busy, only when video memory, the cursor or the
// mode changed since the last one, and sent in one write. The terminal is restored on every
// way out (the signal handlers do it for the ways that bypass StopTerminal). A terminal that
// goes away leaves the program running without a console.
//
// Headless mode (TAVRIN_CONSOLE=none, or standard input or output not a terminal): nothing is
// drawn and no bell rings, so a BEL takes no time; what the program writes to its standard
// output is copied to the host's standard output as plain text (the standard-output copy).
// With TAVRIN_CONSOLE=terminal and a standard input that is not a terminal (a pipe or a file),
// keys are read from it, decoded as from a terminal, and handed to the keyboard one at a time,
// so that a script of keys is never cut by the program's flushing of type-ahead. A standard
// input that is a terminal is not read in headless mode (it belongs to whatever reads the pipe,
// such as a pager), and TAVRIN_CONSOLE=none reads no keys at all.
//
// While the machine rests for a program the host runs (EXEC, HostAtRest), the terminal is that
// program's: the last frame sent, the terminal back in the mode it had before we took it
// (cooked, echo, signals from keys), the standard-output copy ended, nothing read. Woken, it is
// raw again and the screen is redrawn whole, as the other program may have left it in any state.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/screen.h"
#include "platform/host/bell.h"
#include "platform/host/key_feed.h"
#include "platform/host/stdout_copy.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_charset.h"

namespace pc {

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
    bool raw_active = false;
    bool suspended = false;   // handed to a program the host runs for the machine (HostAtRest)
    bool resume_raw = false;  // it was in raw mode before
    termios saved_termios{};
    TerminalRenderer renderer;
    std::vector<uint8_t> frame_source;  // what the last frame was made from; see Render
    KeyFeed keys;
    StdOutCopy copy;  // headless
    int64_t last_render_real_us = 0;
    TerminalBell bell;
    std::string out;          // bytes for out_fd, written in one go
    std::vector<Cell> cells;  // scratch copy of the screen
    int in_poll_index = -1;   // of in_fd among the device's poll entries; -1: not polled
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

}  // namespace pc

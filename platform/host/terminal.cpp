#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/clock.h"
#include "platform/host/cp437.h"
#include "platform/machine.h"

namespace pc {

TerminalState Terminal;

namespace {

constexpr int64_t kBusyRenderUs = 30000;  // a busy program still shows progress this often
constexpr int64_t kEscapeWaitUs = 50000;  // a lone Esc: the rest of a sequence comes sooner
constexpr std::size_t kQueueLimit = 256;  // decoded keys held before reading stops
constexpr std::size_t kMirrorFlushBytes = 4096;

// ---- SGR ----

// PC colour numbers to ANSI colour digits: blue is 4 on a PC and 1 in ANSI, and so on.
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
        s.foreground = uint8_t((fg & 8 ? 90 : 30) + kAnsiColour[fg & 7]);
        s.background = uint8_t(40 + kAnsiColour[(attr >> 4) & 7]);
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

// ---- What the signal handlers need, in a form they may use ----

namespace {

struct SignalRestore {
    volatile sig_atomic_t armed = 0;  // the terminal needs restoring
    int out_fd = -1;
    int tty_fd = -1;  // -1: no termios to put back
    termios saved{};
    char bytes[2][64] = {};
    volatile sig_atomic_t length[2] = {0, 0};
    volatile sig_atomic_t current = 0;
};
SignalRestore restore;

struct SignalWake {
    int pipe_read = -1, pipe_write = -1;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t resumed = 0;
    bool installed = false;
    struct sigaction previous[NSIG] = {};
    std::terminate_handler previous_terminate = nullptr;
};
SignalWake wake;

// Publishes the bytes a handler writes, without a moment in which it could see half of them.
void PublishRestoreBytes(const std::string& bytes) {
    const sig_atomic_t next = 1 - restore.current;
    const std::size_t n = std::min(bytes.size(), sizeof restore.bytes[0]);
    std::memcpy(restore.bytes[next], bytes.data(), n);
    restore.length[next] = sig_atomic_t(n);
    restore.current = next;
}

void WriteRaw(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= std::size_t(n);
    }
}

// Async-signal-safe: only write() and tcsetattr().
void RestoreFromAnywhere() {
    if (!restore.armed) return;
    restore.armed = 0;
    const int saved_errno = errno;
    const sig_atomic_t at = restore.current;
    if (restore.out_fd >= 0)
        WriteRaw(restore.out_fd, restore.bytes[at], std::size_t(restore.length[at]));
    if (restore.tty_fd >= 0) ::tcsetattr(restore.tty_fd, TCSANOW, &restore.saved);
    errno = saved_errno;
}

void OnFatalSignal(int sig) {
    RestoreFromAnywhere();
    // The action the program had before (the default, or a sanitizer's report) takes over:
    // raised now it is delivered when this handler returns; a fault recurs by itself.
    ::sigaction(sig, &wake.previous[sig], nullptr);
    ::raise(sig);
}

void OnResize(int) {
    const int saved_errno = errno;
    wake.resized = 1;
    if (wake.pipe_write >= 0) [[maybe_unused]]
        auto n = ::write(wake.pipe_write, "w", 1);
    errno = saved_errno;
}

void OnStop(int sig) {
    const int saved_errno = errno;
    const bool was_armed = restore.armed;
    RestoreFromAnywhere();
    struct sigaction ours {
    }, dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, &ours);
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);  // stops here until continued
    ::sigaction(sig, &ours, nullptr);
    if (was_armed) {
        wake.resumed = 1;
        if (wake.pipe_write >= 0) [[maybe_unused]]
            auto n = ::write(wake.pipe_write, "c", 1);
    }
    errno = saved_errno;
}

void RestoreAtExit() { RestoreFromAnywhere(); }

void OnTerminate() {
    RestoreFromAnywhere();
    if (wake.previous_terminate != nullptr) wake.previous_terminate();
    std::abort();
}

void Arm() {
    restore.out_fd = Terminal.options.out_fd;
    restore.tty_fd = Terminal.raw_active ? Terminal.options.in_fd : -1;
    restore.saved = Terminal.saved_termios;
    PublishRestoreBytes(RendererRestoreSequence(Terminal.renderer));
    restore.armed = 1;
}

// ---- The terminal ----

bool EnterRawMode() {
    const int fd = Terminal.options.in_fd;
    if (::tcgetattr(fd, &Terminal.saved_termios) != 0) return false;
    termios raw = Terminal.saved_termios;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return false;
    Terminal.raw_active = true;
    return true;
}

void AskTerminalSize(int* columns, int* rows) {
    *columns = Terminal.options.columns;
    *rows = Terminal.options.rows;
    winsize size{};
    if ((*columns <= 0 || *rows <= 0) && ::ioctl(Terminal.options.out_fd, TIOCGWINSZ, &size) == 0) {
        if (*columns <= 0) *columns = size.ws_col;
        if (*rows <= 0) *rows = size.ws_row;
    }
    if (*columns <= 0) *columns = 80;
    if (*rows <= 0) *rows = 25;
}

void GoDead() {
    Terminal.output_dead = true;
    // A closed terminal gives no more keys either; a closed standard output (a pager that
    // quit) leaves a pipe of keys readable.
    if (Terminal.mode == TerminalState::Mode::Screen) Terminal.reading = false;
    Terminal.out.clear();
    restore.armed = 0;
}

// One write for everything buffered. A terminal that is gone (EPIPE, EIO) ends the console;
// one that cannot take more for a second loses the frame and is redrawn later.
void WriteOut() {
    if (Terminal.out.empty()) return;
    if (Terminal.output_dead || Terminal.options.out_fd < 0) {
        Terminal.out.clear();
        return;
    }
    const char* data = Terminal.out.data();
    std::size_t left = Terminal.out.size();
    while (left > 0) {
        const ssize_t n = ::write(Terminal.options.out_fd, data, left);
        if (n > 0) {
            data += n;
            left -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{Terminal.options.out_fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
            Terminal.renderer.full_redraw = true;
            break;
        }
        GoDead();
        return;
    }
    Terminal.out.clear();
}

void Render() {
    if (Terminal.mode != TerminalState::Mode::Screen || Terminal.output_dead) return;
    const int columns = ScreenColumns();
    const int rows = ScreenRows();
    Terminal.cells.resize(std::size_t(columns * rows));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            Terminal.cells[std::size_t(row * columns + column)] = ScreenCell(column, row);
        }
    }
    const bool mono = (CurrentVideoMode() & 0xFF) == 7;
    const std::size_t before = Terminal.out.size();
    RenderScreen(Terminal.renderer, Terminal.cells, columns, rows, CursorOnScreen(), CursorHidden(),
                 mono, Terminal.out);
    Terminal.last_render_real_us = HostMonotonicUs();
    // What a signal handler writes must fit the frame before the frame can reach the terminal:
    // a signal between the two would otherwise restore for the screen before it.
    if (Terminal.out.size() != before && restore.armed) {
        PublishRestoreBytes(RendererRestoreSequence(Terminal.renderer));
    }
    WriteOut();
}

// ---- Keys ----

bool TypeAheadEmpty() {
    return PeekWord(bda::kSegment, bda::kKeyHead) == PeekWord(bda::kSegment, bda::kKeyTail);
}

// A terminal hands over a burst of keys in one read (a paste, a fast typist, a multiplexer),
// where a PC keyboard fills its buffer at typing speed; and the kit empties the type-ahead
// after every key it takes. So keys reach the type-ahead one at a time, each once the
// program has found it empty and so waits for the next, or all but the first key of a burst
// would be lost.
void FeedKeys() {
    while (!Terminal.queue.empty()) {
        if (!TypeAheadEmpty() || !TakeKeyWanted()) return;
        const DecodedKey& key = Terminal.queue.front();
        if (!PushKey(key.bios_key, key.shift_flags)) return;
        Terminal.queue.pop_front();
        Terminal.fed_key = true;
    }
}

void TakeDecoded() {
    for (const DecodedKey& key : Terminal.decoded) {
        if (key.ctrl_break) {
            // Ctrl-Break empties the type-ahead; the keys typed before it go with it.
            Terminal.queue.clear();
            RaiseCtrlBreak();
        } else {
            Terminal.queue.push_back(key);
        }
    }
    Terminal.decoded.clear();
}

void ReadKeys() {
    char buffer[4096];
    const ssize_t n = ::read(Terminal.options.in_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // End of input or a terminal hung up: no more keys. A closed terminal also ends the
        // drawing; a finished pipe of keys leaves the output alone.
        Terminal.reading = false;
        if (Terminal.mode == TerminalState::Mode::Screen) GoDead();
        return;
    }
    DecodeKeyBytes(Terminal.decoder, {buffer, std::size_t(n)}, Terminal.decoded);
    if (KeyDecoderWaiting(Terminal.decoder)) {
        if (ClockIsVirtual()) {
            // A virtual clock has no real moment to wait for: the read is the burst.
            EndKeyBurst(Terminal.decoder, Terminal.decoded);
        } else {
            Terminal.escape_deadline_real_us = HostMonotonicUs() + kEscapeWaitUs;
        }
    } else {
        Terminal.escape_deadline_real_us = 0;
    }
    TakeDecoded();
}

void ResolveLoneEscape() {
    if (Terminal.escape_deadline_real_us == 0 ||
        HostMonotonicUs() < Terminal.escape_deadline_real_us)
        return;
    Terminal.escape_deadline_real_us = 0;
    EndKeyBurst(Terminal.decoder, Terminal.decoded);
    TakeDecoded();
}

// ---- Hooks ----

void RingBell(uint32_t hz) {
    if (!SpeakerRingsBell(Terminal.bell, hz, HostMonotonicUs())) return;
    if (!Terminal.options.bell || Terminal.mode != TerminalState::Mode::Screen ||
        Terminal.output_dead) {
        return;
    }
    Terminal.out += '\a';
}

constexpr int kScreenWidth = 80;

void CopyStdOut(std::string_view bytes) {
    if (!Terminal.mirror_on || Terminal.output_dead) return;
    std::string& out = Terminal.out;
    for (char c : bytes) {
        const auto b = uint8_t(c);
        if (Terminal.mirror_cr && b != '\n') out += '\r';
        Terminal.mirror_cr = b == '\r';
        switch (b) {
            case '\r': Terminal.mirror_column = 0; continue;
            case '\n':
                Terminal.mirror_column = 0;
                out += char(b);
                continue;
            case '\t':
            case '\b':
            case '\f': out += char(b); continue;
            case 0x00:
            case 0x07: continue;
            default:
                AppendCp437Glyph(out, b, Terminal.options.charset);
                // A line that fills the screen's width goes on on the next screen line.
                if (++Terminal.mirror_column == kScreenWidth) {
                    out += '\n';
                    Terminal.mirror_column = 0;
                }
                continue;
        }
    }
    if (out.size() >= kMirrorFlushBytes) WriteOut();
}

class TerminalDevice final : public HostDevice {
public:
    void AddPollFds(std::vector<pollfd>& fds) override {
        Terminal.in_poll_index = -1;
        Terminal.wake_poll_index = -1;
        if (Terminal.reading && Terminal.queue.size() < kQueueLimit) {
            Terminal.in_poll_index = int(fds.size());
            fds.push_back({Terminal.options.in_fd, POLLIN, 0});
        }
        if (wake.pipe_read >= 0 && Terminal.mode == TerminalState::Mode::Screen) {
            Terminal.wake_poll_index = int(fds.size());
            fds.push_back({wake.pipe_read, POLLIN, 0});
        }
    }

    void Pump(const std::vector<pollfd>& fds) override {
        if (Terminal.wake_poll_index >= 0 && fds[std::size_t(Terminal.wake_poll_index)].revents) {
            char drain[64];
            [[maybe_unused]] auto n = ::read(wake.pipe_read, drain, sizeof drain);
        }
        if (wake.resumed) {
            wake.resumed = 0;
            if (Terminal.raw_active) EnterRawMode();
            Terminal.renderer.full_redraw = true;
            Arm();
        }
        if (wake.resized) {
            wake.resized = 0;
            RefreshTerminalSize();
        }
        if (Terminal.in_poll_index >= 0) {
            const short revents = fds[std::size_t(Terminal.in_poll_index)].revents;
            if (revents & POLLNVAL) Terminal.reading = false;
            else if (revents & (POLLIN | POLLHUP | POLLERR)) ReadKeys();
        }
        ResolveLoneEscape();
        FeedKeys();
        if (Terminal.mode == TerminalState::Mode::Screen &&
            HostMonotonicUs() - Terminal.last_render_real_us >= kBusyRenderUs) {
            Render();
        }
        WriteOut();
    }

    void Flush() override {
        FeedKeys();
        Render();
        WriteOut();
    }

    int64_t NextDeadlineUs() override {
        // A key just handed over is for the program to read now, not after a sleep.
        if (Terminal.fed_key) {
            Terminal.fed_key = false;
            return ClockNowUs();
        }
        if (Terminal.escape_deadline_real_us == 0) return 0;
        const int64_t left = Terminal.escape_deadline_real_us - HostMonotonicUs();
        return ClockNowUs() + std::max<int64_t>(left, 1);
    }
};
TerminalDevice device;

}  // namespace

void InitTerminal() {
    Terminal = TerminalState{};
    InitKeyDecoder(Terminal.decoder, TerminalCharset::Utf8);
    restore.armed = 0;
}

void StartScreenTerminal(const TerminalOptions& options) {
    InitTerminal();
    Terminal.options = options;
    Terminal.mode = TerminalState::Mode::Screen;
    Terminal.reading = options.in_fd >= 0;
    InitKeyDecoder(Terminal.decoder, options.charset);
    if (options.raw_mode && options.in_fd >= 0) EnterRawMode();
    int columns, rows;
    AskTerminalSize(&columns, &rows);
    InitRenderer(Terminal.renderer, options.charset, columns, rows);
    Terminal.last_render_real_us = HostMonotonicUs();
    SpeakerHook = RingBell;
    AttachHost(&device);
    Arm();
}

void StartHeadlessTerminal(const TerminalOptions& options) {
    InitTerminal();
    Terminal.options = options;
    Terminal.options.raw_mode = false;
    Terminal.mode = TerminalState::Mode::Headless;
    Terminal.reading = options.in_fd >= 0;
    InitKeyDecoder(Terminal.decoder, options.charset);
    Terminal.mirror_on = options.out_fd >= 0;
    StdOutMirror = CopyStdOut;
    AttachHost(&device);
}

void SetStdOutCopy(bool on) {
    if (Terminal.mode != TerminalState::Mode::Headless) return;
    if (!on) {
        if (Terminal.mirror_cr && Terminal.mirror_on) Terminal.out += '\r';
        Terminal.mirror_cr = false;
        WriteOut();
    }
    Terminal.mirror_on = on && Terminal.options.out_fd >= 0;
}

void RenderTerminalNow() {
    Render();
    WriteOut();
}

void RefreshTerminalSize() {
    if (Terminal.mode != TerminalState::Mode::Screen) return;
    int columns, rows;
    AskTerminalSize(&columns, &rows);
    ResizeRenderer(Terminal.renderer, columns, rows);
    Render();
}

void StopTerminal() {
    if (Terminal.mode == TerminalState::Mode::Off) return;
    if (Terminal.mode == TerminalState::Mode::Screen) {
        Render();
        if (!Terminal.output_dead) Terminal.out += RendererRestoreSequence(Terminal.renderer);
    } else if (Terminal.mirror_cr) {
        Terminal.out += '\r';
    }
    WriteOut();
    restore.armed = 0;
    if (Terminal.raw_active) ::tcsetattr(Terminal.options.in_fd, TCSANOW, &Terminal.saved_termios);
    Terminal.raw_active = false;
    if (SpeakerHook == RingBell) SpeakerHook = nullptr;
    if (StdOutMirror == CopyStdOut) StdOutMirror = nullptr;
    DetachHost(&device);
    Terminal.mode = TerminalState::Mode::Off;
}

void InstallTerminalSignalHandlers() {
    if (wake.installed) return;
    wake.installed = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake.pipe_read = fds[0];
        wake.pipe_write = fds[1];
    }
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_handler = OnFatalSignal;
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        ::sigaction(sig, nullptr, &wake.previous[sig]);
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        if (wake.previous[sig].sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
    struct sigaction stop_previous {};
    ::sigaction(SIGTSTP, nullptr, &stop_previous);
    if (stop_previous.sa_handler != SIG_IGN) {
        action.sa_handler = OnStop;
        ::sigaction(SIGTSTP, &action, nullptr);
    }
    std::atexit(RestoreAtExit);
    wake.previous_terminate = std::set_terminate(OnTerminate);
}

std::string ScreenDumpText() {
    const int columns = ScreenColumns();
    const int rows = ScreenRows();
    std::string out;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            AppendCp437Glyph(out, ScreenCell(column, row).ch, TerminalCharset::Utf8);
        }
        out += '\n';
    }
    out += '\n';
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t attr = ScreenCell(column, row).attr;
            out += kHex[attr >> 4];
            out += kHex[attr & 0x0F];
        }
        out += '\n';
    }
    return out;
}

bool WriteScreenDump(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const std::string text = ScreenDumpText();
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

void AttachLocalTerminal() {
    const MachineSettings& settings = CurrentSettings();
    TerminalOptions options;
    options.charset = settings.charset;
    options.bell = settings.bell;
    options.out_fd = STDOUT_FILENO;
    if (settings.console == ConsoleKind::None) {
        StartHeadlessTerminal(options);
        return;
    }
    const bool in_tty = ::isatty(STDIN_FILENO);
    const bool foreground = in_tty && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    if (in_tty && foreground && ::isatty(STDOUT_FILENO)) {
        InstallTerminalSignalHandlers();
        options.in_fd = STDIN_FILENO;
        options.raw_mode = true;
        StartScreenTerminal(options);
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a pager that quits early is a failed write, not an end
    if (!in_tty) options.in_fd = STDIN_FILENO;
    StartHeadlessTerminal(options);
}

void ShutDownMachine() {
    const std::string& dump = CurrentSettings().screen_dump;
    if (!dump.empty() && !WriteScreenDump(dump)) {
        std::fprintf(stderr, "korvail: cannot write the screen to \"%s\": %s\n", dump.c_str(),
                     std::strerror(errno));
    }
    StopTerminal();
}

}  // namespace pc

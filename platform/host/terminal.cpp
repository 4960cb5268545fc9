#include "platform/host/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/signals.h"
#include "platform/pc/clock.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/memory.h"
#include "platform/pc/screen.h"
#include "platform/pc/speaker.h"

namespace pc {

TerminalState Terminal;

namespace {

constexpr int64_t kBusyRenderUs = 30000;  // a busy program still shows progress this often
constexpr std::size_t kCopyFlushBytes = 4096;

void ArmRestore() {
    ArmTerminalRestore(Terminal.options.out_fd, Terminal.raw_active ? Terminal.options.in_fd : -1,
                       Terminal.saved_termios, RendererRestoreSequence(Terminal.renderer));
}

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
    DisarmTerminalRestore();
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

// A frame is made from the mode, the cursor and page 0 of video memory. Comparing those bytes
// with the last frame's costs a small part of the renderer's comparison cell by cell, and a
// program waiting at a prompt wakes many times a second with nothing changed. Remembers them.
bool FrameSourceChanged() {
    const int columns = ScreenColumns();
    const int rows = ScreenRows();
    const uint16_t mode = ScreenMode();
    const ScreenPoint cursor = CursorOnScreen();
    const uint8_t state[] = {uint8_t(mode),          uint8_t(mode >> 8), uint8_t(columns),
                             uint8_t(rows),          cursor.column,      cursor.row,
                             uint8_t(CursorHidden())};
    const std::size_t video_bytes = std::size_t(columns * rows * 2);
    const uint8_t* video = MemoryAt(VideoLinear());
    std::vector<uint8_t>& last = Terminal.frame_source;
    if (last.size() == sizeof state + video_bytes &&
        std::memcmp(last.data(), state, sizeof state) == 0 &&
        std::memcmp(last.data() + sizeof state, video, video_bytes) == 0) {
        return false;
    }
    last.assign(state, state + sizeof state);
    last.insert(last.end(), video, video + video_bytes);
    return true;
}

void Render() {
    if (Terminal.mode != TerminalState::Mode::Screen || Terminal.output_dead) return;
    if (!FrameSourceChanged() && !Terminal.renderer.full_redraw) return;
    const int columns = ScreenColumns();
    const int rows = ScreenRows();
    Terminal.cells.resize(std::size_t(columns * rows));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            Terminal.cells[std::size_t(row * columns + column)] = ScreenCell(column, row);
        }
    }
    const bool mono = (ScreenMode() & 0xFF) == 7;
    const std::size_t before = Terminal.out.size();
    RenderScreen(Terminal.renderer, Terminal.cells, columns, rows, CursorOnScreen(), CursorHidden(),
                 mono, Terminal.out);
    Terminal.last_render_real_us = HostMonotonicUs();
    // What a signal handler writes must fit the frame before the frame can reach the terminal:
    // a signal between the two would otherwise restore for the screen before it.
    if (Terminal.out.size() != before && TerminalRestoreArmed()) {
        UpdateTerminalRestore(RendererRestoreSequence(Terminal.renderer));
    }
    WriteOut();
}

// For a program after us, or the shell the sysop runs: the last frame and the terminal's own
// state (or the end of the copied text), and the modes we found.
void LeaveTheTerminalAsFound() {
    if (Terminal.mode == TerminalState::Mode::Screen) {
        Render();
        if (!Terminal.output_dead) Terminal.out += RendererRestoreSequence(Terminal.renderer);
    } else {
        EndStdOutText(Terminal.copy, Terminal.out);
    }
    WriteOut();
    if (Terminal.raw_active) ::tcsetattr(Terminal.options.in_fd, TCSANOW, &Terminal.saved_termios);
    Terminal.raw_active = false;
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
    TakeKeyBytes(Terminal.keys, {buffer, std::size_t(n)});
}

void RingBell(uint32_t hz) {
    if (!SpeakerRingsBell(Terminal.bell, hz, HostMonotonicUs())) return;
    if (!Terminal.options.bell || Terminal.mode != TerminalState::Mode::Screen ||
        Terminal.output_dead) {
        return;
    }
    Terminal.out += '\a';
}

void CopyStdOut(std::string_view bytes) {
    if (!Terminal.copy.on || Terminal.output_dead) return;
    CopyStdOutText(Terminal.copy, bytes, Terminal.options.charset, Terminal.out);
    if (Terminal.out.size() >= kCopyFlushBytes) WriteOut();
}

class TerminalDevice final : public HostDevice {
public:
    // Pump gets this device's entries only: the index counts from its first one.
    void AddPollFds(std::vector<pollfd>& fds) override {
        Terminal.in_poll_index = -1;
        if (Terminal.reading && KeyFeedHasRoom(Terminal.keys)) {
            Terminal.in_poll_index = 0;
            fds.push_back({Terminal.options.in_fd, POLLIN, 0});
        }
    }

    void Pump(const std::vector<pollfd>& fds) override {
        if (Terminal.mode == TerminalState::Mode::Screen) {
            if (TakeTerminalResumed()) {
                if (Terminal.raw_active) EnterRawMode();
                Terminal.renderer.full_redraw = true;
                ArmRestore();
            }
            if (TakeTerminalResized()) RefreshTerminalSize();
        }
        if (Terminal.in_poll_index >= 0) {
            const short revents = fds[std::size_t(Terminal.in_poll_index)].revents;
            if (revents & POLLNVAL) Terminal.reading = false;
            else if (revents & (POLLIN | POLLHUP | POLLERR)) ReadKeys();
        }
        ResolveLoneEscape(Terminal.keys);
        FeedKeys(Terminal.keys);
        if (Terminal.mode == TerminalState::Mode::Screen &&
            HostMonotonicUs() - Terminal.last_render_real_us >= kBusyRenderUs) {
            Render();
        }
        WriteOut();
    }

    void Flush() override {
        FeedKeys(Terminal.keys);
        Render();
        WriteOut();
    }

    int64_t NextDeadlineUs() override { return KeyFeedDeadlineUs(Terminal.keys); }

    // The terminal goes to the program cooked, as it was before we took it.
    void Rest() override {
        if (Terminal.mode == TerminalState::Mode::Off || Terminal.suspended) return;
        Terminal.resume_raw = Terminal.raw_active;
        LeaveTheTerminalAsFound();
        Terminal.suspended = true;
    }

    // The program may have left the screen in any state: it is redrawn whole.
    void Wake() override {
        if (!Terminal.suspended) return;
        Terminal.suspended = false;
        if (Terminal.resume_raw) EnterRawMode();
        ArmRestore();
        if (Terminal.mode == TerminalState::Mode::Screen) {
            Terminal.renderer.full_redraw = true;
            Render();
            WriteOut();
        }
    }
};
TerminalDevice device;

void Start(const TerminalOptions& options, TerminalState::Mode mode) {
    InitTerminal();
    Terminal.options = options;
    Terminal.mode = mode;
    Terminal.reading = options.in_fd >= 0;
    InitKeyFeed(Terminal.keys, options.charset);
    AttachHost(&device);
}

}  // namespace

void InitTerminal() {
    Terminal = TerminalState{};
    InitKeyFeed(Terminal.keys, TerminalCharset::Utf8);
    DisarmTerminalRestore();
}

void StartScreenTerminal(const TerminalOptions& options) {
    Start(options, TerminalState::Mode::Screen);
    if (options.raw_mode && options.in_fd >= 0) EnterRawMode();
    int columns, rows;
    AskTerminalSize(&columns, &rows);
    InitRenderer(Terminal.renderer, options.charset, columns, rows);
    Terminal.last_render_real_us = HostMonotonicUs();
    SpeakerHook = RingBell;
    SetSpeakerHeard(true);
    ArmRestore();
}

void StartHeadlessTerminal(const TerminalOptions& options) {
    Start(options, TerminalState::Mode::Headless);
    Terminal.options.raw_mode = false;
    SetSpeakerHeard(false);  // nothing rings the bell
    Terminal.copy.on = options.out_fd >= 0;
    StdOutMirror = CopyStdOut;
}

void SetStdOutCopy(bool on) {
    if (Terminal.mode != TerminalState::Mode::Headless) return;
    if (!on) {
        if (Terminal.copy.on) EndStdOutText(Terminal.copy, Terminal.out);
        WriteOut();
    }
    Terminal.copy.on = on && Terminal.options.out_fd >= 0;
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
    LeaveTheTerminalAsFound();
    DisarmTerminalRestore();
    if (SpeakerHook == RingBell) SpeakerHook = nullptr;
    if (StdOutMirror == CopyStdOut) StdOutMirror = nullptr;
    DetachHost(&device);
    Terminal.mode = TerminalState::Mode::Off;
}

}  // namespace pc

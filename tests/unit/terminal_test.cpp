#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/boot/local_console.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/host/screen_dump.h"
#include "platform/host/signals.h"
#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/speaker.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/raw_terminal.h"

namespace {

using pc::Cell;

// ---- The renderer over a plain cell array ----

struct Screen {
    int columns = 80, rows = 25;
    std::vector<Cell> cells = std::vector<Cell>(80 * 25, Cell{' ', 0x07});
    pc::ScreenPoint cursor{0, 0};
    bool hidden = false;
    void Put(int column, int row, std::string_view text, uint8_t attr = 0x07) {
        for (char c : text) cells[std::size_t(row * columns + column++)] = {uint8_t(c), attr};
    }
};

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override { pc::InitRenderer(renderer, pc::TerminalCharset::Utf8, 80, 25); }
    std::string Frame(bool mono = false) {
        std::string out;
        pc::RenderScreen(renderer, screen.cells, screen.columns, screen.rows, screen.cursor,
                         screen.hidden, mono, out);
        return out;
    }
    pc::TerminalRenderer renderer;
    Screen screen;
};

TEST_F(RendererTest, FirstFrameClearsAndDrawsEverything) {
    screen.Put(0, 0, "Hello");
    const std::string frame = Frame();
    EXPECT_EQ(frame.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[0;37;40mHello     ", 0), 0u) << frame;
    EXPECT_NE(frame.find("\x1b[25;1H"), std::string::npos);  // down to the last row
    EXPECT_NE(frame.find("\x1b[?25h"), std::string::npos);
    EXPECT_EQ(Frame(), "");  // nothing changed, nothing sent
}

TEST_F(RendererTest, OnlyChangedCellsAreSent) {
    Frame();
    screen.Put(10, 5, "X");
    EXPECT_EQ(Frame(), "\x1b[6;11HX\x1b[1;1H");
    // Far apart: two moves. Close together: the few cells between are rewritten instead.
    screen.Put(2, 1, "A");
    screen.Put(70, 20, "B");
    EXPECT_EQ(Frame(), "\x1b[2;3HA\x1b[21;71HB\x1b[1;1H");
    screen.Put(10, 5, "Y");
    screen.Put(13, 5, "Z");
    EXPECT_EQ(Frame(), "\x1b[6;11HY  Z\x1b[1;1H");
    // A cell in the last column leaves the terminal's cursor waiting to wrap: the next row
    // is reached by an explicit move.
    screen.Put(79, 2, "E");
    screen.Put(0, 3, "F");
    EXPECT_EQ(Frame(), "\x1b[3;80HE\x1b[4;1HF\x1b[1;1H");
}

TEST_F(RendererTest, ColoursAndBlinkAsSgr) {
    Frame();
    screen.Put(0, 0, "a", 0x1F);  // bright white on blue
    screen.Put(1, 0, "b", 0x4E);  // yellow on red
    screen.Put(2, 0, "c", 0xCA);  // blinking bright green on red
    screen.Put(3, 0, "d", 0x4A);  // the same without blink
    screen.Put(4, 0, "e", 0x07);
    EXPECT_EQ(Frame(), "\x1b[97;44ma\x1b[93;41mb\x1b[5;92mc\x1b[25md\x1b[37;40me\x1b[1;1H");
}

TEST(AttributeSgr, Table) {
    struct Case {
        int from;
        uint8_t to;
        bool mono;
        const char* sgr;
    };
    const Case cases[] = {
        {-1, 0x07, false, "\x1b[0;37;40m"},
        {-1, 0x00, false, "\x1b[0;30;40m"},
        {-1, 0x71, false, "\x1b[0;34;47m"},
        {-1, 0x8F, false, "\x1b[0;5;97;40m"},
        {-1, 0x3C, false, "\x1b[0;91;46m"},
        {-1, 0x52, false, "\x1b[0;32;45m"},
        {-1, 0x66, false, "\x1b[0;33;43m"},
        {-1, 0x08, false, "\x1b[0;90;40m"},
        {0x07, 0x07, false, ""},
        {0x07, 0x87, false, "\x1b[5m"},
        {0x87, 0x07, false, "\x1b[25m"},
        {0x07, 0x70, false, "\x1b[30;47m"},
        {0x17, 0x1F, false, "\x1b[97m"},
        // Monochrome: underline, reverse, bright, invisible.
        {-1, 0x01, true, "\x1b[0;4;37;40m"},
        {-1, 0x70, true, "\x1b[0;30;47m"},
        {-1, 0x0F, true, "\x1b[0;97;40m"},
        {-1, 0x00, true, "\x1b[0;30;40m"},
        {0x07, 0x01, true, "\x1b[4m"},
        {0x01, 0x07, true, "\x1b[24m"},
        {0x07, 0x17, true, ""},  // no background colours on a monochrome screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc::AttributeSgr(c.from, c.to, c.mono), c.sgr)
            << c.from << " -> " << int(c.to) << (c.mono ? " mono" : "");
    }
}

TEST_F(RendererTest, GlyphsInTheTerminalsCharacterSet) {
    screen.Put(0, 0, "\xC9\xCD\x01\x00");
    Frame();
    EXPECT_EQ(renderer.shown[0].ch, 0xC9);
    screen.Put(0, 0, "\xBB\x1B");
    EXPECT_EQ(Frame(), "╗←\x1b[1;1H");
    pc::InitRenderer(renderer, pc::TerminalCharset::Cp437, 80, 25);
    Frame();
    screen.Put(0, 0, "\xC9\x18");
    EXPECT_EQ(Frame(), "\xC9^\x1b[1;1H");
}

TEST_F(RendererTest, CursorPositionAndVisibility) {
    Frame();
    screen.cursor = {5, 7};
    EXPECT_EQ(Frame(), "\x1b[8;6H");
    screen.hidden = true;
    EXPECT_EQ(Frame(), "\x1b[?25l");
    screen.hidden = false;
    EXPECT_EQ(Frame(), "\x1b[?25h");
}

TEST_F(RendererTest, SmallerTerminalShowsTheTopLeftPart) {
    pc::ResizeRenderer(renderer, 40, 10);
    screen.Put(0, 0, "left");
    screen.Put(60, 0, "right");
    screen.Put(0, 20, "low");
    screen.cursor = {50, 3};  // outside the terminal: hidden
    const std::string frame = Frame();
    EXPECT_NE(frame.find("left"), std::string::npos);
    EXPECT_EQ(frame.find("right"), std::string::npos);
    EXPECT_EQ(frame.find("low"), std::string::npos);
    EXPECT_EQ(frame.find("\x1b[11;"), std::string::npos);
    EXPECT_NE(frame.find("\x1b[10;1H"), std::string::npos);
    EXPECT_NE(frame.find("\x1b[?25l"), std::string::npos);
    screen.Put(70, 24, "z");
    EXPECT_EQ(Frame(), "");
    // Grown back: everything again, from a cleared terminal.
    pc::ResizeRenderer(renderer, 132, 50);
    const std::string grown = Frame();
    EXPECT_EQ(grown.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_NE(grown.find("right"), std::string::npos);
    EXPECT_EQ(grown.find("\x1b[26;"), std::string::npos);
}

TEST_F(RendererTest, ScreenOfAnotherSizeRedrawsEverything) {
    Frame();
    Screen tall;
    tall.rows = 50;
    tall.cells.assign(80 * 50, Cell{' ', 0x07});
    pc::ResizeRenderer(renderer, 80, 50);
    screen = tall;
    screen.Put(0, 45, "bottom");
    const std::string frame = Frame();
    EXPECT_EQ(frame.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_NE(frame.find("bottom"), std::string::npos);
}

TEST_F(RendererTest, RestoreGoesBelowTheLastRowInUse) {
    EXPECT_EQ(pc::RendererRestoreSequence(renderer), "");  // nothing drawn: nothing to undo
    screen.Put(0, 3, "text");
    screen.cursor = {0, 1};
    Frame();
    EXPECT_EQ(pc::RendererRestoreSequence(renderer), "\x1b[0m\x1b[?25h\x1b[4;1H\r\n");
    screen.cursor = {12, 9};  // the cursor below the text: the prompt comes on its line
    Frame();
    EXPECT_EQ(pc::RendererRestoreSequence(renderer), "\x1b[0m\x1b[?25h\x1b[10;1H");
    // A coloured blank counts as used.
    screen.Put(0, 15, " ", 0x10);
    Frame();
    EXPECT_EQ(pc::RendererRestoreSequence(renderer), "\x1b[0m\x1b[?25h\x1b[16;1H\r\n");
}

// ---- The terminal on the machine, with pipes for the terminal ----

std::string ReadAvailable(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, std::size_t(n));
    }
    return out;
}

class TerminalTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(screen, O_CLOEXEC), 0);
        ::fcntl(screen[0], F_SETFL, O_NONBLOCK);
        old_sigpipe = ::signal(SIGPIPE, SIG_IGN);
        options.in_fd = keys[0];
        options.out_fd = screen[1];
        options.columns = 80;
        options.rows = 25;
    }
    void TearDown() override {
        pc::StopTerminal();
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) {
            if (fd >= 0) ::close(fd);
        }
        ::signal(SIGPIPE, old_sigpipe);
    }
    void Type(std::string_view bytes) {
        ASSERT_EQ(::write(keys[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The machine's idle call pumps the terminal as when the program waits for a key.
    // As a program waits for a key: it looks into the type-ahead, then idles.
    void Idle() {
        pc::LocalKeyWaiting();
        pc::Idle();
    }
    uint16_t NextKey() {
        if (!pc::LocalKeyWaiting()) return 0xFFFF;
        const auto ch = uint8_t(pc::ReadLocalKey());
        if (ch != 0) return ch;
        return uint16_t(uint8_t(pc::ReadLocalKey()) << 8);
    }
    int keys[2] = {-1, -1};
    int screen[2] = {-1, -1};
    pc::TerminalOptions options;
    sighandler_t old_sigpipe = SIG_DFL;
};

TEST_F(TerminalTest, MirrorsTheScreenAndSendsOnlyChanges) {
    pc::StartScreenTerminal(options);
    pc::WriteLocal("Hello");
    Idle();
    const std::string first = ReadAvailable(screen[0]);
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[0;37;40mHello", 0), 0u) << first;
    EXPECT_NE(first.find("\x1b[1;6H"), std::string::npos);  // the BIOS cursor after it
    Idle();
    EXPECT_EQ(ReadAvailable(screen[0]), "");
    pc::Console.LocalAttribute = 0x1E;
    pc::MoveLocalCursor(1, 3);
    pc::WriteLocal("\xDB");
    pc::RenderTerminalNow();
    EXPECT_EQ(ReadAvailable(screen[0]), "\x1b[3;1H\x1b[93;44m█");  // the cursor is there already
}

// A frame is made only when video memory, the cursor or the mode changed since the last one.
// The renderer's copy of the terminal is made wrong first, so that any frame made would send
// that cell: an unchanged screen must send nothing, and each kind of change must be drawn.
TEST_F(TerminalTest, OnlyAChangedScreenIsDrawnAgain) {
    struct Change {
        const char* what;
        void (*make)();
    };
    constexpr uint16_t kCell = 2 * (80 * 3 + 5);
    const Change changes[] = {
        {"a glyph poked into video memory", [] { pc::PokeByte(0xB800, kCell, 'Q'); }},
        {"an attribute poked", [] { pc::PokeByte(0xB800, kCell + 1, 0x4E); }},
        {"the cursor moved", [] { pc::MoveLocalCursor(10, 10); }},
        {"the cursor hidden",
         [] { pc::PokeByte(pc::bda::kSegment, pc::bda::kCursorShape + 1, 0x20); }},
        {"the mode set", [] { pc::SetVideoMode(pc::kTallFontMode); }},
    };
    pc::StartScreenTerminal(options);
    pc::WriteLocal("Hello");
    Idle();
    ReadAvailable(screen[0]);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        pc::Terminal.renderer.shown[0] = Cell{'#', 0x07};
        Idle();
        pc::RenderTerminalNow();
        EXPECT_EQ(ReadAvailable(screen[0]), "");
        change.make();
        Idle();
        EXPECT_NE(ReadAvailable(screen[0]), "");
    }
}

// Mirroring is the host's work, done while the machine waits or pumps: it must not run the
// machine (a device timer called from it raised an interrupt request inside the idle call,
// which then slept with the request untaken).
TEST_F(TerminalTest, DrawingAFrameRunsNoMachineTime) {
    pc::StartScreenTerminal(options);
    pc::WriteLocal("Hello");
    bool called = false;
    pc::DeviceTimer timer{[&called] { called = true; }};
    timer.ArmAt(pc::ClockNowUs());
    pc::RenderTerminalNow();
    EXPECT_NE(ReadAvailable(screen[0]), "");
    EXPECT_FALSE(called);
    pc::InstructionBoundary();
    EXPECT_TRUE(called);
}

TEST_F(TerminalTest, KeysReachTheTypeAhead) {
    pc::StartScreenTerminal(options);
    Type("a\x1b[A\x1b[1;5D\x1bq\r");
    for (uint16_t expected : {0x0061, 0x4800, 0x7300, 0x1000, 0x000D}) {
        Idle();
        EXPECT_EQ(NextKey(), expected);
    }
    Idle();
    EXPECT_EQ(NextKey(), 0xFFFF);
    // A lone Esc at the end of a read is Esc on the virtual clock.
    Type("\x1b");
    Idle();
    EXPECT_EQ(NextKey(), 0x1B);
    // Shift-Up: the Shift flag reaches the BIOS flags with the key.
    Type("\x1b[1;2A");
    Idle();
    EXPECT_EQ(NextKey(), 0x4800);
    EXPECT_EQ(pc::PeekByte(pc::bda::kSegment, pc::bda::kKeyboardFlags) & 0x03, 0x02);
}

// Each device's pump gets its own poll entries only: the terminal's keys must be found among
// them when another device polls a descriptor before it.
TEST_F(TerminalTest, KeysArriveBehindAnotherDevicesDescriptor) {
    class QuietDevice final : public pc::HostDevice {
    public:
        explicit QuietDevice(int fd) : fd_(fd) {}
        void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({fd_, POLLIN, 0}); }
        void Pump(const std::vector<pollfd>& fds) override { pumped_ = fds.size(); }
        std::size_t pumped_ = 0;

    private:
        int fd_;
    };
    int quiet[2];
    ASSERT_EQ(::pipe2(quiet, O_CLOEXEC), 0);
    QuietDevice other(quiet[0]);
    pc::AttachHost(&other);
    pc::StartScreenTerminal(options);
    Type("a");
    Idle();
    EXPECT_EQ(NextKey(), 'a');
    EXPECT_EQ(other.pumped_, 1u);
    pc::DetachHost(&other);
    ::close(quiet[0]);
    ::close(quiet[1]);
}

TEST_F(TerminalTest, ABurstOfKeysIsHandedOverOneAtATime) {
    pc::StartScreenTerminal(options);
    Type("xyz");
    Idle();
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyTail) -
                  pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyHead),
              2);  // one key word: emptying the type-ahead after a key loses none of them
    EXPECT_EQ(NextKey(), 'x');
    pc::PokeWord(pc::bda::kSegment, pc::bda::kKeyHead,
                 pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyTail));
    Idle();
    EXPECT_EQ(NextKey(), 'y');
}

TEST_F(TerminalTest, MoreKeysThanTheTypeAheadHoldsWait) {
    pc::StartScreenTerminal(options);
    const std::string many(40, 'x');
    Type(many);
    Idle();
    int taken = 0;
    for (int round = 0; round < 100 && taken < 40; ++round) {
        while (NextKey() == 'x') ++taken;
        Idle();
    }
    EXPECT_EQ(taken, 40);
}

TEST_F(TerminalTest, CtrlCIsCtrlBreak) {
    pc::StartScreenTerminal(options);
    Type("ab\x03");
    pc::Idle();
    EXPECT_TRUE(pc::CtrlBreakPending());
}

TEST_F(TerminalTest, ClosedTerminalLeavesTheProgramRunning) {
    pc::StartScreenTerminal(options);
    pc::WriteLocal("one");
    Idle();
    ::close(screen[0]);
    screen[0] = -1;
    pc::WriteLocal("two");
    Idle();  // EPIPE: drawing stops
    EXPECT_TRUE(pc::Terminal.output_dead);
    EXPECT_FALSE(pc::Terminal.reading);
    pc::WriteLocal("three");
    Idle();
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 11), "onetwothree");
}

TEST_F(TerminalTest, HungUpKeyboardStopsReading) {
    pc::StartScreenTerminal(options);
    Type("k");
    ::close(keys[1]);
    keys[1] = -1;
    Idle();
    Idle();
    EXPECT_FALSE(pc::Terminal.reading);
    EXPECT_EQ(NextKey(), 'k');  // what came before the end still counts
}

TEST_F(TerminalTest, BellRingsOncePerBurstOfTones) {
    pc::StartScreenTerminal(options);
    Idle();
    ReadAvailable(screen[0]);
    pc::SpeakerTone(800);
    pc::SpeakerOff();
    pc::SpeakerTone(1200);
    pc::SpeakerOff();
    pc::RenderTerminalNow();
    EXPECT_EQ(ReadAvailable(screen[0]), "\a");

    pc::StopTerminal();
    options.bell = false;
    pc::StartScreenTerminal(options);
    pc::SpeakerTone(800);
    pc::RenderTerminalNow();
    EXPECT_EQ(ReadAvailable(screen[0]).find('\a'), std::string::npos);
}

// A BEL holds the program for its tone only where a terminal can ring the bell.
TEST_F(TerminalTest, ABelTakesTheToneTimeOnlyWhereATerminalRings) {
    struct Row {
        bool screen;
        int64_t held_us;
    };
    for (const Row& row : {Row{true, 100000}, Row{false, 0}, Row{true, 100000}}) {
        SCOPED_TRACE(row.screen ? "screen" : "headless");
        if (row.screen) pc::StartScreenTerminal(options);
        else pc::StartHeadlessTerminal(options);
        pc::ClearSpeakerEvents();
        const int64_t before = pc::ClockNowUs();
        pc::WriteStdOut("\a");
        EXPECT_EQ(pc::ClockNowUs() - before, row.held_us);
        const auto& events = pc::SpeakerEvents();
        ASSERT_EQ(events.size(), 2u);  // the tone is sounded either way
        EXPECT_EQ(events[0].hz, 800u);
        EXPECT_EQ(events[1].at_us - events[0].at_us, row.held_us);
        pc::StopTerminal();
    }
}

TEST_F(TerminalTest, StopLeavesTheLastScreenAndRestores) {
    pc::StartScreenTerminal(options);
    pc::WriteLocal("last words");
    pc::StopTerminal();
    const std::string out = ReadAvailable(screen[0]);
    EXPECT_NE(out.find("last words"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos);  // no alternate screen
    const std::string tail = "\x1b[0m\x1b[?25h\x1b[1;1H\r\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(pc::SpeakerHook, nullptr);
}

TEST_F(TerminalTest, HeadlessCopiesStandardOutputAsText) {
    options.columns = options.rows = 0;
    options.in_fd = -1;
    pc::StartHeadlessTerminal(options);
    pc::WriteStdOut("Usage:\r\n\xC9\xCD\xBB\ttab\a\r");
    pc::WriteStdOut("\nend\r");
    Idle();
    EXPECT_EQ(ReadAvailable(screen[0]), "Usage:\n╔═╗\ttab\nend");
    pc::SetStdOutCopy(false);
    pc::WriteStdOut("hidden\r\n");
    pc::SetStdOutCopy(true);
    pc::WriteStdOut("shown");
    pc::StopTerminal();
    EXPECT_EQ(ReadAvailable(screen[0]), "\rshown");
    // The local screen has it all.
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 6), "Usage:");
}

TEST_F(TerminalTest, HeadlessTextBreaksWhereTheScreenWraps) {
    options.in_fd = -1;
    pc::StartHeadlessTerminal(options);
    pc::WriteStdOut(std::string(80, 'u') + "next\r\n" + std::string(79, 'v') + "w");
    Idle();
    EXPECT_EQ(ReadAvailable(screen[0]),
              std::string(80, 'u') + "\nnext\n" + std::string(79, 'v') + "w\n");
    EXPECT_EQ(pc::ScreenLine(1).substr(0, 4), "next");
}

TEST_F(TerminalTest, HeadlessKeysFromAPipeOneAtATime) {
    options.out_fd = -1;
    pc::StartHeadlessTerminal(options);
    Type("ab\r");
    Idle();
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyTail) -
                  pc::PeekWord(pc::bda::kSegment, pc::bda::kKeyHead),
              2);  // one key word
    EXPECT_EQ(NextKey(), 'a');
    Idle();
    EXPECT_EQ(NextKey(), 'b');
    Idle();
    EXPECT_EQ(NextKey(), 0x0D);
}

TEST_F(TerminalTest, ScreenDumpHasTextThenAttributes) {
    pc::Console.LocalAttribute = 0x1F;
    pc::WriteLocal("\xC9Hi");
    const std::string dump = pc::ScreenDumpText();
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < dump.size()) {
        const std::size_t nl = dump.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(dump.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 25u + 1 + 25);
    EXPECT_EQ(lines[0], "╔Hi" + std::string(77, ' '));
    EXPECT_EQ(lines[24], std::string(80, ' '));
    EXPECT_EQ(lines[25], "");
    EXPECT_EQ(
        lines[26], "1F1F1F" + [] {
            std::string s;
            for (int i = 0; i < 77; ++i) s += "07";
            return s;
        }());
    EXPECT_EQ(lines[50].size(), 160u);
}

// ---- Restoring the terminal on the ways out, in a child on a pseudo-terminal ----

enum class WayOut {
    Sigterm,
    Sighup,
    Sigint,
    Sigusr1,
    SigtermInExitProcedure,
    Exit,
    UncaughtException,
    Sigill,  // a fault no sanitizer takes over, raised as the CPU would
    Sigtrap,
    Normal
};

struct Pty {
    int master = -1, slave = -1;
};

Pty OpenPty() {
    Pty p;
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0) return p;
    p.slave = ::open(::ptsname(p.master), O_RDWR | O_NOCTTY);
    return p;
}

void Throw() { throw std::runtime_error("left uncaught"); }
void (*volatile thrower)() = Throw;
void ThrowThroughNoexcept() noexcept { thrower(); }

// The child's program: what the test asks of it once its screen is up.
struct Child {
    WayOut way = WayOut::Normal;
    int ready_fd = -1, go_fd = -1;
};
Child child;

// A signal noted while the exit procedure runs must let it finish.
void ExitProcedureSignalledOnItsWay() {
    ::raise(SIGTERM);
    pc::Idle();
    pc::RunTime.ExitCode = 7;
}

// A program at a prompt: it idles until something ends it.
[[noreturn]] void WaitForever() {
    for (;;) pc::Idle();
}

void ChildMain() {
    pc::WriteLocal("child screen");
    pc::RenderTerminalNow();
    char byte = 'r';
    if (::write(child.ready_fd, &byte, 1) != 1) ::_exit(98);
    if (::read(child.go_fd, &byte, 1) != 1) ::_exit(97);
    switch (child.way) {
        case WayOut::Sigterm: ::raise(SIGTERM); WaitForever();
        case WayOut::Sighup: ::raise(SIGHUP); WaitForever();
        case WayOut::Sigint: ::raise(SIGINT); WaitForever();
        case WayOut::Sigusr1: ::raise(SIGUSR1); WaitForever();
        case WayOut::SigtermInExitProcedure:
            pc::RunTime.ExitProc = ExitProcedureSignalledOnItsWay;
            pc::Halt(5);
        case WayOut::Exit: std::exit(3);
        case WayOut::UncaughtException: ThrowThroughNoexcept(); break;
        case WayOut::Sigill: ::raise(SIGILL); break;
        case WayOut::Sigtrap: ::raise(SIGTRAP); break;
        case WayOut::Normal: return;
    }
    ::_exit(99);
}

// A program run on the host gets the terminal cooked; taking it back makes it raw again and
// redraws the whole screen, whatever the program left on it.
TEST(TerminalHandOver, RestGivesTheTerminalCookedAndWakingRedraws) {
    testing_support::BootTestMachine();
    Pty pty = OpenPty();
    ASSERT_GE(pty.slave, 0);
    ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
    pc::TerminalOptions options;
    options.in_fd = options.out_fd = pty.slave;
    options.raw_mode = true;
    options.columns = 80;
    options.rows = 25;
    pc::StartScreenTerminal(options);
    pc::WriteLocal("door screen");
    pc::RenderTerminalNow();
    ReadAvailable(pty.master);
    termios mode{};
    ASSERT_EQ(::tcgetattr(pty.slave, &mode), 0);
    EXPECT_FALSE(mode.c_lflag & ICANON);

    {
        const pc::HostAtRest rest;
        ASSERT_EQ(::tcgetattr(pty.slave, &mode), 0);
        EXPECT_TRUE(mode.c_lflag & ICANON);
        EXPECT_TRUE(mode.c_lflag & ECHO);
        EXPECT_TRUE(mode.c_lflag & ISIG);
        ReadAvailable(pty.master);
    }
    ASSERT_EQ(::tcgetattr(pty.slave, &mode), 0);
    EXPECT_FALSE(mode.c_lflag & ICANON);
    const std::string redrawn = ReadAvailable(pty.master);
    EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos) << redrawn;
    EXPECT_NE(redrawn.find("door screen"), std::string::npos) << redrawn;
    pc::StopTerminal();
    ::close(pty.slave);
    ::close(pty.master);
}

TEST(TerminalRestore, EveryWayOutLeavesTheTerminalCooked) {
    struct Case {
        WayOut way;
        int signal;  // expected terminating signal, 0: an exit
        int exit_code;
    };
    const Case cases[] = {
        {WayOut::Sigterm, 0, 128 + SIGTERM},
        {WayOut::Sighup, 0, 99},  // the level the program gave for a lost carrier
        {WayOut::Sigint, 0, 128 + SIGINT},
        {WayOut::Sigusr1, 0, 128 + SIGUSR1},
        {WayOut::SigtermInExitProcedure, 0, 7},
        {WayOut::Exit, 0, 3},
        {WayOut::UncaughtException, SIGABRT, 0},
        {WayOut::Sigill, SIGILL, 0},
        {WayOut::Sigtrap, SIGTRAP, 0},
        {WayOut::Normal, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.way));
        Pty pty = OpenPty();
        ASSERT_GE(pty.slave, 0);
        termios cooked{};
        ASSERT_EQ(::tcgetattr(pty.slave, &cooked), 0);
        ASSERT_TRUE(cooked.c_lflag & ICANON);
        int go[2], ready[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // As a program started from a shell: the signals at their defaults.
            for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1}) ::signal(sig, SIG_DFL);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDERR_FILENO);  // the run time's report of the uncaught exception
            pc::InstallHostSignalHandlers(99);
            testing_support::BootTestMachine();
            pc::WatchSignals();
            pc::TerminalOptions options;
            options.in_fd = pty.slave;
            options.out_fd = pty.slave;
            options.raw_mode = true;
            pc::InstallTerminalSignalHandlers();
            pc::StartScreenTerminal(options);
            child = Child{c.way, ready[1], go[0]};
            const int code = pc::RunProgramEndedBySignals(ChildMain);
            pc::StopTerminal();
            ::_exit(code);
        }
        testing_support::ExpectRawThenGivenBack(pid, pty.slave, cooked, ready[0], go[1],
                                                {c.signal, c.exit_code});
        ::fcntl(pty.master, F_SETFL, O_NONBLOCK);
        const std::string shown = ReadAvailable(pty.master);
        EXPECT_NE(shown.find("child screen"), std::string::npos);
        EXPECT_NE(shown.find("\x1b[0m\x1b[?25h\x1b[1;1H\r\n"), std::string::npos);
        for (int fd : {go[0], go[1], ready[0], ready[1], pty.master, pty.slave}) ::close(fd);
    }
}

}  // namespace

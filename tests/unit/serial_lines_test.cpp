// The host lines of the COM ports, each against a real peer held by the test: a loopback TCP
// socket, a socket pair, a pseudo-terminal. Bytes go through the chip where it matters.
#include "platform/host/lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/com_lines.h"
#include "platform/boot/system.h"
#include "platform/host/line_kinds.h"
#include "platform/host/line_spec.h"
#include "platform/host/tcp.h"
#include "platform/host/telnet.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/memory.h"
#include "platform/pc/uart_registers.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/raw_terminal.h"
#include "tests/support/temp_drive.h"

namespace {

using namespace pc;
using namespace std::string_literals;

constexpr uint16_t kCom1 = 0x3F8;
constexpr int kPeerWaitMs = 5000;  // only a bound for a broken test: nothing waits on it

// --- the setting ---------------------------------------------------------------------------

TEST(LineSpecs, EachFormOfTheSetting) {
    struct Case {
        const char* text;
        LineKind kind;
        bool telnet;
        const char* address;
        uint16_t port;
        int fd;
    };
    for (const Case& c : {
             Case{"telnet-listen:0.0.0.0:2323", LineKind::Listen, true, "0.0.0.0", 2323, -1},
             Case{"listen:127.0.0.1:0", LineKind::Listen, false, "127.0.0.1", 0, -1},
             Case{"listen:[::1]:23", LineKind::Listen, false, "::1", 23, -1},
             Case{"telnet-listen:localhost:2323", LineKind::Listen, true, "localhost", 2323, -1},
             Case{"connect:[fe80::1]:6000", LineKind::Connect, false, "fe80::1", 6000, -1},
             Case{"listen:::1:23", LineKind::Listen, false, "::1", 23, -1},  // the last colon
             Case{"telnet-connect:bbs.example:23", LineKind::Connect, true, "bbs.example", 23, -1},
             Case{"connect:10.0.0.2:6000", LineKind::Connect, false, "10.0.0.2", 6000, -1},
             Case{"telnet-fd:3", LineKind::Fd, true, "", 0, 3},
             Case{"fd:0", LineKind::Fd, false, "", 0, 0},
             Case{"stdio", LineKind::Stdio, false, "", 0, -1},
             Case{"pty", LineKind::Pty, false, "", 0, -1},
             Case{"tty:/dev/ttyS0", LineKind::Tty, false, "/dev/ttyS0", 0, -1},
         }) {
        SCOPED_TRACE(c.text);
        LineSpec spec;
        ASSERT_TRUE(ParseLineSpec(c.text, &spec));
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.telnet, c.telnet);
        EXPECT_EQ(spec.address, c.address);
        EXPECT_EQ(spec.port, c.port);
        EXPECT_EQ(spec.fd, c.fd);
    }
    for (const char* bad : {"", "listen", "listen:1.2.3.4", "listen:1.2.3.4:65536", "listen::23",
                            "listen:[]:23", "listen:[::1:23", "listen:[::1]:", "connect:[::1]:0",
                            "connect:host:0", "fd:", "fd:x", "fd:-1", "telnet-stdio", "telnet-pty",
                            "tty:", "telnet-tty:/dev/ttyS0", "serial:/dev/ttyS0", "Stdio"}) {
        SCOPED_TRACE(bad);
        LineSpec spec;
        EXPECT_FALSE(ParseLineSpec(bad, &spec));
    }
}

TEST(LineSpecs, TheSettingsOfEachPort) {
    MachineSettings settings;
    ASSERT_TRUE(ReadSettings({"TAVRIN_COM1=telnet-listen:127.0.0.1:2323", "TAVRIN_COM2_PACE=on",
                              "TAVRIN_COM2_CHARSET=UTF8", "TAVRIN_COM2=pty",
                              "TAVRIN_PTY_LINK=/tmp/door-line", "TAVRIN_COM6=fd:5",
                              "TAVRIN_COM6_UART=16450", "TAVRIN_COM6_CHARSET=auto",
                              "TAVRIN_LISTEN_WAIT=5"},
                             "korvail", &settings));
    EXPECT_EQ(settings.lines[0].kind, LineKind::Listen);
    EXPECT_TRUE(settings.lines[0].telnet);
    EXPECT_EQ(settings.lines[1].kind, LineKind::Pty);
    EXPECT_TRUE(settings.lines[1].pace);
    EXPECT_EQ(settings.lines[1].pty_link, "/tmp/door-line");
    EXPECT_EQ(settings.lines[0].charset, LineCharset::Cp437);
    EXPECT_EQ(settings.lines[1].charset, LineCharset::Utf8);  // kept when the line is set after
    EXPECT_EQ(settings.lines[5].charset, LineCharset::Auto);
    EXPECT_EQ(settings.lines[2].kind, LineKind::None);
    EXPECT_EQ(settings.lines[5].fd, 5);
    EXPECT_TRUE(settings.com[5].fitted);
    EXPECT_FALSE(settings.com[4].fitted);
    EXPECT_EQ(settings.com[5].uart, UartModel::k16450);
    EXPECT_EQ(settings.listen_wait_s, 5);
    EXPECT_FALSE(LinesUseStdio(settings));
    ASSERT_TRUE(ReadSettings({"TAVRIN_COM3=stdio"}, "korvail", &settings));
    EXPECT_TRUE(LinesUseStdio(settings));
    EXPECT_EQ(settings.listen_wait_s, 60);
    ASSERT_TRUE(ReadSettings({"TAVRIN_COM7=stdio", "TAVRIN_COM7="}, "korvail", &settings));
    EXPECT_EQ(settings.lines[6].kind, LineKind::None);  // empty is unset
    EXPECT_FALSE(settings.com[6].fitted);

    testing::internal::CaptureStderr();
    for (const char* bad :
         {"TAVRIN_COM1=listen:23", "TAVRIN_COM9=stdio" /* not a port: ignored */,
          "TAVRIN_COM1_PACE=yes", "TAVRIN_COM1_CHARSET=latin1", "TAVRIN_LISTEN_WAIT=-1", "TAVRIN_LISTEN_WAIT=soon"}) {
        SCOPED_TRACE(bad);
        const bool ignored = std::string(bad).starts_with("TAVRIN_COM9");
        EXPECT_EQ(ReadSettings({bad}, "korvail", &settings), ignored);
    }
    testing::internal::GetCapturedStderr();
}

TEST(LineSpecs, Com5ToCom8HaveChipsOnlyWhenSet) {
    MachineSettings settings;
    ASSERT_TRUE(ReadSettings({"TAVRIN_COM5=fd:9", "TAVRIN_COM8=stdio"}, "korvail", &settings));
    BootMachine(settings, {}, {});
    struct Case {
        int number;
        uint16_t base;
    };
    for (const Case& c : {Case{5, 0x4220}, Case{8, 0x5228}}) {
        SCOPED_TRACE(c.number);
        ComPort* port = BoardComPort(c.number);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->base(), c.base);
        EXPECT_EQ(port->irq(), 3);
        EXPECT_EQ(InPort(static_cast<uint16_t>(c.base + MCR)), MCR_DTR | MCR_RTS | MCR_OUT2);
    }
    EXPECT_EQ(BoardComPort(6), nullptr);
    EXPECT_EQ(BoardComPort(7), nullptr);
    // The BIOS table still knows four.
    EXPECT_EQ(PeekWord(bda::kSegment, bda::kEquipment) & 0x0E00, 4 << 9);
}

// --- the peer's side -----------------------------------------------------------------------

class Peer {
public:
    explicit Peer(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void Send(std::string_view bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything waiting now.
    std::string TakeWaiting() {
        std::string taken;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                eof_ = eof_ || n == 0;
                break;
            }
            taken.append(buffer, static_cast<std::size_t>(n));
        }
        return taken;
    }
    // At least `count` bytes (or what came before the end of the stream).
    std::string Take(std::size_t count) {
        std::string taken;
        while (taken.size() < count && !eof_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kPeerWaitMs) <= 0) break;
            taken += TakeWaiting();
        }
        return taken;
    }
    bool eof() const { return eof_; }  // the line closed the stream

private:
    int fd_;
    bool eof_ = false;
};

// One look of the machine at the line: its descriptors polled (waiting for the first to be
// ready, since the peer's bytes are already on their way) and pumped.
void PumpLine(HostLine& line, int wait_ms = kPeerWaitMs) {
    std::vector<pollfd> fds;
    line.AddPollFds(fds);
    if (!fds.empty()) ::poll(fds.data(), fds.size(), wait_ms);
    line.Pump(fds);
}

// A caller on the loopback of the family, AF_INET or AF_INET6.
int ConnectTo(uint16_t port, int family = AF_INET) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A caller with little room of its own, so that what it does not take stays with the line.
    const int room = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        in6.sin6_addr = in6addr_loopback;
        size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof in;
    }
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    return fd;
}

// Whether this machine has the IPv6 loopback (a container may have IPv6 turned off).
bool HasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::unique_ptr<HostLine> Open(std::string_view text) {
    LineSpec spec;
    EXPECT_TRUE(ParseLineSpec(text, &spec)) << text;
    std::string error;
    std::unique_ptr<HostLine> line = OpenLine(spec, &error);
    EXPECT_NE(line, nullptr) << error;
    return line;
}

// --- through the chip --------------------------------------------------------------------------

class LineTest : public testing_support::MachineTest {
protected:
    void TearDown() override {
        line.reset();
        peer.reset();
    }
    // A caller on a listening line, plugged into COM1.
    void Call(std::string_view form, std::string_view address = "127.0.0.1") {
        line = Open(std::string(form) + ":" + std::string(address) + ":0");
        ASSERT_NE(line, nullptr);
        ASSERT_NE(line->listening_port(), 0);
        const int family = address.starts_with('[') ? AF_INET6 : AF_INET;
        peer = std::make_unique<Peer>(ConnectTo(line->listening_port(), family));
        ASSERT_TRUE(line->AwaitCaller(HostMonotonicUs()));
        BoardComPort(1)->AttachLine(line.get());
    }
    void SendFromDoor(std::string_view bytes) {
        for (char c : bytes) OutPort(kCom1 + THR, static_cast<uint8_t>(c));
        line->Flush();
    }
    // What the chip holds and the line has, read as the driver would, with LSR before each
    // byte; with show_breaks, a byte that came as a break is shown as "<BI>" and the byte.
    std::string ReceivedByDoor(bool show_breaks = false) {
        std::string got;
        for (uint8_t lsr; ((lsr = InPort(kCom1 + LSR)) & LSR_DR) != 0;) {
            if (show_breaks && (lsr & LSR_BI) != 0) got += "<BI>";
            got.push_back(static_cast<char>(InPort(kCom1 + RBR)));
        }
        return got;
    }
    // The peer's bytes through the line and the chip.
    std::string Deliver(std::string_view bytes, bool show_breaks = false) {
        peer->Send(bytes);
        PumpLine(*line);
        return ReceivedByDoor(show_breaks);
    }
    bool Carrier() { return (InPort(kCom1 + MSR) & MSR_DCD) != 0; }
    bool Cts() { return (InPort(kCom1 + MSR) & MSR_CTS) != 0; }

    std::unique_ptr<HostLine> line;
    std::unique_ptr<Peer> peer;
};

const std::string kOffer = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00"s;

TEST_F(LineTest, ARawCallerOnAListenerSendsAndReceivesEveryByteAsItIs) {
    Call("listen");
    EXPECT_TRUE(Carrier());
    EXPECT_TRUE(line->connected());
    const std::string all = [] {
        std::string bytes;
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
        return bytes;
    }();
    SendFromDoor(all);
    EXPECT_EQ(peer->Take(all.size()), all);
    std::string got;
    peer->Send(all);
    while (got.size() < all.size()) {
        PumpLine(*line);
        got += ReceivedByDoor();
    }
    EXPECT_EQ(got, all);
}

TEST_F(LineTest, ATelnetCallerIsOfferedEchoSuppressGoAheadAndBinary) {
    Call("telnet-listen");
    EXPECT_EQ(peer->Take(kOffer.size()), kOffer);
    // The caller agrees to all but binary from its side.
    peer->Send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFC\x00"s);
    PumpLine(*line);
    EXPECT_EQ(peer->TakeWaiting(), "");  // agreement is not answered again
    SendFromDoor(
        "a\xFF"
        "b\r\n");
    EXPECT_EQ(peer->Take(6),
              "a\xFF\xFF"
              "b\r\n");
}

TEST_F(LineTest, TelnetDataIsUndoubledAndTheCallersEnterIsCr) {
    Call("telnet-listen");
    peer->Take(kOffer.size());
    EXPECT_EQ(Deliver(std::string("a\xFF\xFF"
                                  "b\r\0c\r\nd\re",
                                  12)),
              "a\xFF"
              "b\rc\rd\re");
}

TEST_F(LineTest, ATelnetSequenceSplitAcrossTwoPacketsIsStillWhole) {
    Call("telnet-listen");
    peer->Take(kOffer.size());
    struct Case {
        std::string first, second, door_gets, caller_gets;
    };
    for (const Case& c : {
             Case{"x\xFF", "\xFFy", "x\xFFy", ""}, Case{"x\r", std::string("\0y", 2), "x\ry", ""},
             Case{"x\r", "\ny", "x\ry", ""},
             Case{"\xFF\xFD", "\x06z", "z", "\xFF\xFB\x06"},                // DO TIMING-MARK
             Case{"\x1B[", "A", "\x1B[A", ""},                              // a cursor key
             Case{"\xFF\xFA\x1F\x00"s, "\x50\x00\x19\xFF\xF0k"s, "k", ""},  // NAWS 80 x 25
         }) {
        SCOPED_TRACE(c.door_gets);
        std::string got = Deliver(c.first);
        got += Deliver(c.second);
        EXPECT_EQ(got, c.door_gets);
        EXPECT_EQ(peer->Take(c.caller_gets.size()), c.caller_gets);
    }
}

TEST_F(LineTest, TelnetOptionsAreAnsweredOrRefused) {
    Call("telnet-listen");
    peer->Take(kOffer.size());
    struct Case {
        const char* name;
        std::string from_caller, answer;
    };
    for (const Case& c : {
             Case{"a timing mark, every time", "\xFF\xFD\x06", "\xFF\xFB\x06"},
             Case{"a timing mark again", "\xFF\xFD\x06", "\xFF\xFB\x06"},
             Case{"an option the door does not do", "\xFF\xFD\x27", "\xFF\xFC\x27"},
             Case{"an option the door does not want", "\xFF\xFB\x23", "\xFF\xFE\x23"},
             Case{"the caller's echo", "\xFF\xFB\x01", "\xFF\xFE\x01"},
             Case{"window size", "\xFF\xFB\x1F", "\xFF\xFD\x1F"},
             Case{"terminal type: agreed and asked for", "\xFF\xFB\x18",
                  "\xFF\xFD\x18\xFF\xFA\x18\x01\xFF\xF0"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Deliver(c.from_caller), "");
        EXPECT_EQ(peer->Take(c.answer.size()), c.answer);
    }
    Deliver(
        "\xFF\xFA\x18\x00"
        "ANSI\xFF\xF0"s);
    Deliver("\xFF\xFA\x1F\x00\x84\x00\x32\xFF\xF0"s);
    EXPECT_EQ(line->telnet()->terminal_type(), "ANSI");
    EXPECT_EQ(line->telnet()->columns(), 132);
    EXPECT_EQ(line->telnet()->rows(), 50);
}

TEST_F(LineTest, OutsideBinaryModeACrGoesOutWithNul) {
    Call("telnet-listen");
    peer->Take(kOffer.size());
    SendFromDoor("a\rb");
    EXPECT_EQ(peer->Take(4), std::string("a\r\0b", 4));
    Deliver("\xFF\xFD\x00"s);  // DO BINARY
    SendFromDoor("a\rb");
    EXPECT_EQ(peer->Take(3), "a\rb");
}

TEST_F(LineTest, ATelnetCallerOnTheIpv6Loopback) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    Call("telnet-listen", "[::1]");
    EXPECT_TRUE(Carrier());
    EXPECT_EQ(peer->Take(kOffer.size()), kOffer);
    EXPECT_EQ(Deliver("menu\r\n"), "menu\r");
    SendFromDoor("ok");
    EXPECT_EQ(peer->Take(2), "ok");
}

// The caller's break key (IAC BREAK) reaches the chip as a break does a 16550A: a NUL, with
// LSR's BI set for it alone; a NUL the caller sends is a plain NUL.
TEST_F(LineTest, ATelnetBreakIsANulWithTheBreakBit) {
    Call("telnet-listen");
    peer->Take(kOffer.size());
    EXPECT_EQ(Deliver("a\xFF\xF3"
                      "b\0c"s,
                      true),
              "a<BI>\0b\0c"s);
    // Split between two packets, and two in a row.
    std::string got = Deliver("x\xFF", true);
    got += Deliver("\xF3\xFF\xF3y", true);
    EXPECT_EQ(got, "x<BI>\0<BI>\0y"s);
    EXPECT_EQ(peer->TakeWaiting(), "");  // a break is not answered
}

TEST_F(LineTest, NoCallerWithinTheWait) {
    line = Open("telnet-listen:127.0.0.1:0");
    ASSERT_NE(line, nullptr);
    BoardComPort(1)->AttachLine(line.get());
    EXPECT_FALSE(Carrier());
    EXPECT_FALSE(line->AwaitCaller(HostMonotonicUs() + 1000));
    EXPECT_FALSE(Carrier());
    EXPECT_EQ(line->listening_port(), 0);  // the listener is closed
    SendFromDoor("lost");
    EXPECT_EQ(line->send_buffered(), 0u);
    EXPECT_TRUE(Cts());  // nothing waits for a line that is not there
}

TEST_F(LineTest, ACallerWhoGoesAwayDropsCarrierAndWhatIsSentFalls) {
    Call("listen");
    ASSERT_TRUE(Carrier());
    InPort(kCom1 + MSR);  // the deltas so far
    peer->Close();
    PumpLine(*line);
    const uint8_t msr = InPort(kCom1 + MSR);
    EXPECT_EQ(msr & (MSR_DCD | MSR_DDCD), MSR_DDCD);
    SendFromDoor("nobody");
    EXPECT_EQ(line->send_buffered(), 0u);
    EXPECT_TRUE(Cts());
}

TEST_F(LineTest, ACallerWhoDoesNotReadHoldsTheDoorBackThroughCts) {
    Call("listen");
    std::size_t sent = 0;
    while (Cts() && sent < 64 * HostLine::kSendLimitBytes) {
        OutPort(kCom1 + THR, static_cast<uint8_t>('0' + sent % 10));
        ++sent;
    }
    ASSERT_FALSE(Cts());
    EXPECT_LE(line->send_buffered(), HostLine::kSendLimitBytes);
    EXPECT_EQ(line->send_dropped(), 0u);
    // The caller takes it all: CTS comes back, and every byte arrived in order.
    std::string got;
    while (got.size() < sent) {
        got += peer->TakeWaiting();
        PumpLine(*line, 0);
    }
    EXPECT_TRUE(Cts());
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; i += 997) ASSERT_EQ(got[i], '0' + i % 10) << i;
}

TEST_F(LineTest, DroppingDtrDeliversWhatWasSentThenCloses) {
    Call("telnet-listen");
    // More than the kernel takes at once, so that the line still holds some at the drop.
    const std::string screen(3 * HostLine::kSendHoldBytes, 'x');
    for (char c : screen) {
        OutPort(kCom1 + THR, static_cast<uint8_t>(c));
        if (!Cts()) PumpLine(*line, 0);
    }
    ASSERT_GT(line->send_buffered(), 0u);
    OutPort(kCom1 + MCR, MCR_RTS | MCR_OUT2);  // DTR down
    EXPECT_FALSE(Carrier());
    SendFromDoor("after");
    std::string taken;
    for (int looks = 0; !peer->eof() && looks < 100000; ++looks) {
        taken += peer->TakeWaiting();
        PumpLine(*line, 10);
    }
    EXPECT_TRUE(peer->eof());
    EXPECT_EQ(taken.size(), kOffer.size() + screen.size());
    EXPECT_TRUE(taken == kOffer + screen);
    OutPort(kCom1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_FALSE(Carrier());  // a hung-up line stays down
}

}  // namespace

// --- the other kinds of line ---------------------------------------------------------------

// A line made from a setting, with the peer's end of what it was given.
struct Wired {
    std::unique_ptr<HostLine> line;
    std::unique_ptr<Peer> peer;
};

Wired InheritedSocket(std::string_view form, int* host_copy = nullptr) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    if (host_copy != nullptr) *host_copy = ::dup(pair[0]);
    Wired wired;
    wired.peer = std::make_unique<Peer>(pair[1]);
    wired.line = Open(std::string(form) + ":" + std::to_string(pair[0]));
    return wired;
}

// A tty line on a pseudo-terminal's slave, wired to COM1's chip; the master is the far side.
Wired TtyOnAPty(int* slave) {
    int master = -1;
    char name[256];
    Wired wired;
    if (::openpty(&master, slave, name, nullptr, nullptr) != 0) return wired;
    wired.peer = std::make_unique<Peer>(master);
    wired.line = Open(std::string("tty:") + name);
    if (wired.line != nullptr) BoardComPort(1)->AttachLine(wired.line.get());
    return wired;
}

class OtherLineTest : public testing_support::MachineTest {};

TEST_F(OtherLineTest, AnInheritedSocketIsTheLineAndIsNotInheritedFurther) {
    Wired w = InheritedSocket("telnet-fd");
    ASSERT_NE(w.line, nullptr);
    EXPECT_TRUE(w.line->connected());
    EXPECT_EQ(::fcntl(w.line->spec().fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    w.line->Flush();
    EXPECT_EQ(w.peer->Take(kOffer.size()), kOffer);
    w.peer->Send("hi\xFF\xFF"s);
    PumpLine(*w.line);
    LineChar c;
    std::string got;
    while (w.line->Receive(&c)) got.push_back(static_cast<char>(c.value));
    EXPECT_EQ(got, "hi\xFF");
}

TEST_F(OtherLineTest, DroppingDtrShutsAnInheritedSocketDownThoughTheHostHoldsACopy) {
    int host_copy = -1;
    Wired w = InheritedSocket("fd", &host_copy);
    ASSERT_NE(w.line, nullptr);
    w.line->SetModemOutputs(true, true);
    for (char c : "bye"s) w.line->Transmit(static_cast<uint8_t>(c));
    w.line->SetModemOutputs(false, true);
    EXPECT_EQ(w.line->ModemInputs() & MSR_DCD, 0);
    std::string taken;
    for (int looks = 0; !w.peer->eof() && looks < 1000; ++looks) {
        PumpLine(*w.line, 10);
        taken += w.peer->Take(1);
    }
    EXPECT_TRUE(w.peer->eof());
    EXPECT_EQ(taken, "bye");
    ::close(host_copy);
}

TEST_F(OtherLineTest, AtTheEndWithoutAHangUpTheHostsCopyStillReachesTheCaller) {
    int host_copy = -1;
    Wired w = InheritedSocket("fd", &host_copy);
    ASSERT_NE(w.line, nullptr);
    w.line.reset();
    ASSERT_EQ(::write(host_copy, "host", 4), 4);
    EXPECT_EQ(w.peer->Take(4), "host");
    EXPECT_FALSE(w.peer->eof());
    ::close(host_copy);
}

TEST_F(OtherLineTest, ADescriptorThatIsNotOpenIsRefused) {
    LineSpec spec;
    ASSERT_TRUE(ParseLineSpec("fd:999", &spec));
    std::string error;
    EXPECT_EQ(OpenLine(spec, &error), nullptr);
    EXPECT_NE(error, "");
}

TEST_F(OtherLineTest, AnOutgoingConnectionOverIpv6) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    std::string error;
    const int listener = ListenTcp("::1", 0, 1, false, &error);
    ASSERT_GE(listener, 0) << error;
    EXPECT_EQ(LocalAddressText(listener), "[::1]:" + std::to_string(LocalPort(listener)));
    std::unique_ptr<HostLine> line = Open("connect:[::1]:" + std::to_string(LocalPort(listener)));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->connected());
    const AcceptedCaller accepted = AcceptCaller(listener, SOCK_CLOEXEC);
    ASSERT_GE(accepted.fd, 0);
    EXPECT_EQ(accepted.host, "::1");
    EXPECT_EQ(accepted.address.rfind("[::1]:", 0), 0u) << accepted.address;
    Peer peer(accepted.fd);
    line->SetModemOutputs(true, true);
    for (char c : "v6"s) line->Transmit(static_cast<uint8_t>(c));
    line->Flush();
    EXPECT_EQ(peer.Take(2), "v6");
    line.reset();
    ::close(listener);
}

// A listener on a free loopback port, for the lines that connect out; -1 when none is made.
int LoopbackListener(std::string* port) {
    std::string error;
    const int listener = pc::ListenTcp("127.0.0.1", 0, 1, false, &error);
    *port = std::to_string(pc::LocalPort(listener));
    return listener;
}

TEST_F(OtherLineTest, AnOutgoingConnection) {
    std::string port;
    const int listener = LoopbackListener(&port);
    ASSERT_GE(listener, 0);

    std::unique_ptr<HostLine> line = Open("telnet-connect:127.0.0.1:" + port);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->connected());
    Peer peer(::accept(listener, nullptr, nullptr));
    line->Flush();
    EXPECT_EQ(peer.Take(kOffer.size()), kOffer);
    line.reset();
    ::close(listener);

    // Nobody answers: a line without carrier, not a failure to start.
    line = Open("connect:127.0.0.1:" + port);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->connected());
    EXPECT_EQ(line->ModemInputs() & MSR_DCD, 0);
}

// The door's end of the loopback connection whose other end is peer_fd, among the process's
// descriptors; -1 when there is none.
int DoorsEndOf(int peer_fd) {
    auto ends = [](int fd, sockaddr_in* local, sockaddr_in* remote) {
        socklen_t local_size = sizeof *local, remote_size = sizeof *remote;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(local), &local_size) == 0 &&
               ::getpeername(fd, reinterpret_cast<sockaddr*>(remote), &remote_size) == 0 &&
               local->sin_family == AF_INET;
    };
    sockaddr_in peer_local{}, peer_remote{};
    if (!ends(peer_fd, &peer_local, &peer_remote)) return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in local{}, remote{};
        if (fd == peer_fd || !ends(fd, &local, &remote)) continue;
        if (local.sin_port == peer_remote.sin_port && remote.sin_port == peer_local.sin_port)
            return fd;
    }
    return -1;
}

bool SendsWithoutNagleHold(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

TEST_F(OtherLineTest, TheDoorsOwnConnectionsSendWithoutANagleHold) {
    std::unique_ptr<HostLine> line = Open("listen:127.0.0.1:0");
    ASSERT_NE(line, nullptr);
    Peer caller(ConnectTo(line->listening_port()));
    ASSERT_TRUE(line->AwaitCaller(HostMonotonicUs()));
    const int accepted = DoorsEndOf(caller.fd());
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(SendsWithoutNagleHold(accepted));
    line.reset();

    std::string port;
    const int listener = LoopbackListener(&port);
    ASSERT_GE(listener, 0);
    line = Open("connect:127.0.0.1:" + port);
    ASSERT_NE(line, nullptr);
    Peer called(::accept(listener, nullptr, nullptr));
    const int connected = DoorsEndOf(called.fd());
    ASSERT_GE(connected, 0);
    EXPECT_TRUE(SendsWithoutNagleHold(connected));
    line.reset();
    ::close(listener);
}

TEST_F(OtherLineTest, APtyWaitsForItsPeerAndClosesItsMasterOnHangUp) {
    testing_support::TempFolder folder;
    const std::string link = folder.Path("door-line");
    LineSpec spec;
    spec.kind = LineKind::Pty;
    spec.pty_link = link;
    std::string error;
    std::unique_ptr<HostLine> line = OpenLine(spec, &error);
    ASSERT_NE(line, nullptr) << error;
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, line->pty_name());
    EXPECT_FALSE(line->AwaitCaller(HostMonotonicUs() + 1000));
    EXPECT_EQ(line->ModemInputs() & MSR_DCD, 0);

    Peer peer(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(peer.fd(), 0);
    // A late peer is found while the machine runs (looked for every 10 ms of host time).
    for (int looks = 0; !line->connected() && looks < 1000; ++looks) {
        PumpLine(*line, 0);
        ::usleep(1000);
    }
    ASSERT_TRUE(line->connected());
    EXPECT_EQ(line->ModemInputs() & MSR_DCD, MSR_DCD);

    line->SetModemOutputs(true, true);
    for (char c : "\r\n\xFFok"s) line->Transmit(static_cast<uint8_t>(c));
    line->Flush();
    EXPECT_EQ(peer.Take(5), "\r\n\xFFok");  // raw: nothing added or taken
    peer.Send("keys\r");
    PumpLine(*line);
    LineChar c;
    std::string got;
    while (line->Receive(&c)) got.push_back(static_cast<char>(c.value));
    EXPECT_EQ(got, "keys\r");

    for (char c : "last"s) line->Transmit(static_cast<uint8_t>(c));
    line->SetModemOutputs(false, true);
    EXPECT_EQ(peer.Take(4), "last");
    // Then the master goes: the peer's reads end.
    bool ended = false;
    for (int looks = 0; !ended && looks < 1000; ++looks) {
        PumpLine(*line, 0);
        char byte;
        const ssize_t n = ::read(peer.fd(), &byte, 1);
        ended = n == 0 || (n < 0 && errno == EIO);
        ::usleep(1000);
    }
    EXPECT_TRUE(ended);
    line.reset();
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);  // and so is the link
}

// A pseudo-terminal line whose peer has come, with the peer's end.
Wired PtyWithItsPeer() {
    LineSpec spec;
    spec.kind = LineKind::Pty;
    std::string error;
    Wired wired;
    wired.line = OpenLine(spec, &error);
    EXPECT_NE(wired.line, nullptr) << error;
    if (wired.line == nullptr) return wired;
    wired.peer = std::make_unique<Peer>(
        ::open(wired.line->pty_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(wired.line->AwaitCaller(HostMonotonicUs() + kPeerWaitMs * 1000));
    return wired;
}

// A socket pair's line that sends at the chip's speed, 9600 bps.
Wired PacedSocket() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    LineSpec spec;
    spec.kind = LineKind::Fd;
    spec.fd = pair[0];
    spec.pace = true;
    std::string error;
    Wired wired;
    wired.peer = std::make_unique<Peer>(pair[1]);
    wired.line = OpenLine(spec, &error);
    EXPECT_NE(wired.line, nullptr) << error;
    if (wired.line != nullptr) wired.line->SetLineSettings(LineSettings{12, LCR_8N1});
    return wired;
}

// A sender that hands a line as many characters at once as it says it takes before CTS may
// drop is held off at the same character as one at a time: sent one by one, none before the
// last of them drops CTS, whatever they grow to on the way (telnet doubles 255; a paced line
// holds 16 bytes).
TEST_F(OtherLineTest, NoCharacterBeforeTheLastALineSaysItTakesDropsCts) {
    for (const char* form : {"fd", "telnet-fd", "paced fd"}) {
        SCOPED_TRACE(form);
        Wired w = std::string_view(form) == "paced fd" ? PacedSocket() : InheritedSocket(form);
        ASSERT_NE(w.line, nullptr);
        const uint8_t grows = 0xFF;
        bool dropped = false;  // the peer never reads, so CTS drops in the end
        for (std::size_t sent = 0; !dropped && sent < 4 * HostLine::kSendLimitBytes;) {
            const std::size_t takes = w.line->TakesBeforeItMayHold();
            ASSERT_GE(takes, 1u);
            for (std::size_t i = 0; i < takes && !dropped; ++i, ++sent) {
                w.line->Transmit(grows);
                dropped = (w.line->ModemInputs() & MSR_CTS) == 0;
                ASSERT_TRUE(!dropped || i + 1 == takes) << "after " << sent << " bytes";
            }
        }
        EXPECT_TRUE(dropped);
    }
}

// The FOSSIL hands its line what waits in its buffer before the host runs a program of its
// own, and before the line's last drain at the end.
TEST_F(OtherLineTest, TheFossilsBufferReachesTheCallerBeforeAChildAndAtTheEnd) {
    testing_support::MachineOptions options;
    options.fossil = true;
    testing_support::BootTestMachine(options);
    Wired w = InheritedSocket("fd");
    ASSERT_NE(w.line, nullptr);
    AttachComLine(1, w.line.get());
    auto send = [](std::string_view text) {
        for (char c : text) {
            Registers regs;
            regs.set_ah(0x01);
            regs.set_al(static_cast<uint8_t>(c));
            Intr(0x14, regs);
        }
    };
    send("before the child");
    {
        const HostAtRest rest;
        EXPECT_EQ(w.peer->Take(16), "before the child");
    }
    send("at the end");
    w.line->Drain(HostMonotonicUs() + kPeerWaitMs * 1000);
    EXPECT_EQ(w.peer->Take(10), "at the end");
}

// While the host runs a program for the machine, each kind of line has handed its caller what
// the door sent before the program starts, and when the program has ended it has taken in
// what the caller sent meanwhile, before any look of the machine.
TEST_F(OtherLineTest, AtRestALineHasSentWhatItHeldAndWokenItHasTheCallersBytes) {
    struct Row {
        const char* form;
        std::string greeting;  // what the line sends of its own first
    };
    const Row rows[] = {
        {"fd", ""},      {"telnet-fd", kOffer},      {"pty", ""},
        {"connect", ""}, {"telnet-connect", kOffer}, {"paced fd", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form);
        const std::string_view form = row.form;
        std::string port;
        const int listener = form.ends_with("connect") ? LoopbackListener(&port) : -1;
        Wired w;
        if (form == "pty") {
            w = PtyWithItsPeer();
        } else if (form == "paced fd") {
            w = PacedSocket();
        } else if (listener >= 0) {
            w.line = Open(std::string(form) + ":127.0.0.1:" + port);
            w.peer = std::make_unique<Peer>(::accept(listener, nullptr, nullptr));
        } else {
            w = InheritedSocket(form);
        }
        ASSERT_NE(w.line, nullptr);
        ASSERT_TRUE(w.line->connected());
        const std::string text = "SysOp has left the building...";
        w.line->TransmitBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        {
            const HostAtRest rest;
            EXPECT_EQ(w.peer->Take(row.greeting.size() + text.size()), row.greeting + text);
            w.peer->Send("qiq");
            // Until the bytes have reached the line's descriptor; nothing is pumped.
            std::vector<pollfd> fds;
            w.line->AddPollFds(fds);
            ASSERT_EQ(fds.size(), 1u);
            ASSERT_EQ(::poll(fds.data(), fds.size(), kPeerWaitMs), 1);
        }
        EXPECT_EQ(w.line->receive_buffered(), 3u);
        LineChar c;
        std::string got;
        while (w.line->Receive(&c)) got.push_back(static_cast<char>(c.value));
        EXPECT_EQ(got, "qiq");
        w.line.reset();
        if (listener >= 0) ::close(listener);
    }
}

TEST_F(OtherLineTest, ATtyFollowsTheChipsSpeedAndFraming) {
    int slave = -1;
    Wired w = TtyOnAPty(&slave);
    ASSERT_NE(w.line, nullptr);
    Peer& peer = *w.peer;
    std::unique_ptr<HostLine>& line = w.line;
    // 9600 bps (divisor 12), 7 data bits, even parity, 2 stop bits.
    OutPort(kCom1 + LCR, LCR_DLAB);
    OutPort(kCom1 + DLL, 12);
    OutPort(kCom1 + DLM, 0);
    OutPort(kCom1 + LCR, 0x02 | LCR_STB | LCR_PEN | LCR_EPS);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    // A pty keeps 8 bits and no parity whatever it is told; the stop bits it shows.
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t{CSTOPB});
    EXPECT_EQ(t.c_cflag & CLOCAL, tcflag_t{CLOCAL});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // A pty reports no modem lines, so they count as up, as on a three-wire port.
    EXPECT_EQ(InPort(kCom1 + MSR) & (MSR_DCD | MSR_DSR | MSR_CTS), MSR_DCD | MSR_DSR | MSR_CTS);

    for (char c : "AT\r"s) OutPort(kCom1 + THR, static_cast<uint8_t>(c));
    line->Flush();
    EXPECT_EQ(peer.Take(3), "AT\r");
    peer.Send("OK\r");
    PumpLine(*line);
    std::string got;
    while ((InPort(kCom1 + LSR) & LSR_DR) != 0) got.push_back(static_cast<char>(InPort(kCom1)));
    EXPECT_EQ(got, "OK\r");
    line.reset();
    ::close(slave);
}

TEST(MarkedInput, FfIsUndoubledAndABreakIsItsNul) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::string data;
        std::vector<std::size_t> breaks;
    };
    for (const Case& c : {
             Case{"plain bytes", {"ab\0c"s}, "ab\0c"s, {}},
             Case{"a received FFh",
                  {"a\xFF\xFF"
                   "b"},
                  "a\xFF"
                  "b",
                  {}},
             Case{"a break", {"a\xFF\0\0b"s}, "a\0b"s, {1}},
             Case{"two breaks and an FFh", {"\xFF\0\0\xFF\xFF\xFF\0\0"s}, "\0\xFF\0"s, {0, 2}},
             Case{"split after FF", {"a\xFF", "\0\0"s}, "a\0"s, {1}},
             Case{"split after FF 00", {"\xFF\0"s, "\0z"s}, "\0z"s, {0}},
             Case{"an FFh split", {"\xFF", "\xFF"}, "\xFF", {}},
         }) {
        SCOPED_TRACE(c.name);
        MarkedInput input;
        std::string data;
        std::vector<std::size_t> breaks;
        for (const std::string& read : c.reads)
            input.Decode(read.data(), read.size(), &data, &breaks);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(breaks, c.breaks);
    }
}

// A serial device marks breaks, so that one reaches the chip as a break; its FFh bytes, which
// it doubles for that, reach the chip once.
TEST_F(OtherLineTest, ATtyMarksBreaksAndPassesFfAsItIs) {
    int slave = -1;
    Wired w = TtyOnAPty(&slave);
    ASSERT_NE(w.line, nullptr);
    Peer& peer = *w.peer;
    std::unique_ptr<HostLine>& line = w.line;
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_iflag & (PARMRK | INPCK | IGNBRK | BRKINT), tcflag_t{PARMRK});
    // A pty cannot send a break; what it sends is plain bytes.
    peer.Send(
        "\xFF\0\xFF"
        "A"s);
    std::string got;
    for (int looks = 0; got.size() < 4 && looks < 100; ++looks) {
        PumpLine(*line);
        for (uint8_t lsr; ((lsr = InPort(kCom1 + LSR)) & LSR_DR) != 0;) {
            EXPECT_EQ(lsr & LSR_BI, 0);
            got.push_back(static_cast<char>(InPort(kCom1 + RBR)));
        }
    }
    EXPECT_EQ(got,
              "\xFF\0\xFF"
              "A"s);
    line.reset();
    ::close(slave);
}

// Fills COM1's line through the chip until CTS drops, the caller reading nothing: what the
// door sent, of which the line still holds a part.
std::string FillWhileCts(HostLine& line) {
    std::string sent;
    while ((InPort(kCom1 + MSR) & MSR_CTS) != 0 && sent.size() < 64 * HostLine::kSendLimitBytes) {
        const auto c = static_cast<char>('a' + sent.size() % 26);
        OutPort(kCom1 + THR, static_cast<uint8_t>(c));
        sent.push_back(c);
        if (sent.size() % 4096 == 0) line.Flush();
    }
    return sent;
}

// Dropping DTR on a serial device waits for what was sent, as a hang-up does on every line:
// not inside the OUT that dropped it, but while the machine goes on and pumps the line.
TEST_F(OtherLineTest, DroppingDtrOnATtyWaitsForWhatWasSentWhileTheMachineRuns) {
    int slave = -1;
    Wired w = TtyOnAPty(&slave);
    ASSERT_NE(w.line, nullptr);
    OutPort(kCom1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_FALSE(w.line->hanging_up());
    const std::string sent = FillWhileCts(*w.line);
    ASSERT_GT(w.line->send_buffered(), 0u);
    OutPort(kCom1 + MCR, MCR_RTS | MCR_OUT2);  // DTR down, the caller not reading yet
    EXPECT_TRUE(w.line->hanging_up());
    EXPECT_GT(w.line->send_buffered(), 0u);
    EXPECT_NE(w.line->NextDeadlineUs(), 0);  // the machine wakes to look again
    std::string taken;
    for (int looks = 0; w.line->hanging_up() && looks < 100000; ++looks) {
        taken += w.peer->TakeWaiting();
        PumpLine(*w.line, 10);
    }
    EXPECT_FALSE(w.line->hanging_up());
    taken += w.peer->TakeWaiting();
    EXPECT_EQ(taken.size(), sent.size());
    EXPECT_TRUE(taken == sent);
    w.line.reset();
    ::close(slave);
}

// DTR raised again while its drop waits: once the drop is made, DTR stays low as long as the
// program held it low (the kit's hang-up gives the modem eight ticks), not a moment.
TEST_F(OtherLineTest, DtrRaisedWhileItsDropWaitsStaysLowAsLongAsTheProgramHeldItLow) {
    int slave = -1;
    Wired w = TtyOnAPty(&slave);
    ASSERT_NE(w.line, nullptr);
    OutPort(kCom1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    FillWhileCts(*w.line);
    constexpr int64_t kHeldLowUs = 440'000;
    OutPort(kCom1 + MCR, MCR_RTS | MCR_OUT2);
    SetVirtualClock(ClockNowUs() + kHeldLowUs);
    OutPort(kCom1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    // The caller takes it all; the drop is made, and the raise waits.
    for (int looks = 0; w.line->send_buffered() > 0 && looks < 100000; ++looks) {
        w.peer->TakeWaiting();
        PumpLine(*w.line, 10);
    }
    PumpLine(*w.line, 0);
    EXPECT_TRUE(w.line->hanging_up());
    // Pumps do not move the clock: the drop was made now.
    const int64_t raised_at = ClockNowUs() + kHeldLowUs;
    SetVirtualClock(raised_at - 1);
    PumpLine(*w.line, 0);
    EXPECT_TRUE(w.line->hanging_up());
    SetVirtualClock(raised_at);
    PumpLine(*w.line, 0);
    EXPECT_FALSE(w.line->hanging_up());
    w.line.reset();
    ::close(slave);
}

// The far side of every kind of line going away (a socket's peer closed, a pty's slave
// closed, a serial device's far end gone: here the master of the pty it is) is a lost
// carrier: DCD drops, and the line asks the machine to watch nothing more, so that nothing
// spins on a descriptor that reports its end at every look.
TEST_F(OtherLineTest, AFarSideThatGoesAwayIsALostCarrierOnEveryKindOfLine) {
    for (const std::string form : {"fd", "telnet-fd", "connect", "pty", "tty"}) {
        SCOPED_TRACE(form);
        std::string port;
        const int listener = form == "connect" ? LoopbackListener(&port) : -1;
        int slave = -1;
        Wired w;
        if (form == "pty") {
            w = PtyWithItsPeer();
        } else if (form == "tty") {
            w = TtyOnAPty(&slave);
            ::close(slave);
        } else if (listener >= 0) {
            w.line = Open(form + ":127.0.0.1:" + port);
            w.peer = std::make_unique<Peer>(::accept(listener, nullptr, nullptr));
        } else {
            w = InheritedSocket(form);
        }
        ASSERT_NE(w.line, nullptr);
        BoardComPort(1)->AttachLine(w.line.get());
        ASSERT_EQ(InPort(kCom1 + MSR) & MSR_DCD, MSR_DCD);
        w.peer->Close();
        for (int looks = 0; (InPort(kCom1 + MSR) & MSR_DCD) != 0 && looks < 1000; ++looks) {
            PumpLine(*w.line, 10);
        }
        EXPECT_EQ(InPort(kCom1 + MSR) & MSR_DCD, 0);
        std::vector<pollfd> fds;
        w.line->AddPollFds(fds);
        EXPECT_TRUE(fds.empty());
        EXPECT_EQ(w.line->NextDeadlineUs(), 0);
        w.line.reset();
        if (listener >= 0) ::close(listener);
    }
}

// A line that put a terminal in raw mode gives it back as it was however the door ends, a fault
// or exit() included, which skip the line's own ending.
TEST_F(OtherLineTest, ARawTerminalOfALineIsGivenBackOnAFatalEnd) {
    enum class End { Sigill, Abort, Exit };
    struct Case {
        const char* form;
        End end;
        int signal;  // the signal that ends the door, 0: exit(3)
    };
    for (const Case& c : {Case{"fd", End::Sigill, SIGILL}, Case{"stdio", End::Abort, SIGABRT},
                          Case{"fd", End::Exit, 0}}) {
        SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.signal));
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios cooked{};
        ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
        ASSERT_TRUE(cooked.c_lflag & ICANON);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDERR_FILENO);  // the run time's report of the abort
            std::string form = c.form;
            if (form == "stdio") {
                ::dup2(slave, STDIN_FILENO);
                ::dup2(slave, STDOUT_FILENO);
            } else {
                form += ":" + std::to_string(slave);
            }
            LineSpec spec;
            std::string error;
            std::unique_ptr<HostLine> line;
            if (ParseLineSpec(form, &spec)) line = OpenLine(spec, &error);
            if (line == nullptr) ::_exit(96);
            char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(97);
            switch (c.end) {
                case End::Sigill: ::raise(SIGILL); break;
                case End::Abort: std::abort();
                case End::Exit: std::exit(3);
            }
            ::_exit(99);
        }
        testing_support::ExpectRawThenGivenBack(pid, slave, cooked, ready[0], go[1],
                                                {c.signal, c.signal == 0 ? 3 : 0});
        for (int fd : {ready[0], ready[1], go[0], go[1], master, slave}) ::close(fd);
    }
}

TEST_F(OtherLineTest, PacedOutputGoesAtTheChipsSpeed) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Peer peer(pair[1]);
    LineSpec spec;
    spec.kind = LineKind::Fd;
    spec.fd = pair[0];
    spec.pace = true;
    std::string error;
    std::unique_ptr<HostLine> line = OpenLine(spec, &error);
    ASSERT_NE(line, nullptr) << error;
    const LineSettings at_9600{12, LCR_8N1};
    line->SetLineSettings(at_9600);
    line->SetModemOutputs(true, true);
    int sent = 0;
    while ((line->ModemInputs() & MSR_CTS) != 0 && sent < 1000) {
        line->Transmit('p');
        ++sent;
    }
    EXPECT_EQ(sent, static_cast<int>(HostLine::kPacedHoldBytes));
    line->Flush();
    EXPECT_EQ(peer.TakeWaiting(), "");  // no time has passed
    AdvanceVirtualClock(5 * at_9600.CharacterTimeUs());
    line->Flush();
    EXPECT_EQ(peer.Take(5), "ppppp");
    EXPECT_EQ(peer.TakeWaiting(), "");
    EXPECT_EQ(line->NextDeadlineUs(), ClockNowUs() + at_9600.CharacterTimeUs());
}

TEST_F(OtherLineTest, StandardInputAndOutput) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Peer peer(pair[1]);
    std::fflush(stdout);
    const int saved_in = ::dup(STDIN_FILENO), saved_out = ::dup(STDOUT_FILENO);
    ::dup2(pair[0], STDIN_FILENO);
    ::dup2(pair[0], STDOUT_FILENO);
    ::close(pair[0]);
    std::string got, sent;
    bool connected = false;
    {
        std::unique_ptr<HostLine> line = Open("stdio");
        if (line != nullptr) {
            connected = line->connected();
            line->SetModemOutputs(true, true);
            for (char c : "menu"s) line->Transmit(static_cast<uint8_t>(c));
            line->Flush();
            sent = peer.Take(4);
            peer.Send("1");
            PumpLine(*line);
            LineChar c;
            while (line->Receive(&c)) got.push_back(static_cast<char>(c.value));
        }
    }
    const bool still_open = ::fcntl(STDOUT_FILENO, F_GETFD) >= 0;
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    EXPECT_TRUE(connected);
    EXPECT_EQ(sent, "menu");
    EXPECT_EQ(got, "1");
    EXPECT_TRUE(still_open);  // left open for whatever else writes there
}

// A caller who floods the door with requests and never reads what is answered: the answers
// stay within the line's limit, and the line stops reading until the caller reads.
TEST_F(LineTest, ACallerWhoAsksWithoutReadingIsNotReadFromPastTheLimit) {
    Call("telnet-listen");
    std::string requests;
    for (int i = 0; i < 4096; ++i) requests += "\xFF\xFD\x27";  // DO NEW-ENVIRON, refused
    std::size_t sent = 0;
    for (int round = 0; round < 400; ++round) {
        const ssize_t n = ::send(peer->fd(), requests.data(), requests.size(), MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        PumpLine(*line, 0);
        ASSERT_LE(line->send_buffered(), HostLine::kSendLimitBytes + 3 * HostLine::kReceiveBytes);
    }
    EXPECT_GT(sent, HostLine::kSendLimitBytes);  // more than the line would hold in answers
    EXPECT_TRUE(line->connected());
    EXPECT_EQ(ReceivedByDoor(), "");
}

// Random bytes, IAC and Esc among them, do not break the line.
TEST_F(LineTest, RandomBytesFromATelnetCaller) {
    Call("telnet-listen");
    uint32_t seed = 12345;
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 16);
    }
    std::size_t sent = 0;
    std::size_t received = 0;
    while (sent < noise.size()) {
        const ssize_t n =
            ::send(peer->fd(), noise.data() + sent, noise.size() - sent, MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        peer->TakeWaiting();
        PumpLine(*line, 0);
        received += ReceivedByDoor().size();
    }
    EXPECT_TRUE(line->connected());
    EXPECT_GT(received, 0u);
    EXPECT_LE(received, noise.size());
}

// 10 MB of random bytes from a caller who reads the line's answers, raw and through telnet, with
// the door taking them only now and then: neither way does the line hold more than its bounds,
// and it stays up.
TEST_F(LineTest, TenMegabytesOfRandomBytesStayWithinTheLinesBounds) {
    for (const char* form : {"listen", "telnet-listen"}) {
        SCOPED_TRACE(form);
        Call(form);
        uint32_t seed = 777;
        std::string noise(10 * 1024 * 1024, '\0');
        for (char& c : noise) {
            seed = seed * 1103515245 + 12345;
            c = static_cast<char>(seed >> 16);
        }
        std::size_t sent = 0, received = 0;
        std::size_t most_held_in = 0, most_held_out = 0;
        for (int round = 0; sent < noise.size(); ++round) {
            const ssize_t n =
                ::send(peer->fd(), noise.data() + sent, noise.size() - sent, MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            peer->TakeWaiting();
            PumpLine(*line, 0);
            most_held_in = std::max(most_held_in, line->receive_buffered());
            most_held_out = std::max(most_held_out, line->send_buffered());
            if (round % 4 == 0) received += ReceivedByDoor().size();
        }
        // What is still on its way comes through as well, until a look finds nothing more.
        for (std::size_t got = 1; got > 0;) {
            PumpLine(*line, 100);
            got = ReceivedByDoor().size();
            received += got;
        }
        EXPECT_TRUE(line->connected());
        EXPECT_LE(most_held_in, HostLine::kReceiveBytes);
        EXPECT_LE(most_held_out, HostLine::kSendLimitBytes + 3 * HostLine::kReceiveBytes);
        // Telnet takes out its commands, and its subnegotiations whole: in random bytes one
        // begins every 64 KiB or so and runs as long until an IAC SE, about half the stream.
        const bool telnet = std::string_view(form).starts_with("telnet");
        EXPECT_GT(received, noise.size() / (telnet ? 4 : 2));
        EXPECT_LE(received, noise.size());
        line.reset();
        peer.reset();
    }
}

// The program's lines from its settings: opened, waited for, plugged into their chips, and at
// the end written out and closed.
TEST(ComLinesFromSettings, EachPortGetsItsLine) {
    int pair2[2], pair5[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair2), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair5), 0);
    Peer peer2(pair2[1]), peer5(pair5[1]);
    MachineSettings settings;
    ASSERT_TRUE(ReadSettings({"TAVRIN_CLOCK=virtual", "TAVRIN_COM1=listen:127.0.0.1:0",
                              "TAVRIN_LISTEN_WAIT=0", "TAVRIN_COM2=fd:" + std::to_string(pair2[0]),
                              "TAVRIN_COM5=telnet-fd:" + std::to_string(pair5[0])},
                             "korvail", &settings));
    BootMachine(settings, {}, {});
    ASSERT_TRUE(OpenComLines(settings, "korvail"));
    ASSERT_NE(ComLine(1), nullptr);
    EXPECT_FALSE(ComLine(1)->connected());  // nobody called within the wait
    EXPECT_EQ(InPort(0x3F8 + MSR) & (MSR_DCD | MSR_DDCD), 0);
    EXPECT_EQ(InPort(0x2F8 + MSR) & (MSR_DCD | MSR_DDCD), MSR_DCD);  // there from the start
    EXPECT_EQ(InPort(0x4220 + MSR) & (MSR_DCD | MSR_DDCD), MSR_DCD);
    EXPECT_EQ(ComLine(3), nullptr);
    for (char c : "end"s) OutPort(0x2F8 + THR, static_cast<uint8_t>(c));
    CloseComLines();
    EXPECT_EQ(ComLine(2), nullptr);
    EXPECT_EQ(peer2.Take(3), "end");
    EXPECT_EQ(peer5.Take(kOffer.size()), kOffer);
    EXPECT_EQ(InPort(0x2F8 + MSR) & MSR_DCD, 0);  // unplugged
}

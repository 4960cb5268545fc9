// The door on a telnet listener with a real telnet client calling in: the client runs in a
// pseudo-terminal of the test as a caller's shell runs it, and its connection passes through
// a relay of the test that records what crosses the wire each way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "tests/e2e/pty_harness.h"

namespace {

using namespace e2e;

const char* const kTelnetClient = "/usr/bin/telnet";

int LoopbackSocket(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (port == 0) {
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Takes the client's connection on a port of its own, connects to the door's listener (once it
// listens) and passes the bytes on both ways, keeping a copy of each direction.
class Relay {
public:
    explicit Relay(int door_port) : door_port_(door_port) {
        listen_fd_ = LoopbackSocket(0);
        ::listen(listen_fd_, 1);
        port_ = PortOf(listen_fd_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    int port() const { return port_; }
    std::string to_door() const {
        std::lock_guard lock(mutex_);
        return to_door_;
    }
    std::string to_caller() const {
        std::lock_guard lock(mutex_);
        return to_caller_;
    }

private:
    void Run() {
        int client = -1, door = -1;
        while (!stop_ && client < 0) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) client = ::accept4(listen_fd_, nullptr, nullptr, 0);
        }
        while (!stop_ && client >= 0 && door < 0) {
            door = LoopbackSocket(door_port_);
            if (door < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        bool open = client >= 0 && door >= 0;
        while (!stop_ && open) {
            pollfd fds[2] = {{client, POLLIN, 0}, {door, POLLIN, 0}};
            ::poll(fds, 2, 20);
            open = Pass(fds[0], door, to_door_) && Pass(fds[1], client, to_caller_);
        }
        if (client >= 0) ::close(client);
        if (door >= 0) ::close(door);
    }
    // False once the sending side has closed; the other side is then closed too.
    bool Pass(const pollfd& from, int to, std::string& record) {
        if ((from.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(from.fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        {
            std::lock_guard lock(mutex_);
            record.append(buffer, std::size_t(n));
        }
        return ::write(to, buffer, std::size_t(n)) == n;
    }

    int door_port_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::string to_door_, to_caller_;
    std::thread thread_;
};

class TelnetClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(kTelnetClient, X_OK), 0) << "scripts/install-deps installs telnet";
        pcexpress = MakeSampleHost(dir.path);
        ASSERT_FALSE(pcexpress.empty());
        ASSERT_TRUE(SetDropFields(dir.path, "LocalLogon = 0\nComPort = 1"));
    }

    struct Wire {
        std::string to_door, to_caller;
    };

    // One call: the door on its listener, the client in a terminal of its own dialling it
    // through the relay and given to body; the door's level, and the wire's record in *wire.
    template <typename Body>
    int Call(Body body, Wire* wire) {
        std::vector<std::string> env = BaseEnvironment(dir.path);
        env.push_back("PCEXPRESS=" + pcexpress);
        const int door_port = DoorListenPort();
        if (door_port < 0) return -1;
        env.push_back("TAVRIN_COM1=telnet-listen:127.0.0.1:" + std::to_string(door_port));
        PtySession sysop({"-N1"}, env, dir.path / "door");
        if (!sysop.started()) return -1;
        Relay relay(door_port);
        PtySession caller(Program{kTelnetClient}, {"127.0.0.1", std::to_string(relay.port())},
                          BaseEnvironment(dir.path), dir.path);
        if (!caller.started()) return -1;
        body(caller);
        // Hung up by the door, the client says so and ends.
        EXPECT_TRUE(caller.WaitForText("Connection closed by foreign host.")) << caller.Text();
        caller.WaitForEnd();
        const int status = sysop.WaitForEnd();
        wire->to_door = relay.to_door();
        wire->to_caller = relay.to_caller();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string BoardList() const { return ReadFileBytes(dir.path / "door" / "ZEK!BBS.DAT"); }

    TempDir dir;
    std::string pcexpress;
};

bool Has(const std::string& bytes, const std::string& part) {
    return bytes.find(part) != std::string::npos;
}

// The client agrees to character mode (the door echoes and suppresses go-ahead) and to binary,
// in which it sends Enter as a bare CR and a typed 255 as IAC IAC; the door takes both as the
// caller meant them and echoes the 255 doubled. In the next call the caller turns binary off
// in the client, whose Enter is then CR NUL, and pages the list, which holds the new board.
TEST_F(TelnetClientTest, ACallerOnTheTelnetClientAddsABoardAndListsIt) {
    constexpr char kIac = char(255), kWill = char(251), kWont = char(252), kDo = char(253);
    constexpr char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;
    Wire wire;
    EXPECT_EQ(
        Call(
            [](PtySession& caller) {
                ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                caller.Send("a");
                ASSERT_TRUE(caller.WaitForText("Adding new board to list")) << caller.Text();
                for (const std::string field : {"Night Owl", "555-0199", "22-06", "Bergen\xFF",
                                                "Ansi art", "Owl", "14400", "quorin"}) {
                    caller.Send(field + "\r");
                }
                ASSERT_TRUE(caller.WaitForText("Saving to datafile")) << caller.Text();
            },
            &wire),
        0);
    EXPECT_TRUE(Has(wire.to_caller, {kIac, kWill, kEcho}));
    EXPECT_TRUE(Has(wire.to_caller, {kIac, kWill, kSuppressGoAhead}));
    EXPECT_TRUE(Has(wire.to_door, {kIac, kDo, kEcho}));
    EXPECT_TRUE(Has(wire.to_door, {kIac, kDo, kSuppressGoAhead}));
    EXPECT_TRUE(Has(wire.to_door, "Night Owl\r555-0199\r")) << "binary: Enter is a bare CR";
    EXPECT_TRUE(Has(wire.to_door, "Bergen\xFF\xFF")) << "the 255 typed, as the client sent it";
    EXPECT_TRUE(Has(wire.to_caller, "\xFF\xFF")) << "its echo";
    EXPECT_FALSE(Has(BoardList(), std::string(1, '\0')));
    std::string sample;
    for (const char* line : kSampleBoard) sample += std::string(line) + "\r\n";
    EXPECT_EQ(BoardList(), sample +
                               "Night Owl\r\n555-0199\r\n22-06\r\nBergen\xFF\r\nAnsi art\r\n"
                               "Owl\r\n14400\r\nquorin\r\n");
    EXPECT_EQ(Call(
                  [](PtySession& caller) {
                      ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                      // Out of binary, through the client's own command line.
                      caller.Send("\x1d");
                      ASSERT_TRUE(caller.WaitForText("telnet>")) << caller.Text();
                      caller.Send("toggle outbinary\r");
                      caller.Send("l");
                      ASSERT_TRUE(caller.WaitForText(kSampleBoard[0])) << caller.Text();
                      caller.Send("\r");
                      ASSERT_TRUE(caller.WaitForText("Night Owl")) << caller.Text();
                      caller.Send("\r");
                  },
                  &wire),
              0);
    EXPECT_TRUE(Has(wire.to_door, {kIac, kWont, kBinary}));
    EXPECT_TRUE(Has(wire.to_door, std::string("\r\0\r\0", 4))) << "Enter is CR NUL, once each";
    EXPECT_EQ(Call(
                  [](PtySession& caller) {
                      ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                      caller.Send("q");
                      ASSERT_TRUE(caller.WaitForText("KORVAiL v2.o1 (c)1996 by zEK of vELKORiA"))
                          << caller.Text();
                  },
                  &wire),
              0);
}

}  // namespace

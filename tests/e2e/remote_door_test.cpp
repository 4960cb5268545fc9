// The board-list door end to end for a remote caller: the real program started as the host
// starts it, on the sample host with a drop record for a call on COM1, and the caller on the
// line of TAVRIN_COM1, held by the test and rendered by libvterm.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "tests/e2e/pty_harness.h"
#include "tests/e2e/remote_caller.h"

namespace {

using namespace e2e;

// A TCP listener on the loopback, on a port of the system's choosing.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // The door's connection, or -1 when none came in time.
    int Accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(std::chrono::milliseconds(kPatience).count())) != 1) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

enum class Line { Connect, TelnetConnect, TelnetFd, Pty };

const char* LineName(Line line) {
    switch (line) {
        case Line::Connect: return "connect";
        case Line::TelnetConnect: return "telnet-connect";
        case Line::TelnetFd: return "telnet-fd";
        case Line::Pty: return "pty";
    }
    return "";
}

class RemoteDoorTest : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        pcexpress = MakeSampleHost(dir.path);
        ASSERT_FALSE(pcexpress.empty());
        // The host's drop record for a remote call on COM1.
        const std::string command = std::string(kHostFile) + " set '" +
                                    (dir.path / "host" / "PCEDOOR.DA1").string() +
                                    "' <<'END'\nLocalLogon = 0\nComPort = 1\nEND";
        ASSERT_EQ(std::system(command.c_str()), 0);
        env = BaseEnvironment(dir.path);
        env.push_back("PCEXPRESS=" + pcexpress);
    }
    std::string BoardList() const { return ReadFileBytes(dir.path / "door" / "ZEK!BBS.DAT"); }
    static int ExitLevel(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    // One call on the line of the test's parameter: the door started on the sysop's pty, the
    // caller's side given to body; the door's level.
    template <typename Body>
    int Call(Body body) {
        std::vector<std::string> call_env = env;
        const Line line = GetParam();
        Listener listener;
        int socket_pair[2] = {-1, -1};
        const fs::path link = dir.path / "caller-pty";
        switch (line) {
            case Line::Connect:
            case Line::TelnetConnect:
                call_env.push_back(std::string("TAVRIN_COM1=") + LineName(line) +
                                   ":127.0.0.1:" + std::to_string(listener.port()));
                break;
            case Line::TelnetFd:
                // Without close-on-exec: the door inherits its end, as from a host.
                if (::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_pair) != 0) return -1;
                ::fcntl(socket_pair[0], F_SETFD, FD_CLOEXEC);
                call_env.push_back("TAVRIN_COM1=telnet-fd:" + std::to_string(socket_pair[1]));
                break;
            case Line::Pty:
                call_env.push_back("TAVRIN_COM1=pty");
                call_env.push_back("TAVRIN_PTY_LINK=" + link.string());
                break;
        }
        PtySession sysop({"-N1"}, call_env, dir.path / "door");
        if (!sysop.started()) return -1;
        int caller_fd = -1;
        switch (line) {
            case Line::Connect:
            case Line::TelnetConnect: caller_fd = listener.Accept(); break;
            case Line::TelnetFd:
                ::close(socket_pair[1]);
                caller_fd = socket_pair[0];
                break;
            case Line::Pty: caller_fd = OpenPtyPeer(link); break;
        }
        if (caller_fd < 0) return -1;
        Caller caller(caller_fd, line == Line::TelnetConnect || line == Line::TelnetFd);
        body(caller);
        // The door ends the call by hanging up; an inherited line it leaves to the host, which
        // holds it until the door has ended.
        if (line != Line::TelnetFd) {
            EXPECT_TRUE(caller.WaitForClose());
        }
        return ExitLevel(sysop.WaitForEnd());
    }

    // The pseudo-terminal the door made, opened as its caller once the link names it.
    static int OpenPtyPeer(const fs::path& link) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (!fs::is_symlink(link)) {
            if (std::chrono::steady_clock::now() > give_up) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
        termios raw{};
        ::tcgetattr(fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
        return fd;
    }

    TempDir dir;
    std::string pcexpress;
    std::vector<std::string> env;
};

// Menu, information screen, then a board added by the caller; in a second call the list with
// the sample board and the caller's, and in a third the quit.
TEST_P(RemoteDoorTest, TheCallerUsesTheMenuTheInformationTheFormAndTheList) {
    EXPECT_EQ(Call([](Caller& caller) {
                  ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                  EXPECT_NE(caller.Text().find("(L)iST bBS iN liST"), std::string::npos);
                  caller.Type("i");
                  ASSERT_TRUE(caller.WaitForText("LOOK OUT FOR MORE DOORS FROM ZEK SOON!"))
                      << caller.Text();
                  caller.Type("x");
                  ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                  caller.Type("a");
                  ASSERT_TRUE(caller.WaitForText("Adding new board to list")) << caller.Text();
                  for (const char* field : {"Night Owl", "555-0199", "22-06", "Bergen", "Ansi art",
                                            "Owl", "14400", "quorin"}) {
                      caller.Type(std::string(field) + "\r");
                  }
                  ASSERT_TRUE(caller.WaitForText("Saving to datafile")) << caller.Text();
              }),
              0);
    std::string sample;
    for (const char* line : kSampleBoard) sample += std::string(line) + "\r\n";
    EXPECT_EQ(BoardList(), sample +
                               "Night Owl\r\n555-0199\r\n22-06\r\nBergen\r\nAnsi art\r\nOwl\r\n"
                               "14400\r\nquorin\r\n");
    EXPECT_EQ(Call([](Caller& caller) {
                  ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                  caller.Type("l");
                  ASSERT_TRUE(caller.WaitForText(kSampleBoard[0])) << caller.Text();
                  caller.Type("\r");
                  ASSERT_TRUE(caller.WaitForText("Night Owl")) << caller.Text();
                  caller.Type("\r");
              }),
              0);
    EXPECT_EQ(Call([](Caller& caller) {
                  ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                  caller.Type("q");
                  ASSERT_TRUE(caller.WaitForText("KORVAiL v2.o1 (c)1996 by zEK of vELKORiA"))
                      << caller.Text();
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoteDoorTest,
                         ::testing::Values(Line::Connect, Line::TelnetConnect, Line::TelnetFd,
                                           Line::Pty),
                         [](const ::testing::TestParamInfo<Line>& info) {
                             std::string name = LineName(info.param);
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace

namespace {

// A drop record for a remote call and a line with nobody on it: the door says so on the
// sysop's screen and ends with 99; with -C it runs on to the menu.
TEST(RemoteDoorStart, NoCallerIsNoCarrier) {
    TempDir dir;
    const std::string pcexpress = MakeSampleHost(dir.path);
    ASSERT_FALSE(pcexpress.empty());
    const std::string command = std::string(kHostFile) + " set '" +
                                (dir.path / "host" / "PCEDOOR.DA1").string() +
                                "' <<'END'\nLocalLogon = 0\nComPort = 1\nEND";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> env = BaseEnvironment(dir.path);
    env.push_back("PCEXPRESS=" + pcexpress);
    int refused_port = 0;
    {
        Listener closed_soon;
        refused_port = closed_soon.port();
    }
    env.push_back("TAVRIN_COM1=connect:127.0.0.1:" + std::to_string(refused_port));
    {
        PtySession sysop({"-N1"}, env, dir.path / "door");
        ASSERT_TRUE(sysop.WaitForText("Error code: 99")) << sysop.Text();
        EXPECT_NE(sysop.Text().find("No carrier..."), std::string::npos);
        const int status = sysop.WaitForEnd();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 99);
    }
    PtySession sysop({"-N1", "-C"}, env, dir.path / "door");
    ASSERT_TRUE(sysop.WaitForText("Comnd")) << sysop.Text();
    sysop.Send("q");
    const int status = sysop.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// On the virtual clock the waits at the menu pass at once: the caller is put off by the time
// limit or by inactivity, gets the last message whole and then the connection closes.
TEST(RemoteDoorEnd, TimeLimitAndInactivityHangUpAfterTheLastMessage) {
    struct Row {
        int time_left;
        std::string message;
    } rows[] = {
        {1, "Your time limit has expired, please call back tomorrow."},
        {30, "TAVRiN: Inactivity occured at"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string pcexpress = MakeSampleHost(dir.path);
        ASSERT_FALSE(pcexpress.empty());
        const std::string command =
            std::string(kHostFile) + " set '" + (dir.path / "host" / "PCEDOOR.DA1").string() +
            "' <<'END'\nLocalLogon = 0\nComPort = 1\nTimeLeft = " + std::to_string(row.time_left) +
            "\nEND";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::vector<std::string> env = BaseEnvironment(dir.path);
        env.push_back("PCEXPRESS=" + pcexpress);
        env.push_back("TAVRIN_CLOCK=virtual");
        Listener listener;
        env.push_back("TAVRIN_COM1=connect:127.0.0.1:" + std::to_string(listener.port()));
        PtySession sysop({"-N1"}, env, dir.path / "door");
        ASSERT_TRUE(sysop.started());
        const int fd = listener.Accept();
        ASSERT_GE(fd, 0);
        Caller caller(fd, false);
        EXPECT_TRUE(caller.WaitForClose()) << row.message;
        EXPECT_NE(caller.received().find(row.message), std::string::npos) << caller.Text();
        const int status = sysop.WaitForEnd();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << row.message;
    }
}

}  // namespace

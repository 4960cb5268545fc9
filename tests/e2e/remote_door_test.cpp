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

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "door/door.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/pty_harness.h"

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

// A connection to the door's listener on port, made once the door listens there.
int ConnectWhenListening(int port) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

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
    // caller's side given to body, and the sysop's terminal when body takes it; the door's
    // level.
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
        if constexpr (std::is_invocable_v<Body, Caller&, PtySession&>) {
            body(caller, sysop);
        } else {
            body(caller);
        }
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

// The sysop's chat at the menu: each side types in turn, one key at a time (the door keeps only
// the key it reads), each side's text in its colour on both screens; the caller's Esc ends it
// and the menu goes on. Then the bell, the garbage and the hang-up.
TEST_P(RemoteDoorTest, TheSysopChatsRingsSendsGarbageAndHangsUp) {
    EXPECT_EQ(
        Call([](Caller& caller, PtySession& sysop) {
            ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
            sysop.Send("\033c");  // Alt-C
            ASSERT_TRUE(caller.WaitForText("The sysop breaks in for a chat.")) << caller.Text();
            // Keys that nothing else on the screens shows.
            std::string typed;
            for (const auto& [side, key] : {std::pair{'c', '7'}, std::pair{'s', '3'},
                                            std::pair{'c', '9'}, std::pair{'s', '5'}}) {
                if (side == 'c') {
                    caller.Type(std::string(1, key));
                } else {
                    sysop.Send(std::string(1, key));
                }
                typed += key;
                ASSERT_TRUE(caller.WaitForText(typed)) << caller.Text();
                ASSERT_TRUE(sysop.WaitForText(typed)) << sysop.Text();
            }
            const std::string user = "\x1b[0;1;36m", sysop_color = "\x1b[0;1;33m";
            EXPECT_NE(caller.received().find(user + "7" + sysop_color + "3" + user + "9" +
                                             sysop_color + "5"),
                      std::string::npos)
                << caller.received();
            // On the sysop's terminal: the caller's keys light cyan, the sysop's yellow.
            bool found = false;
            for (int row = 0; row < sysop.rows() && !found; ++row) {
                for (int column = 0; column + 3 < sysop.columns() && !found; ++column) {
                    if (sysop.Char(row, column) != U'7' || sysop.Char(row, column + 1) != U'3')
                        continue;
                    found = true;
                    EXPECT_TRUE(sysop.SameColour(sysop.Cell(row, column).fg, 14));
                    EXPECT_TRUE(sysop.SameColour(sysop.Cell(row, column + 1).fg, 11));
                }
            }
            EXPECT_TRUE(found) << sysop.Text();
            caller.Type("\x1b");
            ASSERT_TRUE(caller.WaitForText("Chat ended. Back to the door.")) << caller.Text();
            // The menu's wait goes on: the caller's key reaches it.
            caller.Type("i");
            ASSERT_TRUE(caller.WaitForText("LOOK OUT FOR MORE DOORS FROM ZEK SOON!"))
                << caller.Text();
            caller.Type("x");
            ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
            const std::size_t before = caller.received().size();
            sysop.Send("\x1b[1;2H");  // Shift-Home
            sysop.Send("\033g");      // Alt-G
            sysop.Send("\033h");      // Alt-H
            EXPECT_TRUE(caller.WaitForClose());
            // The rest of the prompt may still have been on its way; then the bell, and the
            // garbage: at least 8 characters, none of them an ESC.
            const std::size_t bell = caller.received().find('\x07', before);
            ASSERT_NE(bell, std::string::npos) << caller.received().substr(before);
            const std::string garbage = caller.received().substr(bell + 1, 8);
            EXPECT_EQ(garbage.size(), 8u);
            EXPECT_EQ(garbage.find('\x1b'), std::string::npos) << garbage;
        }),
        0);
}

// Alt-Q and Alt-L at the menu: the caller reads the last text before the connection closes.
TEST_P(RemoteDoorTest, ThrowBackAndLockoutReachTheCallerBeforeTheLineCloses) {
    struct Row {
        const char* keys;
        const char* last_text;
        int level;
    } rows[] = {
        {"\033q", "5 4 3 2 1 Poff!", 1},
        {"\033l", "The sysop has locked you out of this board.", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys + 1);
        static const Row* current;
        current = &row;
        EXPECT_EQ(Call([](Caller& caller, PtySession& sysop) {
                      ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                      sysop.Send(current->keys);
                      ASSERT_TRUE(caller.WaitForText(current->last_text)) << caller.Text();
                  }),
                  row.level);
    }
}

// Alt-J at the menu: the caller reads the first text, the sysop runs a command at the shipped
// command processor's prompt (the caller sees none of it, and what the caller types meanwhile
// is dropped) and EXIT, the caller reads the second text and goes on using the menu.
TEST_P(RemoteDoorTest, TheCallGoesOnAfterTheSysopsShell) {
    EXPECT_EQ(Call([](Caller& caller, PtySession& sysop) {
                  ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
                  sysop.Send("\033j");  // Alt-J
                  ASSERT_TRUE(caller.WaitForText("SysOp has left the building..."))
                      << caller.Text();
                  ASSERT_TRUE(sysop.WaitForText("to return to TAVRiN Version")) << sysop.Text();
                  // Keys the caller types during the shell, the menu's own among them, are not
                  // taken for the menu after it: neither the information screen nor the quit.
                  caller.Type("qiqiqi");
                  sysop.Send("echo shell-$((6 * 7))\r");
                  ASSERT_TRUE(sysop.WaitForText("shell-42")) << sysop.Text();
                  sysop.Send("exit\r");
                  ASSERT_TRUE(caller.WaitForText("SysOp has left the building...Thnx for w"))
                      << caller.Text();
                  EXPECT_EQ(caller.received().find("shell-42"), std::string::npos);
                  EXPECT_EQ(caller.received().find("to return to TAVRiN"), std::string::npos);
                  caller.Type("l");
                  ASSERT_TRUE(caller.WaitForText(kSampleBoard[0])) << caller.Text();
                  EXPECT_EQ(caller.received().find("LOOK OUT FOR MORE DOORS"), std::string::npos);
                  // The list's end ends the call, as it does without a shell.
                  caller.Type("\r");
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

namespace {

// Callers who misbehave, each on a door started afresh: the door ends cleanly with one of
// the kit's levels, and the drop record and the board list come through whole.
class RemoteCallerAbuse : public ::testing::Test {
protected:
    void SetUp() override {
        pcexpress = MakeSampleHost(dir.path);
        ASSERT_FALSE(pcexpress.empty());
        const std::string command = std::string(kHostFile) + " set '" + DropRecord().string() +
                                    "' <<'END'\nLocalLogon = 0\nComPort = 1\nEND";
        ASSERT_EQ(std::system(command.c_str()), 0);
        drop_record = ReadFileBytes(DropRecord());
        env = BaseEnvironment(dir.path);
        env.push_back("PCEXPRESS=" + pcexpress);
    }
    fs::path DropRecord() const { return dir.path / "host" / "PCEDOOR.DA1"; }
    // Not made yet, or the sample board first and then only whole boards of eight lines each.
    void ExpectBoardListWhole() const {
        const std::string list = ReadFileBytes(dir.path / "door" / "ZEK!BBS.DAT");
        if (list.empty()) return;
        std::string sample;
        for (const char* line : kSampleBoard) sample += std::string(line) + "\r\n";
        ASSERT_EQ(list.substr(0, sample.size()), sample);
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = list.find("\r\n", at)) != std::string::npos; at += 2)
            ++lines;
        EXPECT_EQ(lines % kBoardLines, 0u);
        EXPECT_EQ(list.size() >= 2 ? list.substr(list.size() - 2) : list, "\r\n");
    }
    // The door writes its drop record back in the same form: as long, every field in place.
    void ExpectDropRecordWhole() const {
        EXPECT_EQ(ReadFileBytes(DropRecord()).size(), drop_record.size());
        const std::string check =
            std::string(kHostFile) + " print '" + DropRecord().string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
    static int Level(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    TempDir dir;
    std::string pcexpress;
    std::string drop_record;
    std::vector<std::string> env;
};

// Random bytes, IAC and Esc among them, thrown at the door raw and through telnet while what
// the door sends is read; then the caller hangs up. Whatever the bytes made it do, the door
// ends with 0 (a quit, or a board saved) or 99 (the caller gone). The line's own bounds under
// 10 MB of them are tested in process; here 2 MB keep the sanitizer build's run short.
TEST_F(RemoteCallerAbuse, RandomBytesFromTheCaller) {
    constexpr std::size_t kNoise = 2 * 1024 * 1024;
    for (const char* form : {"connect", "telnet-connect"}) {
        SCOPED_TRACE(form);
        std::string noise(kNoise, '\0');
        uint32_t seed = 2024;
        for (char& c : noise) {
            seed = seed * 1103515245 + 12345;
            c = static_cast<char>(seed >> 16);
        }
        Listener listener;
        std::vector<std::string> call_env = env;
        call_env.push_back(std::string("TAVRIN_COM1=") + form +
                           ":127.0.0.1:" + std::to_string(listener.port()));
        PtySession sysop({"-N1"}, call_env, dir.path / "door");
        ASSERT_TRUE(sysop.started());
        const int fd = listener.Accept();
        ASSERT_GE(fd, 0);
        std::size_t sent = 0;
        {
            Caller caller(fd, false);
            ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
            const auto give_up = std::chrono::steady_clock::now() + kPatience;
            while (sent < noise.size() && std::chrono::steady_clock::now() < give_up) {
                const ssize_t n = ::send(fd, noise.data() + sent, noise.size() - sent,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) sent += std::size_t(n);
                if (n < 0 && errno != EAGAIN) break;  // the door has hung up
                caller.Drain();
                sysop.Pump(0);
            }
        }
        const int level = Level(sysop.WaitForEnd());
        EXPECT_TRUE(level == 0 || level == 99) << level << " after " << sent << " bytes";
        ExpectBoardListWhole();
        ExpectDropRecordWhole();
    }
}

// A caller who types a key that brings a long screen and then never reads: the door's output
// is held back, not piled up, and on the virtual clock the time limit still ends the call.
TEST_F(RemoteCallerAbuse, ACallerWhoNeverReads) {
    const std::string command =
        std::string(kHostFile) + " set '" + DropRecord().string() + "' <<'END'\nTimeLeft = 1\nEND";
    ASSERT_EQ(std::system(command.c_str()), 0);
    drop_record = ReadFileBytes(DropRecord());
    std::string screen;
    while (screen.size() < 4 * 1024 * 1024) screen += "A line of a long screen file.\r\n";
    {
        std::ofstream out(dir.path / "door" / kBoardScreenFile, std::ios::binary);
        out << screen;
    }
    Listener listener;
    std::vector<std::string> call_env = env;
    call_env.push_back("TAVRIN_CLOCK=virtual");
    call_env.push_back("TAVRIN_COM1=connect:127.0.0.1:" + std::to_string(listener.port()));
    PtySession sysop({"-N1"}, call_env, dir.path / "door");
    ASSERT_TRUE(sysop.started());
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    const int room = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    ASSERT_EQ(::write(fd, "a", 1), 1);
    const int level = Level(sysop.WaitForEnd());
    EXPECT_EQ(level, 0) << sysop.Text();
    ExpectBoardListWhole();
    ExpectDropRecordWhole();
    ::close(fd);
}

// Callers who come and go at once, each on a door that listens for one: every call ends
// with 99 (the caller gone), none hangs, and nothing is torn.
TEST_F(RemoteCallerAbuse, CallersWhoConnectAndDisconnectAtOnce) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        const int port = DoorListenPort();
        ASSERT_GT(port, 0);
        std::vector<std::string> call_env = env;
        call_env.push_back("TAVRIN_COM1=telnet-listen:127.0.0.1:" + std::to_string(port));
        PtySession sysop({"-N1"}, call_env, dir.path / "door");
        ASSERT_TRUE(sysop.started());
        const int fd = ConnectWhenListening(port);
        ASSERT_GE(fd, 0);
        if (attempt % 2 == 1) {  // every other caller stays to see the menu's first bytes
            char byte = 0;
            EXPECT_EQ(::read(fd, &byte, 1), 1);
        }
        ::close(fd);
        EXPECT_EQ(Level(sysop.WaitForEnd()), 99) << sysop.Text();
        ExpectBoardListWhole();
        ExpectDropRecordWhole();
    }
}

}  // namespace

// A remote call through the FOSSIL: the kit's start-up opens the drop record's port through
// the FOSSIL driver, text reaches the caller and the caller's key reaches the door, and the
// end leaves the line up. The caller is played in process on COM1's line, or at the far end
// of a telnet line made from the settings.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/core/door_port.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/output.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/console.h"
#include "platform/host/com_lines.h"
#include "platform/runtime.h"
#include "platform/serial_line.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

pc::TestCallerLine* caller = nullptr;
KeyCode key_read = 0;

class FossilCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        DropRecord drop;
        drop.SetUserName("Jane Caller");
        drop.SetTimeLeft(30);
        drop.SetLocalLogon(false);
        drop.SetComPort(1);
        drop.SetBaudRate(38400);
        drop.SetCommDriver(3);
        folder_.Write("PCEDOOR.DA1", std::string(drop.bytes.begin(), drop.bytes.end()));
        HostConfig config;
        folder_.Write("EXPRESS.CF1", std::string(config.bytes.begin(), config.bytes.end()));
        caller = &line_;
        key_read = 0;
    }
    int Run(bool fossil, void (*program)()) {
        std::string dos = "PCEXPRESS=C:" + folder_.str();
        for (char& c : dos) {
            if (c == '/') c = '\\';
        }
        testing_support::BootTestMachine(
            {.arguments = {"-N1"}, .environment = {dos}, .fossil = fossil});
        pc::AttachComLine(1, &line_);
        return pc::RunProgram(program);
    }
    std::string ScreenText() const {
        std::string text;
        for (int row = 0; row < pc::ScreenRows(); ++row) text += pc::ScreenLine(row) + "\n";
        return text;
    }

    const testing_support::TempFolder folder_{"fossil-call-"};
    pc::TestCallerLine line_;
};

void GreetAndReadAKey() {
    InitUnits();
    InitDoor();
    PrintLine("Welcome through the FOSSIL");
    caller->Send("k");
    key_read = GetKey();
    pc::Halt(0);
}

TEST_F(FossilCallTest, TheCallRunsThroughTheFossil) {
    EXPECT_EQ(Run(true, GreetAndReadAKey), 0);
    EXPECT_EQ(key_read, 'k');
    EXPECT_NE(line_.TakeTransmitted().find("Welcome through the FOSSIL\r\n"), std::string::npos);
    EXPECT_EQ(DoorPort.Port, nullptr);  // closed at the end
    EXPECT_TRUE(line_.dtr());           // and the line left up
}

TEST_F(FossilCallTest, WithoutAFossilTheDoorEndsWithLevel134) {
    EXPECT_EQ(Run(false, GreetAndReadAKey), 134);
    EXPECT_EQ(key_read, 0);
    const std::string screen = ScreenText();
    EXPECT_NE(screen.find("Failed to open port..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error code: 134"), std::string::npos) << screen;
}

// A key that arrives while the door sleeps at its prompt wakes it for good: the door answers
// at once, not at the next moment something else would have woken it. The key comes from the
// host side, as a line's does: a pipe that a host device reads and hands to the caller.
class KeyFromTheHost : public pc::HostDevice {
public:
    KeyFromTheHost() {
        EXPECT_EQ(::pipe(fds_), 0);
        pc::AttachHost(this);
    }
    ~KeyFromTheHost() override {
        pc::DetachHost(this);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void Type(char key) { EXPECT_EQ(::write(fds_[1], &key, 1), 1); }
    void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({fds_[0], POLLIN, 0}); }
    void Pump(const std::vector<pollfd>& fds) override {
        char key;
        if ((fds.at(0).revents & POLLIN) != 0 && ::read(fds_[0], &key, 1) == 1) {
            caller->Send(std::string(1, key));
        }
    }

private:
    int fds_[2] = {-1, -1};
};
int64_t typed_at_us = 0, read_at_us = 0;

void ReadAKeyThatComesWhileTheDoorSleeps() {
    InitUnits();
    InitDoor();
    KeyFromTheHost host;
    typed_at_us = pc::ClockNowUs();
    host.Type('k');
    key_read = GetKey();
    read_at_us = pc::ClockNowUs();
    pc::Halt(0);
}

TEST_F(FossilCallTest, AKeyArrivingWhileTheDoorSleepsIsReadAtOnce) {
    EXPECT_EQ(Run(true, ReadAKeyThatComesWhileTheDoorSleeps), 0);
    EXPECT_EQ(key_read, 'k');
    EXPECT_LT(read_at_us - typed_at_us, 100000) << "the door slept on with the key waiting";
}

// The caller's end of a socket pair whose other end the door's telnet line takes.
class TelnetCaller {
public:
    TelnetCaller() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    // The door's end is the line's, which closes it.
    ~TelnetCaller() { ::close(fds_[1]); }
    int door_end() const { return fds_[0]; }
    void Send(const std::string& bytes) const {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What has come, until nothing more comes for a moment.
    std::string Received() const {
        std::string got;
        char buffer[4096];
        pollfd fd{fds_[1], POLLIN, 0};
        while (::poll(&fd, 1, 200) > 0 && (fd.revents & POLLIN) != 0) {
            const ssize_t n = ::read(fds_[1], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, std::size_t(n));
        }
        return got;
    }

private:
    int fds_[2] = {-1, -1};
};
const TelnetCaller* telnet_caller = nullptr;

void GreetAndReadAKeyFromTheTelnetCaller() {
    InitUnits();
    InitDoor();
    PrintLine("Welcome through the FOSSIL");
    // The caller answers a moment later, as a person would.
    pc::DeviceTimer answer([] { telnet_caller->Send("k"); });
    answer.ArmAt(pc::ClockNowUs() + 200000);
    key_read = GetKey();
    pc::Halt(0);
}

TEST_F(FossilCallTest, TheCallRunsThroughTheFossilOnATelnetLine) {
    TelnetCaller far_end;
    telnet_caller = &far_end;
    std::string dos = "PCEXPRESS=C:" + folder_.str();
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    pc::MachineSettings settings;
    ASSERT_TRUE(pc::ReadSettings(
        {"TAVRIN_CLOCK=virtual", "TAVRIN_CONSOLE=none", "TAVRIN_BELL=off", "TAVRIN_FOSSIL=on",
         "TAVRIN_COM1=telnet-fd:" + std::to_string(far_end.door_end())},
        "korvail", &settings));
    pc::BootMachine(settings, {"-N1"}, {dos});
    ASSERT_TRUE(pc::OpenComLines(settings, "korvail"));
    EXPECT_EQ(pc::BoardComPort(1), nullptr);  // the FOSSIL's, not a chip's
    const int level = pc::RunProgram(GreetAndReadAKeyFromTheTelnetCaller);
    pc::CloseComLines();
    EXPECT_EQ(level, 0);
    EXPECT_EQ(key_read, 'k');
    EXPECT_NE(far_end.Received().find("Welcome through the FOSSIL"), std::string::npos);
    telnet_caller = nullptr;
}

}  // namespace

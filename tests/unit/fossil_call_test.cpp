// A remote call through the FOSSIL: the kit's start-up opens the drop record's port through
// the FOSSIL driver, text reaches the caller and the caller's key reaches the door, and the
// end leaves the line up. The caller is played in process on COM1's line.
#include <gtest/gtest.h>

#include <string>

#include "kit/core/door_port.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/output.h"
#include "kit/core/startup.h"
#include "platform/com_ports.h"
#include "platform/console.h"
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

}  // namespace

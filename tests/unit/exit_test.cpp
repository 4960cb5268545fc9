#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/core/call_state.h"
#include "kit/core/exit.h"
#include "kit/core/host_records.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using testing_support::At;

// A host directory with a drop record and a configuration for node 1, and a machine whose
// PCEXPRESS names it.
class ExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        DropRecord drop;
        for (std::size_t i = 0; i < drop.bytes.size(); ++i) drop.bytes[i] = uint8_t(i * 7);
        drop.SetUserName("Jane Caller");
        drop.SetTimeLeft(30);
        drop.SetLocalLogon(true);
        drop_ = std::string(drop.bytes.begin(), drop.bytes.end()) + "tail the host keeps";
        HostConfig config;
        config.SetBbsName("The Sample Hall");
        config_ = std::string(config.bytes.begin(), config.bytes.end());
        folder_.Write("PCEDOOR.DA1", drop_);
        folder_.Write("EXPRESS.CF1", config_);
    }

    int Run(void (*program)(), std::vector<std::string> arguments = {"-N1"}) {
        std::string dos = "PCEXPRESS=C:" + root_.string();
        for (char& c : dos) {
            if (c == '/') c = '\\';
        }
        testing_support::BootTestMachine({.clock_us = At(2026, 12, 23, 14, 10, 0),
                                          .arguments = std::move(arguments),
                                          .environment = {dos}});
        return pc::RunProgram(program);
    }
    std::string Drop() const { return folder_.Read("PCEDOOR.DA1"); }
    static int TimeLeftIn(const std::string& drop) {
        constexpr std::size_t at = DropRecord::At::TimeLeft;
        return int16_t(uint8_t(drop[at]) | uint8_t(drop[at + 1]) << 8);
    }
    std::string ScreenText() const {
        std::string text;
        for (int row = 0; row < pc::ScreenRows(); ++row) text += pc::ScreenLine(row) + "\n";
        return text;
    }

    const testing_support::TempFolder folder_{"exit-test-"};
    const fs::path root_{folder_.str()};
    std::string drop_, config_;
};

void StartAndSpendTenMinutes() {
    InitUnits();
    InitDoor();
    Host.Drop.SetSecurityLevel(0);  // as the sysop's lockout leaves it
    pc::AdvanceVirtualClock(10LL * 60 * 1'000'000);
}

TEST_F(ExitTest, DropRecordGoesBackWithTheMinutesLeftAndEverythingElseAsInMemory) {
    EXPECT_EQ(Run(StartAndSpendTenMinutes), 0);
    const std::string after = Drop();
    ASSERT_EQ(after.size(), drop_.size());
    EXPECT_EQ(TimeLeftIn(after), 20);
    constexpr std::size_t kTimeLeft = DropRecord::At::TimeLeft;
    constexpr std::size_t kSecurityLevel = DropRecord::At::SecurityLevel;
    EXPECT_EQ(after.substr(kSecurityLevel, 2), std::string("\0\0", 2));
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i == kTimeLeft || i == kTimeLeft + 1 || i == kSecurityLevel || i == kSecurityLevel + 1)
            continue;
        ASSERT_EQ(after[i], drop_[i]) << "byte " << i;
    }
    EXPECT_EQ(folder_.Read("EXPRESS.CF1"), config_);
}

TEST_F(ExitTest, WithoutTheTimeLimitTheHostsMinutesGoBackUnchanged) {
    EXPECT_EQ(Run(StartAndSpendTenMinutes, {"-N1", "-T"}), 0);
    EXPECT_EQ(TimeLeftIn(Drop()), 30);
}

TEST_F(ExitTest, NothingIsWrittenWithoutADropRecord) {
    fs::remove(root_ / "PCEDOOR.DA1");
    EXPECT_EQ(Run(StartAndSpendTenMinutes), 0);
    EXPECT_FALSE(fs::exists(root_ / "PCEDOOR.DA1"));
}

TEST_F(ExitTest, ARunTimeErrorEndsWithTheFramedReportAndLevelZero) {
    EXPECT_EQ(Run(+[] {
                  InitUnits();
                  InitDoor();
                  pc::CheckedDiv(1, 0);
              }),
              0);
    const std::string screen = ScreenText();
    EXPECT_NE(screen.find("  * TAVRiN has trapped a runtime error."), std::string::npos) << screen;
    EXPECT_NE(screen.find("  let an error in a door ruine your bbs."), std::string::npos);
    EXPECT_NE(screen.find("  \xC4\xC4\xC4\xC4\xC4\xC4\xC4[ ERROR INFORMATION ]"),
              std::string::npos);
    const std::size_t line = screen.find("  FATAL ERROR: Division by zero at ");
    ASSERT_NE(line, std::string::npos) << screen;
    const std::string address = screen.substr(line + 35, 9);
    EXPECT_EQ(address[4], ':');
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << address;
    EXPECT_TRUE(pc::RunTime.ErrorAddr.IsNull());  // the platform adds no message of its own
    EXPECT_EQ(screen.find("Runtime error"), std::string::npos);
}

TEST(ErrorLine, CategoriesAndDescriptions) {
    const std::pair<int, const char*> rows[] = {
        {0, "UNKNOWN ERROR: Unkown."},
        {2, "DOS ERROR: File not found"},
        {99, "DOS ERROR: Unkown."},
        {100, "I/O ERROR: Disk read error, read past eof on Typed File"},
        {106, "I/O ERROR: Bad numeric format"},
        {150, "CRITICAL ERROR: Disk is write-protected"},
        {162, "CRITICAL ERROR: Hardware failure"},
        {200, "FATAL ERROR: Division by zero"},
        {207, "FATAL ERROR: Bad floating point operation"},
        {249, "FATAL ERROR: Unkown."},
        {250, "UNKNOWN ERROR: Unkown."},
        {255, "UNKNOWN ERROR: Unkown."},
    };
    for (const auto& [number, text] : rows) {
        EXPECT_EQ(ErrorDescription(uint8_t(number)), text) << number;
    }
}

// Pipes to a process that takes hold of the drop file, deny-all, when told to.
int go_pipe[2], held_pipe[2];

TEST_F(ExitTest, ADropFileHeldLongerThanTheRetriesLeavesTheExitToGoOnQuietly) {
    ASSERT_EQ(pipe(go_pipe), 0);
    ASSERT_EQ(pipe(held_pipe), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        char go = 0;
        if (read(go_pipe[0], &go, 1) != 1) _exit(1);
        testing_support::BootTestMachine();
        const std::string path = root_.string() + "/PCEDOOR.DA1";
        pc::DosResult held =
            pc::DosOpen("C:" + path, pc::open_mode::kRead | pc::open_mode::kDenyAll);
        char answer = held.ok() ? 'y' : 'n';
        if (write(held_pipe[1], &answer, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // The record loads at the start; another node holds the file when the call ends.
    const int level = Run(+[] {
        StartAndSpendTenMinutes();
        char answer = 0;
        if (write(go_pipe[1], "g", 1) != 1 || read(held_pipe[0], &answer, 1) != 1 ||
            answer != 'y') {
            std::abort();
        }
    });
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    for (int fd : {go_pipe[0], go_pipe[1], held_pipe[0], held_pipe[1]}) close(fd);
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(Call.DropLoaded);
    EXPECT_EQ(Drop(), drop_);  // not written: the 21 attempts all met the hold
}

TEST_F(ExitTest, TheScreenGoesBackToTheModeItHadAtStart) {
    EXPECT_EQ(Run(+[] {
                  InitUnits();
                  InitDoor();
                  pc::SetVideoMode(pc::kTallFontMode);
                  pc::Console.LocalAttribute = 0x1E;
              }),
              0);
    EXPECT_EQ(pc::CurrentVideoMode(), 3);
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::Console.LocalAttribute, 7);
}

}  // namespace

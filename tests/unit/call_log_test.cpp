#include "kit/core/call_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/exit.h"
#include "kit/core/host_records.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/system.h"
#include "tests/support/temp_drive.h"

namespace {

using testing_support::At;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Drive C: is a folder of the test's own, the host lives in C:\PCE, and the log is LOG.TXT
// in the folder.
class CallLogTest : public ::testing::Test {
protected:
    void Boot(std::vector<std::string> arguments) {
        testing_support::BootTestMachine({.clock_us = At(2026, 12, 23, 14, 10, 5),
                                          .arguments = std::move(arguments),
                                          .environment = {"PCEXPRESS=C:\\PCE"},
                                          .drives = {folder_.AsDrive('C')},
                                          .log_file = folder_.Path("LOG.TXT")});
    }
    // Starts the kit as a door does, then ends as end_call does.
    int RunCall(void (*end_call)()) {
        static void (*end)() = nullptr;
        end = end_call;
        return pc::RunProgram([] {
            InitUnits();
            InitDoor();
            end();
        });
    }
    std::vector<std::string> LogLines() const { return Lines(folder_.Read("LOG.TXT")); }

    testing_support::TempFolder folder_{"call_log_"};
};

TEST_F(CallLogTest, ACallLeavesOneLinePerEvent) {
    DropRecord drop;
    drop.SetLocalLogon(true);
    drop.SetTimeLeft(30);
    folder_.Write("PCE/PCEDOOR.DA3", std::string(drop.bytes.begin(), drop.bytes.end()));
    Boot({"-N3", "/t"});
    EXPECT_EQ(RunCall([] { pc::Halt(0); }), 0);
    const std::string pce = folder_.Path("PCE");
    const std::string at = "2026-12-23 14:10:05 node 3: ";
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              at + "start, switches: -N3 /t",
                              at + "read C:\\PCE\\PCEDOOR.DA3 (" + pce + "/PCEDOOR.DA3)",
                              at + "did not read C:\\PCE\\EXPRESS.CF3 (" + pce +
                                  "/EXPRESS.CF3): DOS ERROR: File not found",
                              at + "line: local",
                              at + "end, level 0: normal end",
                          }));
    EXPECT_TRUE(pc::LinesForAfterConsole().empty()) << "the call had its drop record";
}

TEST_F(CallLogTest, WhyTheHostFilesWereNotReadIsKeptForTheSysop) {
    folder_.Write("PCE/PCEDOOR.DA1", "short");
    Boot({"-N1"});
    EXPECT_EQ(RunCall([] { pc::Halt(0); }), 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    const std::string why =
        "C:\\PCE\\PCEDOOR.DA1 (" + folder_.Path("PCE") + "/PCEDOOR.DA1): shorter than one record";
    EXPECT_EQ(lines[1], "2026-12-23 14:10:05 node 1: did not read " + why);
    EXPECT_EQ(
        pc::LinesForAfterConsole(),
        (std::vector<std::string>{"no call on node 1: its drop record was not read: " + why}));
}

TEST_F(CallLogTest, TheLastLineGivesTheLevelAndWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        void (*end_call)();
        int level;
        std::string last;
    } cases[] = {
        {"a normal end", {}, [] { pc::Halt(0); }, 0, "end, level 0: normal end"},
        {"a bad argument",
         {"junk"},
         [] {},
         1,
         "end, level 1: an unknown or incorrect argument on the command line"},
        {"a bad node", {"-N12"}, [] {}, 2, "end, level 2: a missing or invalid node number"},
        {"a trapped run-time error",
         {},
         [] { pc::RunError(2); },
         0,
         "end, level 0: run-time error 2 trapped (DOS ERROR: File not found)"},
        {"Ctrl-Break",
         {},
         [] { pc::Halt(255); },
         255,
         "end, level 255: Ctrl-Break at the sysop's keyboard"},
        {"a reason given on the way",
         {},
         [] {
             NoteEndReason("the time limit expired");
             NoteEndReason("a consequence");
             pc::Halt(0);
         },
         0,
         "end, level 0: the time limit expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_.Write("LOG.TXT", "");
        Boot(c.arguments);
        EXPECT_EQ(RunCall(c.end_call), c.level);
        const std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(20), "node 0: " + c.last);
    }
}

TEST_F(CallLogTest, NoLogSetWritesNothing) {
    testing_support::BootTestMachine({.drives = {folder_.AsDrive('C')}});
    LogCall("an event");
    EXPECT_EQ(folder_.Read("LOG.TXT"), "");
}

// Nodes share one log: lines written by two processes at once all arrive whole.
TEST_F(CallLogTest, TwoNodesAppendingAtOnceLeaveWholeLines) {
    constexpr int kLines = 300;
    const std::string tail(300, 'x');
    std::fflush(nullptr);
    pid_t children[2];
    for (int node = 0; node < 2; ++node) {
        children[node] = fork();
        ASSERT_GE(children[node], 0);
        if (children[node] == 0) {
            Boot({});
            InitUnits();
            Call.Node = static_cast<uint8_t>(node);
            for (int i = 0; i < kLines; ++i) LogCall("event " + std::to_string(i) + " " + tail);
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u * kLines);
    int next[2] = {0, 0};
    for (const std::string& line : lines) {
        ASSERT_GT(line.size(), 28u) << line;
        const int node = line[25] - '0';
        ASSERT_TRUE(node == 0 || node == 1) << line;
        EXPECT_EQ(line.substr(20), "node " + std::to_string(node) + ": event " +
                                       std::to_string(next[node]++) + " " + tail);
    }
}

TEST(LogSetting, ALogThatCannotBeWrittenIsRefused) {
    testing_support::TempFolder folder("log_setting_");
    pc::MachineSettings settings;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        pc::ReadSettings({"TAVRIN_LOG=" + folder.Path("missing/LOG.TXT")}, "korvail", &settings));
    EXPECT_FALSE(pc::ReadSettings({"TAVRIN_LOG="}, "korvail", &settings));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TAVRIN_LOG"), std::string::npos);
    const std::string log = folder.Path("LOG.TXT");
    ASSERT_TRUE(pc::ReadSettings({"TAVRIN_LOG=" + log}, "korvail", &settings));
    EXPECT_EQ(settings.log_file, log);
}

}  // namespace

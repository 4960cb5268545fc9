#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/console/status_bar.h"
#include "kit/core/call_state.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::BootTestMachine;

// Runs the kit's start-up on a fresh machine with the given arguments; returns the level.
int StartWith(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    BootTestMachine({.arguments = std::move(arguments), .environment = std::move(environment)});
    return pc::RunProgram(+[] {
        InitUnits();
        InitDoor();
    });
}

std::string Row(int row0) {
    std::string line = pc::ScreenLine(row0);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::vector<std::string> Rows(int first, int count) {
    std::vector<std::string> rows;
    for (int r = first; r < first + count; ++r) rows.push_back(Row(r));
    return rows;
}

const std::vector<std::string> kReport1 = {
    "",
    "TAVRiN 2.67: Abnormal termination.",
    "ERROR #1 Unknown or incorrect argument on command line.",
    "",
    "Use /? or -? for help with command line switches...",
    ""};
const std::vector<std::string> kReport2 = {
    "",
    "TAVRiN 2.67: Abnormal termination.",
    "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9",
    "",
    "Use /? or -? for help with command line switches...",
    ""};

TEST(CommandLine, LevelsAndReportsAsOneTable) {
    struct Row {
        std::vector<std::string> arguments;
        int level;
        const std::vector<std::string>* report;  // null: start-up goes on
    } rows[] = {
        {{"-N3"}, 0, nullptr},          {{"/n3"}, 0, nullptr},        {{"-N"}, 2, &kReport2},
        {{"-N12"}, 2, &kReport2},       {{"-NX"}, 2, &kReport2},      {{"-"}, 1, &kReport1},
        {{"x"}, 1, &kReport1},          {{"-Z"}, 0, nullptr},         {{"-Lfoo"}, 0, nullptr},
        {{"-N12", "-?"}, 2, &kReport2}, {{"-L", "N3"}, 1, &kReport1},
    };
    for (const auto& row : rows) {
        std::string args;
        for (const std::string& a : row.arguments) args += a + " ";
        EXPECT_EQ(StartWith(row.arguments), row.level) << args;
        if (row.report != nullptr) {
            EXPECT_EQ(Rows(0, 6), *row.report) << args;
        }
    }
}

TEST(CommandLine, NodeDigitAndSwitchesTakeEffect) {
    EXPECT_EQ(StartWith({"/n3", "-q", "/d"}), 0);
    EXPECT_EQ(Call.Node, 3);
    EXPECT_TRUE(Call.QuietMode);
    EXPECT_FALSE(pc::Console.DirectScreenWrites);
    EXPECT_TRUE(Call.LocalMode);
    EXPECT_FALSE(Call.CarrierCheck);  // without host files the call is local
    EXPECT_EQ(StartWith({"-t", "-Lfoo", "-a"}), 0);
    EXPECT_FALSE(Call.TimeLimitOn);
    EXPECT_FALSE(Call.AnsiOn);
}

TEST(CommandLine, HelpComesBeforeALaterBadNode) {
    EXPECT_EQ(StartWith({"-?", "-N12"}), 0);
    EXPECT_EQ(Row(1),
              " Valid command line switches for all doors written with TAVRiN Version 2.67");
    EXPECT_EQ(Row(3), " -A  Force no ANSI color switch");
    EXPECT_EQ(Row(11), " -?  This help screen switch");
    const std::string credit = pc::ScreenLine(13);
    EXPECT_EQ(credit.size(), 80u);
    EXPECT_EQ(credit.substr(0, 26), " " + std::string(25, '\xC4'));
    EXPECT_EQ(credit.substr(55, 24), std::string(24, '\xC4'));
    EXPECT_EQ(credit[26], '[');
    EXPECT_EQ(credit[54], ']');
}

TEST(CommandLine, HostDirectoryGetsOneTrailingBackslash) {
    for (const char* value : {"PCEXPRESS=C:\\PCE", "PCEXPRESS=C:\\PCE\\", "pcexpress=C:\\PCE"}) {
        EXPECT_EQ(StartWith({"-N1"}, {value}), 0);
        EXPECT_EQ(Call.HostDir, "C:\\PCE\\") << value;
    }
    EXPECT_EQ(StartWith({}, {}), 0);
    EXPECT_EQ(Call.HostDir, "");
    EXPECT_EQ(StartWith({}, {"PCEXPRESS=C:\\" + std::string(100, 'A')}), 0);
    EXPECT_EQ(Call.HostDir.size(), 79u);
}

TEST(CommandLine, ExitProcedureRunsAfterAStartUpHalt) {
    BootTestMachine({.arguments = {"-N"}, .start_video_mode = 3});
    static bool earlier_ran = false;
    earlier_ran = false;
    int level = pc::RunProgram(+[] {
        pc::RunTime.ExitProc = +[] { earlier_ran = true; };
        InitUnits();
        InitDoor();
    });
    EXPECT_EQ(level, 2);
    EXPECT_TRUE(earlier_ran);  // the kit's procedure re-installed the one before it
}

// The bar's colours are the console's, set through its hook: black on light grey on a
// monochrome display, the values too; elsewhere the values stand out in red.
TEST(StartUp, AMonochromeDisplayGivesTheBarItsColours) {
    struct Row {
        uint16_t video_mode;
        bool mono;
        uint8_t highlight;
    } rows[] = {{3, false, 4}, {7, true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.video_mode);
        BootTestMachine({.start_video_mode = row.video_mode});
        EXPECT_EQ(pc::RunProgram(+[] {
                      InitUnits();
                      InitDoor();
                  }),
                  0);
        EXPECT_EQ(Call.MonoDisplay, row.mono);
        EXPECT_EQ(StatusBar.BarBackColor, 15);
        EXPECT_EQ(StatusBar.BarTextColor, 0);
        EXPECT_EQ(StatusBar.BarHighlightColor, row.highlight);
    }
}

}  // namespace

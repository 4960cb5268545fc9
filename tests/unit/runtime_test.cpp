#include <gtest/gtest.h>

#include <string>

#include "platform/dos/runtime.h"
#include "tests/support/machine_fixture.h"

namespace {

std::string trail;
pc::ExitProcedure saved_first = nullptr;
pc::ExitProcedure saved_second = nullptr;

void FirstExit() { trail += "first;"; }

void SecondExit() {
    trail += "second;";
    pc::RunTime.ExitProc = saved_first;  // re-install the one it replaced
}

void HaltingExit() {
    trail += "halting;";
    pc::RunTime.ExitProc = saved_second;
    pc::Halt(42);
}

class RunTimeTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        trail.clear();
    }
};

TEST_F(RunTimeTest, ExitChainRunsEachProcedureOnceNewestFirst) {
    int code = pc::RunProgram(+[] {
        saved_first = pc::RunTime.ExitProc;
        pc::RunTime.ExitProc = FirstExit;
        saved_first = pc::RunTime.ExitProc;
        pc::RunTime.ExitProc = SecondExit;
        trail += "main;";
        pc::Halt(3);
        trail += "unreachable;";
    });
    EXPECT_EQ(trail, "main;second;first;");
    EXPECT_EQ(code, 3);
}

TEST_F(RunTimeTest, HaltInsideTheChainGoesOnWithTheNewCode) {
    int code = pc::RunProgram(+[] {
        pc::RunTime.ExitProc = FirstExit;
        saved_first = FirstExit;
        saved_second = SecondExit;
        pc::RunTime.ExitProc = HaltingExit;
    });
    EXPECT_EQ(trail, "halting;second;first;");
    EXPECT_EQ(code, 42);
}

TEST_F(RunTimeTest, RunErrorSetsTheAddressAndTheCode) {
    int code = pc::RunProgram(+[] { pc::CheckedDiv(1, 0); });
    EXPECT_EQ(code, 200);
    EXPECT_FALSE(pc::RunTime.ErrorAddr.IsNull());
}

TEST_F(RunTimeTest, ErrorAddressIsStableForOneCallSite) {
    pc::FarPtr addresses[2];
    for (pc::FarPtr& a : addresses) {
        try {
            pc::RunError(2);
        } catch (const pc::HaltUnwind&) {}
        a = pc::RunTime.ErrorAddr;
    }
    EXPECT_EQ(addresses[0], addresses[1]);
}

TEST_F(RunTimeTest, IoResultWithChecksOffIsKeptUntilRead) {
    {
        pc::IoChecksOff off;
        pc::SetIoResult(2);
    }
    EXPECT_TRUE(pc::RunTime.IoChecks);
    EXPECT_EQ(pc::IOResult(), 2);
    EXPECT_EQ(pc::IOResult(), 0);
    EXPECT_THROW(pc::SetIoResult(5), pc::HaltUnwind);
    EXPECT_EQ(pc::RunTime.ExitCode, 5);
}

TEST_F(RunTimeTest, CheckedDivisionMatchesTheIntegerQuotient) {
    EXPECT_EQ(pc::CheckedDiv(7, 2), 3);
    EXPECT_EQ(pc::CheckedDiv(-7, 2), -3);
    EXPECT_EQ(pc::CheckedDiv(5, -1), -5);
}

}  // namespace

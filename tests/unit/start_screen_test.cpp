#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::BootTestMachine;

std::string Trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

class StartScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        BootTestMachine({.environment = {"PCEXPRESS=C:\\no\\such\\host"}});
        level_ = pc::RunProgram(DoorMain);
    }
    int level_ = -1;
};

TEST_F(StartScreenTest, EndsWithLevelZeroWithoutADropRecord) { EXPECT_EQ(level_, 0); }

TEST_F(StartScreenTest, LogoInDarkGreyTitleInLightGrey) {
    for (int row = 0; row < 11; ++row) {
        const std::string line = Trimmed(pc::ScreenLine(row));
        ASSERT_FALSE(line.empty()) << row;
        EXPECT_LE(line.size(), 79u) << row;
        for (std::size_t col = 0; col < line.size(); ++col) {
            if (line[col] != ' ') {
                EXPECT_EQ(pc::ScreenCell(int(col), row).attr, 8) << row;
            }
        }
    }
    EXPECT_EQ(Trimmed(pc::ScreenLine(11)), "");
    const std::string title = Trimmed(pc::ScreenLine(12));
    EXPECT_NE(title.find("KORVAiL v2.o1"), std::string::npos);
    EXPECT_NE(title.find("PC-EXPRESS"), std::string::npos);
    EXPECT_EQ(pc::ScreenCell(2, 12).attr, 7);
}

TEST_F(StartScreenTest, UsageLinesFillTheirScreenLinesExactly) {
    const std::string usage = pc::ScreenLine(16);
    const std::string example = pc::ScreenLine(17);
    EXPECT_EQ(usage, "   " + std::string("Usage:  ZEK!KRVL.EXE [-Nx] (x = nodenumber)") +
                         std::string(68 - 43 + 9, ' '));
    EXPECT_EQ(example.substr(0, 58), "   Ex:     ZEK!KRVL.EXE -N1 or use the batchfile with -N%1");
    EXPECT_EQ(example.substr(58), std::string(22, ' '));
    // Colours: three grey-8 spaces, the usage text in 7, its padding to 68 in 7, then 8.
    EXPECT_EQ(pc::ScreenCell(0, 16).attr, 8);
    EXPECT_EQ(pc::ScreenCell(3, 16).attr, 7);
    EXPECT_EQ(pc::ScreenCell(70, 16).attr, 7);
    EXPECT_EQ(pc::ScreenCell(71, 16).attr, 8);
    EXPECT_EQ(pc::ScreenCell(72, 17).attr, 7);
    EXPECT_EQ(pc::ScreenCell(73, 17).attr, 8);
    // The frame's bottom line continues on the next screen line after the six spaces.
    EXPECT_EQ(pc::ScreenLine(18).substr(0, 5), "  \xB2\xB1\xB0");
    EXPECT_EQ(Trimmed(pc::ScreenLine(20)), "");
}

}  // namespace

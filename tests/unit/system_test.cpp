#include "platform/boot/system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

using testing_support::BootTestMachine;

TEST(Settings, TheModelIsAnAtUnlessAPs2IsAskedFor) {
    struct Case {
        std::vector<std::string> environment;
        bool ok;
        pc::MachineModel model;
    } cases[] = {
        {{}, true, pc::MachineModel::At},
        {{"TAVRIN_MODEL=at"}, true, pc::MachineModel::At},
        {{"TAVRIN_MODEL=PS2"}, true, pc::MachineModel::Ps2},
        {{"TAVRIN_MODEL=xt"}, false, pc::MachineModel::At},
    };
    for (const Case& c : cases) {
        pc::MachineSettings settings;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pc::ReadSettings(c.environment, "korvail", &settings), c.ok);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings.model, c.model) << (c.environment.empty() ? "" : c.environment[0]);
    }
}

TEST(Settings, ALogThatCannotBeCreatedIsRefusedWithTheHostsReason) {
    const testing_support::TempFolder folder("settings_");
    const std::string missing = folder.Path("gone/calls.log");
    const struct {
        std::string value;
        std::string message;
    } cases[] = {
        {missing, "korvail: setting TAVRIN_LOG has a value it cannot use: \"" + missing +
                      "\": No such file or directory\n"},
        {folder.str(), "korvail: setting TAVRIN_LOG has a value it cannot use: \"" + folder.str() +
                           "\": Is a directory\n"},
        {"", "korvail: setting TAVRIN_LOG has a value it cannot use: \"\"\n"},
    };
    for (const auto& c : cases) {
        pc::MachineSettings settings;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pc::ReadSettings({"TAVRIN_LOG=" + c.value}, "korvail", &settings));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

pc::Registers ConfigurationCall() {
    pc::Registers regs;
    regs.ax = 0xC000;
    pc::Intr(0x15, regs);
    return regs;
}

TEST(MachineModel, AnAtHasModelFCAndNoConfigurationTable) {
    BootTestMachine();
    EXPECT_FALSE(pc::MachineIsPs2());
    EXPECT_EQ(pc::PeekByte(0xF000, 0xFFFE), 0xFC);
    const pc::Registers regs = ConfigurationCall();
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.ah(), 0x86);
    EXPECT_EQ(pc::StandardComBase(3), 0x3E8);
    EXPECT_EQ(pc::StandardComBase(4), 0x2E8);
}

TEST(MachineModel, APs2HasModelF8AndAMicroChannelTable) {
    BootTestMachine({.model = pc::MachineModel::Ps2});
    EXPECT_TRUE(pc::MachineIsPs2());
    EXPECT_EQ(pc::PeekByte(0xF000, 0xFFFE), 0xF8);
    const pc::Registers regs = ConfigurationCall();
    ASSERT_FALSE(regs.carry());
    EXPECT_EQ(regs.ah(), 0x00);
    std::vector<uint8_t> table;
    for (uint16_t i = 0; i < 10; ++i) table.push_back(pc::PeekByte(regs.es, uint16_t(regs.bx + i)));
    EXPECT_EQ(table, (std::vector<uint8_t>{0x08, 0x00, 0xF8, 0x00, 0x00, 0x02, 0, 0, 0, 0}));
    EXPECT_EQ(pc::StandardComBase(1), 0x3F8);
    EXPECT_EQ(pc::StandardComBase(3), 0x3220);
}

TEST(BiosDataArea, TheBootedComChipsAreRecordedAndNoParallelPorts) {
    BootTestMachine();
    for (int com = 1; com <= 4; ++com) {
        EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, uint16_t(pc::bda::kComBase + 2 * (com - 1))),
                  pc::StandardComBase(com))
            << com;
    }
    for (uint16_t offset = pc::bda::kLptBase; offset < pc::bda::kLptBase + 6; offset += 2) {
        EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, offset), 0) << offset;
    }
    const uint16_t equipment = pc::PeekWord(pc::bda::kSegment, pc::bda::kEquipment);
    EXPECT_EQ(equipment & 0x0E00, 4 << 9);
    pc::SetBiosComBase(4, 0);
    pc::SetBiosComBase(2, 0);
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kComBase + 6), 0);
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kEquipment), (equipment & ~0x0E00) | 2 << 9);
    pc::SetBiosComBase(4, pc::StandardComBase(4));
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kComBase + 6), 0x2E8);
    EXPECT_EQ(pc::PeekWord(pc::bda::kSegment, pc::bda::kEquipment), (equipment & ~0x0E00) | 3 << 9);
}

}  // namespace

// A fresh machine for each test: virtual clock, no terminal, empty environment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/boot/system.h"

namespace testing_support {

// Clock time for a local date and time, for tests that need one.
int64_t At(int year, int month, int day, int hour, int minute, int second = 0);

struct MachineOptions {
    int64_t clock_us = At(2026, 12, 23, 12, 0, 0);
    std::vector<std::string> arguments{};    // the program's arguments after its name
    std::vector<std::string> environment{};  // "NAME=value"
    uint16_t start_video_mode = 3;
    std::vector<std::pair<char, std::string>> drives{{'C', "/"}};  // DOS drive letter, host folder
    std::string log_file{};                                        // TAVRIN_LOG
    pc::MachineModel model = pc::MachineModel::At;
    std::string program_file = "KORVAIL.EXE";           // ParamStr(0), as the door's entry gives it
    pc::EmsSetting ems{};                               // TAVRIN_EMS: none
    uint32_t xms_kilobytes = pc::kDefaultXmsKilobytes;  // TAVRIN_XMS
    bool fossil = false;                                // TAVRIN_FOSSIL
};

// Boots a fresh machine as the test asks.
void BootTestMachine(const MachineOptions& options = {});

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { BootTestMachine(); }
};

}  // namespace testing_support

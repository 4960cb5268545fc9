#include "tests/support/machine_fixture.h"

namespace testing_support {

int64_t At(int year, int month, int day, int hour, int minute, int second) {
    pc::DateTime dt;
    dt.year = uint16_t(year);
    dt.month = uint8_t(month);
    dt.day = uint8_t(day);
    dt.hour = uint8_t(hour);
    dt.minute = uint8_t(minute);
    dt.second = uint8_t(second);
    return pc::ClockFromDateTime(dt);
}

void BootTestMachine(const MachineOptions& options) {
    pc::MachineSettings settings;
    settings.console = pc::ConsoleKind::None;
    settings.virtual_clock = true;
    settings.virtual_start_us = options.clock_us;
    settings.bell = false;
    settings.start_video_mode = options.start_video_mode;
    settings.drives = options.drives;
    settings.log_file = options.log_file;
    settings.model = options.model;
    settings.ems = options.ems;
    settings.xms_kilobytes = options.xms_kilobytes;
    settings.fossil = options.fossil;
    pc::BootMachine(settings, options.arguments, options.environment, options.program_file);
}

}  // namespace testing_support

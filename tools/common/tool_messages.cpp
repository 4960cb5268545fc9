#include "tools/common/tool_messages.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace tool_messages {

namespace {

void WriteLine(std::string line) {
    line += '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void Say(std::string_view program, std::string_view text) {
    WriteLine(std::string(program) + ": " + std::string(text));
}

void Log(std::string_view program, std::string_view text) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    WriteLine(std::string(stamp) + " " + std::string(program) + ": " + std::string(text));
}

}  // namespace tool_messages

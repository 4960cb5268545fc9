/*
 * Sends each message as one line to standard error or, once SendToSystemLog has run, to the system
 * log; a single flag of the process decides for both Say and Log.
 */
#include "tools/common/tool_messages.h"

#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace tool_messages {

namespace {

bool to_system_log = false;

void WriteLine(std::string line) {
    line += '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void SystemLog(int priority, std::string_view text) {
    ::syslog(priority, "%.*s", int(text.size()), text.data());
}

}  // namespace

void Say(std::string_view program, std::string_view text) {
    if (to_system_log) return SystemLog(LOG_ERR, text);
    WriteLine(std::string(program) + ": " + std::string(text));
}

void Log(std::string_view program, std::string_view text) {
    // The time and the program's name are left out here, as the system log puts its own on each
    // entry.
    if (to_system_log) return SystemLog(LOG_INFO, text);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    WriteLine(std::string(stamp) + " " + std::string(program) + ": " + std::string(text));
}

void SendToSystemLog(const char* program) {
    ::openlog(program, LOG_PID, LOG_DAEMON);
    to_system_log = true;
}

}  // namespace tool_messages

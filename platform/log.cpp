#include "platform/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/system.h"

namespace pc {
namespace {

std::vector<std::string> after_console;
std::vector<std::string> failures;

// Close-on-exec, so that a program the door starts never holds the log (or its lock).
int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool WriteWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool CanAppendLog(const std::string& path) {
    const int fd = OpenForAppending(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void LogEvent(std::string_view event) {
    const std::string& path = CurrentSettings().log_file;
    if (path.empty()) return;
    const DateTime now = Now();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    std::string line = stamp;
    line += event;
    line += '\n';
    const int fd = OpenForAppending(path);
    if (fd < 0) return;
    // O_APPEND puts each write at the end; the lock keeps what one write did not take of a
    // line from landing behind another node's line.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    WriteWhole(fd, line);
    ::close(fd);  // lets go of the lock
}

void TellSysopAfterConsole(std::string_view line) { after_console.emplace_back(line); }

const std::vector<std::string>& LinesForAfterConsole() { return after_console; }

void TellSysopOfFailure(std::string_view line) { failures.emplace_back(line); }

const std::vector<std::string>& FailuresForStandardError() { return failures; }

void ClearLinesForAfterConsole() {
    after_console.clear();
    failures.clear();
}

}  // namespace pc

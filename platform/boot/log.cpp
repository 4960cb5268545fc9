#include "platform/boot/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/pc/clock.h"
#include "platform/boot/system.h"

namespace pc {
namespace {

std::vector<std::string> after_console;
std::vector<std::string> failures;
bool lost_a_line = false;

// Close-on-exec, so that a program the door starts never holds the log (or its lock).
int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// 0, or the errno of the write that did not take the rest.
int WriteWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// The first line lost is the one the sysop is told of, on standard error since the log
// cannot say it: the rest follow from it.
void NoteLostLine(const std::string& path, int why) {
    if (lost_a_line) return;
    lost_a_line = true;
    TellSysopOfFailure("cannot write the log \"" + path + "\": " + std::strerror(why) +
                       "; lines of the call are missing from it");
}

// The log's exclusive lock, tried without blocking for a bounded while (a tenth of a second
// of the host's time: the log is the host's file, not the machine's).
bool TakeLogLock(int fd) {
    constexpr int kAttempts = 50;
    constexpr timespec kPause = {0, 2'000'000};
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (attempt == kAttempts) return false;
        ::nanosleep(&kPause, nullptr);
    }
}

}  // namespace

bool CanAppendLog(const std::string& path) {
    const int fd = OpenForAppending(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool KeepsLog() { return !CurrentSettings().log_file.empty(); }

void LogEvent(std::string_view event) {
    if (!KeepsLog()) return;
    const std::string& path = CurrentSettings().log_file;
    const DateTime now = Now();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    std::string line = stamp;
    line += event;
    line += '\n';
    const int fd = OpenForAppending(path);
    if (fd < 0) {
        NoteLostLine(path, errno);
        return;
    }
    // O_APPEND puts each write at the end; the lock keeps what one write did not take of a
    // line from landing behind another node's line. A node holds it for one write; one held
    // longer is another program's, and the line goes in without it rather than stop the door.
    const bool locked = TakeLogLock(fd);
    struct stat before {};
    const bool sized = locked && ::fstat(fd, &before) == 0;
    if (const int why = WriteWhole(fd, line); why != 0) {
        // What a full disk took of the line goes again, so that the next line starts a line;
        // without the lock that could take another node's line with it, and it stays.
        if (sized) {
            [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
        }
        NoteLostLine(path, why);
    }
    ::close(fd);  // lets go of the lock
}

void TellSysopAfterConsole(std::string_view line) { after_console.emplace_back(line); }

const std::vector<std::string>& LinesForAfterConsole() { return after_console; }

void TellSysopOfFailure(std::string_view line) { failures.emplace_back(line); }

const std::vector<std::string>& FailuresForStandardError() { return failures; }

void ClearLinesForAfterConsole() {
    after_console.clear();
    failures.clear();
    lost_a_line = false;
}

}  // namespace pc

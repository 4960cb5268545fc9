#include "platform/dos_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"

namespace pc {
namespace {

uint16_t child_return_code = 0;
ExecTestHook exec_test_hook = nullptr;

std::vector<std::string> EnvironmentAt(uint16_t segment) {
    std::vector<std::string> strings;
    std::string entry;
    for (uint16_t offset = 0; offset < kMaxEnvironmentBytes; ++offset) {
        const char c = static_cast<char>(PeekByte(segment, offset));
        if (c != '\0') {
            entry += c;
            continue;
        }
        if (entry.empty()) break;
        strings.push_back(entry);
        entry.clear();
    }
    return strings;
}

std::vector<std::string> SplitTail(std::string_view tail) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
        if (i > start) words.emplace_back(tail.substr(start, i - start));
    }
    return words;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

uint16_t ExecError(int errnum) {
    switch (errnum) {
        case ENOEXEC: return 11;  // bad format
        case E2BIG: return 10;    // bad environment
        case ENOMEM: return dos_error::kNotEnoughMemory;
        default: return DosErrorFromErrno(errnum);
    }
}

// The child's side of the fork: only calls that are safe there. The three descriptors and the
// report pipe are first moved above the standard ones, so that putting one in place cannot
// close another (a program started with a standard descriptor closed has its pipes there).
[[noreturn]] void StartChild(const int (&standard)[3], const char* directory, const char* path,
                             char* const* argv, char* const* envp, int report_fd) {
    report_fd = fcntl(report_fd, F_DUPFD_CLOEXEC, 10);
    if (report_fd < 0) _exit(127);
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = fcntl(standard[i], F_DUPFD_CLOEXEC, 10);
        if (moved[i] < 0) _exit(127);
    }
    for (int i = 0; i < 3; ++i) {
        if (dup2(moved[i], i) < 0) _exit(127);
    }
    // Nothing else is inherited: whatever a library opened without close-on-exec goes too.
    // The report pipe moves to 3 (closed by the exec itself) so that one call closes the rest.
    if (dup2(report_fd, 3) < 0 || fcntl(3, F_SETFD, FD_CLOEXEC) < 0) _exit(127);
    report_fd = 3;
    close_range(4, ~0U, 0);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(directory) != 0) {}  // a directory gone meanwhile leaves the child where it is
    execve(path, argv, envp);
    const int error = errno;
    if (write(report_fd, &error, sizeof error) < 0) {}
    _exit(127);
}

// The host descriptor a standard handle gives the child; null_fd for what has none.
int StandardDescriptor(uint16_t handle, int null_fd) {
    const HandleTarget target = HostDescriptorOf(handle);
    if (target.fd >= 0) return target.fd;
    // CON is the host's own descriptor, when the program was given one.
    if (target.device == StandardDevice::Console && fcntl(handle, F_GETFD) >= 0) return handle;
    return null_fd;
}

}  // namespace

uint16_t DosExec(std::string_view dos_path, uint16_t environment_segment,
                 std::string_view command_tail) {
    InstructionBoundary();
    uint8_t attributes = 0;
    if (uint16_t error = DosGetAttributes(dos_path, &attributes)) return error;
    if (attributes & attribute::kDirectory) return dos_error::kAccessDenied;
    const std::optional<std::string> host = HostPath(dos_path);
    if (!host) return dos_error::kPathNotFound;
    std::string directory = ".";
    std::string current;
    if (DosGetCurrentDir(0, &current) == dos_error::kNone) {
        const std::string drive(1, static_cast<char>('A' + DosGetCurrentDrive()));
        if (auto folder = HostPath(drive + ":\\" + current)) directory = *folder;
    }

    const uint16_t segment =
        environment_segment != 0 ? environment_segment : PeekWord(CurrentPsp(), psp::kEnvironment);
    std::vector<std::string> environment =
        segment != 0 ? EnvironmentAt(segment) : std::vector<std::string>{};
    std::vector<std::string> arguments{std::string(dos_path)};
    for (std::string& word : SplitTail(command_tail)) arguments.push_back(std::move(word));
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        if (null_fd >= 0) close(null_fd);
        return dos_error::kTooManyOpenFiles;
    }
    const int standard[3] = {StandardDescriptor(0, null_fd), StandardDescriptor(1, null_fd),
                             StandardDescriptor(2, null_fd)};

    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    uint16_t error = dos_error::kNone;
    {
        // The terminal becomes the child's, and what every line holds reaches its caller now,
        // not after the child.
        const HostAtRest rest;
        const pid_t pid = fork();
        if (pid == 0) {
            StartChild(standard, directory.c_str(), host->c_str(), argv.data(), envp.data(),
                       report[1]);
        }
        close(report[1]);
        if (pid < 0) {
            error = dos_error::kNotEnoughMemory;
        } else {
            int exec_errno = 0;
            ssize_t n;
            while ((n = read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {}
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            if (n == static_cast<ssize_t>(sizeof exec_errno)) {
                error = ExecError(exec_errno);
            } else if (WIFEXITED(status)) {
                child_return_code = static_cast<uint16_t>(WEXITSTATUS(status));
            } else if (WIFSIGNALED(status)) {
                child_return_code = WTERMSIG(status) == SIGINT ? 0x0100 : 0x0200;
            }
        }
        close(report[0]);
        close(null_fd);
        if (error == dos_error::kNone && exec_test_hook != nullptr) {
            exec_test_hook(&child_return_code);
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return error;
}

std::string ShippedCommandProcessor(const std::vector<std::pair<char, std::string>>& drives) {
    for (const char* host : {KORVAIL_INSTALLED_COMMAND, KORVAIL_BUILT_COMMAND}) {
        if (access(host, X_OK) != 0) continue;
        if (std::optional<std::string> dos = DosPathOfHost(drives, host)) return *dos;
    }
    return {};
}

void AddCommandProcessor(const std::vector<std::pair<char, std::string>>& drives,
                         std::vector<std::string>* environment) {
    for (const std::string& entry : *environment) {
        if (entry.size() >= 8 && strncasecmp(entry.c_str(), "COMSPEC=", 8) == 0) return;
    }
    const std::string shipped = ShippedCommandProcessor(drives);
    if (!shipped.empty()) environment->push_back("COMSPEC=" + shipped);
}

void SetExecTestHook(ExecTestHook hook) { exec_test_hook = hook; }

uint16_t DosChildReturnCode() {
    InstructionBoundary();
    const uint16_t code = child_return_code;
    child_return_code = 0;
    return code;
}

}  // namespace pc

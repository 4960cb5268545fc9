#include "platform/host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/pc/host_devices.h"

namespace pc {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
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

}  // namespace

void RunChildProcess(const HostChild& program) {
    std::vector<std::string> arguments = program.arguments;
    std::vector<std::string> environment = program.environment;
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        if (null_fd >= 0) close(null_fd);
        program.ended(HostChildEnd{.how = HostChildEnd::How::NoDescriptors});
        return;
    }
    int standard[3];
    for (int i = 0; i < 3; ++i) {
        const int fd = program.standard[i];
        standard[i] = fd >= 0 && fcntl(fd, F_GETFD) >= 0 ? fd : null_fd;
    }

    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    {
        // The terminal becomes the child's, and what every line holds reaches its caller now,
        // not after the child.
        const HostAtRest rest;
        const pid_t pid = fork();
        if (pid == 0) {
            StartChild(standard, program.directory.c_str(), program.path.c_str(), argv.data(),
                       envp.data(), report[1]);
        }
        close(report[1]);
        HostChildEnd end;
        if (pid >= 0) {
            int exec_errno = 0;
            ssize_t n;
            while ((n = read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {}
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            if (n == static_cast<ssize_t>(sizeof exec_errno)) {
                end = {.how = HostChildEnd::How::NotExecuted, .error = exec_errno};
            } else if (WIFEXITED(status)) {
                end = {.how = HostChildEnd::How::Exited, .exit_code = WEXITSTATUS(status)};
            } else {
                end.how = WTERMSIG(status) == SIGINT ? HostChildEnd::How::Interrupted
                                                     : HostChildEnd::How::Killed;
            }
        }
        close(report[0]);
        close(null_fd);
        program.ended(end);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
}

}  // namespace pc

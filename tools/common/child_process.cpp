#include "tools/common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/tool_messages.h"

extern char** environ;

namespace child_process {

namespace {

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // exec takes char* for what it never writes.
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Closes first..last; one call where the kernel has it, one a descriptor where it has not.
void CloseRange(unsigned first, unsigned last) {
    if (first > last || ::close_range(first, last, 0) == 0) return;
    const long end = std::min<long>(long(last) + 1, ::sysconf(_SC_OPEN_MAX));
    for (long fd = first; fd < end; ++fd) ::close(int(fd));
}

// The child's end when the program cannot be run: the reason to the parent through the report
// pipe (which the exec would have closed), and to standard error.
[[noreturn]] void CannotRun(const SetUp& setup, int report, std::string_view program) {
    const int reason = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report, &reason, sizeof reason);
    tool_messages::Say(program, "cannot run " + setup.argv[0] + ": " + std::strerror(reason));
    ::_exit(127);
}

// The child's side of the fork.
[[noreturn]] void RunChild(const SetUp& setup, int caller_at, int lock_at, int report,
                           pid_t parent, char* const* argv, char* const* envp,
                           std::string_view program) {
    // Asked for first, and the parent looked at after: one that ended before the request sends
    // no signal.
    if (setup.node_lock >= 0 &&
        (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || ::getppid() != parent)) {
        if (errno == 0) errno = ESRCH;
        CannotRun(setup, report, program);
    }
    struct Move {
        int from, to;
    } moves[] = {{setup.standard_input, STDIN_FILENO},
                 {setup.standard_output, STDOUT_FILENO},
                 {setup.caller, caller_at},
                 {setup.node_lock, lock_at}};
    // Each descriptor is first copied above every place one goes to, so that putting one in
    // place cannot close another (a caller on descriptor 0 bound for 3 while /dev/null takes
    // 0, or a /dev/null opened at 3).
    const int above = std::max({caller_at, lock_at, STDERR_FILENO}) + 1;
    // The report pipe above every descriptor the moves make, so that none lands on it.
    report = ::fcntl(report, F_DUPFD_CLOEXEC, above + 8);
    if (report < 0) ::_exit(127);
    bool moved = true;
    for (Move& move : moves) {
        if (moved && move.from >= 0) {
            move.from = ::fcntl(move.from, F_DUPFD_CLOEXEC, above);
            moved = move.from >= 0;
        }
    }
    for (const Move& move : moves) {
        // dup2 clears close-on-exec on the copy it makes.
        if (moved && move.from >= 0) moved = ::dup2(move.from, move.to) >= 0;
    }
    if (moved) {
        // Everything above the standard three but the places given, which are in ascending
        // order (the lock's is above the caller's).
        unsigned next = STDERR_FILENO + 1;
        for (int kept : {caller_at, lock_at, report}) {
            if (kept < int(next)) continue;
            CloseRange(next, unsigned(kept) - 1);
            next = unsigned(kept) + 1;
        }
        CloseRange(next, ~0U);
        for (int signal : setup.default_signals) ::signal(signal, SIG_DFL);
        if (!setup.search_path) {
            ::execve(argv[0], argv, envp);
        } else {
            ::execvpe(argv[0], argv, envp);
        }
    }
    CannotRun(setup, report, program);
}

}  // namespace

pid_t Start(const SetUp& setup, std::string_view program) {
    const int caller_at = setup.caller_at >= 0 ? setup.caller_at : setup.caller;
    const bool clash =
        setup.caller >= 0 && ((caller_at == STDIN_FILENO && setup.standard_input >= 0) ||
                              (caller_at == STDOUT_FILENO && setup.standard_output >= 0));
    if (setup.argv.empty() || clash) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<char*> argv = Pointers(setup.argv);
    const std::vector<std::string> environment =
        setup.environment ? *setup.environment : EnvironmentWith({});
    const std::vector<char*> envp = Pointers(environment);
    const int lock_at = setup.node_lock >= 0 ? std::max(caller_at, STDERR_FILENO) + 1 : -1;
    // The child tells through a pipe that its exec closes whether the program could not be
    // run: a start that failed is the caller's -1, never a program that ended with 127.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        RunChild(setup, caller_at, lock_at, report[1], parent, argv.data(), envp.data(), program);
    }
    const int fork_error = errno;
    ::close(report[1]);
    int reason = 0;
    ssize_t n;
    while ((n = ::read(report[0], &reason, sizeof reason)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (pid < 0) {
        errno = fork_error;
        return -1;
    }
    if (n == ssize_t(sizeof reason)) {
        Wait(pid);
        errno = reason;
        return -1;
    }
    return pid;
}

bool Runnable(const std::string& name, bool search_path, std::string& reason) {
    const auto executable = [](const std::string& path) {
        struct stat about {};
        if (::stat(path.c_str(), &about) != 0) return errno;
        if (S_ISDIR(about.st_mode)) return EISDIR;
        return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
    };
    int error = ENOENT;
    if (!search_path || name.find('/') != std::string::npos) {
        error = executable(name);
    } else {
        const char* path = std::getenv("PATH");
        std::string_view rest = path != nullptr ? path : "/bin:/usr/bin";
        while (error != 0) {
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            const int found = executable((folder.empty() ? "." : std::string(folder)) + "/" + name);
            // The first reason other than absence is the one to tell, as a shell's search does.
            if (found == 0 || error == ENOENT) error = found;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (error != 0) reason = std::strerror(error);
    return error == 0;
}

std::optional<int> Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

std::vector<std::string> EnvironmentWith(const std::vector<Setting>& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const Setting& s) {
            return variable.size() > s.name.size() && variable.starts_with(s.name) &&
                   variable[s.name.size()] == '=';
        });
        if (!replaced) environment.emplace_back(variable);
    }
    for (const Setting& setting : settings) {
        if (setting.value) environment.push_back(setting.name + "=" + *setting.value);
    }
    return environment;
}

}  // namespace child_process

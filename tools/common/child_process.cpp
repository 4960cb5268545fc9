#include "tools/common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The child's side of the fork.
[[noreturn]] void RunChild(const SetUp& setup, int caller_at, int lock_at, pid_t parent,
                           char* const* argv, char* const* envp, std::string_view program) {
    // Asked for first, and the parent looked at after: one that ended before the request sends
    // no signal.
    if (setup.node_lock >= 0 &&
        (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || ::getppid() != parent)) {
        ::_exit(127);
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
        for (int kept : {caller_at, lock_at}) {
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
    tool_messages::Say(program, "cannot run " + setup.argv[0] + ": " + std::strerror(errno));
    ::_exit(127);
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
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(setup, caller_at, lock_at, parent, argv.data(), envp.data(), program);
    return pid;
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

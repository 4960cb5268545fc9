// The door host for the end-to-end tests: the real tavrin-host started on a loopback
// listener, its log read from standard error, and the callers' sockets and processes around it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace e2e {

inline const char* const kDoorHost = KORVAIL_BINARY_DIR "/tavrin-host";

// What tavrin-host may be handed besides its options, as a service manager hands it: a
// listening socket at descriptor 3, with LISTEN_FDS and LISTEN_PID naming the host (or another
// process); a caller's socket as standard input and output, and standard error too, as inetd.
struct Handed {
    int listener = -1;
    bool listener_for_another = false;
    int caller = -1;
    bool caller_on_standard_error = false;
    std::vector<std::string> launcher{};  // a program that starts the host, its path first
};

// tavrin-host started with the given options for a door (the real one unless named), its log
// read from standard error.
class DoorHost {
public:
    DoorHost(const std::vector<std::string>& options, const fs::path& door_dir,
             std::vector<std::string> env, const std::vector<std::string>& door = {kKorvail},
             const Handed& handed = {}) {
        int log[2];
        if (::pipe2(log, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(log[1], STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDWR);
            const int standard_io = handed.caller >= 0 ? handed.caller : null;
            ::dup2(standard_io, STDIN_FILENO);
            ::dup2(standard_io, STDOUT_FILENO);
            if (handed.caller_on_standard_error) ::dup2(handed.caller, STDERR_FILENO);
            if (handed.listener >= 0) {
                // Through a copy above it, so that the one at 3 is not close-on-exec.
                ::dup2(::fcntl(handed.listener, F_DUPFD_CLOEXEC, 10), 3);
                env.push_back("LISTEN_FDS=1");
                env.push_back("LISTEN_PID=" + std::to_string(handed.listener_for_another
                                                                 ? ::getppid()
                                                                 : ::getpid()));
            }
            if (::chdir(door_dir.c_str()) != 0) ::_exit(120);
            std::vector<std::string> args = handed.launcher;
            args.push_back(kDoorHost);
            args.insert(args.end(), options.begin(), options.end());
            args.push_back("--");
            args.insert(args.end(), door.begin(), door.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(log[1]);
        log_fd_ = log[0];
        ::fcntl(log_fd_, F_SETFL, O_NONBLOCK);
    }
    ~DoorHost() {
        if (pid_ > 0) Stop();
        if (log_fd_ >= 0) ::close(log_fd_);
    }

    // Waits until the log holds text and a line end after it; where the text begins, or npos.
    std::size_t WaitForLog(const std::string& text) {
        return WaitForLog(text, 1) ? log_.find(text) : std::string::npos;
    }
    // The same for text at or after the place from in the log.
    std::size_t WaitForLogAfter(const std::string& text, std::size_t from) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const std::size_t at = log_.find(text, from);
            if (at != std::string::npos && log_.find('\n', at + text.size()) != std::string::npos)
                return at;
            if (std::chrono::steady_clock::now() > give_up || ReadLog(50) == 0)
                return std::string::npos;
        }
    }
    // Waits until the log holds text, each with a line end after it, the given number of
    // times.
    bool WaitForLog(const std::string& text, std::size_t times) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            std::size_t found = 0;
            for (std::size_t at = log_.find(text);
                 at != std::string::npos && log_.find('\n', at + text.size()) != std::string::npos;
                 at = log_.find(text, at + 1)) {
                ++found;
            }
            if (found >= times) return true;
            if (std::chrono::steady_clock::now() > give_up || ReadLog(50) == 0) return false;
        }
    }
    // Reads the log until every writer has closed it (the host and its calls have ended).
    void ReadLogToEnd() {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (ReadLog(50) != 0 && std::chrono::steady_clock::now() < give_up) {}
    }
    // SIGTERM: the host stops taking calls and ends once none is left; its status.
    int Stop() {
        ::kill(pid_, SIGTERM);
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    // The host's status once it has ended by itself, nullopt when it has not within the
    // patience.
    std::optional<int> WaitForEnd() {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < give_up) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            ::poll(nullptr, 0, 10);
        }
        return std::nullopt;
    }
    // The port it listens on, from its log; 0 when it does not say within the patience.
    int Port() {
        const std::string listening = "listening on 127.0.0.1:";
        const std::size_t at = WaitForLog(listening);
        return at == std::string::npos ? 0 : std::stoi(log_.substr(at + listening.size()));
    }
    pid_t pid() const { return pid_; }
    const std::string& log() const { return log_; }

private:
    // Waits up to timeout_ms for the log and takes what has come; 0 once it has ended.
    ssize_t ReadLog(int timeout_ms) {
        pollfd p{log_fd_, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
        char buffer[4096];
        ssize_t n, last = -1;
        while ((n = ::read(log_fd_, buffer, sizeof buffer)) > 0) {
            log_.append(buffer, std::size_t(n));
            last = n;
        }
        return n == 0 && last < 0 ? 0 : 1;
    }

    pid_t pid_ = -1;
    int log_fd_ = -1;
    std::string log_;
};

// A connection to the port on 127.0.0.1 from the loopback address given; -1 when refused.
inline int Connect(int port, const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The processes whose parent is pid.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const std::string stat = ReadFileBytes(entry.path() / "stat");
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) == 2 &&
            parent == pid) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// Whether the process has ended (gone, or a zombie, which holds no descriptor) within the
// patience.
inline bool Ended(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        const std::string text = ReadFileBytes(stat);
        const std::size_t name_end = text.rfind(')');
        if (name_end == std::string::npos || text.compare(name_end, 4, ") Z ") == 0) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        ::poll(nullptr, 0, 10);
    }
}

inline constexpr char kBusy[] = "All nodes are busy, please call back later.\r\n";

inline int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace e2e

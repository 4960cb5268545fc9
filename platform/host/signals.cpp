#include "platform/host/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/pc/host_devices.h"
#include "platform/pc/noted_signal.h"

namespace pc {
namespace {

constexpr int kTerminationSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
constexpr int kFaultSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// What the handlers share with the program, in a form they may use.
struct Noted {
    int pipe_read = -1, pipe_write = -1;  // wakes the idle call's poll
    uint16_t hang_up_level = 0;
};
Noted noted;

struct Restore {
    volatile sig_atomic_t armed = 0;  // the terminal needs restoring
    int out_fd = -1;
    int tty_fd = -1;  // -1: no termios to put back
    termios saved{};
    char bytes[2][64] = {};
    volatile sig_atomic_t length[2] = {0, 0};
    volatile sig_atomic_t current = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t resumed = 0;
    bool installed = false;
    bool faults_installed = false;
    struct sigaction previous[NSIG] = {};
    std::terminate_handler previous_terminate = nullptr;
};
Restore restore;

// The terminals the COM ports' lines put in raw mode, one slot a line.
struct LineMode {
    volatile sig_atomic_t armed = 0;
    int fd = -1;
    termios saved{};
};
LineMode line_modes[8];

void Wake() {
    if (noted.pipe_write >= 0) [[maybe_unused]]
        auto n = ::write(noted.pipe_write, "s", 1);
}

void OnTerminationSignal(int signal_number) {
    const int saved_errno = errno;
    NoteSignal(signal_number);
    Wake();
    errno = saved_errno;
}

// The self-pipe as a host device: a noted signal makes the idle call's poll return.
class SignalWake final : public HostDevice {
public:
    void AddPollFds(std::vector<pollfd>& fds) override {
        if (noted.pipe_read >= 0) fds.push_back({noted.pipe_read, POLLIN, 0});
    }
    void Pump(const std::vector<pollfd>& fds) override {
        if (fds.empty() || fds[0].revents == 0) return;
        char drain[64];
        while (::read(noted.pipe_read, drain, sizeof drain) > 0) {}
    }
};
SignalWake wake_device;

void WriteRaw(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= std::size_t(n);
    }
}

// Async-signal-safe: only write() and tcsetattr().
void RestoreFromAnywhere() {
    if (!restore.armed) return;
    restore.armed = 0;
    const int saved_errno = errno;
    const sig_atomic_t at = restore.current;
    if (restore.out_fd >= 0)
        WriteRaw(restore.out_fd, restore.bytes[at], std::size_t(restore.length[at]));
    if (restore.tty_fd >= 0) ::tcsetattr(restore.tty_fd, TCSANOW, &restore.saved);
    errno = saved_errno;
}

// The console and every line's terminal, for an end that skips the program's own restoring.
void RestoreAllFromAnywhere() {
    RestoreFromAnywhere();
    const int saved_errno = errno;
    for (LineMode& line : line_modes) {
        if (!line.armed) continue;
        line.armed = 0;
        ::tcsetattr(line.fd, TCSANOW, &line.saved);
    }
    errno = saved_errno;
}

void OnFault(int sig) {
    RestoreAllFromAnywhere();
    // The action the program had before (the default, or a sanitizer's report) takes over:
    // raised now it is delivered when this handler returns; a fault recurs by itself.
    ::sigaction(sig, &restore.previous[sig], nullptr);
    ::raise(sig);
}

void OnResize(int) {
    const int saved_errno = errno;
    restore.resized = 1;
    Wake();
    errno = saved_errno;
}

void OnStop(int sig) {
    const int saved_errno = errno;
    const bool was_armed = restore.armed;
    RestoreFromAnywhere();
    struct sigaction ours {
    }, dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, &ours);
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);  // stops here until continued
    ::sigaction(sig, &ours, nullptr);
    if (was_armed) {
        restore.resumed = 1;
        Wake();
    }
    errno = saved_errno;
}

void RestoreAtExit() { RestoreAllFromAnywhere(); }

void OnTerminate() {
    RestoreAllFromAnywhere();
    if (restore.previous_terminate != nullptr) restore.previous_terminate();
    std::abort();
}

// Installs the handler for a signal, unless the program was started with it ignored.
void Catch(int sig, void (*handler)(int), int flags, struct sigaction* previous) {
    struct sigaction was {};
    ::sigaction(sig, nullptr, &was);
    if (previous != nullptr) *previous = was;
    if (was.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    ::sigaction(sig, &action, nullptr);
}

// The ends that bypass the program's own restoring: the faults, exit() and std::terminate.
void InstallFaultHandlers() {
    if (restore.faults_installed) return;
    restore.faults_installed = true;
    for (int sig : kFaultSignals) Catch(sig, OnFault, 0, &restore.previous[sig]);
    std::atexit(RestoreAtExit);
    restore.previous_terminate = std::set_terminate(OnTerminate);
}

}  // namespace

uint16_t SignalLevel(int signal_number) {
    if (signal_number == SIGHUP) return noted.hang_up_level;
    return uint16_t(128 + signal_number);
}

void InstallHostSignalHandlers(uint16_t hang_up_level) {
    noted.hang_up_level = hang_up_level;
    if (noted.pipe_read >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        noted.pipe_read = fds[0];
        noted.pipe_write = fds[1];
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // Not restarted: a signal also ends a wait the idle call is in.
    for (int sig : kTerminationSignals) Catch(sig, OnTerminationSignal, 0, nullptr);
}

void WatchSignals() { AttachHost(&wake_device); }

void InstallTerminalSignalHandlers() {
    if (restore.installed) return;
    restore.installed = true;
    ::signal(SIGPIPE, SIG_IGN);
    InstallFaultHandlers();
    Catch(SIGWINCH, OnResize, SA_RESTART, nullptr);
    Catch(SIGTSTP, OnStop, SA_RESTART, nullptr);
}

int ArmLineTerminalRestore(int fd, const termios& saved) {
    InstallFaultHandlers();
    for (LineMode& line : line_modes) {
        if (line.armed) continue;
        line.fd = fd;
        line.saved = saved;
        line.armed = 1;
        return static_cast<int>(&line - line_modes);
    }
    return -1;
}

void DisarmLineTerminalRestore(int slot) {
    if (slot >= 0 && slot < static_cast<int>(std::size(line_modes))) line_modes[slot].armed = 0;
}

void ArmTerminalRestore(int out_fd, int tty_fd, const termios& saved, std::string_view bytes) {
    restore.armed = 0;
    restore.out_fd = out_fd;
    restore.tty_fd = tty_fd;
    restore.saved = saved;
    UpdateTerminalRestore(bytes);
    restore.armed = 1;
}

void UpdateTerminalRestore(std::string_view bytes) {
    const sig_atomic_t next = 1 - restore.current;
    const std::size_t n = std::min(bytes.size(), sizeof restore.bytes[0]);
    std::memcpy(restore.bytes[next], bytes.data(), n);
    restore.length[next] = sig_atomic_t(n);
    restore.current = next;
}

bool TerminalRestoreArmed() { return restore.armed; }

void DisarmTerminalRestore() { restore.armed = 0; }

bool TakeTerminalResized() {
    if (!restore.resized) return false;
    restore.resized = 0;
    return true;
}

bool TakeTerminalResumed() {
    if (!restore.resumed) return false;
    restore.resumed = 0;
    return true;
}

}  // namespace pc

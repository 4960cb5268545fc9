#include "tools/doorhost/calls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "kit/core/host_records.h"
#include "platform/host/tcp.h"
#include "tools/common/child_process.h"
#include "tools/common/door_call.h"
#include "tools/common/host_node.h"
#include "tools/common/tool_messages.h"
#include "tools/doorhost/running_calls.h"

namespace door_host {

namespace fs = std::filesystem;

namespace {

constexpr char kBusyMessage[] = "All nodes are busy, please call back later.\r\n";

// The door finds the caller's socket under this number, which its TAVRIN_COM1 names.
constexpr int kDoorSocket = 3;

// Connections the system holds for the host until it takes them (the system caps it): a burst
// of callers waits there, rather than having their connects dropped and sent again a second
// later.
constexpr int kListenBacklog = SOMAXCONN;

// The log: one line an event on standard error, time-stamped.
void Log(const std::string& line) { tool_messages::Log(kProgram, line); }

std::string Describe(const std::optional<int>& status) {
    if (!status) return "an unknown status";
    if (WIFEXITED(*status)) return "error level " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

// The door for one caller. Several calls run at once: none of them may take the sysop's
// terminal, so its standard input and output are /dev/null and its console headless.
door_call::Started StartDoor(const Options& options, const host_node::NodeLock& node,
                             const DropRecord& record, int caller) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return {};
    child_process::SetUp setup;
    setup.argv = options.door;
    setup.argv.push_back("-N" + std::to_string(node.node()));
    setup.search_path = true;
    std::vector<child_process::Setting> settings =
        door_call::Settings({DosPath(fs::absolute(options.host_dir)),
                             "telnet-fd:" + std::to_string(kDoorSocket), options.charset});
    settings.push_back({"TAVRIN_CONSOLE", "none"});
    setup.environment = child_process::EnvironmentWith(settings);
    setup.standard_input = null;
    setup.standard_output = null;
    setup.caller = caller;
    setup.caller_at = kDoorSocket;
    // This process ignores SIGPIPE for itself, the door wants its own way with it.
    setup.default_signals = {SIGPIPE};
    const door_call::Started started = door_call::Start(setup, node, record, kProgram);
    const int start_error = errno;
    ::close(null);
    errno = start_error;
    return started;
}

// The drop record the door wrote back, for the log.
std::string DropRecordRead(const fs::path& host_dir, int node) {
    std::string unread;
    const std::optional<std::vector<uint8_t>> back =
        host_node::ReadFileWhole(host_dir / host_node::DropRecordName(node), unread);
    if (!back || back->size() < DropRecord::kSize) return "no drop record to read back";
    DropRecord drop;
    std::copy_n(back->begin(), DropRecord::kSize, drop.bytes.begin());
    return "drop record: " + std::string(drop.UserName().view()) + ", " +
           std::to_string(drop.TimeLeft()) + " minutes left, security level " +
           std::to_string(drop.SecurityLevel());
}

// Tells a caller who cannot have a call now that every node is busy, and hangs up.
void TurnAway(int caller) {
    [[maybe_unused]] const ssize_t n =
        ::send(caller, kBusyMessage, sizeof kBusyMessage - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(caller, SHUT_RDWR);
}

// The listener's process: the stop signals that have come, and the pipe its handler wakes the
// loop through.
volatile sig_atomic_t stop_signals = 0;
int wake_pipe[2] = {-1, -1};

void OnSignal(int signal) {
    if (signal != SIGCHLD) stop_signals = stop_signals + 1;
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
}

// A call's process: its door once started, and whether the host has ended the call (SIGTERM).
volatile sig_atomic_t door_pid = 0;
volatile sig_atomic_t call_ended = 0;

void EndCall(int) {
    call_ended = 1;
    if (door_pid > 0) ::kill(door_pid, SIGTERM);
}

// The signals of a call's process.
void TakeCallSignals() {
    // A Ctrl-C at the host's terminal reaches the door too, which ends the call; this process
    // outlives it to log the end and free the node. The door starts with the signals'
    // defaults, as a caught signal is reset at exec.
    struct sigaction outlive {};
    outlive.sa_handler = [](int) {};
    sigemptyset(&outlive.sa_mask);
    outlive.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGHUP}) ::sigaction(signal, &outlive, nullptr);
    // SIGTERM comes from the listener when the grace after a stop is over: the door ends the
    // call through its exit procedure.
    struct sigaction end {};
    end.sa_handler = EndCall;
    sigemptyset(&end.sa_mask);
    end.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &end, nullptr);
}

// The process of one call, forked at accept.
[[noreturn]] void RunCall(const Options& options, const Template& t, int listener,
                          const pc::AcceptedCaller& caller) {
    ::close(listener);
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    ::signal(SIGCHLD, SIG_DFL);
    TakeCallSignals();
    ::_exit(ServeCaller(options, t, caller.fd, caller.address));
}

// Closes the listener, so that new callers are refused at once and another host may take the
// port, and gives the calls under way the grace to end by themselves.
void StopListening(int& listener, const RunningCalls& calls, int grace_seconds) {
    ::close(listener);
    listener = -1;
    if (calls.empty()) {
        Log("stopped listening");
    } else {
        Log("stopped listening; " + std::to_string(calls.size()) + " call(s) under way get " +
            std::to_string(grace_seconds) + " seconds to end");
    }
}

// The next caller waiting on the listener; fd -1 when none is.
pc::AcceptedCaller AcceptWaiting(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return {};
    return pc::AcceptCaller(listener, SOCK_CLOEXEC);
}

// A call's process for the caller, or the caller turned away when its address has its calls.
void StartCall(const Options& options, const Template& t, int listener,
               const pc::AcceptedCaller& caller, RunningCalls& calls) {
    if (!calls.Admits(caller.host)) {
        Log("caller " + caller.address + " turned away: " +
            std::to_string(calls.From(caller.host)) + " call(s) from " + caller.host +
            " already");
        TurnAway(caller.fd);
        ::close(caller.fd);
        return;
    }
    pc::SetUpCallerConnection(caller.fd);
    const pid_t pid = ::fork();
    if (pid == 0) RunCall(options, t, listener, caller);
    if (pid > 0) calls.Started(pid, caller.host);
    ::close(caller.fd);
}

void EndCalls(const RunningCalls& calls) {
    if (calls.empty()) return;
    Log("ending the " + std::to_string(calls.size()) + " call(s) still under way");
    for (const pid_t call : calls.Processes()) ::kill(call, SIGTERM);
}

}  // namespace

int OpenListener(const Options& options, std::string& error) {
    const int fd = pc::ListenTcp(options.address, options.port, kListenBacklog, false, &error);
    if (fd >= 0) Log("listening on " + pc::LocalAddressText(fd));
    return fd;
}

bool ServeCalls(const Options& options, const Template& t, int listener, std::string& error) {
    using Clock = std::chrono::steady_clock;
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    RunningCalls calls(options.per_address);
    Clock::time_point grace_end{};
    bool calls_ended = false;
    while (listener >= 0 || !calls.empty()) {
        int timeout_ms = -1;
        if (listener < 0 && !calls_ended) {
            timeout_ms = int(std::max<Clock::rep>(
                0, std::chrono::ceil<std::chrono::milliseconds>(grace_end - Clock::now()).count()));
        }
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            error = std::string("poll failed: ") + std::strerror(errno);
            return false;
        }
        char drain[64];
        while (::read(wake_pipe[0], drain, sizeof drain) > 0) {}
        for (pid_t ended; (ended = ::waitpid(-1, nullptr, WNOHANG)) > 0;) calls.Ended(ended);
        if (listener >= 0 && stop_signals > 0) {
            StopListening(listener, calls, options.grace_seconds);
            grace_end = Clock::now() + std::chrono::seconds(options.grace_seconds);
        }
        // A second stop signal does not wait for the grace to end.
        if (listener < 0 && !calls_ended && (stop_signals > 1 || Clock::now() >= grace_end)) {
            EndCalls(calls);
            calls_ended = true;
        }
        if (listener < 0 || !(fds[1].revents & POLLIN)) continue;
        // Every caller waiting is taken at each wake, so that a burst is answered at once.
        for (pc::AcceptedCaller caller;
             stop_signals == 0 && (caller = AcceptWaiting(listener)).fd >= 0;) {
            StartCall(options, t, listener, caller, calls);
        }
    }
    return true;
}

int ServeStandardInputCall(const Options& options, const Template& t) {
    ::signal(SIGPIPE, SIG_IGN);
    TakeCallSignals();
    pc::SetUpCallerConnection(STDIN_FILENO);
    return ServeCaller(options, t, STDIN_FILENO, pc::PeerAddressText(STDIN_FILENO));
}

int ServeCaller(const Options& options, const Template& t, int caller, const std::string& who) {
    std::string error;
    bool every_node_busy = false;
    const std::optional<host_node::NodeLock> lock =
        host_node::TakeFreeNode(options.host_dir, options.nodes, error, every_node_busy);
    if (!lock) {
        Log("caller " + who + " turned away: " + (every_node_busy ? "every node is busy" : error));
        TurnAway(caller);
        return 0;
    }
    const int node = lock->node();
    const std::string prefix = "node " + std::to_string(node) + ": ";
    if (!WriteNodeFiles(options.host_dir, t, node)) {
        Log(prefix + "cannot write the node's host files for caller " + who);
        ::shutdown(caller, SHUT_RDWR);
        return 1;
    }
    Log(prefix + "call from " + who);
    const door_call::Started started = StartDoor(options, *lock, NodeDropRecord(t, node), caller);
    const pid_t door = started.door;
    if (door < 0) {
        Log(prefix + "cannot start the door: " + std::strerror(errno));
        ::shutdown(caller, SHUT_RDWR);
        return 1;
    }
    if (!started.status_error.empty()) Log(prefix + started.status_error);
    // A SIGTERM that came before the door's number was known is passed on here.
    door_pid = door;
    if (call_ended) ::kill(door, SIGTERM);
    const std::optional<int> status = door_call::Wait(door, *lock);
    ::shutdown(caller, SHUT_RDWR);
    Log(prefix + "door ended with " + Describe(status) + "; " +
        DropRecordRead(options.host_dir, node));
    return 0;
}

}  // namespace door_host

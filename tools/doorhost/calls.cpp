#include "tools/doorhost/calls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "kit/core/host_records.h"
#include "platform/host/tcp.h"
#include "tools/common/child_process.h"
#include "tools/common/host_node.h"
#include "tools/common/tool_messages.h"

namespace door_host {

namespace fs = std::filesystem;

namespace {

constexpr char kBusyMessage[] = "All nodes are busy, please call back later.\r\n";

// The door finds the caller's socket under this number, which its TAVRIN_COM1 names.
constexpr int kDoorSocket = 3;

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
pid_t StartDoor(const Options& options, const host_node::NodeLock& node, int caller) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return -1;
    child_process::SetUp setup;
    setup.argv = options.door;
    setup.argv.push_back("-N" + std::to_string(node.node()));
    setup.search_path = true;
    setup.environment = child_process::EnvironmentWith({
        {"TAVRIN_COM1", "telnet-fd:" + std::to_string(kDoorSocket)},
        {"TAVRIN_CONSOLE", "none"},
        {"PCEXPRESS", DosPath(fs::absolute(options.host_dir))},
    });
    setup.standard_input = null;
    setup.standard_output = null;
    setup.caller = caller;
    setup.caller_at = kDoorSocket;
    setup.node_lock = node.descriptor();
    // This process ignores SIGPIPE for itself, the door wants its own way with it.
    setup.default_signals = {SIGPIPE};
    const pid_t pid = child_process::Start(setup, kProgram);
    const int start_error = errno;
    ::close(null);
    errno = start_error;
    return pid;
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

volatile sig_atomic_t stop_requested = 0;
int wake_pipe[2] = {-1, -1};

void OnSignal(int signal) {
    if (signal != SIGCHLD) stop_requested = 1;
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
}

// The process of one call, forked at accept.
[[noreturn]] void RunCall(const Options& options, const Template& t, int listener, int caller) {
    ::close(listener);
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    ::signal(SIGCHLD, SIG_DFL);
    // A Ctrl-C at the host's terminal reaches the door too, which ends the call; this process
    // outlives it to log the end and free the node. The door starts with the signals'
    // defaults, as a caught signal is reset at exec.
    struct sigaction outlive {};
    outlive.sa_handler = [](int) {};
    sigemptyset(&outlive.sa_mask);
    outlive.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &outlive, nullptr);
    ::_exit(ServeCaller(options, t, caller));
}

}  // namespace

int OpenListener(const Options& options, std::string& error) {
    const int fd = pc::ListenTcp(options.address, options.port, 16, false, &error);
    if (fd >= 0) Log("listening on " + pc::LocalAddressText(fd));
    return fd;
}

bool ServeCalls(const Options& options, const Template& t, int listener, std::string& error) {
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "no pipe";
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int calls = 0;
    while (!stop_requested || calls > 0) {
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {stop_requested ? -1 : listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            error = "poll failed";
            return false;
        }
        char drain[64];
        while (::read(wake_pipe[0], drain, sizeof drain) > 0) {}
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) --calls;
        if (stop_requested || !(fds[1].revents & POLLIN)) continue;
        const int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        pc::SetUpCallerConnection(caller);
        const pid_t pid = ::fork();
        if (pid == 0) RunCall(options, t, listener, caller);
        if (pid > 0) ++calls;
        ::close(caller);
    }
    return true;
}

int ServeCaller(const Options& options, const Template& t, int caller) {
    const std::string who = pc::PeerAddressText(caller);
    std::string error;
    bool every_node_busy = false;
    const std::optional<host_node::NodeLock> lock =
        host_node::TakeFreeNode(options.host_dir, options.nodes, error, every_node_busy);
    if (!lock) {
        Log("caller " + who + " turned away: " + (every_node_busy ? "every node is busy" : error));
        [[maybe_unused]] const ssize_t n =
            ::send(caller, kBusyMessage, sizeof kBusyMessage - 1, MSG_NOSIGNAL);
        ::shutdown(caller, SHUT_RDWR);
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
    const pid_t door = StartDoor(options, *lock, caller);
    if (door < 0) {
        Log(prefix + "cannot start the door: " + std::strerror(errno));
        ::shutdown(caller, SHUT_RDWR);
        return 1;
    }
    const std::optional<int> status = child_process::Wait(door);
    ::shutdown(caller, SHUT_RDWR);
    Log(prefix + "door ended with " + Describe(status) + "; " +
        DropRecordRead(options.host_dir, node));
    return 0;
}

}  // namespace door_host

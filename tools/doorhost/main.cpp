// tavrin-host: a small door host. Answers telnet callers on a TCP listener and runs the door for
// each on a node of its own, with the caller's socket as the door's COM1 (options.h has the
// command line).
//
// A node is held with a lock on HOST-DIR/NODE<n>.LCK while its call lasts, so two hosts
// sharing a host directory never hand out the same node. Each call is a process of its own,
// which writes the node's drop record and configuration from the template, runs the door with
// -N<n>, reads the drop record back into the log and frees the node.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/tcp.h"
#include "tools/common/child_process.h"
#include "tools/common/command_line.h"
#include "tools/common/host_node.h"
#include "tools/common/node_status.h"
#include "tools/common/tool_messages.h"
#include "tools/doorhost/calls.h"
#include "tools/doorhost/host_files.h"
#include "tools/doorhost/options.h"
#include "tools/doorhost/service.h"

namespace {

[[noreturn]] void Fail(const std::string& message) {
    tool_messages::Say(door_host::kProgram, message);
    std::exit(2);
}

// Nodes whose lock file this user cannot open (another user's host left them) are said at the
// start, not told to each caller as every node being busy; with none left, the host ends.
void CheckNodeLocks(const door_host::Options& options) {
    const auto unopenable = host_node::UnopenableLocks(options.host_dir, options.nodes);
    if (int(unopenable.size()) == options.nodes.last - options.nodes.first + 1)
        Fail(unopenable.front().second + ": no node of " + std::to_string(options.nodes.first) +
             " to " + std::to_string(options.nodes.last) + " can be served");
    for (const auto& [node, problem] : unopenable)
        tool_messages::Log(door_host::kProgram,
                           problem + ": node " + std::to_string(node) + " is not served");
}

}  // namespace

int main(int argc, char** argv) {
    if (command_line::AnswerVersion(door_host::kProgram, argc, argv)) return 0;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(door_host::kUsageText, stdout);
        return 0;
    }
    std::string problem;
    std::optional<door_host::Options> options =
        door_host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), problem);
    if (!options) {
        return command_line::RefuseArguments(door_host::kProgram, problem, door_host::kUsageText,
                                             2);
    }
    if (options->who) {
        if (!std::filesystem::is_directory(options->host_dir))
            Fail("there is no host directory " + options->host_dir.string());
        std::fputs(
            node_status::WhoTable(options->host_dir, options->nodes, std::time(nullptr)).c_str(),
            stdout);
        return 0;
    }
    if (options->inetd) {
        // inetd and xinetd give the caller's socket as standard error too: the log, and what
        // the door says there, must not reach the caller.
        if (door_host::SameFile(STDERR_FILENO, STDIN_FILENO)) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) return 2;
            ::close(null);
            tool_messages::SendToSystemLog(door_host::kProgram);
        }
        if (!door_host::IsConnectedSocket(STDIN_FILENO))
            Fail("--inetd: standard input is not a caller's socket");
    }
    // A door that cannot be run ends the host before a caller is answered, not every call.
    if (std::string reason; !child_process::Runnable(options->door[0], true, reason))
        Fail("cannot run the door " + options->door[0] + ": " + reason);
    if (options->template_dir.empty()) options->template_dir = door_host::DefaultTemplate();
    options->host_dir = std::filesystem::absolute(options->host_dir);
    if (door_host::DosPath(options->host_dir).size() + 1 > door_host::kMaxHostPath)
        Fail("the host directory's path is longer than the door takes");
    std::string error;
    const std::optional<door_host::Template> t =
        door_host::LoadTemplate(options->template_dir, door_host::HostFileTool(), error);
    if (!t) Fail(error);
    if (options->inetd) {
        if (!door_host::PrepareHostDir(options->host_dir, options->template_dir, *t, error))
            Fail(error);
        CheckNodeLocks(*options);
        return door_host::ServeStandardInputCall(*options, *t);
    }
    // A listener the service manager passed (socket activation), else its own. An address that
    // cannot be listened on ends the host before the host directory is made.
    int listener = door_host::PassedListener(error);
    if (!error.empty()) Fail(error);
    if (listener >= 0) {
        tool_messages::Log(door_host::kProgram, "listening on " + pc::LocalAddressText(listener) +
                                                    ", the socket the service manager passed");
    } else {
        listener = door_host::OpenListener(*options, error);
        if (listener < 0) Fail("cannot listen on " + error);
    }
    if (!door_host::PrepareHostDir(options->host_dir, options->template_dir, *t, error))
        Fail(error);
    CheckNodeLocks(*options);
    if (!door_host::ServeCalls(*options, *t, listener, error)) Fail(error);
    ::close(listener);
    return 0;
}

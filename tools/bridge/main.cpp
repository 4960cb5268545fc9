// tavrin-bridge: runs the door for a caller of a BBS that writes DOOR32.SYS or DOOR.SYS. Takes
// a free node, writes the node's host records from the drop file into a host directory of its
// own, points COM1 at the caller's line, runs the door and writes the minutes left and the
// security level back into the drop file. Ends with the door's level; its own failures end
// with the levels of sysexits.h, before anything is written, or after the door when the drop
// file cannot be written back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/line_spec.h"
#include "tools/bridge/drop_file.h"
#include "tools/common/child_process.h"
#include "tools/common/command_line.h"
#include "tools/common/door_call.h"
#include "tools/common/host_node.h"
#include "tools/common/node_status.h"
#include "tools/common/tool_messages.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUsage = 64;        // EX_USAGE
constexpr int kBadDropFile = 65;  // EX_DATAERR
constexpr int kNoLine = 66;       // EX_NOINPUT: the caller's descriptor is not open
constexpr int kNoHost = 73;       // EX_CANTCREAT: the host directory or its files
constexpr int kNoWriteBack = 73;  // EX_CANTCREAT as well: the drop file after the door
constexpr int kNodesBusy = 75;    // EX_TEMPFAIL
constexpr int kNoDoor = 127;      // as a shell says of a program it cannot run

// The kit's PCEXPRESS takes at most 79 characters with the backslash it adds.
constexpr std::size_t kMaxHostDir = 78;

const char kUsageText[] =
    "usage: tavrin-bridge DROPFILE [--line FORM] [--charset cp437|utf8|auto] [--host-dir DIR]\n"
    "                     [--bbs-name NAME] -- DOOR [ARG...]\n"
    "       tavrin-bridge --who [--host-dir DIR]\n";

struct Options {
    fs::path drop_file;
    std::optional<std::string> line;
    std::string charset;  // the caller's, for the door's line; empty: as the environment says
    fs::path host_dir;
    std::string bbs_name;
    std::vector<std::string> door;  // the program and its arguments
};

constexpr std::string_view kProgram = "tavrin-bridge";

void Say(const std::string& message) { tool_messages::Say(kProgram, message); }

int Fail(int level, const std::string& message) {
    Say(message);
    return level;
}

fs::path DefaultHostDir() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return fs::path(state) / "korvail" / "bridge";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local" / "state" /
           "korvail" / "bridge";
}

// The options, or nullopt with the argument that could not be used named in problem.
std::optional<Options> ParseArguments(int argc, char** argv, std::string& problem) {
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "--line" || arg == "--charset" || arg == "--host-dir" || arg == "--bbs-name") {
            if (i + 1 == argc || std::strcmp(argv[i + 1], "--") == 0) {
                problem = arg + " needs a value";
                return std::nullopt;
            }
            const char* value = argv[++i];
            pc::LineCharset charset;
            if (arg == "--line") {
                options.line = value;
            } else if (arg == "--charset") {
                options.charset = value;
                if (!pc::ParseLineCharset(options.charset, &charset)) {
                    problem =
                        "--charset takes cp437, utf8 or auto, not \"" + options.charset + "\"";
                    return std::nullopt;
                }
            } else if (arg == "--host-dir") {
                options.host_dir = value;
            } else {
                options.bbs_name = value;
            }
        } else if (arg.rfind("-", 0) == 0) {
            problem = "unknown option \"" + arg + "\"";
            return std::nullopt;
        } else if (!options.drop_file.empty()) {
            problem = "a second drop file \"" + arg + "\"";
            return std::nullopt;
        } else {
            options.drop_file = arg;
        }
    }
    for (++i; i < argc; ++i) options.door.emplace_back(argv[i]);
    if (options.drop_file.empty()) problem = "no drop file";
    else if (options.door.empty()) problem = "no door after \"--\"";
    if (!problem.empty()) return std::nullopt;
    if (options.host_dir.empty()) options.host_dir = DefaultHostDir();
    return options;
}

// --who and --host-dir DIR in either order, and nothing else: the host directory whose nodes
// to show.
std::optional<fs::path> ParseWhoArguments(int argc, char** argv) {
    fs::path host_dir;
    bool who = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--who") == 0 && !who) {
            who = true;
        } else if (std::strcmp(argv[i], "--host-dir") == 0 && i + 1 < argc && host_dir.empty()) {
            host_dir = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    if (!who) return std::nullopt;
    return host_dir.empty() ? DefaultHostDir() : host_dir;
}

// The descriptor a telnet-fd:N or fd:N line names, -1 for any other form.
int LineDescriptor(const std::string& line) {
    for (const char* prefix : {"telnet-fd:", "fd:"}) {
        const std::size_t length = std::strlen(prefix);
        if (line.compare(0, length, prefix) != 0) continue;
        int fd = -1;
        const char* end = line.data() + line.size();
        auto [stop, failure] = std::from_chars(line.data() + length, end, fd);
        return failure == std::errc() && stop == end ? fd : -1;
    }
    return -1;
}

// The drop file's handle, as the bridge finds it.
bridge::HandleFacts FactsOf(int handle) {
    struct stat in {};
    struct stat out {};
    struct stat line {};
    bridge::HandleFacts facts;
    facts.stdin_is_socket = ::fstat(0, &in) == 0 && S_ISSOCK(in.st_mode);
    facts.is_standard_terminal = handle >= 0 && ::isatty(handle) && ::isatty(0) && ::isatty(1) &&
                                 ::fstat(handle, &line) == 0 && ::fstat(1, &out) == 0 &&
                                 line.st_rdev == in.st_rdev && line.st_rdev == out.st_rdev;
    return facts;
}

pid_t door_pid = -1;

// A BBS ending the call ends it through the door, which writes its record back first.
void PassOn(int signal) {
    if (door_pid > 0) ::kill(door_pid, signal);
}

// The door, with only the standard descriptors, the caller's line (line_fd, -1 for none) and
// the node's lock. An empty charset leaves the door's TAVRIN_COM1_CHARSET as the environment
// has it.
door_call::Started StartDoor(const std::vector<std::string>& door, const host_node::NodeLock& node,
                             const DropRecord& record, int line_fd, const std::string& pcexpress,
                             const std::string& line, const std::string& charset) {
    child_process::SetUp setup;
    setup.argv = {door[0], "-N" + std::to_string(node.node())};
    setup.argv.insert(setup.argv.end(), door.begin() + 1, door.end());
    setup.environment =
        child_process::EnvironmentWith(door_call::Settings({pcexpress, line, charset}));
    setup.caller = line_fd;
    return door_call::Start(setup, node, record, kProgram);
}

// The door's level, as a shell gives it: 128 and the signal's number for a signal.
int DoorLevel(const std::optional<int>& status) {
    if (status && WIFEXITED(*status)) return WEXITSTATUS(*status);
    return status && WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : kNoDoor;
}

int Run(const Options& options) {
    const std::string drop_name = options.drop_file.string();
    std::string error;
    std::optional<bridge::CallerDrop> drop = bridge::ReadDropFile(options.drop_file, error);
    if (!drop) return Fail(kBadDropFile, drop_name + ": " + error);
    if (!options.bbs_name.empty()) drop->bbs_name = options.bbs_name;

    std::string line =
        options.line ? *options.line : bridge::LineForm(*drop, FactsOf(drop->handle));
    if (line == "local") line.clear();
    const int line_fd = LineDescriptor(line);
    if (line_fd >= 0 && ::fcntl(line_fd, F_GETFD) < 0) {
        return Fail(kNoLine, (options.line ? std::string("--line ") + line
                                           : drop_name + ": the handle on line 2") +
                                 ": descriptor " + std::to_string(line_fd) + " is not open");
    }

    std::error_code failed;
    fs::create_directories(options.host_dir, failed);
    const fs::path host_dir = fs::absolute(options.host_dir, failed);
    if (failed || !fs::is_directory(host_dir)) {
        const std::string reason = failed ? failed.message() : std::strerror(ENOTDIR);
        return Fail(kNoHost,
                    "cannot make the host directory " + options.host_dir.string() + ": " + reason);
    }
    if (host_dir.string().size() > kMaxHostDir) {
        return Fail(kNoHost, "the host directory's path is longer than " +
                                 std::to_string(kMaxHostDir) + " characters: " + host_dir.string());
    }
    bool every_node_busy = false;
    std::optional<host_node::NodeLock> lock =
        host_node::TakeFreeNode(host_dir, {}, error, every_node_busy);
    if (!lock) return Fail(every_node_busy ? kNodesBusy : kNoHost, error);
    const int node = lock->node();

    DropRecord record = host_node::TemplateDropRecord();
    HostConfig config = host_node::TemplateHostConfig();
    bridge::FillRecords(*drop, node, line.empty(), record, config);
    const fs::path record_path = host_dir / host_node::DropRecordName(node);
    using host_node::Keep;
    if (!host_node::WriteFileWhole(record_path, record.bytes, error, Keep::ForTheCall) ||
        !host_node::WriteFileWhole(host_dir / host_node::HostConfigName(node), config.bytes,
                                   error, Keep::ForTheCall)) {
        return Fail(kNoHost, error);
    }

    struct sigaction pass_on {};
    pass_on.sa_handler = PassOn;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(signal, &pass_on, nullptr);
    const door_call::Started started =
        StartDoor(options.door, *lock, record, line_fd, host_dir.string(), line, options.charset);
    door_pid = started.door;
    if (door_pid < 0)
        return Fail(kNoDoor, std::string("cannot start the door: ") + std::strerror(errno));
    if (!started.status_error.empty()) Say(started.status_error);
    const int level = DoorLevel(door_call::Wait(door_pid, *lock));

    // A drop file that does not get the door's figures back is a failure, whatever the door's
    // level: the BBS would take the old ones for the call's.
    const std::string door_ended = "; the door ended with level " + std::to_string(level);
    DropRecord after;
    if (!host_node::ReadRecord(record_path, after, error)) {
        return Fail(kNoWriteBack,
                    "the door's record is not there to write back: " + error + door_ended);
    }
    // The door's budget is kept within 0 to 999 minutes: what it used or was given goes back
    // as a change to the BBS's own figure.
    const long minutes = drop->minutes_left + (after.TimeLeft() - record.TimeLeft());
    const std::string updated = bridge::UpdatedDropFile(*drop, minutes, after.SecurityLevel());
    if (!host_node::WriteFileWhole(
            options.drop_file,
            std::span(reinterpret_cast<const uint8_t*>(updated.data()), updated.size()), error)) {
        return Fail(kNoWriteBack, error + door_ended);
    }
    return level;
}

}  // namespace

int main(int argc, char** argv) {
    if (command_line::AnswerVersion(kProgram, argc, argv)) return 0;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << kUsageText;
        return 0;
    }
    if (std::find_if(argv + 1, argv + argc, [](const char* arg) {
            return std::string_view(arg) == "--who";
        }) != argv + argc) {
        const std::optional<fs::path> host_dir = ParseWhoArguments(argc, argv);
        if (!host_dir) {
            return command_line::RefuseArguments(
                kProgram, "--who takes --host-dir DIR and nothing else", kUsageText, kUsage);
        }
        if (!fs::is_directory(*host_dir))
            return Fail(kNoHost, "there is no host directory " + host_dir->string());
        std::cout << node_status::WhoTable(*host_dir, {}, std::time(nullptr));
        return 0;
    }
    std::string problem;
    const std::optional<Options> options = ParseArguments(argc, argv, problem);
    if (!options) {
        return command_line::RefuseArguments(kProgram, problem, kUsageText, kUsage);
    }
    return Run(*options);
}

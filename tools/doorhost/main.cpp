// tavrin-host: a small door host. Answers telnet callers on a TCP listener and runs the door for
// each on a node of its own, with the caller's socket as the door's COM1:
//
//   tavrin-host [--listen ADDRESS:PORT] [--host-template DIR] [--host-dir DIR] [--nodes A-B]
//               -- DOOR [ARGS...]
//
// A node is held with a lock on HOST-DIR/NODE<n>.LCK while its call lasts, so two hosts
// sharing a host directory never hand out the same node. Each call is a process of its own,
// which writes the node's drop record and configuration from the template, runs the door with
// -N<n>, reads the drop record back into the log and frees the node.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/host_records.h"
#include "platform/host/tcp.h"
#include "platform/line_spec.h"
#include "tools/common/command_line.h"

namespace fs = std::filesystem;

namespace {

constexpr char kBusyMessage[] = "All nodes are busy, please call back later.\r\n";
// The kit's limit for PCEXPRESS, the backslash it adds included.
constexpr std::size_t kMaxHostPath = 79;

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 2323;
    fs::path template_dir;
    fs::path host_dir = "host";
    int first_node = 1, last_node = 9;
    std::vector<std::string> door;  // the program and its arguments
};

// The host's records as the template gives them, ready to be written for a node.
struct Template {
    std::vector<uint8_t> drop, config, conferences, stats;
    bool has_text = false;  // a text/ folder of the host's screens
};

void Log(const std::string& line) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string out = std::string(stamp) + " tavrin-host: " + line + "\n";
    // One write a line, so that the lines of calls running at once never mix.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "tavrin-host: %s\n", message.c_str());
    std::exit(2);
}

constexpr const char* kUsageText =
    "usage: tavrin-host [--listen ADDRESS:PORT] [--host-template DIR]\n"
    "                   [--host-dir DIR] [--nodes A-B] -- DOOR [ARGS...]\n";

int Usage() {
    std::fputs(kUsageText, stderr);
    return 2;
}

// The folder of this program, for the tools and samples installed beside it.
fs::path ProgramDir() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

fs::path DefaultTemplate() {
    const fs::path installed = ProgramDir() / "../share/korvail/examples/host";
    std::error_code error;
    if (fs::is_directory(installed, error)) return fs::weakly_canonical(installed);
    return KORVAIL_SOURCE_EXAMPLES "/host";
}

std::optional<std::vector<uint8_t>> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const fs::path partial = path.string() + ".new";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code error;
    fs::rename(partial, path, error);
    return !error;
}

// A record of the template: the file itself, else its text form made into one by the host-file
// tool beside this program (or on the PATH).
std::vector<uint8_t> TemplateRecord(const fs::path& dir, const std::string& name,
                                    std::size_t size) {
    std::optional<std::vector<uint8_t>> bytes = ReadBytes(dir / name);
    if (!bytes) {
        const fs::path text = dir / (name + ".txt");
        if (!fs::exists(text)) Fail("the template " + dir.string() + " has no " + name);
        char made[] = "/tmp/tavrin-host.XXXXXX";
        const int fd = ::mkstemp(made);
        if (fd < 0) Fail("no temporary file for " + name);
        ::close(fd);
        const fs::path beside = ProgramDir() / "hostfile";
        const std::string tool = fs::exists(beside) ? beside.string() : "hostfile";
        // The record's name tells the tool its kind; the file is made under a name of ours.
        const std::string command = "'" + tool + "' --kind=" +
                                    (name.starts_with("PCEDOOR")   ? "drop"
                                     : name.starts_with("EXPRESS") ? "config"
                                     : name == "CONFER.CFG"        ? "conference"
                                                                   : "stats") +
                                    " create '" + made + "' < '" + text.string() + "'";
        const int status = std::system(command.c_str());
        bytes = ReadBytes(made);
        ::unlink(made);
        if (status != 0 || !bytes) Fail("could not make " + name + " from " + text.string());
    }
    if (bytes->size() < size) Fail(name + " of the template is shorter than its record");
    return *bytes;
}

Template LoadTemplate(const fs::path& dir) {
    Template t;
    t.drop = TemplateRecord(dir, "PCEDOOR.DA1", DropRecord::kSize);
    t.config = TemplateRecord(dir, "EXPRESS.CF1", HostConfig::kSize);
    t.conferences = TemplateRecord(dir, "CONFER.CFG", ConferenceRecord::kSize);
    t.stats = TemplateRecord(dir, "BBS.DAT", BbsStatsRecord::kSize);
    t.has_text = fs::is_directory(dir / "text");
    return t;
}

// A host path as the door takes it in PCEXPRESS and TextFileDir: drive C: is the host's root.
std::string DosPath(const fs::path& path) {
    std::string dos = "C:" + path.string();
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    if (dos.back() != '\\') dos += '\\';
    return dos;
}

// The shared files go in once, and stay: the door and the host keep them up to date.
void PrepareHostDir(const Options& options, const Template& t) {
    std::error_code error;
    fs::create_directories(options.host_dir, error);
    if (error) Fail("cannot make " + options.host_dir.string() + ": " + error.message());
    const auto keep_or_write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        const fs::path path = options.host_dir / name;
        if (!fs::exists(path) && !WriteBytes(path, bytes)) Fail("cannot write " + path.string());
    };
    keep_or_write("CONFER.CFG", t.conferences);
    keep_or_write("BBS.DAT", t.stats);
    if (t.has_text && !fs::exists(options.host_dir / "text")) {
        fs::copy(options.template_dir / "text", options.host_dir / "text",
                 fs::copy_options::recursive, error);
        if (error) Fail("cannot copy the host's screens: " + error.message());
    }
}

// The node's lock, held while the call lasts: its descriptor, or -1 for every node busy.
int TakeNode(const Options& options, int* node) {
    for (int n = options.first_node; n <= options.last_node; ++n) {
        const fs::path lock = options.host_dir / ("NODE" + std::to_string(n) + ".LCK");
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *node = n;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool WriteNodeFiles(const Options& options, const Template& t, int node) {
    DropRecord drop;
    std::copy_n(t.drop.begin(), DropRecord::kSize, drop.bytes.begin());
    drop.SetNodeNumber(uint8_t(node));
    drop.SetLocalLogon(false);
    drop.SetComPort(1);
    drop.SetCommDriver(0);
    std::vector<uint8_t> drop_bytes = t.drop;
    std::copy(drop.bytes.begin(), drop.bytes.end(), drop_bytes.begin());

    HostConfig config;
    std::copy_n(t.config.begin(), HostConfig::kSize, config.bytes.begin());
    if (t.has_text) config.SetTextFileDir(DosPath(fs::absolute(options.host_dir) / "text"));
    std::vector<uint8_t> config_bytes = t.config;
    std::copy(config.bytes.begin(), config.bytes.end(), config_bytes.begin());

    const std::string digit = std::to_string(node);
    return WriteBytes(options.host_dir / ("PCEDOOR.DA" + digit), drop_bytes) &&
           WriteBytes(options.host_dir / ("EXPRESS.CF" + digit), config_bytes);
}

std::string Describe(int status) {
    if (WIFEXITED(status)) return "error level " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The door for one caller: its own process, the caller's socket its only inherited descriptor
// but the three standard ones.
constexpr int kDoorSocket = 3;

int RunDoor(const Options& options, int node, int caller) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::signal(SIGCHLD, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        const int null = ::open("/dev/null", O_RDWR);
        // Several calls run at once: none of them may take the sysop's terminal.
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        // The caller's socket as descriptor 3 and nothing above it: whatever this host was
        // started with stays out of the door as well.
        if (caller != kDoorSocket && ::dup2(caller, kDoorSocket) < 0) ::_exit(127);
        ::fcntl(kDoorSocket, F_SETFD, 0);
        if (::close_range(kDoorSocket + 1, ~0U, 0) != 0) {
            for (long fd = kDoorSocket + 1, end = ::sysconf(_SC_OPEN_MAX); fd < end; ++fd) {
                ::close(int(fd));
            }
        }
        ::setenv("TAVRIN_COM1", ("telnet-fd:" + std::to_string(kDoorSocket)).c_str(), 1);
        ::setenv("TAVRIN_CONSOLE", "none", 1);
        ::setenv("PCEXPRESS", DosPath(fs::absolute(options.host_dir)).c_str(), 1);
        std::vector<std::string> args = options.door;
        args.push_back("-N" + std::to_string(node));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "tavrin-host: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// One caller, in a process of its own.
int ServeCaller(const Options& options, const Template& t, int caller) {
    const std::string who = pc::PeerAddressText(caller);
    int node = 0;
    const int lock = TakeNode(options, &node);
    if (lock < 0) {
        Log("caller " + who + " turned away: every node is busy");
        [[maybe_unused]] const ssize_t n =
            ::send(caller, kBusyMessage, sizeof kBusyMessage - 1, MSG_NOSIGNAL);
        ::shutdown(caller, SHUT_RDWR);
        return 0;
    }
    const std::string prefix = "node " + std::to_string(node) + ": ";
    if (!WriteNodeFiles(options, t, node)) {
        Log(prefix + "cannot write the node's host files for caller " + who);
        ::shutdown(caller, SHUT_RDWR);
        return 1;
    }
    Log(prefix + "call from " + who);
    const int status = RunDoor(options, node, caller);
    ::shutdown(caller, SHUT_RDWR);
    std::string line = prefix + "door ended with " + Describe(status);
    if (const auto back = ReadBytes(options.host_dir / ("PCEDOOR.DA" + std::to_string(node)));
        back && back->size() >= DropRecord::kSize) {
        DropRecord drop;
        std::copy_n(back->begin(), DropRecord::kSize, drop.bytes.begin());
        line += "; drop record: " + std::string(drop.UserName().view()) + ", " +
                std::to_string(drop.TimeLeft()) + " minutes left, security level " +
                std::to_string(drop.SecurityLevel());
    } else {
        line += "; no drop record to read back";
    }
    Log(line);
    ::close(lock);
    return 0;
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

int Listen(const Options& options) {
    std::string error;
    const int fd = pc::ListenTcp(options.address, options.port, 16, false, &error);
    if (fd < 0) Fail("cannot listen on " + error);
    Log("listening on " + pc::LocalAddressText(fd));
    return fd;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--listen") {
            if (!pc::ParseAddressPort(value, &options->address, &options->port)) return false;
        } else if (arg == "--host-template") {
            options->template_dir = value;
        } else if (arg == "--host-dir") {
            options->host_dir = value;
        } else if (arg == "--nodes") {
            int first = 0, last = 0;
            char extra = 0;
            const int fields = std::sscanf(value.c_str(), "%d-%d%c", &first, &last, &extra);
            if (fields == 1) last = first;
            if ((fields != 1 && fields != 2) || first < 1 || last > 9 || first > last) return false;
            options->first_node = first;
            options->last_node = last;
        } else {
            return false;
        }
    }
    for (; i < argc; ++i) options->door.push_back(argv[i]);
    return !options->door.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (command_line::AnswerVersion("tavrin-host", argc, argv)) return 0;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();
    if (options.template_dir.empty()) options.template_dir = DefaultTemplate();
    options.host_dir = fs::absolute(options.host_dir);
    if (DosPath(options.host_dir).size() + 1 > kMaxHostPath)
        Fail("the host directory's path is longer than the door takes");
    const Template t = LoadTemplate(options.template_dir);
    // An address that cannot be listened on ends the host before the host directory is made.
    const int listener = Listen(options);
    PrepareHostDir(options, t);

    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) Fail("no pipe");
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int calls = 0;
    while (!stop_requested || calls > 0) {
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {stop_requested ? -1 : listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) Fail("poll failed");
        char drain[64];
        while (::read(wake_pipe[0], drain, sizeof drain) > 0) {}
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) --calls;
        if (stop_requested || !(fds[1].revents & POLLIN)) continue;
        const int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        pc::SetUpCallerConnection(caller);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(listener);
            ::close(wake_pipe[0]);
            ::close(wake_pipe[1]);
            ::signal(SIGCHLD, SIG_DFL);
            // A Ctrl-C at the host's terminal reaches the door too, which ends the call; this
            // process outlives it to log the end and free the node. The door starts with the
            // signals' defaults, as a caught signal is reset at exec.
            struct sigaction outlive {};
            outlive.sa_handler = [](int) {};
            sigemptyset(&outlive.sa_mask);
            outlive.sa_flags = SA_RESTART;
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &outlive, nullptr);
            ::_exit(ServeCaller(options, t, caller));
        }
        if (pid > 0) ++calls;
        ::close(caller);
    }
    ::close(listener);
    return 0;
}

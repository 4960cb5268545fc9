// The door with a remote caller on a loopback socket: how soon the caller sees the menu after
// the door is started, how fast a large screen file reaches the caller against the sysop's
// screen, through the UART and through the FOSSIL, and what a caller idling at the menu costs;
// beside the first two, the same jobs done by the least program that does them
// (bench/reference/).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_host.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kOneByte = std::string(KORVAIL_BINARY_DIR) + "/reference_one_byte";
const std::string kLoopbackWriter = std::string(KORVAIL_BINARY_DIR) + "/reference_loopback_writer";

// The sample host with a drop record for a remote call on COM1; with fossil, the host's
// record asks for the FOSSIL (CommDriver 3) and the door is started with one.
struct RemoteSample : bench::SampleRun {
    explicit RemoteSample(bool fossil = false) : fossil(fossil) {
        if (pcexpress.empty()) return;
        const std::string set = bench::kTool + " set '" + run +
                                "/host/PCEDOOR.DA1' <<'END'\nLocalLogon = 0\nComPort = 1\n" +
                                (fossil ? "CommDriver = 3\n" : "") + "END";
        if (std::system(set.c_str()) != 0) pcexpress.clear();
    }
    bool fossil;
};

// A listener on the loopback for the door to connect to, as its caller.
struct CallerListener {
    CallerListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 1);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~CallerListener() { close(fd); }
    int Accept() const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd = -1;
    int port = 0;
};

// The door started for a call on the listener's port; its console on sysop_fd (a terminal),
// or headless when that is -1.
pid_t StartRemoteDoor(const RemoteSample& sample, const CallerListener& caller, int sysop_fd) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir((sample.run + "/door").c_str()) != 0) _exit(126);
        setenv("PCEXPRESS", sample.pcexpress.c_str(), 1);
        setenv("TAVRIN_COM1", ("connect:127.0.0.1:" + std::to_string(caller.port)).c_str(), 1);
        if (sample.fossil) setenv("TAVRIN_FOSSIL", "on", 1);
        if (sysop_fd >= 0) {
            setsid();
            ioctl(sysop_fd, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(sysop_fd, fd);
            setenv("TERM", "xterm", 1);
            setenv("TAVRIN_CONSOLE", "terminal", 1);
        } else {
            setenv("TAVRIN_CONSOLE", "none", 1);
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        }
        execl(bench::kDoor.c_str(), bench::kDoor.c_str(), "-N1", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The sysop's terminal, rendered, to see when a text is on it: the console draws what
// changed, not the bytes the caller gets.
class SysopScreen {
public:
    SysopScreen() : vt_(vterm_new(kRows, kColumns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~SysopScreen() { vterm_free(vt_); }
    void Write(const char* bytes, std::size_t size) { vterm_input_write(vt_, bytes, size); }
    bool Shows(const std::string& text) const {
        for (int row = 0; row < kRows; ++row) {
            std::string line;
            for (int column = 0; column < kColumns; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
                line += cell.chars[0] >= 0x20 && cell.chars[0] < 0x7F ? char(cell.chars[0]) : ' ';
            }
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    static constexpr int kRows = 26, kColumns = 80;
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
};

// Reads fd until text has arrived (searching what came so far) or the patience runs out; a
// sysop's terminal, when given, is read meanwhile, since the door waits for it to take its
// output.
bool ReadUntil(int fd, const std::string& text, std::string* received, int sysop_fd = -1,
               SysopScreen* sysop = nullptr) {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    while (received->find(text) == std::string::npos) {
        if (Clock::now() > give_up) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {sysop_fd, POLLIN, 0}};
        if (poll(fds, sysop_fd >= 0 ? 2 : 1, 100) < 1) continue;
        if (sysop_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            const ssize_t n = read(sysop_fd, buffer, sizeof buffer);
            if (n > 0) sysop->Write(buffer, std::size_t(n));
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        received->append(buffer, std::size_t(n));
    }
    return true;
}

bool ReadSome(int fd, std::string* received) {
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    if (poll(&p, 1, 20000) != 1) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) received->append(buffer, std::size_t(n));
    return n > 0;
}

// A reference program started with its arguments, its output to /dev/null.
pid_t StartReference(const std::string& program, const std::vector<std::string>& arguments) {
    const pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

void EndDoor(pid_t door, rusage* usage = nullptr) {
    kill(door, SIGTERM);
    int status = 0;
    rusage ignored{};
    wait4(door, &status, 0, usage != nullptr ? usage : &ignored);
}

// From fork to the first byte the caller gets, and to the menu's prompt on the caller's side.
void BM_RemoteLaunchToMenu(benchmark::State& state) {
    const RemoteSample sample;
    if (sample.pcexpress.empty()) {
        state.SkipWithError("sample host not made");
        return;
    }
    double first_byte_ms = 0, prompt_ms = 0;
    for (auto _ : state) {
        const CallerListener caller;
        const auto start = Clock::now();
        const pid_t door = StartRemoteDoor(sample, caller, -1);
        const int fd = caller.Accept();
        std::string received;
        const bool first = fd >= 0 && ReadSome(fd, &received);
        const auto first_byte = Clock::now();
        const bool prompt = first && ReadUntil(fd, "Comnd", &received);
        const auto at_prompt = Clock::now();
        if (!prompt) state.SkipWithError("no menu on the caller's side");
        first_byte_ms += std::chrono::duration<double, std::milli>(first_byte - start).count();
        prompt_ms += std::chrono::duration<double, std::milli>(at_prompt - start).count();
        EndDoor(door);
        if (fd >= 0) close(fd);
    }
    state.counters["first_byte_ms"] = first_byte_ms / double(state.iterations());
    state.counters["menu_prompt_ms"] = prompt_ms / double(state.iterations());
}
BENCHMARK(BM_RemoteLaunchToMenu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same first byte from a program that only connects and writes one.
void BM_OneByteLaunchToFirstByte(benchmark::State& state) {
    double first_byte_ms = 0;
    for (auto _ : state) {
        const CallerListener caller;
        const auto start = Clock::now();
        const pid_t program = StartReference(kOneByte, {"connect", std::to_string(caller.port)});
        const int fd = caller.Accept();
        std::string received;
        if (fd < 0 || !ReadSome(fd, &received)) state.SkipWithError("no byte from the program");
        first_byte_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        int status = 0;
        waitpid(program, &status, 0);
        if (fd >= 0) close(fd);
    }
    state.counters["first_byte_ms"] = first_byte_ms / double(state.iterations());
}
BENCHMARK(BM_OneByteLaunchToFirstByte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A screen file's text: 1 MB of coloured lines, then the end the readers look for.
const std::string kEndOfScreen = "end of the big screen";
std::string BigScreen() {
    std::string screen;
    for (int line = 0; screen.size() < 1000000; ++line) {
        screen += "\x1b[1;3" + std::to_string(line % 8) + "mLine " + std::to_string(line) +
                  " of a long screen file, shown to the caller and to the sysop alike.\r\n";
    }
    return screen + kEndOfScreen + "\r\n";
}

// After the caller's key at start: reads the caller's socket, and the sysop's terminal when
// there is one, until each shows the end of the screen; the times they did, or start when one
// never did within a minute.
struct Arrivals {
    Clock::time_point caller{}, sysop{};
};
Arrivals ReadScreenUntilEnd(Clock::time_point start, int caller, int master, SysopScreen* sysop) {
    Arrivals done;
    if (master < 0) done.sysop = start;
    std::string to_caller;
    char buffer[65536];
    fcntl(caller, F_SETFL, O_NONBLOCK);
    const auto give_up = start + std::chrono::seconds(60);
    while ((done.caller == Clock::time_point{} || done.sysop == Clock::time_point{}) &&
           Clock::now() < give_up) {
        pollfd fds[2] = {{caller, POLLIN, 0}, {master, POLLIN, 0}};
        poll(fds, master >= 0 ? 2 : 1, 100);
        for (pollfd& p : fds) {
            if (p.fd < 0 || (p.revents & POLLIN) == 0) continue;
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            if (p.fd == master) {
                sysop->Write(buffer, std::size_t(n));
                if (done.sysop == Clock::time_point{} && sysop->Shows(kEndOfScreen))
                    done.sysop = Clock::now();
                continue;
            }
            // Only the tail need be searched for the end.
            const std::size_t from = to_caller.size() > kEndOfScreen.size()
                                         ? to_caller.size() - kEndOfScreen.size()
                                         : 0;
            to_caller.append(buffer, std::size_t(n));
            if (done.caller == Clock::time_point{} &&
                to_caller.find(kEndOfScreen, from) != std::string::npos)
                done.caller = Clock::now();
        }
    }
    if (done.caller == Clock::time_point{}) done.caller = start;
    if (done.sysop == Clock::time_point{}) done.sysop = start;
    return done;
}

// The door's screen file made 1 MB long, shown when the caller adds a board: the time from
// the key to the file's last line on the caller's socket and on the sysop's terminal, read
// side by side as fast as they come; through the UART (0) or the FOSSIL (1).
void BM_ScreenFileToRemoteCaller(benchmark::State& state) {
    const RemoteSample sample(state.range(0) != 0);
    if (sample.pcexpress.empty()) {
        state.SkipWithError("sample host not made");
        return;
    }
    const std::string screen = BigScreen();
    bench::WriteText(sample.run + "/door/ZEK!KRVL.ANS", screen);
    double caller_seconds = 0, sysop_seconds = 0;
    for (auto _ : state) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        winsize size{};
        size.ws_row = 26;
        size.ws_col = 80;
        ioctl(master, TIOCSWINSZ, &size);
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        const CallerListener listener;
        const pid_t door = StartRemoteDoor(sample, listener, slave);
        close(slave);
        const int caller = listener.Accept();
        std::string to_caller;
        fcntl(master, F_SETFL, O_NONBLOCK);
        SysopScreen sysop;
        if (caller < 0 || !ReadUntil(caller, "Comnd", &to_caller, master, &sysop)) {
            state.SkipWithError("no menu");
            EndDoor(door);
            break;
        }
        const auto start = Clock::now();
        if (write(caller, "a", 1) != 1) state.SkipWithError("caller cannot type");
        const Arrivals done = ReadScreenUntilEnd(start, caller, master, &sysop);
        if (done.caller == start || done.sysop == start)
            state.SkipWithError("the screen did not arrive whole");
        caller_seconds += std::chrono::duration<double>(done.caller - start).count();
        sysop_seconds += std::chrono::duration<double>(done.sysop - start).count();
        EndDoor(door);
        close(caller);
        close(master);
    }
    const double megabytes = double(screen.size()) / 1e6 * double(state.iterations());
    state.counters["caller_MB_per_s"] = megabytes / caller_seconds;
    state.counters["sysop_MB_per_s"] = megabytes / sysop_seconds;
}
BENCHMARK(BM_ScreenFileToRemoteCaller)
    ->ArgName("fossil")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The same bytes from a program that connects, waits for the key and writes the file to the
// socket as it reads it: the time from the key to the end on the caller's socket.
void BM_LoopbackWriterToCaller(benchmark::State& state) {
    char pattern[] = "/tmp/korvail-bench.XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string screen = BigScreen();
    bench::WriteText(folder + "/screen", screen);
    double caller_seconds = 0;
    for (auto _ : state) {
        const CallerListener listener;
        const pid_t program =
            StartReference(kLoopbackWriter, {std::to_string(listener.port), folder + "/screen"});
        const int caller = listener.Accept();
        const auto start = Clock::now();
        if (caller < 0 || write(caller, "a", 1) != 1) state.SkipWithError("no writer");
        const Arrivals done = ReadScreenUntilEnd(start, caller, -1, nullptr);
        if (done.caller == start) state.SkipWithError("the screen did not arrive whole");
        caller_seconds += std::chrono::duration<double>(done.caller - start).count();
        int status = 0;
        waitpid(program, &status, 0);
        if (caller >= 0) close(caller);
    }
    std::filesystem::remove_all(folder);
    const double megabytes = double(screen.size()) / 1e6 * double(state.iterations());
    state.counters["caller_MB_per_s"] = megabytes / caller_seconds;
}
BENCHMARK(BM_LoopbackWriterToCaller)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// CPU time of the process so far, summed over its threads, from the scheduler's own count
// in nanoseconds (the tick counts of /proc/PID/stat are too coarse for a door at rest).
double ProcessCpuSeconds(pid_t pid) {
    double seconds = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) seconds += nanoseconds / 1e9;
    }
    return seconds;
}

// The times the process has gone to sleep so far, over its threads (each a wake after it).
double ProcessSleeps(pid_t pid) {
    double sleeps = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) sleeps += std::stod(line.substr(24));
        }
    }
    return sleeps;
}

// A caller at the menu who types nothing: the door's CPU time from the menu's prompt on the
// caller's side to the end of the wait, against the time waited, and how often it woke in
// that time.
void BM_RemoteIdleAtTheMenu(benchmark::State& state) {
    const RemoteSample sample;
    if (sample.pcexpress.empty()) {
        state.SkipWithError("sample host not made");
        return;
    }
    const auto waited = std::chrono::milliseconds(state.range(0));
    double cpu_seconds = 0, wall_seconds = 0, total_cpu = 0, wakes = 0;
    for (auto _ : state) {
        const CallerListener listener;
        const pid_t door = StartRemoteDoor(sample, listener, -1);
        const int caller = listener.Accept();
        std::string received;
        if (caller < 0 || !ReadUntil(caller, "Comnd", &received)) {
            state.SkipWithError("no menu");
            EndDoor(door);
            break;
        }
        const double at_menu = ProcessCpuSeconds(door);
        const double sleeps_at_menu = ProcessSleeps(door);
        std::this_thread::sleep_for(waited);
        const double at_end = ProcessCpuSeconds(door);
        wakes += ProcessSleeps(door) - sleeps_at_menu;
        rusage usage{};
        EndDoor(door, &usage);
        close(caller);
        cpu_seconds += at_end - at_menu;
        total_cpu += bench::CpuSeconds(usage);
        wall_seconds += std::chrono::duration<double>(waited).count();
    }
    state.counters["idle_cpu_share_percent"] = 100.0 * cpu_seconds / wall_seconds;
    state.counters["whole_call_cpu_share_percent"] = 100.0 * total_cpu / wall_seconds;
    state.counters["wakes_per_second"] = wakes / wall_seconds;
}
// A minute at the menu, as a caller who has stepped away.
BENCHMARK(BM_RemoteIdleAtTheMenu)
    ->Arg(60000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The door host as its callers and the sysop's machine see it, from outside: calls that
// connect and quit one after another, a burst of 200 connects, how soon a caller's first byte
// comes while other calls run, and the memory of the whole tree of processes. Beside the first,
// the same calls to the least server that forks a program for each (bench/reference/).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/sample_host.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDoorHost = std::string(KORVAIL_BINARY_DIR) + "/tavrin-host";
const std::string kForkServer = std::string(KORVAIL_BINARY_DIR) + "/reference_fork_server";
const std::string kOneByte = std::string(KORVAIL_BINARY_DIR) + "/reference_one_byte";
const std::string kTemplate = std::string(KORVAIL_SOURCE_DIR) + "/examples/host";
constexpr auto kPatience = std::chrono::seconds(10);

// A server started on a port of the system's choosing, its log read from a pipe: each log
// line that says a call ended is counted.
class Server {
public:
    // The door host with the sample door and nine nodes (0), or the fork server with the one-byte
    // program (1).
    Server(bool reference, const bench::SampleRun& sample) {
        int log[2];
        if (pipe2(log, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(log[1], STDERR_FILENO);
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
            if (reference) {
                execl(kForkServer.c_str(), kForkServer.c_str(), kOneByte.c_str(), "fd", "3",
                      static_cast<char*>(nullptr));
            } else {
                if (chdir((sample.run + "/door").c_str()) != 0) _exit(126);
                const std::string nodes = sample.run + "/nodes";
                execl(kDoorHost.c_str(), kDoorHost.c_str(), "--listen", "127.0.0.1:0",
                      "--host-template", kTemplate.c_str(), "--host-dir", nodes.c_str(), "--",
                      bench::kDoor.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        close(log[1]);
        log_ = log[0];
        const std::string said = "listening on 127.0.0.1:";
        while (port_ == 0 && ReadLog(Clock::now() + kPatience)) {
            const std::size_t at = log_text_.find(said);
            if (at != std::string::npos && log_text_.find('\n', at) != std::string::npos) {
                port_ = std::stoi(log_text_.substr(at + said.size()));
            }
        }
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (log_ >= 0) close(log_);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    int ended() const { return ended_; }

    // Waits for the log to count calls ended; false when the patience ran out first.
    bool AwaitEnded(int calls) {
        const auto give_up = Clock::now() + kPatience;
        while (ended_ < calls) {
            if (!ReadLog(give_up)) return false;
        }
        return true;
    }

private:
    bool ReadLog(Clock::time_point give_up) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{log_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) != 1) return false;
        char buffer[4096];
        const ssize_t n = read(log_, buffer, sizeof buffer);
        if (n <= 0) return false;
        log_text_.append(buffer, std::size_t(n));
        for (std::size_t end; (end = log_text_.find('\n', counted_to_)) != std::string::npos;) {
            if (log_text_.substr(counted_to_, end - counted_to_).find("ended") != std::string::npos) {
                ++ended_;
            }
            counted_to_ = end + 1;
        }
        return true;
    }

    pid_t pid_ = -1;
    int log_ = -1;
    int port_ = 0;
    int ended_ = 0;
    std::string log_text_;
    std::size_t counted_to_ = 0;
};

int Connect(int port, bool blocking) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Reads fd until what came holds one of the texts, the far side closed or the patience ran out;
// which text came, or -1.
int ReadUntilOneOf(int fd, const std::vector<std::string>& texts, std::string* received) {
    const auto give_up = Clock::now() + kPatience;
    char buffer[65536];
    while (Clock::now() < give_up) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (received->find(texts[i]) != std::string::npos) return int(i);
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return -1;
        received->append(buffer, std::size_t(n));
    }
    return -1;
}

// Callers who connect and hang up at once, each after the call before has ended.
void BM_CallsOneAfterAnother(benchmark::State& state) {
    const bool reference = state.range(0) != 0;
    const bench::SampleRun sample;
    Server server(reference, sample);
    if (server.port() == 0) {
        state.SkipWithError("the server did not listen");
        return;
    }
    constexpr int kCalls = 50;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int call = 0; call < kCalls; ++call) {
            close(Connect(server.port(), true));
            if (!server.AwaitEnded(server.ended() + 1)) {
                state.SkipWithError("a call did not end");
                return;
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["calls_per_s"] = kCalls * double(state.iterations()) / seconds;
}
BENCHMARK(BM_CallsOneAfterAnother)
    ->ArgName("reference")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 200 callers connect at once; each reads until the menu or the busy message and hangs up.
// Counted: the callers who got a door, those told every node is busy, and those whose connect
// took a second or more (a SYN dropped from a full backlog and sent again).
void BM_BurstOf200Connects(benchmark::State& state) {
    const bench::SampleRun sample;
    Server server(false, sample);
    if (server.port() == 0) {
        state.SkipWithError("the door host did not listen");
        return;
    }
    constexpr int kCallers = 200;
    double got_door = 0, told_busy = 0, waited_for_retry = 0, lost = 0;
    for (auto _ : state) {
        struct Caller {
            int fd;
            bool connected = false;
            std::string received;
        };
        std::vector<Caller> callers;
        const auto start = Clock::now();
        for (int i = 0; i < kCallers; ++i) callers.push_back({Connect(server.port(), false), false, {}});
        int open = kCallers;
        const auto give_up = start + kPatience;
        while (open > 0 && Clock::now() < give_up) {
            std::vector<pollfd> fds;
            for (const Caller& c : callers) {
                fds.push_back({c.fd, short(c.fd < 0 ? 0 : c.connected ? POLLIN : POLLOUT), 0});
            }
            poll(fds.data(), fds.size(), 100);
            for (std::size_t i = 0; i < callers.size(); ++i) {
                Caller& c = callers[i];
                if (c.fd < 0 || fds[i].revents == 0) continue;
                if (!c.connected) {
                    c.connected = true;
                    if (Clock::now() - start >= std::chrono::seconds(1)) ++waited_for_retry;
                    continue;
                }
                char buffer[4096];
                const ssize_t n = read(c.fd, buffer, sizeof buffer);
                if (n > 0) c.received.append(buffer, std::size_t(n));
                const bool busy = c.received.find("busy") != std::string::npos;
                const bool menu = c.received.find("Comnd") != std::string::npos;
                if (n > 0 && !busy && !menu) continue;
                busy ? ++told_busy : menu ? ++got_door : ++lost;
                close(c.fd);
                c.fd = -1;
                --open;
            }
        }
        lost += open;
        for (Caller& c : callers) {
            if (c.fd >= 0) close(c.fd);
        }
        state.PauseTiming();
        // The doors end before the next burst: every node free again.
        server.AwaitEnded(server.ended() + int(got_door));
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["got_a_door"] = got_door / runs;
    state.counters["told_busy"] = told_busy / runs;
    state.counters["waited_out_a_syn_retry"] = waited_for_retry / runs;
    state.counters["lost"] = lost / runs;
}
BENCHMARK(BM_BurstOf200Connects)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Callers who reach the menu and stay there, each on a node of its own.
struct StayingCallers {
    StayingCallers(const Server& server, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = Connect(server.port(), true);
            std::string received;
            if (ReadUntilOneOf(fd, {"Comnd"}, &received) != 0) ok = false;
            fds.push_back(fd);
        }
    }
    ~StayingCallers() {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
    bool ok = true;
};

// The time from a caller's connect to the first byte on its socket, with another calls at the
// menu meanwhile.
void BM_FirstByteWhileOthersCall(benchmark::State& state) {
    const int others = int(state.range(0));
    const bench::SampleRun sample;
    Server server(false, sample);
    if (server.port() == 0) {
        state.SkipWithError("the door host did not listen");
        return;
    }
    const StayingCallers staying(server, others);
    if (!staying.ok) {
        state.SkipWithError("a caller did not reach the menu");
        return;
    }
    double first_byte_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int fd = Connect(server.port(), true);
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 30000) != 1 || read(fd, &byte, 1) != 1) {
            state.SkipWithError("no first byte");
        }
        first_byte_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        close(fd);
        server.AwaitEnded(server.ended() + 1);
    }
    state.counters["first_byte_ms"] = first_byte_ms / double(state.iterations());
}
BENCHMARK(BM_FirstByteWhileOthersCall)
    ->ArgName("others")
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// The proportional set size of pid and every process under it, in kB.
double TreePssKiB(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t after_name = line.rfind(')');
        if (after_name == std::string::npos) continue;
        char state_letter = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + after_name + 1, " %c %d", &state_letter, &parent) == 2) {
            children[parent].push_back(std::stoi(name));
        }
    }
    double kib = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            double value = 0;
            if (key == "Pss:" && rollup >> value) {
                kib += value;
                break;
            }
        }
        for (pid_t child : children[pid]) todo.push_back(child);
    }
    return kib;
}

// The memory of the door host and its doors with so many callers at the menu.
void BM_TreeMemoryOfCalls(benchmark::State& state) {
    const int calls = int(state.range(0));
    const bench::SampleRun sample;
    double pss_kib = 0;
    for (auto _ : state) {
        Server server(false, sample);
        if (server.port() == 0) {
            state.SkipWithError("the door host did not listen");
            return;
        }
        const StayingCallers staying(server, calls);
        if (!staying.ok) {
            state.SkipWithError("a caller did not reach the menu");
            return;
        }
        pss_kib += TreePssKiB(server.pid());
    }
    state.counters["pss_MiB"] = pss_kib / 1024.0 / double(state.iterations());
}
BENCHMARK(BM_TreeMemoryOfCalls)
    ->ArgName("calls")
    ->Arg(1)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

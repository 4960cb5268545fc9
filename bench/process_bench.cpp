// The door as a process: how long it takes from exec to the end of its start screen, and
// what a door costs while it waits at its menu for a key.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

const std::string kDoor = std::string(KORVAIL_BINARY_DIR) + "/korvail";
const std::string kTool = std::string(KORVAIL_BINARY_DIR) + "/hostfile";
const std::string kSampleHost = std::string(KORVAIL_SOURCE_DIR) + "/scripts/make-sample-host";

pid_t StartDoor(const std::string& directory, const std::string& pcexpress,
                const char* argument) {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TAVRIN_CONSOLE", "none", 1);
        if (!pcexpress.empty()) setenv("PCEXPRESS", pcexpress.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        execl(kDoor.c_str(), kDoor.c_str(), argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

void BM_StartToStartScreen(benchmark::State& state) {
    const std::string empty = std::filesystem::temp_directory_path();
    for (auto _ : state) {
        int status = 0;
        waitpid(StartDoor(empty, "", "-N1"), &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("door failed");
    }
}
BENCHMARK(BM_StartToStartScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the door at its menu for a while and reports its CPU time against the time waited.
void BM_IdleAtTheMenu(benchmark::State& state) {
    char pattern[] = "/tmp/korvail-bench.XXXXXX";
    const std::string run = mkdtemp(pattern);
    const std::string make = kSampleHost + " " + kTool + " " + run + " > " + run + "/pcexpress";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("sample host not made");
        return;
    }
    std::string pcexpress;
    {
        FILE* f = std::fopen((run + "/pcexpress").c_str(), "r");
        char line[512] = {};
        if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) pcexpress = line;
        if (f != nullptr) std::fclose(f);
        while (!pcexpress.empty() && pcexpress.back() == '\n') pcexpress.pop_back();
    }
    const auto waited = std::chrono::milliseconds(state.range(0));
    double cpu_seconds = 0, wall_seconds = 0;
    for (auto _ : state) {
        pid_t door = StartDoor(run + "/door", pcexpress, "-N1");
        std::this_thread::sleep_for(waited);
        kill(door, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(door, &status, 0, &usage);
        cpu_seconds += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        wall_seconds += std::chrono::duration<double>(waited).count();
    }
    state.counters["cpu_share_percent"] = 100.0 * cpu_seconds / wall_seconds;
    std::filesystem::remove_all(run);
}
BENCHMARK(BM_IdleAtTheMenu)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

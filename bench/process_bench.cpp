// The door as a process: how long it takes from exec to the end of its start screen, and
// what a door costs while it waits at its menu for a key.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/sample_host.h"

namespace {

using bench::CpuSeconds;
using bench::kDoor;
using bench::SampleRun;
using bench::WriteText;

// Starts the door headless; with a key file, its keys come from that file.
pid_t StartDoor(const std::string& directory, const std::string& pcexpress, const char* argument,
                const std::string& keys = "") {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TAVRIN_CONSOLE", keys.empty() ? "none" : "terminal", 1);
        if (!keys.empty()) {
            setenv("TAVRIN_CLOCK", "virtual", 1);
            if (freopen(keys.c_str(), "r", stdin) == nullptr) _exit(126);
        }
        if (!pcexpress.empty()) setenv("PCEXPRESS", pcexpress.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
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

// A whole local call at the keyboard: the menu, a list of 1,000 boards paged through with
// Enter, and in a second call an added board. Reports the peak memory of the two calls and
// the CPU time that listing costs a board.
void BM_LocalCall(benchmark::State& state) {
    const SampleRun sample;
    if (sample.pcexpress.empty()) {
        state.SkipWithError("sample host not made");
        return;
    }
    const std::string& run = sample.run;
    const std::string& pcexpress = sample.pcexpress;
    constexpr int kBoards = 1000;
    std::string list;
    for (int b = 0; b < kBoards; ++b) {
        for (int line = 0; line < 8; ++line) {
            list += "|1" + std::to_string(line) + "Board " + std::to_string(b) + " line " +
                    std::to_string(line) + " @USERNAME@ @X1Fcolour\r\n";
        }
    }
    const std::string door = run + "/door";
    WriteText(run + "/list-keys", "l" + std::string(kBoards, '\r'));
    WriteText(run + "/add-keys", "aName\rPhone\rHours\rPlace\rWhat\rWho\rSpeed\rGroups\r");
    long peak_kib = 0;
    double list_cpu = 0;
    for (auto _ : state) {
        WriteText(door + "/ZEK!BBS.DAT", list);
        for (const char* keys : {"/list-keys", "/add-keys"}) {
            int status = 0;
            rusage usage{};
            wait4(StartDoor(door, pcexpress, "-N1", run + keys), &status, 0, &usage);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("door failed");
            peak_kib = std::max(peak_kib, usage.ru_maxrss);
            if (keys[1] == 'l') list_cpu += CpuSeconds(usage);
        }
    }
    state.counters["peak_MiB"] = double(peak_kib) / 1024.0;
    state.counters["list_cpu_us_per_board"] = 1e6 * list_cpu / state.iterations() / kBoards;
}
BENCHMARK(BM_LocalCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs the door at its menu for a while and reports its CPU time against the time waited,
// and how often it woke (its voluntary context switches: each sleep that ended is one).
void BM_IdleAtTheMenu(benchmark::State& state) {
    const SampleRun sample;
    if (sample.pcexpress.empty()) {
        state.SkipWithError("sample host not made");
        return;
    }
    const std::string& run = sample.run;
    const std::string& pcexpress = sample.pcexpress;
    const auto waited = std::chrono::milliseconds(state.range(0));
    double cpu_seconds = 0, wall_seconds = 0, wakes = 0;
    for (auto _ : state) {
        pid_t door = StartDoor(run + "/door", pcexpress, "-N1");
        std::this_thread::sleep_for(waited);
        kill(door, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(door, &status, 0, &usage);
        cpu_seconds += CpuSeconds(usage);
        wall_seconds += std::chrono::duration<double>(waited).count();
        wakes += double(usage.ru_nvcsw);
    }
    state.counters["cpu_share_percent"] = 100.0 * cpu_seconds / wall_seconds;
    state.counters["wakes_per_second"] = wakes / wall_seconds;
}
// A minute at the menu, as a caller who has stepped away.
BENCHMARK(BM_IdleAtTheMenu)->Arg(60000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The sample host of the demo for the process benchmarks: a fresh copy in a folder of its own,
// and the CPU time a child used.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

inline const std::string kDoor = std::string(KORVAIL_BINARY_DIR) + "/korvail";
inline const std::string kTool = std::string(KORVAIL_BINARY_DIR) + "/hostfile";
inline const std::string kSampleHost =
    std::string(KORVAIL_SOURCE_DIR) + "/scripts/make-sample-host";

// A fresh copy of the sample host in a folder of its own, removed at the end.
struct SampleRun {
    SampleRun() {
        char pattern[] = "/tmp/korvail-bench.XXXXXX";
        run = mkdtemp(pattern);
        const std::string make = kSampleHost + " " + kTool + " " + run + " > " + run + "/pcexpress";
        if (std::system(make.c_str()) != 0) return;
        FILE* f = std::fopen((run + "/pcexpress").c_str(), "r");
        char line[512] = {};
        if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) pcexpress = line;
        if (f != nullptr) std::fclose(f);
        while (!pcexpress.empty() && pcexpress.back() == '\n') pcexpress.pop_back();
    }
    ~SampleRun() { std::filesystem::remove_all(run); }
    std::string run;
    std::string pcexpress;  // empty when the sample could not be made
};

inline double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace bench

// Runs a fuzz target without libFuzzer: "<target> N [PATH...]" feeds N pseudo-random inputs
// from a fixed seed (so a failure repeats), then replays each PATH: a saved input such as a
// crash file, or a folder of them such as the target's kept corpus (its files in name order).
// "<target> PATH..." replays alone. The random inputs lean toward what escape-sequence and
// record parsers care about: ESC, "[", digits, ";", letters and the odd control character,
// with arbitrary bytes among them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr uint64_t kSeed = 0x6B6F727661696CULL;
constexpr std::size_t kMaxLength = 512;

// splitmix64: small, fast and the same on every platform.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

uint8_t BiasedByte(Random& rng) {
    static const char kLetters[] = "HfABCDJKmsuhlnzEJKm";
    static const uint8_t kControls[] = {7, 8, 10, 12, 13, 0, 27, 9};
    const uint32_t pick = rng.Below(100);
    if (pick < 18) return 27;  // ESC
    if (pick < 32) return '[';
    if (pick < 54) return static_cast<uint8_t>('0' + rng.Below(10));
    if (pick < 66) return ';';
    if (pick < 80) return static_cast<uint8_t>(kLetters[rng.Below(sizeof kLetters - 1)]);
    if (pick < 84) return rng.Below(2) ? '=' : '?';
    if (pick < 90) return kControls[rng.Below(sizeof kControls)];
    return static_cast<uint8_t>(rng.Below(256));
}

bool Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

// The files a path names: itself, or a folder's files in name order. False when it names
// nothing readable, so that a corpus moved away is not passed over in silence.
bool FilesOf(const std::filesystem::path& path, std::vector<std::filesystem::path>* files) {
    std::error_code failed;
    if (std::filesystem::is_regular_file(path, failed)) {
        files->push_back(path);
        return true;
    }
    if (!std::filesystem::is_directory(path, failed)) return false;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(path, failed)) {
        if (entry.is_regular_file(failed)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return !failed;
}

void RunRandom(long count) {
    Random rng{kSeed};
    std::vector<uint8_t> input;
    input.reserve(kMaxLength);
    for (long n = 0; n < count; ++n) {
        input.resize(rng.Below(kMaxLength + 1));
        for (uint8_t& byte : input) byte = BiasedByte(rng);
        // The first byte is often a set-up byte for the target: keep it fully random.
        if (!input.empty()) input[0] = static_cast<uint8_t>(rng.Below(256));
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    long count = 1000;
    int first_path = 1;
    if (argc > 1) {
        const long given = std::strtol(argv[1], &end, 10);
        if (end != argv[1] && *end == '\0') {
            count = given;
            first_path = 2;
        } else {
            count = 0;
        }
    }
    std::vector<std::filesystem::path> files;
    for (int i = first_path; i < argc; ++i) {
        if (!FilesOf(argv[i], &files)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    RunRandom(count);
    for (const std::filesystem::path& file : files) {
        if (!Replay(file)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
    }
    std::printf("ran %ld random input(s) and %zu file(s)\n", count, files.size());
    return 0;
}

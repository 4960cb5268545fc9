// Runs a fuzz target without libFuzzer: "<target> N" feeds N pseudo-random inputs from a fixed
// seed (so a failure repeats), "<target> FILE..." replays saved inputs such as a crash file.
// The inputs lean toward what escape-sequence and record parsers care about: ESC, "[",
// digits, ";", letters and the odd control character, with arbitrary bytes among them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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

int ReplayFiles(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %d file(s)\n", argc - 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long count = argc > 1 ? std::strtol(argv[1], &end, 10) : 1000;
    if (argc > 1 && (end == argv[1] || *end != '\0')) return ReplayFiles(argc, argv);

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
    std::printf("ran %ld input(s)\n", count);
    return 0;
}

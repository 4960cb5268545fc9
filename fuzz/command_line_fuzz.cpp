// The door's command line and DOS environment as a BBS's batch file or a sysop might give them,
// through the machine's start (the PSP's command tail and environment block) and the kit's
// switches. Whatever they are, the start ends only as the switches say: the help (level 0)
// when a "?" switch comes before any error; level 1 for an argument that is no switch, level 2
// for a wrong node switch, the first error met ending it; otherwise the node of the last node
// switch.
//
// The input, split at NUL bytes, is the arguments; one that begins with byte 01h is instead an
// environment string (PCEXPRESS=..., say), without that byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "command_line_fuzz: %s\n", what);
    std::abort();
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The level the switches call for (none when the door goes on), and the node they choose.
// The first pass stops at the help or the first error; the second pass meets no error the
// first did not.
std::optional<uint16_t> ExpectedEnd(const std::vector<std::string>& arguments, int* node) {
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return 1;
        const char letter = Upper(argument[1]);
        if (letter == '?') return 0;
        if (letter == 'N') {
            if (argument.size() != 3 || argument[2] < '0' || argument[2] > '9') return 2;
            *node = argument[2] - '0';
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing_support::TempFolder folder("command_line_fuzz_");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    testing_support::MachineOptions options;
    options.drives = {folder.AsDrive('C')};
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty() && piece[0] == '\x01') options.environment.emplace_back(piece.substr(1));
        else options.arguments.emplace_back(piece);
        start = end + 1;
    }
    testing_support::BootTestMachine(options);
    InitUnits();

    std::vector<std::string> seen;
    for (int i = 1; i <= pc::ParamCount(); ++i) seen.push_back(pc::ParamStr(i));
    if (seen != options.arguments) Violation("the arguments the program sees are others");
    int node = 0;
    const std::optional<uint16_t> expected = ExpectedEnd(seen, &node);
    std::optional<uint16_t> ended;
    try {
        ParseCommandLine();
    } catch (const pc::HaltUnwind& halt) {
        ended = halt.code;
    }
    if (ended != expected) Violation("the start ended otherwise than the switches say");
    if (!ended && Call.Node != node) Violation("another node than the switches name");
    if (Call.HostDir.size() > 79) Violation("a host folder longer than its room");
    return 0;
}

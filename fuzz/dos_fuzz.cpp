// INT 21h register blocks as a DOS program (the door, a child it runs) might pass them, on a
// machine whose only drive is a folder of its own. Nothing crashes, nothing outside that folder
// is made, changed or removed, whatever the paths (".." past the root, drive letters, long
// names), and the memory arena's chain stays whole whatever the segments given to free and
// resize (but for the program's own PSP, which it keeps). EXEC is left out: it runs host
// programs.
//
// The input: a length byte and that many bytes of text for the program's data segment (names
// for the path functions, among fixed ones), then steps of eight bytes: the function (an index
// into the table below, or with the high bit the raw AH), AL, BX, CX and DX (low byte first).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/dos/dos_memory.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

// The program's data, outside the arena (no EMS frame on this machine), so that what DOS
// writes there for it cannot touch the chain.
constexpr uint16_t kData = 0xD000;
constexpr uint16_t kFixedNames = 0x0200, kNameRoom = 0x20, kFcb = 0x0400, kDta = 0x0500;
constexpr uint16_t kPspParagraphs = 0x10;
constexpr std::string_view kNames[] = {
    "A.TXT",        "SUB",          "SUB\\B.DAT",     "C:\\SUB\\..\\C.BIN", "..",
    "..\\OUTSIDE",  "C:..\\..\\X",  "\\",             "C:\\",               "*.*",
    "SUB\\*.DAT",   "D:\\E.TXT",    "CON",            "NUL",                "AUX",
    "PRN",          "LONGNAME.TEXT", "A?.TXT",        "C:\\SUB\\.",         "\\..\\..\\Y",
    "SUB\\NEW",     "",             ".\\A.TXT",       "C:",                 "SUB\\",
};
constexpr uint8_t kFunctions[] = {0x0E, 0x19, 0x1A, 0x2F, 0x29, 0x30, 0x3B, 0x3C, 0x3D,
                                  0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                                  0x47, 0x48, 0x49, 0x4A, 0x4D, 0x4E, 0x4F, 0x51, 0x52,
                                  0x5A, 0x62, 0x3C, 0x3D, 0x40, 0x3F, 0x4E, 0x4F, 0x48};

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "dos_fuzz: %s\n", what);
    std::abort();
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Places {
    testing_support::TempFolder around{"dos_fuzz_"};
    fs::path drive = fs::path(around.str()) / "C";
    fs::path outside = fs::path(around.str()) / "OUTSIDE";
    Places() {
        fs::create_directory(drive);
        std::ofstream(outside, std::ios::binary) << "kept";
    }
    void CheckAndEmpty() const {
        std::error_code failed;
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(around.str(), failed)) {
            (void)entry;
            ++entries;
        }
        if (entries != 2 || !fs::is_directory(drive) || Read(outside) != "kept") {
            Violation("a file outside the drive's folder was made, changed or removed");
        }
        for (const auto& entry : fs::directory_iterator(drive, failed)) fs::remove_all(entry, failed);
    }
};

uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

void Step(const uint8_t* step) {
    pc::Registers regs;
    const uint8_t function = step[0] & 0x80 ? step[0] : kFunctions[step[0] % std::size(kFunctions)];
    regs.set_ah(function);
    regs.set_al(step[1]);
    regs.bx = Word(step + 2);
    regs.cx = Word(step + 4);
    regs.dx = Word(step + 6);
    regs.ds = regs.es = kData;
    // Mostly a name for the path functions, a small handle, a modest count; now and then not.
    const bool raw = (step[1] & 0xC0) == 0xC0;
    if (!raw) {
        regs.dx = step[6] & 1 ? static_cast<uint16_t>(kFixedNames + (step[7] % std::size(kNames)) * kNameRoom)
                              : step[7];
        if (function != 0x46 && function != 0x48 && function != 0x4A) regs.bx %= 24;
        if (function == 0x3F || function == 0x40) regs.cx %= 600;
    }
    regs.si = regs.dx;
    regs.di = kFcb;
    if (function == 0x1A && !raw) regs.dx = kDta;
    if (function == 0x49 || function == 0x4A) {
        // A segment DOS gave out, the program's own, or any.
        regs.es = raw ? regs.dx : static_cast<uint16_t>(pc::CurrentPsp() + (step[6] % 4) * (regs.cx % 0x200));
        // The program keeps its PSP, where DOS writes the default transfer area: a program
        // that gives it up breaks the chain on a real DOS as well.
        if (regs.es == pc::CurrentPsp()) {
            if (function == 0x49) ++regs.es;
            if (regs.bx < kPspParagraphs) regs.bx = kPspParagraphs;
        }
    }
    pc::Intr(0x21, regs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Places places;
    testing_support::MachineOptions options;
    options.drives = {{'C', places.drive.string()}};
    testing_support::BootTestMachine(options);
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        const auto at = static_cast<uint16_t>(kFixedNames + i * kNameRoom);
        for (std::size_t k = 0; k < kNameRoom; ++k) {
            const char c = k < kNames[i].size() ? kNames[i][k] : '\0';
            pc::PokeByte(kData, static_cast<uint16_t>(at + k), static_cast<uint8_t>(c));
        }
    }
    std::size_t at = 0;
    if (size > 0) {
        const std::size_t text = std::min<std::size_t>(data[0], size - 1);
        for (std::size_t i = 0; i < text; ++i) pc::PokeByte(kData, static_cast<uint16_t>(i), data[1 + i]);
        at = 1 + text;
    }
    for (; at + 8 <= size; at += 8) Step(data + at);

    bool intact = false;
    pc::WalkMemoryChain(&intact);
    if (!intact) Violation("the memory arena's chain is broken");
    places.CheckAndEmpty();
    return 0;
}

// The DOS process structures and the INT 21h functions over them: the PSP's handle table and
// the system file table behind it, the list of lists, the version, filename parsing, unique
// files and the critical-error handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/boot/system.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_services.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
namespace err = pc::dos_error;
using pc::Registers;

// Scratch memory of the program's block for strings and buffers passed in registers.
constexpr uint16_t kScratch = 0x0100;

uint16_t Psp() { return pc::CurrentPsp(); }
uint16_t Scratch() { return static_cast<uint16_t>(Psp() + kScratch); }

void PokeString(uint16_t segment, uint16_t offset, const std::string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
        pc::PokeByte(segment, static_cast<uint16_t>(offset + i),
                     i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

std::string PeekString(uint16_t segment, uint16_t offset) {
    std::string text;
    for (uint16_t i = 0; char c = static_cast<char>(pc::PeekByte(segment, offset + i)); ++i) {
        text += c;
    }
    return text;
}

Registers Int21(Registers regs) {
    pc::Intr(0x21, regs);
    return regs;
}

uint8_t HandleEntry(uint16_t handle) {
    return pc::PeekByte(Psp(), static_cast<uint16_t>(pc::psp::kHandles + handle));
}

class DosProcessTest : public testing_support::TempDriveTest {};

TEST_F(DosProcessTest, DupAndForceDupShareTheFileThroughThePspTable) {
    folder_.Write("log.txt");
    const pc::DosResult file = pc::DosOpen("LOG.TXT", pc::open_mode::kReadWrite);
    ASSERT_TRUE(file.ok());
    const auto handle = static_cast<uint16_t>(file.value);
    EXPECT_EQ(handle, pc::kFirstFileHandle);
    const uint8_t entry = HandleEntry(handle);
    EXPECT_GE(entry, 3) << "entries 0-2 are the devices";
    EXPECT_EQ(HandleEntry(1), 1) << "handle 1 is CON";

    Registers dup = Int21({.ax = 0x4500, .bx = handle});
    ASSERT_FALSE(dup.carry());
    const uint16_t copy = dup.ax;
    EXPECT_EQ(copy, handle + 1);
    EXPECT_EQ(HandleEntry(copy), entry);

    // Standard output put onto the file, as a redirection does it; the file's own handle can
    // go, and the duplicate of the old standard output brings it back.
    Registers saved = Int21({.ax = 0x4500, .bx = 1});
    ASSERT_FALSE(saved.carry());
    ASSERT_FALSE(Int21({.ax = 0x4600, .bx = handle, .cx = 1}).carry());
    EXPECT_EQ(HandleEntry(1), entry);
    EXPECT_EQ(pc::DosClose(handle), err::kNone);
    EXPECT_EQ(HandleEntry(handle), pc::kClosedHandle);
    EXPECT_TRUE(pc::DosWrite(1, "out ", 4).ok());
    EXPECT_TRUE(pc::DosWrite(copy, "dup", 3).ok()) << "the duplicate shares the position";
    ASSERT_FALSE(Int21({.ax = 0x4600, .bx = saved.ax, .cx = 1}).carry());
    EXPECT_EQ(HandleEntry(1), 1);
    EXPECT_EQ(pc::DosClose(saved.ax), err::kNone);
    EXPECT_EQ(pc::DosClose(copy), err::kNone);
    EXPECT_EQ(folder_.Read("log.txt"), "out dup");

    // Marked closed in the table, a handle is gone for the program; its file stays open for
    // the handle that still names the entry.
    const pc::DosResult again = pc::DosOpen("LOG.TXT", pc::open_mode::kRead);
    const pc::DosResult second = pc::DosDuplicateHandle(static_cast<uint16_t>(again.value));
    pc::PokeByte(Psp(), static_cast<uint16_t>(pc::psp::kHandles + again.value), 0xFF);
    char c = 0;
    EXPECT_EQ(pc::DosRead(static_cast<uint16_t>(again.value), &c, 1).error, err::kInvalidHandle);
    EXPECT_EQ(pc::DosRead(static_cast<uint16_t>(second.value), &c, 1).value, 1u);
    EXPECT_EQ(c, 'o');
}

TEST_F(DosProcessTest, HandleCallsFailAsDosDoes) {
    struct Case {
        const char* what;
        Registers in;
        uint16_t error;
    };
    const Case cases[] = {
        {"dup of a closed handle", {.ax = 0x4500, .bx = 7}, err::kInvalidHandle},
        {"dup past the table", {.ax = 0x4500, .bx = 20}, err::kInvalidHandle},
        {"force onto a handle past the table",
         {.ax = 0x4600, .bx = 1, .cx = 20},
         err::kInvalidHandle},
        {"close of a closed handle", {.ax = 0x3E00, .bx = 9}, err::kInvalidHandle},
        {"IOCTL of a closed handle", {.ax = 0x440A, .bx = 9}, err::kInvalidHandle},
    };
    for (const Case& c : cases) {
        const Registers out = Int21(c.in);
        EXPECT_TRUE(out.carry()) << c.what;
        EXPECT_EQ(out.ax, c.error) << c.what;
    }
    // Fifteen duplicates of standard output fill the table.
    for (int i = pc::kFirstFileHandle; i < pc::kHandleTableSize; ++i) {
        ASSERT_FALSE(Int21({.ax = 0x4500, .bx = 1}).carry());
    }
    EXPECT_EQ(Int21({.ax = 0x4500, .bx = 1}).ax, err::kTooManyOpenFiles);
}

TEST_F(DosProcessTest, FileCallsGoThroughRegistersAndIoctlSaysLocal) {
    PokeString(Scratch(), 0, "C:\\SWAP.DAT");
    Registers created = Int21({.ax = 0x3C00, .cx = 0, .dx = 0, .ds = Scratch()});
    ASSERT_FALSE(created.carry());
    const uint16_t handle = created.ax;
    PokeString(Scratch(), 0x100, "image");
    EXPECT_EQ(Int21({.ax = 0x4000, .bx = handle, .cx = 5, .dx = 0x100, .ds = Scratch()}).ax, 5);
    Registers end = Int21({.ax = 0x4202, .bx = handle, .cx = 0, .dx = 0});
    EXPECT_EQ(end.ax, 5);
    EXPECT_EQ(end.dx, 0);
    Registers remote = Int21({.ax = 0x440A, .bx = handle});
    ASSERT_FALSE(remote.carry());
    EXPECT_FALSE(remote.dx & 0x8000);
    EXPECT_EQ(Int21({.ax = 0x4200, .bx = handle, .cx = 0, .dx = 1}).ax, 1);
    EXPECT_EQ(Int21({.ax = 0x3F00, .bx = handle, .cx = 10, .dx = 0x200, .ds = Scratch()}).ax, 4);
    EXPECT_EQ(PeekString(Scratch(), 0x200).substr(0, 4), "mage");
    EXPECT_FALSE(Int21({.ax = 0x3E00, .bx = handle}).carry());
    EXPECT_FALSE(Int21({.ax = 0x3D00, .dx = 0, .ds = Scratch()}).carry());
    EXPECT_FALSE(Int21({.ax = 0x4100, .dx = 0, .ds = Scratch()}).carry());
    EXPECT_FALSE(fs::exists(folder_.Path("SWAP.DAT")));
}

TEST_F(DosProcessTest, ListOfListsNamesTheFirstMcb) {
    const Registers out = Int21({.ax = 0x5200});
    const uint16_t first = pc::PeekWord(out.es, static_cast<uint16_t>(out.bx - 2));
    EXPECT_EQ(first, pc::kFirstMcb);
    EXPECT_EQ(pc::PeekByte(first, pc::mcb::kType), pc::mcb::kMiddle);
    EXPECT_EQ(PeekString(out.es, static_cast<uint16_t>(out.bx + 0x22 + 10)).substr(0, 8),
              "NUL     ");
    // Below the arena: nothing a program allocates can overwrite it.
    EXPECT_LT(pc::Linear(out.es, out.bx), pc::Linear(pc::kFirstMcb, 0));
}

TEST(DosVersionSetting, Int21h30AnswersTheSetting) {
    struct Case {
        const char* value;  // nullptr: not set
        uint8_t major, minor;
    };
    const Case cases[] = {
        {nullptr, 6, 22}, {"3.30", 3, 30}, {"3.3", 3, 30}, {"2.11", 2, 11}, {"5.0", 5, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> environment;
        if (c.value) environment.push_back(std::string("TAVRIN_DOS_VERSION=") + c.value);
        pc::MachineSettings settings;
        ASSERT_TRUE(pc::ReadSettings(environment, "test", &settings)) << c.value;
        settings.console = pc::ConsoleKind::None;
        settings.virtual_clock = true;
        pc::BootMachine(settings, {}, {});
        Registers out = Int21({.ax = 0x3000});
        EXPECT_EQ(out.al(), c.major) << (c.value ? c.value : "default");
        EXPECT_EQ(out.ah(), c.minor) << (c.value ? c.value : "default");
    }
    for (const char* bad : {"1.0", "3", "3.300", "x.y", "10.0", "3.-1"}) {
        pc::MachineSettings settings;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(
            pc::ReadSettings({std::string("TAVRIN_DOS_VERSION=") + bad}, "test", &settings))
            << bad;
        testing::internal::GetCapturedStderr();
    }
}

TEST(DosVersionSetting, DosTwoHasNoUniqueFilesNorRemoteHandles) {
    pc::MachineSettings settings;
    ASSERT_TRUE(pc::ReadSettings({"TAVRIN_DOS_VERSION=2.11"}, "test", &settings));
    settings.console = pc::ConsoleKind::None;
    settings.virtual_clock = true;
    pc::BootMachine(settings, {}, {});
    for (const Registers& in :
         {Registers{.ax = 0x5A00, .dx = 0, .ds = Scratch()}, Registers{.ax = 0x440A, .bx = 1}}) {
        const Registers out = Int21(in);
        EXPECT_TRUE(out.carry()) << std::hex << in.ax;
        EXPECT_EQ(out.ax, err::kInvalidFunction) << std::hex << in.ax;
    }
    EXPECT_FALSE(Int21({.ax = 0x4500, .bx = 1}).carry()) << "duplicating is as old as handles";
}

TEST_F(DosProcessTest, ParseFilenameFillsTheFcb) {
    struct Case {
        const char* text;
        uint8_t flags;
        uint8_t result;
        const char* fcb;  // '0' + the drive byte, then the 11 name bytes
        int consumed;
    };
    const Case cases[] = {
        {"RUN.BAT A B", 0x01, 0, "0RUN     BAT", 7},
        {"  c:door.exe", 0x01, 0, "3DOOR    EXE", 12},
        {";,=+ x", 0x01, 0, "0X          ", 6},
        {"longfilename.text", 0x00, 0, "0LONGFILETEX", 17},
        {"*.*", 0x00, 1, "0???????????", 3},
        {"A?.B", 0x00, 1, "0A?      B  ", 4},
        {"Q:X", 0x00, 0xFF, "AX          ", 3},
        {"/E:1024", 0x01, 0, "0           ", 0},
        {"", 0x00, 0, "0           ", 0},
    };
    const uint16_t fcb = 0x300;
    for (const Case& c : cases) {
        for (uint16_t i = 0; i < 12; ++i) pc::PokeByte(Scratch(), fcb + i, 'z');
        PokeString(Scratch(), 0, c.text);
        Registers out = Int21({.ax = static_cast<uint16_t>(0x2900 | c.flags),
                               .si = 0,
                               .di = fcb,
                               .ds = Scratch(),
                               .es = Scratch()});
        EXPECT_EQ(out.al(), c.result) << c.text;
        EXPECT_EQ(out.si, c.consumed) << c.text;
        std::string got(1, static_cast<char>(pc::PeekByte(Scratch(), fcb)));
        got[0] = static_cast<char>(got[0] + '0');
        for (uint16_t i = 1; i < 12; ++i)
            got += static_cast<char>(pc::PeekByte(Scratch(), fcb + i));
        EXPECT_EQ(got, c.fcb) << c.text;
    }
    // Flags 2-8 leave the drive, name and extension when the text gives none.
    PokeString(Scratch(), 0, "");
    PokeString(Scratch(), fcb, "\x03KEEP    ME ");
    Int21({.ax = 0x290E, .si = 0, .di = fcb, .ds = Scratch(), .es = Scratch()});
    EXPECT_EQ(PeekString(Scratch(), fcb), "\x03KEEP    ME ");
}

TEST_F(DosProcessTest, CreateUniqueAppendsANewNameToTheDirectory) {
    fs::create_directories(folder_.Path("tmp"));
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        PokeString(Scratch(), 0, "C:\\TMP\\");
        const Registers out = Int21({.ax = 0x5A00, .cx = 0, .dx = 0, .ds = Scratch()});
        ASSERT_FALSE(out.carry());
        const std::string path = PeekString(Scratch(), 0);
        ASSERT_EQ(path.rfind("C:\\TMP\\", 0), 0u) << path;
        const std::string name = path.substr(7);
        EXPECT_EQ(name.size(), 8u) << path;
        EXPECT_TRUE(fs::exists(folder_.Path("tmp/" + name))) << path;
        for (const std::string& earlier : names) EXPECT_NE(name, earlier);
        names.push_back(name);
        EXPECT_FALSE(Int21({.ax = 0x3E00, .bx = out.ax}).carry());
    }
    PokeString(Scratch(), 0, "C:\\NONE\\");
    const Registers missing = Int21({.ax = 0x5A00, .cx = 0, .dx = 0, .ds = Scratch()});
    EXPECT_TRUE(missing.carry());
    EXPECT_EQ(missing.ax, err::kPathNotFound);
}

// Every name find first and next give for the pattern, or the error of the first call.
std::string FindAll(const std::string& pattern, uint16_t attributes) {
    PokeString(Scratch(), 0, pattern);
    Registers out = Int21({.ax = 0x4E00, .cx = attributes, .dx = 0, .ds = Scratch()});
    if (out.carry()) return "error " + std::to_string(out.ax);
    std::string names;
    const Registers area = Int21({.ax = 0x2F00});
    do {
        if (!names.empty()) names += ' ';
        names += PeekString(area.es, static_cast<uint16_t>(area.bx + pc::dta::kName));
        if (pc::PeekByte(area.es, static_cast<uint16_t>(area.bx + pc::dta::kAttributes)) &
            pc::attribute::kDirectory) {
            names += '/';
        }
    } while (!Int21({.ax = 0x4F00}).carry());
    return names;
}

TEST_F(DosProcessTest, FindFirstAndNextListWhatDosCouldShow) {
    for (const char* name :
         {"COMMAND.COM", "edit.com", "EDIT.EXE", "longfilename.txt", ".hidden", "RUN.BAT"}) {
        folder_.Write(name, "12345");
    }
    fs::create_directories(folder_.Path("SUB"));
    struct Case {
        const char* pattern;
        uint16_t attributes;
        const char* names;
    };
    const Case cases[] = {
        {"*.COM", 0, "COMMAND.COM EDIT.COM"},
        {"edit.*", 0, "EDIT.EXE EDIT.COM"},
        {"*.*", 0, "COMMAND.COM EDIT.EXE RUN.BAT EDIT.COM"},
        {"*.*", pc::attribute::kDirectory, "COMMAND.COM EDIT.EXE RUN.BAT SUB/ EDIT.COM"},
        {"SUB", 0, "error 18"},
        {"C:\\SUB", pc::attribute::kDirectory, "SUB/"},
        {"C:RUN.BAT", 0, "RUN.BAT"},
        {"R?N.B*", 0, "RUN.BAT"},
        {"C:\\NONE\\*.*", 0, "error 3"},
        {"C:\\SUB\\*.*", 0, "error 18"},
    };
    for (const Case& c : cases) EXPECT_EQ(FindAll(c.pattern, c.attributes), c.names) << c.pattern;
    // The entry's size and the transfer area the program set.
    PokeString(Scratch(), 0, "RUN.BAT");
    Int21({.ax = 0x1A00, .dx = 0x400, .ds = Scratch()});
    ASSERT_FALSE(Int21({.ax = 0x4E00, .cx = 0, .dx = 0, .ds = Scratch()}).carry());
    EXPECT_EQ(pc::PeekDword(Scratch(), 0x400 + pc::dta::kSize), 5u);
    EXPECT_EQ(PeekString(Scratch(), 0x400 + pc::dta::kName), "RUN.BAT");
}

// The critical-error handler of a test: what it was asked, and its answer.
struct CriticalCall {
    uint16_t ax = 0, di = 0;
};
std::vector<CriticalCall> critical_calls;
uint8_t critical_answer = pc::kCriticalFail;
bool ready_on_retry = false;

void RecordCriticalError(Registers& regs) {
    critical_calls.push_back({regs.ax, regs.di});
    if (ready_on_retry) pc::SetDriveNotReady('C', false);
    regs.set_al(critical_answer);
}

TEST_F(DosProcessTest, ANotReadyDriveCallsTheCriticalErrorHandler) {
    folder_.Write("a.txt", "x");
    struct Case {
        uint8_t answer;
        bool ready_on_retry;
        uint16_t error;
        std::size_t calls;
    };
    const Case cases[] = {
        {pc::kCriticalFail, false, err::kFailOnInt24, 1},
        {pc::kCriticalIgnore, false, err::kFailOnInt24, 1},
        {pc::kCriticalRetry, true, err::kNone, 1},
        {pc::kCriticalRetry, false, err::kFailOnInt24, 9},
    };
    pc::SetIntVec(0x24, RecordCriticalError);
    for (const Case& c : cases) {
        critical_calls.clear();
        critical_answer = c.answer;
        ready_on_retry = c.ready_on_retry;
        pc::SetDriveNotReady('c', true);
        const pc::DosResult opened = pc::DosOpen("C:\\A.TXT", pc::open_mode::kRead);
        EXPECT_EQ(opened.error, c.error) << int(c.answer);
        ASSERT_EQ(critical_calls.size(), c.calls) << int(c.answer);
        EXPECT_EQ(critical_calls[0].ax, 0x3802) << "a disk read error on C:";
        EXPECT_EQ(critical_calls[0].di, 2) << "drive not ready";
        if (opened.ok()) pc::DosClose(static_cast<uint16_t>(opened.value));
    }
    pc::SetDriveNotReady('C', false);
    critical_calls.clear();
    EXPECT_TRUE(pc::DosOpen("C:\\A.TXT", pc::open_mode::kRead).ok());
    EXPECT_TRUE(critical_calls.empty());
}

TEST_F(DosProcessTest, WithoutAHandlerOfItsOwnACriticalErrorFails) {
    pc::SetDriveNotReady('C', true);
    EXPECT_EQ(pc::DosCreate("C:\\B.TXT").error, err::kFailOnInt24);
    EXPECT_FALSE(fs::exists(folder_.Path("B.TXT")));
}

}  // namespace

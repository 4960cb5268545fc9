// EXEC of a host program: its arguments, environment, standard handles with redirections, the
// descriptors it does not get, its exit code through 4Dh and the errors of a program that
// cannot start.
#include "platform/dos/dos_exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/boot/command_processor.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_memory.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
namespace err = pc::dos_error;
using pc::Registers;

constexpr uint16_t kScratch = 0x0100;  // paragraphs into the program's block

uint16_t Scratch() { return static_cast<uint16_t>(pc::CurrentPsp() + kScratch); }

void PokeBytes(uint16_t segment, uint16_t offset, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        pc::PokeByte(segment, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(bytes[i]));
    }
}

// The script a test runs as C:\A.COM: what it got, then its exit code.
constexpr const char* kReporter =
    "#!/bin/sh\n"
    "echo \"args:$*\"\n"
    "echo \"foo:$FOO\"\n"
    "echo \"dir:$(pwd)\"\n"
    "if read line; then echo \"in:$line\"; fi\n"
    "for fd in $LEAKS; do [ -e /proc/$$/fd/$fd ] && echo \"leaked:$fd\"; done\n"
    "exit 3\n";

class DosExecTest : public testing_support::TempDriveTest {
protected:
    void SetUp() override {
        TempDriveTest::SetUp();
        WriteProgram("A.COM", kReporter);
    }
    void WriteProgram(const std::string& name, const std::string& text, bool executable = true) {
        folder_.Write(name, text);
        fs::permissions(folder_.Path(name), executable
                                                ? fs::perms::owner_all
                                                : fs::perms::owner_read | fs::perms::owner_write);
    }
    // EXEC through INT 21h 4B00h with an environment block of the given strings and the tail.
    Registers Exec(const std::string& program, const std::vector<std::string>& environment,
                   const std::string& tail) {
        std::string block;
        for (const std::string& entry : environment) block += entry + '\0';
        block += '\0';
        const auto environment_segment = static_cast<uint16_t>(Scratch() + 0x100);
        PokeBytes(environment_segment, 0, block);
        PokeBytes(Scratch(), 0, program + '\0');
        PokeBytes(Scratch(), 0x200, std::string(1, static_cast<char>(tail.size())) + tail + "\r");
        pc::PokeWord(Scratch(), 0x100, environment_segment);
        pc::PokeWord(Scratch(), 0x102, 0x200);
        pc::PokeWord(Scratch(), 0x104, Scratch());
        Registers regs{.ax = 0x4B00, .bx = 0x100, .dx = 0, .ds = Scratch(), .es = Scratch()};
        pc::Intr(0x21, regs);
        return regs;
    }
    // Puts a file onto a standard handle as a redirection does: 45h, 46h, then the file's own
    // handle closed. Returns the duplicate that brings the old one back.
    uint16_t Redirect(uint16_t standard, pc::DosResult file) {
        EXPECT_TRUE(file.ok());
        const pc::DosResult saved = pc::DosDuplicateHandle(standard);
        EXPECT_EQ(pc::DosForceDuplicateHandle(static_cast<uint16_t>(file.value), standard),
                  err::kNone);
        pc::DosClose(static_cast<uint16_t>(file.value));
        return static_cast<uint16_t>(saved.value);
    }
    void Restore(uint16_t standard, uint16_t saved) {
        EXPECT_EQ(pc::DosForceDuplicateHandle(saved, standard), err::kNone);
        pc::DosClose(saved);
    }
};

TEST_F(DosExecTest, OutputRedirectedToAFileAndTheExitCodeThrough4Dh) {
    const uint16_t saved = Redirect(1, pc::DosCreate("OUT.TXT"));
    const Registers exec = Exec("C:\\A.COM", {"FOO=bar"}, " A ");
    Restore(1, saved);
    ASSERT_FALSE(exec.carry()) << exec.ax;
    EXPECT_EQ(folder_.Read("OUT.TXT"), "args:A\nfoo:bar\ndir:" + folder_.str() + "\n")
        << "standard input was CON: none";
    Registers code{.ax = 0x4D00};
    pc::Intr(0x21, code);
    EXPECT_EQ(code.ax, 0x0003);
    pc::Intr(0x21, code = {.ax = 0x4D00});
    EXPECT_EQ(code.ax, 0) << "the code is handed out once";
    EXPECT_EQ(pc::HostDescriptorOf(1).device, pc::StandardDevice::Console);
}

TEST_F(DosExecTest, InputFromAFileAndOutputAppended) {
    folder_.Write("IN", "hello\n");
    folder_.Write("LOG", "old\n");
    const uint16_t in = Redirect(0, pc::DosOpen("IN", pc::open_mode::kRead));
    pc::DosResult log = pc::DosOpen("LOG", pc::open_mode::kReadWrite);
    pc::DosSeek(static_cast<uint16_t>(log.value), 0, 2);
    const uint16_t out = Redirect(1, log);
    const Registers exec = Exec("C:\\A.COM", {}, " A ");
    Restore(0, in);
    Restore(1, out);
    ASSERT_FALSE(exec.carry()) << exec.ax;
    EXPECT_EQ(folder_.Read("LOG"), "old\nargs:A\nfoo:\ndir:" + folder_.str() + "\nin:hello\n");
    EXPECT_EQ(pc::DosChildReturnCode(), 3);
}

TEST_F(DosExecTest, WithoutABlockOfItsOwnTheChildGetsTheCallersEnvironment) {
    pc::InitDos({folder_.AsDrive('C')}, {}, {"FOO=inherited"}, "C:\\KORVAIL.EXE");
    const uint16_t saved = Redirect(1, pc::DosCreate("OUT.TXT"));
    EXPECT_EQ(pc::DosExec("C:\\A.COM", 0, " x y"), err::kNone);
    Restore(1, saved);
    EXPECT_EQ(folder_.Read("OUT.TXT"), "args:x y\nfoo:inherited\ndir:" + folder_.str() + "\n");
}

TEST_F(DosExecTest, TheChildGetsNoOtherDescriptor) {
    folder_.Write("data");
    const pc::DosResult file = pc::DosOpen("DATA", pc::open_mode::kRead);  // close-on-exec
    const int inherited = ::open(folder_.Path("data").c_str(), O_RDONLY);  // not
    ASSERT_GE(inherited, 0);
    const std::string leaks =
        "LEAKS=" + std::to_string(inherited) + " " +
        std::to_string(pc::HostDescriptorOf(static_cast<uint16_t>(file.value)).fd);
    const uint16_t saved = Redirect(1, pc::DosCreate("OUT.TXT"));
    const Registers exec = Exec("C:\\A.COM", {leaks}, "");
    Restore(1, saved);
    ::close(inherited);
    ASSERT_FALSE(exec.carry());
    EXPECT_EQ(folder_.Read("OUT.TXT").find("leaked"), std::string::npos) << folder_.Read("OUT.TXT");
}

// A test's stand-in for a child that stays resident in our PC's memory.
uint16_t resident_block = 0;
void StayResident(uint16_t* return_code) {
    resident_block = pc::DosAllocate(0x100).segment;
    *return_code = 0x0300;
}

TEST_F(DosExecTest, ATestHookStandsForWhatOnlyADosChildCanDo) {
    pc::SetExecTestHook(StayResident);
    const Registers exec = Exec("C:\\A.COM", {}, "");
    pc::SetExecTestHook(nullptr);
    ASSERT_FALSE(exec.carry());
    EXPECT_EQ(pc::DosChildReturnCode(), 0x0300);
    EXPECT_NE(resident_block, 0);
}

// A host device that notes what the machine asks of it, and whether the child (which leaves
// a file RAN behind) had run by then.
class RestNoter final : public pc::HostDevice {
public:
    RestNoter(std::string name, std::vector<std::string>& log, std::string marker)
        : name_(std::move(name)), log_(log), marker_(std::move(marker)) {
        pc::AttachHost(this);
    }
    ~RestNoter() override { pc::DetachHost(this); }
    RestNoter(const RestNoter&) = delete;
    RestNoter& operator=(const RestNoter&) = delete;

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override { Note("pump"); }
    void Flush() override { Note("flush"); }
    void Rest() override { Note("rest"); }
    void Wake() override { Note("wake"); }

private:
    void Note(const std::string& what) {
        log_.push_back(name_ + " " + what + (fs::exists(marker_) ? " after the child" : ""));
    }
    std::string name_;
    std::vector<std::string>& log_;
    std::string marker_;
};

// Every host device is flushed and rested before the child starts and woken when it has ended;
// none is pumped meanwhile.
TEST_F(DosExecTest, EveryHostDeviceRestsWhileTheChildRuns) {
    WriteProgram("MARK.COM", "#!/bin/sh\n: > RAN\n");
    std::vector<std::string> log;
    RestNoter terminal("terminal", log, folder_.Path("RAN"));
    RestNoter line("line", log, folder_.Path("RAN"));
    ASSERT_EQ(pc::DosExec("C:\\MARK.COM", 0, ""), err::kNone);
    ASSERT_TRUE(fs::exists(folder_.Path("RAN")));
    // A look at the host before the EXEC is no concern here.
    const auto first_flush = std::find(log.begin(), log.end(), "terminal flush");
    EXPECT_EQ(
        std::vector<std::string>(first_flush, log.end()),
        (std::vector<std::string>{"terminal flush", "terminal rest", "line flush", "line rest",
                                  "terminal wake after the child", "line wake after the child"}));
}

TEST_F(DosExecTest, AChildEndedByCtrlCIsTypeOne) {
    WriteProgram("BREAK.COM", "#!/bin/sh\nkill -INT $$\n");
    ASSERT_FALSE(Exec("C:\\BREAK.COM", {}, "").carry());
    EXPECT_EQ(pc::DosChildReturnCode(), 0x0100);
}

TEST_F(DosExecTest, AProgramThatCannotStartIsADosError) {
    WriteProgram("PLAIN.COM", "#!/bin/sh\nexit 0\n", false);
    WriteProgram("REAL.COM", std::string("\xB4\x4C\xCD\x21", 4));  // a DOS program's bytes
    fs::create_directories(folder_.Path("DIR.EXE"));
    struct Case {
        const char* program;
        uint16_t error;
    };
    const Case cases[] = {
        {"C:\\NONE.COM", err::kFileNotFound},  {"C:\\NODIR\\A.COM", err::kPathNotFound},
        {"C:\\PLAIN.COM", err::kAccessDenied}, {"C:\\REAL.COM", 11},
        {"C:\\DIR.EXE", err::kAccessDenied},
    };
    for (const Case& c : cases) {
        const Registers exec = Exec(c.program, {}, "");
        EXPECT_TRUE(exec.carry()) << c.program;
        EXPECT_EQ(exec.ax, c.error) << c.program;
    }
}

}  // namespace

namespace {

TEST_F(DosExecTest, HostPathsGoBackThroughTheDriveMap) {
    fs::create_directories(folder_.Path("sub"));
    const std::vector<std::pair<char, std::string>> drives{{'C', "/"}, {'d', folder_.str()}};
    struct Case {
        std::string host;
        std::optional<std::string> dos;
    };
    const Case cases[] = {
        {folder_.Path("sub/f.txt"), "D:\\sub\\f.txt"},
        {folder_.str(), "D:\\"},
        {"/usr/bin", "C:\\usr\\bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::DosPathOfHost(drives, c.host), c.dos) << c.host;
    EXPECT_EQ(pc::DosPathOfHost({{'D', folder_.str()}}, "/usr"), std::nullopt);
    const std::string shipped = pc::ShippedCommandProcessor({{'C', "/"}});
    EXPECT_TRUE(shipped.ends_with("\\COMMAND.COM")) << shipped;
}

TEST_F(DosExecTest, AnEnvironmentWithoutComspecNamesTheShippedCommandProcessor) {
    const std::vector<std::pair<char, std::string>> root{{'C', "/"}};
    std::vector<std::string> environment{"PATH=/bin"};
    pc::AddCommandProcessor(root, &environment);
    ASSERT_EQ(environment.size(), 2u);
    EXPECT_EQ(environment[1], "COMSPEC=" + pc::ShippedCommandProcessor(root));
    std::vector<std::string> own{"ComSpec=C:\\DOS\\COMMAND.COM"};
    pc::AddCommandProcessor(root, &own);
    EXPECT_EQ(own, std::vector<std::string>{"ComSpec=C:\\DOS\\COMMAND.COM"});
    std::vector<std::string> unreachable;
    pc::AddCommandProcessor({folder_.AsDrive('C')}, &unreachable);
    EXPECT_TRUE(unreachable.empty()) << "no drive holds it";
}

// The shipped command processor, run from drive D: (the build tree) on files of drive C:.
class CommandProcessorTest : public DosExecTest {
protected:
    void SetUp() override {
        DosExecTest::SetUp();
        pc::InitDos({folder_.AsDrive('C'), {'D', KORVAIL_BINARY_DIR}}, {}, {}, "KORVAIL.EXE");
        pc::DosSetCurrentDrive(2);  // C:, wherever the tests run
        environment_ = {"TAVRIN_DRIVES=C=" + folder_.str() + ",D=" KORVAIL_BINARY_DIR,
                        "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
        folder_.Write("RUN.BAT",
                      "@echo off\r\nREM a note\r\necho first %1\r\n:: another\r\n"
                      "echo second %2 %%x\r\nexit 4\r\n");
    }
    // Runs COMMAND.COM with the tail, standard output into OUT.TXT; the exit code.
    uint16_t Run(const std::string& tail) {
        const uint16_t saved = Redirect(1, pc::DosCreate("C:\\OUT.TXT"));
        const Registers exec = Exec("D:\\COMMAND.COM", environment_, tail);
        Restore(1, saved);
        EXPECT_FALSE(exec.carry()) << exec.ax;
        return pc::DosChildReturnCode();
    }
    std::vector<std::string> environment_;
};

TEST_F(CommandProcessorTest, SlashCRunsBatchFilesAndCommands) {
    struct Case {
        const char* tail;
        const char* output;
        uint16_t code;
    };
    const Case cases[] = {
        {" /C RUN.BAT one two", "first one\nsecond two %x\n", 4},
        {" /E:1024 /c RUN one two", "first one\nsecond two %x\n", 4},
        {" /c C:\\run.bat one", "first one\nsecond %x\n", 4},
        {" /C echo hi there", "hi there\n", 0},
        {" /C exit 6", "", 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.tail), c.code) << c.tail;
        EXPECT_EQ(folder_.Read("OUT.TXT"), c.output) << c.tail;
    }
}

TEST_F(CommandProcessorTest, WithoutSlashCTheHostShellPromptsAsPromptSays) {
    folder_.Write("KEYS", "echo typed\nexit 7\n");
    environment_.push_back("PROMPT=$P$G");
    const uint16_t in = Redirect(0, pc::DosOpen("C:\\KEYS", pc::open_mode::kRead));
    const uint16_t err = Redirect(2, pc::DosCreate("C:\\ERR.TXT"));
    EXPECT_EQ(Run(" /E:1024 "), 7);
    Restore(0, in);
    Restore(2, err);
    EXPECT_EQ(folder_.Read("OUT.TXT"), "typed\n");
    EXPECT_NE(folder_.Read("ERR.TXT").find(folder_.str() + ">"), std::string::npos)
        << folder_.Read("ERR.TXT");
}

// The word the kit's prompt asks for ends the interactive shell in any case, with the code
// given after it, and the line after it is never run.
TEST_F(CommandProcessorTest, ExitInAnyCaseEndsTheShellWithItsCode) {
    struct Case {
        const char* shell;
        const char* word;
        uint16_t code;
    };
    const Case cases[] = {
        {"/bin/sh", "EXIT 7", 7},   {"/bin/sh", "Exit 5", 5},   {"/bin/sh", "eXiT", 0},
        {"/bin/bash", "EXIT 7", 7}, {"/bin/bash", "Exit 5", 5}, {"/bin/bash", "eXiT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " " + c.word);
        folder_.Write("KEYS", std::string("echo before\n") + c.word + "\necho after\nexit 9\n");
        std::erase_if(environment_, [](const std::string& e) { return e.starts_with("SHELL="); });
        environment_.push_back(std::string("SHELL=") + c.shell);
        const uint16_t in = Redirect(0, pc::DosOpen("C:\\KEYS", pc::open_mode::kRead));
        const uint16_t err = Redirect(2, pc::DosCreate("C:\\ERR.TXT"));
        EXPECT_EQ(Run(""), c.code);
        Restore(0, in);
        Restore(2, err);
        EXPECT_EQ(folder_.Read("OUT.TXT"), "before\n");
        EXPECT_EQ(folder_.Read("ERR.TXT").find("not found"), std::string::npos)
            << folder_.Read("ERR.TXT");
    }
}

}  // namespace

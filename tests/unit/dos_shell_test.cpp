#include "kit/console/dos_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "comm/ports.h"
#include "kit/console/hot_keys.h"
#include "kit/console/program_search.h"
#include "kit/core/call_state.h"
#include "kit/core/door_port.h"
#include "kit/units.h"
#include "platform/boot/log.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_exec.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/runtime.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using pc::FarPtr;
using pc::Registers;
using pc::Text;

// The child: INT 21h 4B00h and 4Dh answered here, everything else passed on to DOS. What the
// child saw is recorded while it "runs", with the door swapped out.
struct ChildRun {
    bool ran = false;
    std::string program;
    std::string tail;
    std::vector<std::string> environment;
    uint16_t environment_word = 0;  // the door's PSP:002Ch while the child ran
    uint16_t door_block_size = 0;
    std::vector<pc::MemoryBlock> chain;
    FarPtr int00, int1b;
    std::vector<std::string> swap_files;  // in C:\TMP
};

struct Child {
    std::function<void()> action;  // what the child does to the machine
    uint16_t exit_status = 0;      // what 4Dh returns
    uint16_t exec_error = 0;       // EXEC fails with this DOS error
    bool real = false;             // the platform's EXEC runs a host process instead
    ChildRun run;
};
Child* child = nullptr;
FarPtr dos_vector;
std::string swap_dir_host;

std::string ZeroString(uint16_t segment, uint16_t offset) {
    std::string s;
    for (uint8_t c; (c = pc::PeekByte(segment, offset)) != 0; ++offset) s += static_cast<char>(c);
    return s;
}

void ChildDos(Registers& regs) {
    if (child->real && (regs.ax == 0x4B00 || regs.ax == 0x4D00)) {
        pc::CallVector(dos_vector, regs);
        return;
    }
    if (regs.ax == 0x4B00) {
        if (child->exec_error != 0) {
            regs.ax = child->exec_error;
            regs.set_carry(true);
            return;
        }
        ChildRun& run = child->run;
        run = ChildRun{};
        run.ran = true;
        run.program = ZeroString(regs.ds, regs.dx);
        const uint16_t env = pc::PeekWord(regs.es, regs.bx);
        const FarPtr tail{pc::PeekWord(regs.es, regs.bx + 4), pc::PeekWord(regs.es, regs.bx + 2)};
        const uint8_t length = pc::PeekByte(tail.segment, tail.offset);
        for (uint16_t i = 0; i < length; ++i) {
            run.tail += static_cast<char>(pc::PeekByte(tail.segment, tail.offset + 1 + i));
        }
        for (uint16_t at = 0; env != 0 && pc::PeekByte(env, at) != 0;) {
            run.environment.push_back(ZeroString(env, at));
            at = static_cast<uint16_t>(at + run.environment.back().size() + 1);
        }
        const uint16_t psp = pc::CurrentPsp();
        run.environment_word = pc::PeekWord(psp, pc::psp::kEnvironment);
        run.door_block_size = pc::PeekWord(psp - 1, pc::mcb::kSize);
        bool intact = false;
        run.chain = pc::WalkMemoryChain(&intact);
        EXPECT_TRUE(intact);
        run.int00 = pc::GetIntVec(0x00);
        run.int1b = pc::GetIntVec(0x1B);
        if (fs::exists(swap_dir_host)) {
            for (const auto& entry : fs::directory_iterator(swap_dir_host)) {
                run.swap_files.push_back(entry.path().filename().string());
            }
        }
        if (child->action) child->action();
        regs.set_carry(false);
        regs.ax = 0;
        return;
    }
    if (regs.ax == 0x4D00) {
        regs.ax = child->exit_status;
        regs.set_carry(false);
        return;
    }
    pc::CallVector(dos_vector, regs);
}

// How much of the expanded and the extended memory is in use, as the child would ask.
uint16_t EmsPagesInUse() {
    Registers regs;
    regs.ax = 0x4200;
    pc::Intr(0x67, regs);
    return regs.ah() == 0 ? static_cast<uint16_t>(regs.dx - regs.bx) : 0;
}

uint16_t XmsFreeKilobytes() {
    Registers regs;
    regs.ax = 0x4300;
    pc::Intr(0x2F, regs);
    if (regs.al() != 0x80) return 0;
    regs = Registers{};
    regs.ax = 0x4310;
    pc::Intr(0x2F, regs);
    const FarPtr entry{regs.es, regs.bx};
    regs = Registers{};
    regs.ax = 0x0800;
    pc::CallFar(entry, regs);
    return regs.dx;
}

// The door's memory: everything from the first MCB to 640 KiB.
std::vector<uint8_t> Arena() {
    const uint8_t* from = pc::MemoryAt(pc::Linear(pc::kFirstMcb, 0));
    return std::vector<uint8_t>(from, from + (pc::kArenaEnd - pc::kFirstMcb) * 16u);
}

class DosShellTest : public testing_support::TempDriveTest {
protected:
    void SetUp() override {
        TempDriveTest::SetUp();
        folder_.Write("COMMAND.COM");
        folder_.Write("DOS/RUN.BAT");
        fs::create_directories(folder_.Path("TMP"));
        swap_dir_host = folder_.Path("TMP");
        Boot({"COMSPEC=C:\\COMMAND.COM /E:1024", "TMP=C:\\TMP", "PATH=C:\\DOS"});
    }
    void TearDown() override {
        child = nullptr;
        TempDriveTest::TearDown();
    }

    void Boot(const std::vector<std::string>& environment, pc::EmsSetting ems = {},
              uint32_t xms_kilobytes = 0) {
        testing_support::MachineOptions options;
        options.environment = environment;
        options.drives = {folder_.AsDrive('C')};
        options.ems = ems;
        options.xms_kilobytes = xms_kilobytes;
        options.log_file = folder_.Path("LOG.TXT");
        testing_support::BootTestMachine(options);
        // DOS with the child behind it, as the program finds it at start.
        child_ = Child{};
        dos_vector = pc::GetIntVec(0x21);
        pc::SetIntVec(0x21, ChildDos);
        child = &child_;
        InitUnits();
        // The door's memory holds something to lose, and owns a block of its own.
        const uint16_t psp = pc::CurrentPsp();
        environment_paragraphs_ =
            pc::PeekWord(pc::PeekWord(psp, pc::psp::kEnvironment) - 1, pc::mcb::kSize);
        for (uint32_t i = 0x580; i < pc::kProgramParagraphs * 16u; ++i) {
            *pc::MemoryAt(pc::Linear(psp, 0) + i) = static_cast<uint8_t>(i * 7 + (i >> 9));
        }
        const pc::Allocation extra = pc::DosAllocate(0x123);
        ASSERT_TRUE(extra.ok());
        extra_segment_ = extra.segment;
        for (uint32_t i = 0; i < 0x123 * 16u; ++i) {
            *pc::MemoryAt(pc::Linear(extra.segment, 0) + i) = static_cast<uint8_t>(i ^ 0x5A);
        }
    }

    Child child_;
    uint16_t extra_segment_ = 0;
    uint16_t environment_paragraphs_ = 0;
};

TEST_F(DosShellTest, TheDoorComesBackByteForByteThroughEachMethod) {
    struct Case {
        const char* name;
        pc::EmsSetting ems;
        uint32_t xms_kilobytes;
        bool ems_used, xms_used, file_used;
    };
    const Case cases[] = {
        {"EMS", {2048, 0x40}, 4096, true, false, false},
        {"XMS", {}, 4096, false, true, false},
        {"EMS older than 3.0, then XMS", {2048, 0x20}, 4096, false, true, false},
        {"EMS too small, then XMS", {16, 0x40}, 4096, false, true, false},
        {"file", {}, 0, false, false, true},
        {"EMS older than 3.0, then the file", {2048, 0x20}, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot({"COMSPEC=C:\\COMMAND.COM /E:1024", "TMP=C:\\TMP"}, c.ems, c.xms_kilobytes);
        uint16_t ems_pages = 0;
        uint32_t xms_free = 0;
        child_.action = [&] {
            ems_pages = EmsPagesInUse();
            xms_free = XmsFreeKilobytes();
        };
        child_.exit_status = 0x0003;
        PutEnv("PROMPT=$p$g");
        const std::vector<uint8_t> before = Arena();
        const uint16_t psp = pc::CurrentPsp();
        const uint16_t environment = pc::PeekWord(psp, pc::psp::kEnvironment);

        EXPECT_EQ(ExecProgram("", "", swap_option::kShell, 0xFFFF, true), 0x0003);

        ASSERT_TRUE(child_.run.ran);
        // The image: the main block's data, and each extra block's descriptor and data.
        const uint32_t image_paragraphs =
            (pc::kProgramParagraphs - 0x58) + (0x123 + 2) + (environment_paragraphs_ + 2);
        EXPECT_EQ(ems_pages, c.ems_used ? (image_paragraphs + 0x3FF) / 0x400 : 0);
        EXPECT_EQ(xms_free, c.xms_kilobytes - (c.xms_used ? (image_paragraphs + 0x3F) / 0x40 : 0));
        EXPECT_EQ(child_.run.swap_files.size(), c.file_used ? 1u : 0u)
            << testing::PrintToString(child_.run.swap_files);
        EXPECT_EQ(EmsPagesInUse(), 0);
        EXPECT_EQ(XmsFreeKilobytes(), c.xms_kilobytes);
        EXPECT_TRUE(fs::is_empty(swap_dir_host));
        EXPECT_TRUE(Arena() == before) << "the door's memory differs after the child";
        EXPECT_EQ(pc::PeekWord(psp, pc::psp::kEnvironment), environment);
        // While the child ran: the resident area and the child's environment only, the
        // environment block freed and its word cleared, the extra block freed.
        EXPECT_EQ(child_.run.environment_word, 0);
        EXPECT_LT(child_.run.door_block_size, 0x58 + 8);
        EXPECT_GE(child_.run.door_block_size, 0x58 + 1);
        for (const pc::MemoryBlock& block : child_.run.chain) {
            if (block.mcb != psp - 1) {
                EXPECT_NE(block.owner, psp) << "a block at " << block.mcb;
            }
        }
    }
}

TEST_F(DosShellTest, TheInteractiveShellGetsComspecsOptionsAndTheEnvironmentCopy) {
    PutEnv("PROMPT=Type \"EXIT\"$_$p$g");
    EXPECT_EQ(RunShell(""), 0);
    EXPECT_EQ(child_.run.program, "C:\\COMMAND.COM");
    EXPECT_EQ(child_.run.tail, "/E:1024 ");
    EXPECT_EQ(child_.run.environment,
              (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM /E:1024", "TMP=C:\\TMP",
                                        "PATH=C:\\DOS", "PROMPT=Type \"EXIT\"$_$p$g"}));
    EXPECT_EQ(RunShell("DIR /W"), 0);
    EXPECT_EQ(child_.run.tail, "/E:1024 /C DIR /W");
}

TEST_F(DosShellTest, ABatchFileRunsThroughTheCommandProcessor) {
    EXPECT_EQ(ExecProgram("RUN", "A B", swap_option::kShell, 0xFFFF, false), 0);
    EXPECT_EQ(child_.run.program, "C:\\COMMAND.COM");
    EXPECT_EQ(child_.run.tail, "/E:1024 /c C:\\DOS\\RUN.BAT A B");
}

TEST_F(DosShellTest, WithoutAnEnvironmentBlockTheDoorsOwnStaysAndIsInherited) {
    const uint16_t psp = pc::CurrentPsp();
    const uint16_t environment = pc::PeekWord(psp, pc::psp::kEnvironment);
    const std::vector<uint8_t> before = Arena();
    EXPECT_EQ(ExecProgram("", "", swap_option::kShell, 0xFFFF, false), 0);
    EXPECT_TRUE(child_.run.environment.empty());  // segment 0: a copy of the door's
    EXPECT_EQ(child_.run.environment_word, environment);
    EXPECT_EQ(child_.run.door_block_size, 0x58);
    EXPECT_TRUE(Arena() == before);
}

TEST_F(DosShellTest, FailuresBeforeTheChildLeaveTheDoorAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        const char* program;
        const char* arguments;
        uint16_t options;
        uint16_t status;
    };
    const Case cases[] = {
        {"no program", {"COMSPEC=C:\\COMMAND.COM"}, "NOTHERE", "", swap_option::kShell, 0x0200},
        {"bad drive", {"COMSPEC=C:\\COMMAND.COM"}, "1:X", "", swap_option::kShell, 0x0204},
        {"wildcards", {"COMSPEC=C:\\COMMAND.COM"}, "C*", "", swap_option::kShell, 0x0203},
        {"two outputs", {"COMSPEC=C:\\COMMAND.COM"}, "", "A >X >Y", swap_option::kShell, 0x0600},
        {"no swap space",
         {"COMSPEC=C:\\COMMAND.COM", "TMP=C:\\NOWHERE"},
         "",
         "",
         swap_option::kSwapToEms | swap_option::kSwapToXms,
         0x0101},
        {"no method", {"COMSPEC=C:\\COMMAND.COM"}, "", "", 0, 0x0500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot(c.environment);
        const std::vector<uint8_t> before = Arena();
        EXPECT_EQ(ExecProgram(c.program, c.arguments, c.options, 0xFFFF, true), c.status);
        EXPECT_FALSE(child_.run.ran);
        EXPECT_TRUE(Arena() == before);
        EXPECT_TRUE(fs::is_empty(swap_dir_host));
    }
}

TEST_F(DosShellTest, WithoutACommandProcessorNothingRuns) {
    fs::remove(folder_.Path("COMMAND.COM"));
    Boot({"PATH=C:\\DOS", "TMP=C:\\TMP"});
    const std::vector<uint8_t> before = Arena();
    EXPECT_EQ(RunShell(""), 0x0207);
    EXPECT_EQ(ExecProgram("RUN", "", swap_option::kShell, 0xFFFF, true), 0x0207);  // a batch file
    EXPECT_FALSE(child_.run.ran);
    EXPECT_TRUE(Arena() == before);
    EXPECT_TRUE(fs::is_empty(swap_dir_host));
}

TEST_F(DosShellTest, AFailedExecReadsTheDoorBackAndSaysWhy) {
    child_.exec_error = 8;
    const std::vector<uint8_t> before = Arena();
    EXPECT_EQ(ExecProgram("", "", swap_option::kShell, 0xFFFF, true), 0x0308);
    EXPECT_TRUE(Arena() == before);
    EXPECT_TRUE(fs::is_empty(swap_dir_host));
}

TEST_F(DosShellTest, TheChildSeesTheVectorsFoundAtStartAndADivideErrorGoesNowhere) {
    const FarPtr startup_1b = pc::GetIntVec(0x1B);
    const FarPtr door_1b = pc::HandlerAddress([](Registers&) {});
    pc::SetIntVec(0x1B, door_1b);
    const FarPtr door_00 = pc::GetIntVec(0x00);
    EXPECT_EQ(ExecProgram("", "", swap_option::kShell, 0xFFFF, true), 0);
    EXPECT_EQ(child_.run.int1b, startup_1b);
    const uint16_t psp = pc::CurrentPsp();
    EXPECT_EQ(child_.run.int00, (FarPtr{psp, resident::kBareIret}));
    EXPECT_EQ(pc::GetIntVec(0x1B), door_1b);
    EXPECT_EQ(pc::GetIntVec(0x00), door_00);
}

TEST_F(DosShellTest, AltJGivesTheSysopAShellWithTheKitsPromptBetweenTheTwoTexts) {
    Call.CarrierCheck = false;  // a local call, as start-up leaves it
    const char* const kPrompt = "PROMPT=Type \"EXIT\" to return to TAVRiN Version 2.67$_$p$g";
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        pc::ClearLocalWindow();
        KeyCode key = key_code::kAltJ;
        EXPECT_TRUE(HandleSysopKey(key));
        ASSERT_TRUE(child_.run.ran);
        EXPECT_EQ(child_.run.program, "C:\\COMMAND.COM");
        EXPECT_EQ(child_.run.tail, "/E:1024 ");
        EXPECT_EQ(child_.run.environment.back(), kPrompt);
        EXPECT_EQ(std::count(child_.run.environment.begin(), child_.run.environment.end(), kPrompt),
                  1);
        EXPECT_EQ(pc::ScreenLine(0).substr(0, 47),
                  "SysOp has left the building...Thnx for waiting.");
    }
}

// Without a shell the caller reads the two texts all the same; the sysop learns why from the
// log and after the console. A shell that ran, however it ended, leaves neither.
TEST_F(DosShellTest, AltJWithoutAShellSaysWhyToTheSysop) {
    struct Case {
        const char* name;
        const char* comspec;
        uint16_t exec_error;
        uint16_t exit_status;
        std::string why;  // empty: the shell ran
    };
    const Case cases[] = {
        {"an unusable COMSPEC", "C:\\NOWHERE\\COMMAND.COM", 0, 0,
         "no command processor (COMSPEC=C:\\NOWHERE\\COMMAND.COM)"},
        {"EXEC failing", "C:\\COMMAND.COM", 8, 0,
         "C:\\COMMAND.COM could not be started (DOS error 8)"},
        {"a normal end", "C:\\COMMAND.COM", 0, 0x0003, ""},
        {"Ctrl-C", "C:\\COMMAND.COM", 0, 0x0100, ""},
        {"another signal", "C:\\COMMAND.COM", 0, 0x0200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_.Path("LOG.TXT"));
        Boot({std::string("COMSPEC=") + c.comspec, "TMP=C:\\TMP"});
        Call.CarrierCheck = false;  // a local call, as start-up leaves it
        child_.exec_error = c.exec_error;
        child_.exit_status = c.exit_status;
        KeyCode key = key_code::kAltJ;
        EXPECT_TRUE(HandleSysopKey(key));
        EXPECT_EQ(child_.run.ran, c.why.empty());
        EXPECT_EQ(pc::ScreenLine(0).substr(0, 47),
                  "SysOp has left the building...Thnx for waiting.");
        const std::string log = fs::exists(folder_.Path("LOG.TXT")) ? folder_.Read("LOG.TXT") : "";
        if (c.why.empty()) {
            EXPECT_EQ(log, "");
            EXPECT_TRUE(pc::LinesForAfterConsole().empty());
            continue;
        }
        const std::string event = "the DOS shell did not run: " + c.why;
        EXPECT_TRUE(log.ends_with(": " + event + "\n")) << log;
        EXPECT_EQ(pc::LinesForAfterConsole(),
                  std::vector<std::string>{"node " + std::to_string(Call.Node) + ": " + event});
    }
}

TEST_F(DosShellTest, OnOldDosTheSwapFileNameCountsUpPastOneInUse) {
    folder_.Write("TMP/TAVRIN.SWP", "someone else's");
    pc::SetDosVersion(0x0B02);  // 2.11
    child_.action = [] { EXPECT_TRUE(fs::exists(swap_dir_host + "/TAVRIN.SWQ")); };
    EXPECT_EQ(ExecProgram("", "", swap_option::kSwapToFile, 0xFFFF, true), 0);
    EXPECT_EQ(child_.run.swap_files, (std::vector<std::string>{"TAVRIN.SWP", "TAVRIN.SWQ"}));
    EXPECT_EQ(folder_.Read("TMP/TAVRIN.SWP"), "someone else's");
    EXPECT_FALSE(fs::exists(swap_dir_host + "/TAVRIN.SWQ"));
}

// A host process as the child, started by the platform's EXEC.
void WriteScript(const testing_support::TempFolder& folder, const std::string& name,
                 const std::string& body) {
    folder.Write(name, "#!/bin/sh\n" + body);
    fs::permissions(folder.Path(name), fs::perms::owner_all);
}

TEST_F(DosShellTest, AHostProcessRunsAsTheChildAndTheDoorComesBack) {
    WriteScript(folder_, "CHILD.COM",
                "[ \"$1\" = A ] && [ \"$PROMPT\" = '$p$g' ] && exit 7\nexit 1\n");
    child_.real = true;
    PutEnv("PROMPT=$p$g");
    const std::vector<uint8_t> before = Arena();
    EXPECT_EQ(ExecProgram("C:\\CHILD", "A", swap_option::kShell, 0xFFFF, true), 0x0007);
    EXPECT_TRUE(Arena() == before);
    EXPECT_TRUE(fs::is_empty(swap_dir_host));
}

// The kit reads an entry cut at 255 characters; the child's environment holds it whole, in
// our PC's memory and in the host process.
TEST_F(DosShellTest, AnEntryLongerThanTheKitReadsReachesTheChildWhole) {
    std::string path = "PATH=C:\\DOS";
    for (int i = 0; path.size() < 446; ++i) path += ";C:\\TOOLS\\SET" + std::to_string(i);
    Boot({"COMSPEC=C:\\COMMAND.COM", "TMP=C:\\TMP", path});
    PutEnv("PROMPT=$p$g");
    EXPECT_EQ(GetEnv("PATH"), Text(path).substr(5));

    EXPECT_EQ(ExecProgram("", "", swap_option::kShell, 0xFFFF, true), 0);
    EXPECT_EQ(
        child_.run.environment,
        (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "TMP=C:\\TMP", path, "PROMPT=$p$g"}));

    WriteScript(folder_, "CHILD.COM", "printf '%s' \"$PATH\" >\"" + folder_.Path("GOT") + "\"\n");
    child_.real = true;
    EXPECT_EQ(ExecProgram("C:\\CHILD", "", swap_option::kShell, 0xFFFF, true), 0);
    EXPECT_EQ(folder_.Read("GOT"), path.substr(5));
}

TEST_F(DosShellTest, TheCallsPortIsDeactivatedAroundTheShellAndActiveAgainAfter) {
    const FarPtr found = pc::GetIntVec(0x0C);  // IRQ 4, COM1's
    PortRecord* port = nullptr;
    PortOps.OpenPort(port, 0, 2400, 0, 8, 1, 100, 100, kUartDefaultOptions);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
    Call.LocalMode = false;
    DoorPort.Port = port;
    const FarPtr hooked = pc::GetIntVec(0x0C);
    ASSERT_NE(hooked, found);
    const uint8_t ier = pc::InPort(static_cast<uint16_t>(port->BaseAddress + 1));
    FarPtr during;
    uint8_t ier_during = 0xFF;
    child_.action = [&] {
        during = pc::GetIntVec(0x0C);
        ier_during = pc::InPort(static_cast<uint16_t>(port->BaseAddress + 1));
    };
    EXPECT_EQ(RunShell(""), 0);
    EXPECT_EQ(during, found);
    EXPECT_EQ(ier_during, 0);
    EXPECT_EQ(pc::GetIntVec(0x0C), hooked);
    EXPECT_EQ(pc::InPort(static_cast<uint16_t>(port->BaseAddress + 1)), ier);
    DoorPort.Port = nullptr;
    Call.LocalMode = true;
    PortOps.ClosePort(port);
}

// Ends of the program at once: the exit procedure does not run.
bool exit_procedure_ran = false;
void NoteExitProcedure() { exit_procedure_ran = true; }

int RunDoorThroughShell() {
    exit_procedure_ran = false;
    return pc::RunProgram([] {
        pc::RunTime.ExitProc = NoteExitProcedure;
        ExecProgram("", "", swap_option::kShell, 0xFFFF, true);
        pc::Halt(0);
    });
}

TEST_F(DosShellTest, ASwapFileDeletedByTheChildEndsTheProgramAt255) {
    child_.action = [] {
        for (const auto& entry : fs::directory_iterator(swap_dir_host)) fs::remove(entry.path());
    };
    EXPECT_EQ(RunDoorThroughShell(), 255);
    EXPECT_TRUE(child_.run.ran);
    EXPECT_FALSE(exit_procedure_ran);
}

TEST_F(DosShellTest, ASwapFileDeletedByAHostProcessEndsTheProgramAt255) {
    WriteScript(folder_, "CHILD.COM", "/bin/rm -f \"" + swap_dir_host + "\"/*\n");
    child_.real = true;
    exit_procedure_ran = false;
    EXPECT_EQ(pc::RunProgram([] {
                  pc::RunTime.ExitProc = NoteExitProcedure;
                  ExecProgram("C:\\CHILD.COM", "", swap_option::kShell, 0xFFFF, true);
                  pc::Halt(0);
              }),
              255);
    EXPECT_FALSE(exit_procedure_ran);
}

// A host process cannot stay resident in our PC; the platform's EXEC lets a test do to the
// arena what such a child would, before EXEC returns.
constexpr uint16_t kStayedResident = 0x0300;

TEST_F(DosShellTest, AChildLeftResidentInTheDoorsMemoryEndsTheProgramAt255) {
    WriteScript(folder_, "CHILD.COM", "exit 0\n");
    child_.real = true;
    pc::SetExecTestHook([](uint16_t* return_code) {
        const pc::Allocation all = pc::DosAllocate(0xFFFF);
        ASSERT_TRUE(pc::DosAllocate(all.largest).ok());  // where the door was
        *return_code = kStayedResident;
    });
    exit_procedure_ran = false;
    EXPECT_EQ(pc::RunProgram([] {
                  pc::RunTime.ExitProc = NoteExitProcedure;
                  ExecProgram("C:\\CHILD.COM", "", swap_option::kShell, 0xFFFF, true);
                  pc::Halt(0);
              }),
              255);
    pc::SetExecTestHook(nullptr);
    EXPECT_FALSE(exit_procedure_ran);
    EXPECT_TRUE(fs::is_empty(swap_dir_host));
}

TEST_F(DosShellTest, AChildResidentBehindTheDoorIsReportedAndTheDoorComesBack) {
    WriteScript(folder_, "CHILD.COM", "exit 0\n");
    child_.real = true;
    static uint16_t resident_block;
    pc::SetExecTestHook([](uint16_t* return_code) {
        // Resident at the top of the arena, clear of the door's old addresses.
        const pc::Allocation all = pc::DosAllocate(0xFFFF);
        const pc::Allocation below = pc::DosAllocate(static_cast<uint16_t>(all.largest - 0x41));
        const pc::Allocation resident = pc::DosAllocate(0x40);
        ASSERT_TRUE(below.ok() && resident.ok());
        pc::DosFree(below.segment);
        resident_block = resident.segment;
        *return_code = kStayedResident;
    });
    const uint16_t psp = pc::CurrentPsp();
    const uint32_t door_end = pc::Linear(static_cast<uint16_t>(psp + pc::kProgramParagraphs), 0);
    const std::vector<uint8_t> before = Arena();
    EXPECT_EQ(ExecProgram("C:\\CHILD.COM", "", swap_option::kShell, 0xFFFF, true), kStayedResident);
    pc::SetExecTestHook(nullptr);
    const std::vector<uint8_t> after = Arena();
    const std::size_t door_bytes = door_end - pc::Linear(pc::kFirstMcb, 0);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + door_bytes, after.begin()));
    bool intact = false;
    const std::vector<pc::MemoryBlock> chain = pc::WalkMemoryChain(&intact);
    EXPECT_TRUE(intact);
    EXPECT_TRUE(std::any_of(chain.begin(), chain.end(), [](const pc::MemoryBlock& block) {
        return block.segment() == resident_block && block.size == 0x40;
    }));
}

TEST_F(DosShellTest, RedirectionsPointTheChildsStandardHandlesAtFiles) {
    WriteScript(folder_, "CHILD.COM", "echo \"[$1]\"\n/bin/cat\n");
    folder_.Write("IN", "from the input file\n");
    folder_.Write("LOG", "earlier\n");
    child_.real = true;
    const pc::HandleTarget output = pc::HostDescriptorOf(1);
    const pc::HandleTarget input = pc::HostDescriptorOf(0);

    EXPECT_EQ(ExecProgram("C:\\CHILD", "A >OUT.TXT", swap_option::kShell, 0xFFFF, true), 0);
    EXPECT_EQ(folder_.Read("OUT.TXT"), "[A]\n");
    EXPECT_EQ(ExecProgram("C:\\CHILD", "A <IN >>LOG", swap_option::kShell, 0xFFFF, true), 0);
    EXPECT_EQ(folder_.Read("LOG"), "earlier\n[A]\nfrom the input file\n");

    // The door's own standard handles are what they were.
    EXPECT_EQ(pc::HostDescriptorOf(1).fd, output.fd);
    EXPECT_EQ(pc::HostDescriptorOf(1).device, output.device);
    EXPECT_EQ(pc::HostDescriptorOf(0).device, input.device);
    EXPECT_TRUE(fs::is_empty(swap_dir_host));
}

TEST_F(DosShellTest, ARedirectionThatCannotBeOpenedPutsBackTheHandlesAlreadySwitched) {
    folder_.Write("IN", "x");
    const pc::HandleTarget input = pc::HostDescriptorOf(0);
    const std::vector<uint8_t> before = Arena();
    EXPECT_EQ(ExecProgram("C:\\COMMAND.COM", "A <IN >\\NODIR\\OUT.TXT", swap_option::kShell, 0xFFFF,
                          true),
              0x0603);  // path not found, after the input was switched
    EXPECT_FALSE(child_.run.ran);
    EXPECT_EQ(pc::HostDescriptorOf(0).device, input.device);
    EXPECT_EQ(pc::HostDescriptorOf(0).fd, input.fd);
    EXPECT_TRUE(Arena() == before);
    EXPECT_TRUE(fs::is_empty(swap_dir_host));
}

}  // namespace

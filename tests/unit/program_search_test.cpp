#include "kit/console/program_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/units.h"
#include "platform/dos/dos.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using pc::Text;
using namespace resolve;

// Drive C: is a fresh folder with a small tree; the current directory is C:\PCE\SUB.
class ProgramSearchTest : public testing_support::TempDriveTest {
protected:
    void SetUp() override {
        TempDriveTest::SetUp();
        folder_.Write("PCE/PCEDOOR.DA1", "x");
        folder_.Write("PCE/SUB/KEEP");
        folder_.Write("DOS/EDIT.COM");
        folder_.Write("DOS/EDIT.EXE");
        folder_.Write("DOS/RUN.BAT");
        folder_.Write("DOS/TOOL.EXE");
        fs::create_directories(folder_.Path("DOS/DIRPROG.COM"));
        Boot({});
    }
    void TearDown() override {
        for (const std::string& dir : read_only_)
            fs::permissions(folder_.Path(dir), fs::perms::owner_all);
        TempDriveTest::TearDown();
    }

    void Boot(const std::vector<std::string>& environment) {
        pc::InitDos({folder_.AsDrive('C')}, {}, environment, "C:\\DOOR\\KORVAIL.EXE");
        ASSERT_EQ(pc::DosChangeDir("C:\\PCE\\SUB"), 0);
        InitProgramSearch();
    }
    void MakeReadOnly(const std::string& dir) {
        fs::permissions(folder_.Path(dir), fs::perms::owner_read | fs::perms::owner_exec);
        read_only_.push_back(dir);
    }

    std::vector<std::string> read_only_;
};

// The environment copy.

TEST_F(ProgramSearchTest, GetEnvReadsTheDosEnvironmentUntilTheCopyExists) {
    Boot({"Path=C:\\DOS", "COMSPEC=C:\\COMMAND.COM"});
    EXPECT_FALSE(EnvTable.has_value());
    EXPECT_EQ(GetEnv("PATH"), "C:\\DOS");
    EXPECT_EQ(GetEnv("comspec"), "C:\\COMMAND.COM");
    EXPECT_EQ(GetEnv("PROMPT"), "");
}

TEST_F(ProgramSearchTest, PutEnvSetsReplacesAndRemovesWithItsResults) {
    Boot({"Path=C:\\DOS", "COMSPEC=C:\\COMMAND.COM"});
    struct Case {
        const char* entry;
        int result;
        std::vector<std::string> table;  // afterwards
    };
    const Case cases[] = {
        {"path=C:\\BIN", 0, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"}},
        {"prompt=$p$g", 3, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM", "PROMPT=$p$g"}},
        {"PROMPT=$g", 0, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM", "PROMPT=$g"}},
        {"PROMPT=", 0, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"}},
        {"ABSENT=", 7, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"}},
        {"NOEQUALS", 0, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"}},
        {"=VALUE", 0, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"}},
        {"X=a=b", 3, {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM", "X=a=b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(PutEnv(c.entry), c.result);
        ASSERT_TRUE(EnvTable.has_value());
        EXPECT_EQ(*EnvTable, c.table);
    }
    EXPECT_EQ(GetEnv("path"), "C:\\BIN");
    EXPECT_EQ(GetEnv("X"), "a=b");
    EXPECT_EQ(pc::GetEnvironmentValue("PATH"), "C:\\DOS");  // the DOS environment is left alone
}

TEST_F(ProgramSearchTest, TheUnitStartLeavesNoCopyAndNoCommandProcessor) {
    Boot({"PATH=C:\\DOS"});
    PutEnv("PROMPT=$g");
    ShellPath = "C:\\COMMAND.COM";
    ShellOptions = "/E:1024 ";
    InitUnits();
    EXPECT_FALSE(EnvTable.has_value());
    EXPECT_EQ(ShellPath, "");
    EXPECT_EQ(ShellOptions, "");
    EXPECT_EQ(GetEnv("PROMPT"), "");
}

// Paths.

struct ResolveCase {
    const char* input;
    uint16_t mode;
    int32_t result;
    const char* full_path;
};

TEST_F(ProgramSearchTest, ResolvePathReportsWhatAPathNames) {
    constexpr int32_t kArchive = 0x2000;
    const ResolveCase cases[] = {
        {"C:\\PCE\\PCEDOOR.DA1", 0, kDrive | kDirectory | kName | kExtension | kExists | kArchive,
         "C:\\PCE\\PCEDOOR.DA1"},
        {"  c:/pce/pcedoor.da1", 0, kDrive | kDirectory | kName | kExtension | kExists | kArchive,
         "C:\\PCE\\pcedoor.da1"},
        {"..\\PCEDOOR.DA1", 0, kDirectory | kName | kExtension | kExists | kArchive,
         "C:\\PCE\\PCEDOOR.DA1"},
        {"KEEP", 0, kName | kExists | kArchive, "C:\\PCE\\SUB\\KEEP"},
        {"NEW.TXT", 0, kName | kExtension, "C:\\PCE\\SUB\\NEW.TXT"},
        {".", 0, kDirectory | kDirectoryFound, "C:\\PCE\\SUB\\"},
        {"..", 0, kDirectory | kDirectoryFound, "C:\\PCE\\"},
        {"...", 0, kDirectory | kDirectoryFound, "C:\\"},
        {"\\DOS\\..", 0, kDirectory | kDirectoryFound, "C:\\"},
        {"..X", 0, kBadDots, ""},
        {"C:\\PCE", 0, kDrive | kDirectory | kName | kDirectoryFound, "C:\\PCE\\"},
        {"C:\\PCE", kFilesOnly, kDrive | kDirectory | kName, "C:\\PCE"},
        {"\\", 0, kDirectory | kDirectoryFound, "C:\\"},
        {"C:", 0, kDrive | kDirectoryFound, "C:\\PCE\\SUB\\"},
        {"*.TXT", 0, kWildcards | kName | kExtension, "C:\\PCE\\SUB\\*.TXT"},
        {"\\DOS\\ED?T", 0, kWildcards | kDirectory | kName, "C:\\DOS\\ED?T"},
        {"LONGFILENAME.TEXT", 0, kName | kExtension, "C:\\PCE\\SUB\\LONGFILE.TEX"},
        {"\\NOWHERE\\X.TXT", 0, kPathNotFound, ""},
        {"1:X", 0, kInvalidDrive, ""},
        {"[:X", 0, kCurrentDirUnreadable, ""},  // drive 27: a letter DOS accepts
        {"{:X", 0, kCurrentDirUnreadable, ""},  // 7Bh, 5Bh with bit 5 cleared
        {"_:X", 0, kCurrentDirUnreadable, ""},  // drive 31
        {"`:X", 0, kInvalidDrive, ""},          // 40h with bit 5 cleared
        {"D:X", 0, kCurrentDirUnreadable, ""},  // no such drive
        {"\\A234567890\\B234567890\\C234567890\\D234567890\\E234567890\\F234567890\\G23\\X", 0,
         kDirectoryTooLong, ""},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.input);
        ResolvedPath parts;
        EXPECT_EQ(ResolvePath(c.input, c.mode, parts), c.result);
        EXPECT_EQ(parts.FullPath, c.full_path);
    }
    std::string current;
    ASSERT_EQ(pc::DosGetCurrentDir(0, &current), 0);
    EXPECT_EQ(current, "PCE\\SUB");  // changed into given directories and back
}

TEST_F(ProgramSearchTest, ResolvePathSplitsAPathIntoItsParts) {
    ResolvedPath parts;
    ASSERT_GE(ResolvePath("..\\PCEDOOR.DA1", 0, parts), 0);
    EXPECT_EQ(parts.Drive, "C:");
    EXPECT_EQ(parts.Directory, "\\PCE\\");
    EXPECT_EQ(parts.Name, "PCEDOOR");
    EXPECT_EQ(parts.Extension, ".DA1");
}

TEST_F(ProgramSearchTest, ResolvePathGivesTheAttributesOfWhatItFound) {
    folder_.Write("PCE/LOCKED.TXT");
    fs::permissions(folder_.Path("PCE/LOCKED.TXT"), fs::perms::owner_read);
    ResolvedPath parts;
    EXPECT_EQ(ResolvePath("\\PCE\\LOCKED.TXT", 0, parts),
              kDirectory | kName | kExtension | kExists | kReadOnlyFound | 0x2000);
    MakeReadOnly("PCE");
    EXPECT_EQ(ResolvePath("\\PCE", 0, parts),
              kDirectory | kName | kDirectoryFound | kReadOnlyFound);
}

void MarkingHandler(pc::Registers&) {}

TEST_F(ProgramSearchTest, ResolvePathPutsBackTheCriticalErrorHandlerOnEveryPath) {
    const pc::FarPtr before = pc::HandlerAddress(MarkingHandler);
    pc::SetIntVec(0x24, before);
    for (const char* input : {"C:\\PCE\\PCEDOOR.DA1", "\\NOWHERE\\X", "1:X", "..X"}) {
        SCOPED_TRACE(input);
        ResolvedPath parts;
        ResolvePath(input, 0, parts);
        EXPECT_EQ(pc::GetIntVec(0x24), before);
    }
}

TEST_F(ProgramSearchTest, ACriticalErrorWhileCheckingFailsTheResolutionWithoutAPrompt) {
    fs::create_directories(folder_.Path("floppy/SUB"));
    folder_.Write("floppy/X.TXT");
    pc::InitDos({folder_.AsDrive('C'), {'A', folder_.Path("floppy")}}, {}, {}, "");
    const pc::FarPtr before = pc::HandlerAddress(MarkingHandler);
    pc::SetIntVec(0x24, before);
    pc::SetDriveNotReady('A', true);
    for (const char* input : {"A:\\SUB\\X.TXT", "A:X.TXT", "A:\\SUB", "A:"}) {
        SCOPED_TRACE(input);
        ResolvedPath parts;
        EXPECT_EQ(ResolvePath(input, 0, parts), kCriticalError);
        EXPECT_EQ(parts.FullPath, "");
        EXPECT_EQ(pc::GetIntVec(0x24), before);
    }
    pc::SetDriveNotReady('A', false);
    ResolvedPath parts;
    EXPECT_EQ(ResolvePath("A:X.TXT", 0, parts), kDrive | kName | kExtension | kExists | 0x2000);
}

// Programs.

struct ProgramCase {
    const char* name;
    const char* path;  // PATH
    int32_t kind;
    const char* found;  // the name afterwards
};

TEST_F(ProgramSearchTest, FindProgramTriesTheExtensionsThenThePath) {
    using namespace program_kind;
    const ProgramCase cases[] = {
        {"C:\\DOS\\EDIT", "", kProgram, "C:\\DOS\\EDIT.COM"},  // .COM before .EXE
        {"\\DOS\\EDIT.EXE", "", kProgram, "C:\\DOS\\EDIT.EXE"},
        {"\\DOS\\RUN", "", kBatch, "C:\\DOS\\RUN.BAT"},
        {"\\DOS\\run.bat", "", kBatch, "C:\\DOS\\run.bat"},
        {"EDIT", "C:\\NOWHERE;;C:\\DOS", kProgram, "C:\\DOS\\EDIT.COM"},
        {"TOOL", "C:\\DOS\\", kProgram, "C:\\DOS\\TOOL.EXE"},
        {"RUN.BAT", "C:/DOS", kBatch, "C:\\DOS\\RUN.BAT"},
        {"\\PCE\\EDIT", "C:\\DOS", kNotFound, "\\PCE\\EDIT"},  // a directory: no PATH search
        {"EDIT", "", kNotFound, "EDIT"},
        {"\\DOS\\DIRPROG.COM", "", kNotFound, "\\DOS\\DIRPROG.COM"},  // a directory
        {"DIRPROG", "C:\\DOS", kNotFound, "DIRPROG"},
        {"ED*", "C:\\DOS", resolve::kBadDots, "ED*"},
        {"\\DOS\\", "", resolve::kBadDots, "\\DOS\\"},
        {"\\NOWHERE\\EDIT", "", resolve::kPathNotFound, "\\NOWHERE\\EDIT"},
        {"", "", kNoCommandProcessor, ""},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        Boot({std::string("PATH=") + c.path});
        Text name(c.name);
        EXPECT_EQ(FindProgram(name), c.kind);
        EXPECT_EQ(name, c.found);
    }
}

TEST_F(ProgramSearchTest, AnEmptyProgramNameMeansTheCommandProcessorOnceOneIsKnown) {
    ShellPath = "C:\\COMMAND.COM";
    Text name;
    EXPECT_EQ(FindProgram(name), program_kind::kCommandProcessor);
}

struct ShellCase {
    std::vector<std::string> environment;
    std::vector<std::string> files;
    const char* shell_path;
    const char* shell_options;
};

TEST_F(ProgramSearchTest, FindCommandProcessorTakesComspecElseCommandComAsAProgram) {
    const ShellCase cases[] = {
        {{"COMSPEC=C:\\COMMAND.COM /E:1024"}, {"COMMAND.COM"}, "C:\\COMMAND.COM", "/E:1024 "},
        {{"COMSPEC=  C:\\COMMAND.COM;  /P"}, {"COMMAND.COM"}, "C:\\COMMAND.COM", ";  /P "},
        {{"COMSPEC=C:\\COMMAND.COM"}, {"COMMAND.COM"}, "C:\\COMMAND.COM", ""},
        // A delimiter in a folder's name: the options begin at the first delimiter after
        // which the text before names a program, else the whole text is the program.
        {{"COMSPEC=C:\\MY BBS\\COMMAND.COM"},
         {"MY BBS/COMMAND.COM"},
         "C:\\MY BBS\\COMMAND.COM",
         ""},
        {{"COMSPEC=C:\\A+B\\COMMAND.COM /E:1024"},
         {"A+B/COMMAND.COM"},
         "C:\\A+B\\COMMAND.COM",
         "/E:1024 "},
        {{"COMSPEC=C:/BIN/COMMAND.COM"}, {"BIN/COMMAND.COM"}, "C:\\BIN\\COMMAND.COM", ""},
        {{"COMSPEC=C:\\MY BBS\\COMMAND.COM /P"},
         {"MY.COM", "MY BBS/COMMAND.COM"},
         "C:\\MY.COM",
         "BBS\\COMMAND.COM /P "},
        {{"COMSPEC=C:\\MY BBS\\SHELL.COM", "PATH=C:\\BIN"},
         {"MY BBS/COMMAND.COM", "BIN/COMMAND.COM"},
         "C:\\BIN\\COMMAND.COM",
         ""},
        // COMSPEC naming a missing file: COMMAND.COM along the PATH.
        {{"COMSPEC=C:\\DOS\\SHELL.COM /E:1024", "PATH=C:\\BIN"},
         {"BIN/COMMAND.COM"},
         "C:\\BIN\\COMMAND.COM",
         ""},
        // An unusable directory: no command processor, although one could be found.
        {{"COMSPEC=C:\\NODIR\\COMMAND.COM", "PATH=C:\\BIN"}, {"BIN/COMMAND.COM"}, "", ""},
        // Unset: the current directory first, then the PATH.
        {{"PATH=C:\\BIN"},
         {"BIN/COMMAND.COM", "PCE/SUB/COMMAND.COM"},
         "C:\\PCE\\SUB\\COMMAND.COM",
         ""},
        {{"PATH=C:\\BIN"}, {"BIN/COMMAND.COM"}, "C:\\BIN\\COMMAND.COM", ""},
        {{"PATH=C:\\BIN"}, {}, "", ""},
    };
    for (const ShellCase& c : cases) {
        SCOPED_TRACE(c.environment.front());
        for (const std::string& file : c.files) folder_.Write(file);
        Boot(c.environment);
        FindCommandProcessor();
        EXPECT_EQ(ShellPath, c.shell_path);
        EXPECT_EQ(ShellOptions, c.shell_options);
        for (const std::string& file : c.files) fs::remove(folder_.Path(file));
    }
}

TEST_F(ProgramSearchTest, AnEmptyShellPathIsLookedUpAgainAndAFoundOneKept) {
    Boot({"PATH=C:\\BIN"});
    FindCommandProcessor();
    EXPECT_EQ(ShellPath, "");
    folder_.Write("BIN/COMMAND.COM");
    FindCommandProcessor();
    EXPECT_EQ(ShellPath, "C:\\BIN\\COMMAND.COM");
    fs::remove(folder_.Path("BIN/COMMAND.COM"));
    FindCommandProcessor();
    EXPECT_EQ(ShellPath, "C:\\BIN\\COMMAND.COM");
}

// The swap place.

struct SwapDirectoryCase {
    std::vector<std::string> environment;
    std::vector<std::string> read_only;
    const char* directory;  // "" when none qualifies
};

TEST_F(ProgramSearchTest, FindSwapDirectoryTakesTheFirstWritableDirectory) {
    fs::create_directories(folder_.Path("TMP"));
    fs::create_directories(folder_.Path("TEMP"));
    const SwapDirectoryCase cases[] = {
        {{"TMP=C:\\TMP", "TEMP=C:\\TEMP"}, {}, "C:\\TMP\\"},
        {{"TMP=C:\\TMP\\", "TEMP=C:\\TEMP"}, {}, "C:\\TMP\\"},
        {{"TMP=C:\\TMP", "TEMP=C:\\TEMP"}, {"TMP"}, "C:\\TEMP\\"},
        {{"TMP=C:\\NOWHERE", "TEMP=C:\\PCE\\PCEDOOR.DA1"}, {}, "C:\\PCE\\SUB\\"},
        {{"TMP=C:\\TMP"}, {"TMP", "PCE/SUB"}, "C:\\"},
        {{}, {"PCE/SUB"}, "C:\\"},
        {{}, {"PCE/SUB", ""}, ""},
    };
    for (const SwapDirectoryCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.environment) + testing::PrintToString(c.read_only));
        for (const std::string& dir : c.read_only) MakeReadOnly(dir);
        Boot(c.environment);
        Text directory("unchanged");
        EXPECT_EQ(FindSwapDirectory(directory), c.directory[0] != '\0');
        EXPECT_EQ(directory, c.directory[0] != '\0' ? c.directory : "unchanged");
        for (const std::string& dir : read_only_) {
            fs::permissions(folder_.Path(dir), fs::perms::owner_all);
        }
        read_only_.clear();
    }
}

TEST_F(ProgramSearchTest, TheSwapFileNameOnOldDosCountsUpPastNamesInUse) {
    struct Case {
        std::vector<std::string> present;
        const char* name;
    };
    const Case cases[] = {
        {{}, "C:\\SWAP\\TAVRIN.SWP"},
        {{"TAVRIN.SWP"}, "C:\\SWAP\\TAVRIN.SWQ"},
        {{"TAVRIN.SWP", "TAVRIN.SWQ"}, "C:\\SWAP\\TAVRIN.SWR"},
        {{"TAVRIN.SWP", "TAVRIN.SWQ", "TAVRIN.SWR", "TAVRIN.SWS", "TAVRIN.SWT", "TAVRIN.SWU",
          "TAVRIN.SWV", "TAVRIN.SWW", "TAVRIN.SWX", "TAVRIN.SWY", "TAVRIN.SWZ"},
         "C:\\SWAP\\TAVRIN.SXZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.Path("SWAP"));
        fs::create_directories(folder_.Path("SWAP"));
        for (const std::string& name : c.present) folder_.Write("SWAP/" + name);
        EXPECT_EQ(OldDosSwapFileName("C:\\SWAP\\"), c.name);
    }
}

// Redirections.

struct RedirectionCase {
    const char* arguments;
    bool ok;
    const char* left;  // the arguments afterwards
    const char* input;
    const char* output;
    const char* error_output;
};

TEST_F(ProgramSearchTest, ParseRedirectionsTakesTheRedirectionsOutOfTheArguments) {
    const RedirectionCase cases[] = {
        {"A >OUT.TXT", true, "A ", "", "OUT.TXT", ""},
        {"A <IN >>LOG", true, "A ", "IN", ">LOG", ""},
        {"A < IN  >  OUT B C", true, "A ", "IN", "OUT", ""},
        {"A >&ERR.TXT", true, "A ", "", "", "ERR.TXT"},
        {"A >&>ERR.TXT >OUT", true, "A ", "", "OUT", ">ERR.TXT"},
        {"A B>OUT;X", true, "A B", "", "OUT", ""},
        {"A >X >Y", false, "A >X >Y", "", "X", ""},
        {"A <IN <IN2", false, "A <IN <IN2", "IN", "", ""},
        {"A >", false, "A >", "", "", ""},
        {"A >  ", false, "A >  ", "", "", ""},
        {"A >>|X", false, "A >>|X", "", "", ""},
    };
    for (const RedirectionCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        Text arguments(c.arguments);
        Text input, output, error_output;
        const std::size_t start = arguments.view().find_first_of("<>");
        EXPECT_EQ(ParseRedirections(arguments, start, input, output, error_output), c.ok);
        EXPECT_EQ(arguments, c.left);
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(error_output, c.error_output);
    }
}

}  // namespace

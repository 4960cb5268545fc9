#include "platform/dos/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/dos/console.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using pc::DosResult;
namespace mode = pc::open_mode;
namespace err = pc::dos_error;

// A machine whose drive C is a fresh temporary folder and D a folder inside it.
class DosTest : public testing_support::TempDriveTest {
protected:
    void SetUp() override {
        TempDriveTest::SetUp();
        fs::create_directories(folder_.Path("d"));
        pc::InitDos({folder_.AsDrive('C'), {'d', folder_.Path("d")}}, {"-N1", "/L"},
                    {"PCEXPRESS=C:\\PCE", "Path=C:\\DOS;D:\\", "EMPTY=", "NOEQUALS"},
                    "C:\\DOOR\\KORVAIL.EXE");
    }
};

// Path mapping.

struct PathCase {
    const char* dos;
    std::optional<std::string> host;  // relative to drive C's folder; nullopt: no host path
};

TEST_F(DosTest, PathsMapThroughDrivesSeparatorsCaseAndDots) {
    folder_.Write("Pce/PCEDOOR.DA1", "x");
    folder_.Write("Pce/Sub/keep");
    folder_.Write("two/abc");
    folder_.Write("two/ABC");
    folder_.Write("two/Abc");
    folder_.Write("d/x.txt");
    const PathCase cases[] = {
        {"C:\\PCE\\PCEDOOR.DA1", "Pce/PCEDOOR.DA1"},
        {"c:/pce/pcedoor.da1", "Pce/PCEDOOR.DA1"},
        {"C:\\pce/Sub\\..\\PcEdOoR.dA1", "Pce/PCEDOOR.DA1"},
        {"\\PCE\\.\\PCEDOOR.DA1", "Pce/PCEDOOR.DA1"},
        {"PCE\\PCEDOOR.DA1", "Pce/PCEDOOR.DA1"},
        {"C:\\..\\..\\PCE\\PCEDOOR.DA1", "Pce/PCEDOOR.DA1"},  // ".." stops at the root
        {"C:\\PCE\\..\\..\\..", ""},
        {"C:", ""},
        {"C:\\PCE\\New.Txt", "Pce/New.Txt"},  // a new name is kept as given
        {"C:\\PCE\\SUB\\", "Pce/Sub"},
        {"two\\abc", "two/ABC"},  // first of the names in byte order
        {"D:X.TXT", "d/x.txt"},
        {"d:\\..\\X.TXT", "d/x.txt"},  // D's root is its own folder
        {"D:\\..\\PCE", "d/PCE"},
        {"C:\\NODIR\\NEW.TXT", std::nullopt},
        {"C:\\PCE\\PCEDOOR.DA1\\X", std::nullopt},  // a file is no directory
        {"E:\\X", std::nullopt},
        {"", std::nullopt},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.dos);
        std::optional<std::string> host = pc::HostPath(c.dos);
        if (!c.host) {
            EXPECT_FALSE(host.has_value()) << *host;
        } else {
            ASSERT_TRUE(host.has_value());
            EXPECT_EQ(*host, folder_.Path(*c.host));
        }
    }
}

// A folder on the way to a name is looked up in a listing kept from the lookup before, once
// the folder has stood unchanged for a while; what changed in between, at that folder or
// above it, shows at the next lookup.
struct ChangeOnTheWay {
    const char* what;
    std::vector<const char*> before;  // files, relative to drive C's folder
    const char* dos;
    const char* host_before;
    std::function<void(const fs::path& root)> change;
    std::optional<std::string> host_after;
};

int64_t NanosecondsOf(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Waits until no folder in root, root among them, has changed for 100 ms: five times the
// longest a folder's listing waits to be kept, on a file system that stamps finer than seconds.
void LetFoldersStandUnchanged(const std::string& root) {
    int64_t newest = 0;
    std::vector<std::string> folders{root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    for (const std::string& folder : folders) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        ASSERT_NE(st.st_ctim.tv_nsec, 0) << "a file system of whole-second stamps";
        newest = std::max(newest, NanosecondsOf(st.st_ctim));
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    timespec now{};
    while (clock_gettime(CLOCK_REALTIME, &now) == 0 && NanosecondsOf(now) < newest + 100'000'000) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(DosTest, AChangeToAFolderOnTheWayShowsAtTheNextLookup) {
    const ChangeOnTheWay cases[] = {
        {"a name before it in byte order made beside it", {"Way/x"}, "C:\\way\\x", "Way/x",
         [](const fs::path& root) { fs::create_directories(root / "WAy"); },
         "WAy/x"},
        {"the folder renamed, another of its names left", {"Way/x", "way/x"}, "C:\\way\\x",
         "Way/x", [](const fs::path& root) { fs::rename(root / "Way", root / "Gone"); }, "way/x"},
        {"the folder removed", {"Way/x"}, "C:\\way\\x", "Way/x",
         [](const fs::path& root) { fs::remove_all(root / "Way"); }, std::nullopt},
        {"a folder two above moved away and others made in their places", {"Top/Mid/Way/x"},
         "C:\\top\\mid\\way\\x", "Top/Mid/Way/x",
         [](const fs::path& root) {
             fs::rename(root / "Top", root / "Old");
             fs::create_directories(root / "Top/Mid/wAY");
         },
         "Top/Mid/wAY/x"},
    };
    const testing_support::TempFolder drives("drives-");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const char* file : cases[i].before) drives.Write(std::to_string(i) + "/" + file);
    }
    LetFoldersStandUnchanged(drives.str());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ChangeOnTheWay& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string root = drives.Path(std::to_string(i));
        pc::InitDos({{'C', root}}, {}, {}, "C:\\KORVAIL.EXE");
        EXPECT_EQ(pc::HostPath(c.dos), root + "/" + c.host_before);
        c.change(root);
        const std::optional<std::string> after = pc::HostPath(c.dos);
        if (c.host_after) {
            EXPECT_EQ(after, root + "/" + *c.host_after);
        } else {
            EXPECT_FALSE(after.has_value()) << *after;
        }
    }
}

TEST_F(DosTest, RelativePathsFollowTheCurrentDirectoryOfTheirDrive) {
    folder_.Write("Pce/Sub/keep");
    folder_.Write("Pce/PCEDOOR.DA1");
    folder_.Write("d/Deep/file");
    EXPECT_EQ(pc::DosGetCurrentDrive(), 2);
    EXPECT_EQ(pc::DosChangeDir("c:\\pce\\sub"), err::kNone);
    EXPECT_EQ(pc::DosChangeDir("D:deep"), err::kNone);
    std::string dir;
    EXPECT_EQ(pc::DosGetCurrentDir(0, &dir), err::kNone);
    EXPECT_EQ(dir, "Pce\\Sub");
    EXPECT_EQ(pc::DosGetCurrentDir(4, &dir), err::kNone);
    EXPECT_EQ(dir, "Deep");
    EXPECT_EQ(pc::HostPath("..\\pcedoor.da1"), folder_.Path("Pce/PCEDOOR.DA1"));
    EXPECT_EQ(pc::HostPath("D:FILE"), folder_.Path("d/Deep/file"));
    EXPECT_EQ(pc::DosSetCurrentDrive(3), err::kNone);
    EXPECT_EQ(pc::HostPath("file"), folder_.Path("d/Deep/file"));
    EXPECT_EQ(pc::HostPath("\\"), folder_.Path("d"));

    EXPECT_EQ(pc::DosChangeDir("C:\\NOWHERE"), err::kPathNotFound);
    EXPECT_EQ(pc::DosChangeDir("C:\\PCE\\PCEDOOR.DA1"), err::kPathNotFound);
    EXPECT_EQ(pc::DosChangeDir("Q:\\"), err::kInvalidDrive);
    EXPECT_EQ(pc::DosSetCurrentDrive(4), err::kInvalidDrive);
    EXPECT_EQ(pc::DosGetCurrentDir(5, &dir), err::kInvalidDrive);
    EXPECT_EQ(pc::DosGetCurrentDrive(), 3);
}

TEST_F(DosTest, TheHostWorkingDirectoryBecomesTheCurrentDirectoryOfTheDeepestDrive) {
    folder_.Write("Pce/Sub/keep");
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(folder_.Path("Pce/Sub").c_str()), 0);
    pc::InitDos({{'C', "/"}, {'E', folder_.Path("Pce/")}}, {}, {}, "");
    uint8_t drive = pc::DosGetCurrentDrive();
    std::string dir;
    pc::DosGetCurrentDir(0, &dir);
    std::optional<std::string> here = pc::HostPath("KEEP");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(drive, 4);
    EXPECT_EQ(dir, "Sub");
    EXPECT_EQ(here, folder_.Path("Pce/Sub/keep"));
}

TEST_F(DosTest, AttributesTellDirectoriesFilesAndReadOnlyFiles) {
    folder_.Write("file.txt");
    folder_.Write("locked.txt");
    chmod(folder_.Path("locked.txt").c_str(), 0444);
    fs::create_directories(folder_.Path("Dir"));
    struct Case {
        const char* dos;
        uint16_t error;
        uint8_t attributes;
    } cases[] = {
        {"C:\\FILE.TXT", err::kNone, pc::attribute::kArchive},
        {"C:\\LOCKED.TXT", err::kNone, pc::attribute::kArchive | pc::attribute::kReadOnly},
        {"C:\\DIR", err::kNone, pc::attribute::kDirectory},
        {"C:\\", err::kNone, pc::attribute::kDirectory},
        {"C:\\MISSING", err::kFileNotFound, 0xEE},
        {"C:\\NODIR\\MISSING", err::kPathNotFound, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        uint8_t attributes = 0xEE;
        EXPECT_EQ(pc::DosGetAttributes(c.dos, &attributes), c.error);
        EXPECT_EQ(attributes, c.attributes);
    }
}

// Handles.

TEST_F(DosTest, CreateWriteSeekReadTruncateAndClose) {
    DosResult created = pc::DosCreate("C:\\Data.Bin");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value, pc::kFirstFileHandle);
    const uint16_t h = static_cast<uint16_t>(created.value);
    DosResult written = pc::DosWrite(h, "hello world", 11);
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.value, 11u);

    EXPECT_EQ(pc::DosSeek(h, 0, 0).value, 0u);
    char buffer[16] = {};
    DosResult read = pc::DosRead(h, buffer, 5);
    EXPECT_EQ(read.value, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(pc::DosSeek(h, 1, 1).value, 6u);
    EXPECT_EQ(pc::DosSeek(h, -5, 2).value, 6u);
    read = pc::DosRead(h, buffer, sizeof buffer);  // a short read at the end is no error
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(std::string(buffer, read.value), "world");
    EXPECT_EQ(pc::DosRead(h, buffer, 4).value, 0u);

    EXPECT_EQ(pc::DosSeek(h, 8, 0).value, 8u);
    EXPECT_EQ(pc::DosTruncate(h).value, 8u);
    EXPECT_EQ(pc::DosSeek(h, 5, 0).value, 5u);
    EXPECT_TRUE(pc::DosWrite(h, "", 0).ok());  // a write of nothing cuts the file here
    EXPECT_EQ(pc::DosSeek(h, 0, 2).value, 5u);
    EXPECT_EQ(pc::DosClose(h), err::kNone);
    EXPECT_EQ(folder_.Read("Data.Bin"), "hello");
    EXPECT_EQ(pc::DosClose(h), err::kInvalidHandle);

    // Creating an existing file (any case of its name) empties it.
    created = pc::DosCreate("c:\\DATA.BIN");
    ASSERT_TRUE(created.ok());
    pc::DosClose(static_cast<uint16_t>(created.value));
    EXPECT_EQ(folder_.Read("Data.Bin"), "");
}

TEST_F(DosTest, AccessBitsLimitWhatAHandleMayDo) {
    folder_.Write("f.txt", "abc");
    const uint16_t reader = static_cast<uint16_t>(pc::DosOpen("F.TXT", mode::kRead).value);
    const uint16_t writer = static_cast<uint16_t>(pc::DosOpen("F.TXT", mode::kWrite).value);
    char c;
    EXPECT_EQ(pc::DosRead(reader, &c, 1).value, 1u);
    EXPECT_EQ(pc::DosWrite(reader, "x", 1).error, err::kAccessDenied);
    EXPECT_EQ(pc::DosTruncate(reader).error, err::kAccessDenied);
    EXPECT_EQ(pc::DosRead(writer, &c, 1).error, err::kAccessDenied);
    EXPECT_EQ(pc::DosWrite(writer, "x", 1).value, 1u);
    pc::DosClose(reader);
    pc::DosClose(writer);
    EXPECT_EQ(folder_.Read("f.txt"), "xbc");
}

TEST_F(DosTest, FailuresGiveTheDosErrorCodes) {
    folder_.Write("file.txt", "abc");
    folder_.Write("locked.txt", "keep");
    chmod(folder_.Path("locked.txt").c_str(), 0444);
    fs::create_directories(folder_.Path("Dir"));
    char buffer[4];
    struct Case {
        const char* what;
        std::function<uint16_t()> call;
        uint16_t error;
    };
    const Case cases[] = {
        {"open missing file", [] { return pc::DosOpen("C:\\MISSING.TXT", 0).error; },
         err::kFileNotFound},
        {"open in missing dir", [] { return pc::DosOpen("C:\\NODIR\\FILE.TXT", 0).error; },
         err::kPathNotFound},
        {"open directory", [] { return pc::DosOpen("C:\\DIR", mode::kRead).error; },
         err::kAccessDenied},
        {"open directory to write", [] { return pc::DosOpen("C:\\DIR", mode::kWrite).error; },
         err::kAccessDenied},
        {"access 3", [] { return pc::DosOpen("C:\\FILE.TXT", 0x03).error; },
         err::kInvalidAccessCode},
        {"access 7", [] { return pc::DosOpen("C:\\FILE.TXT", 0x47).error; },
         err::kInvalidAccessCode},
        {"sharing 5", [] { return pc::DosOpen("C:\\FILE.TXT", 0x50).error; },
         err::kInvalidAccessCode},
        {"unknown drive", [] { return pc::DosOpen("E:\\FILE.TXT", 0).error; }, err::kInvalidDrive},
        {"read-only for writing", [] { return pc::DosOpen("LOCKED.TXT", mode::kReadWrite).error; },
         err::kAccessDenied},
        {"create over read-only", [] { return pc::DosCreate("LOCKED.TXT").error; },
         err::kAccessDenied},
        {"create over directory", [] { return pc::DosCreate("DIR").error; }, err::kAccessDenied},
        {"create in missing dir", [] { return pc::DosCreate("NODIR\\NEW").error; },
         err::kPathNotFound},
        {"delete missing", [] { return pc::DosDelete("MISSING"); }, err::kFileNotFound},
        {"delete in missing dir", [] { return pc::DosDelete("NODIR\\X"); }, err::kPathNotFound},
        {"delete directory", [] { return pc::DosDelete("DIR"); }, err::kAccessDenied},
        {"delete read-only", [] { return pc::DosDelete("LOCKED.TXT"); }, err::kAccessDenied},
        {"read unused handle", [&] { return pc::DosRead(9, buffer, 1).error; },
         err::kInvalidHandle},
        {"read handle past table", [&] { return pc::DosRead(300, buffer, 1).error; },
         err::kInvalidHandle},
        {"write unused handle", [] { return pc::DosWrite(19, "x", 1).error; }, err::kInvalidHandle},
        {"seek unused handle", [] { return pc::DosSeek(7, 0, 0).error; }, err::kInvalidHandle},
        {"close unused handle", [] { return pc::DosClose(12); }, err::kInvalidHandle},
        {"read console input", [&] { return pc::DosRead(0, buffer, 1).error; }, err::kAccessDenied},
        {"seek origin 3",
         [] {
             DosResult h = pc::DosOpen("FILE.TXT", 0);
             uint16_t e = pc::DosSeek(static_cast<uint16_t>(h.value), 0, 3).error;
             pc::DosClose(static_cast<uint16_t>(h.value));
             return e;
         },
         err::kInvalidFunction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.error);
    }
    EXPECT_EQ(folder_.Read("locked.txt"), "keep");
    EXPECT_TRUE(fs::exists(folder_.Path("Dir")));
    // A read-only file may still be read.
    DosResult reader = pc::DosOpen("LOCKED.TXT", mode::kRead);
    EXPECT_TRUE(reader.ok());
    pc::DosClose(static_cast<uint16_t>(reader.value));
}

TEST_F(DosTest, HostErrorsTranslateInOnePlace) {
    folder_.Write("here/file");
    struct Case {
        int errnum;
        std::string path;
        uint16_t error;
    } cases[] = {
        {ENOENT, folder_.Path("here/missing"), err::kFileNotFound},
        {ENOENT, folder_.Path("gone/missing"), err::kPathNotFound},
        {ENOTDIR, folder_.Path("here/file/x"), err::kPathNotFound},
        {EACCES, "", err::kAccessDenied},
        {EPERM, "", err::kAccessDenied},
        {EROFS, "", err::kAccessDenied},
        {EISDIR, "", err::kAccessDenied},
        {EMFILE, "", err::kTooManyOpenFiles},
        {ENFILE, "", err::kTooManyOpenFiles},
        {EBADF, "", err::kInvalidHandle},
        {ENOSPC, "", err::kDiskFull},
        {EIO, "", err::kGeneralFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.errnum));
        EXPECT_EQ(pc::DosErrorFromErrno(c.errnum, c.path), c.error);
    }
}

TEST_F(DosTest, TheHandleTableHoldsFifteenFilesAndANewMachineClosesThemAll) {
    folder_.Write("f.txt", "abc");
    std::vector<uint16_t> handles;
    for (int i = pc::kFirstFileHandle; i < pc::kHandleTableSize; ++i) {
        DosResult opened = pc::DosOpen("F.TXT", mode::kRead | mode::kDenyWrite);
        ASSERT_TRUE(opened.ok()) << i;
        EXPECT_EQ(opened.value, static_cast<uint32_t>(i));
        handles.push_back(static_cast<uint16_t>(opened.value));
    }
    EXPECT_EQ(pc::DosOpen("F.TXT", mode::kRead).error, err::kTooManyOpenFiles);
    // A freed handle number is given out again.
    EXPECT_EQ(pc::DosClose(handles[3]), err::kNone);
    EXPECT_EQ(pc::DosOpen("F.TXT", mode::kRead).value, handles[3]);

    pc::InitDos({folder_.AsDrive('C')}, {}, {}, "");
    char c;
    EXPECT_EQ(pc::DosRead(handles[0], &c, 1).error, err::kInvalidHandle);
    DosResult writer = pc::DosOpen("F.TXT", mode::kWrite | mode::kDenyAll);
    EXPECT_TRUE(writer.ok()) << "the deny-write opens of the earlier machine are gone";
}

TEST_F(DosTest, WritesToStandardOutputReachTheLocalScreen) {
    pc::MoveLocalCursor(1, 1);
    DosResult written = pc::DosWrite(1, "Hello", 5);
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.value, 5u);
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 5), "Hello");
    EXPECT_EQ(pc::DosClose(1), err::kNone);
}

TEST_F(DosTest, CreateUniqueMakesNewFilesInTheDirectory) {
    fs::create_directories(folder_.Path("Swap"));
    std::string first, second;
    DosResult a = pc::DosCreateUnique("C:\\SWAP\\", &first);
    DosResult b = pc::DosCreateUnique("C:\\SWAP", &second);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(first, second);
    for (const std::string* name : {&first, &second}) {
        ASSERT_EQ(name->size(), std::string("C:\\SWAP\\").size() + 8) << *name;
        EXPECT_EQ(name->substr(0, 8), "C:\\SWAP\\");
        EXPECT_EQ(name->find_first_not_of("0123456789ABCDEF", 8), std::string::npos) << *name;
        EXPECT_TRUE(pc::HostPath(*name).has_value());
        EXPECT_TRUE(fs::exists(*pc::HostPath(*name)));
    }
    EXPECT_EQ(pc::DosWrite(static_cast<uint16_t>(a.value), "swap", 4).value, 4u);
    pc::DosClose(static_cast<uint16_t>(a.value));
    pc::DosClose(static_cast<uint16_t>(b.value));
    EXPECT_EQ(fs::file_size(*pc::HostPath(first)), 4u);
    EXPECT_EQ(pc::DosCreateUnique("C:\\NOWHERE", &first).error, err::kPathNotFound);
    EXPECT_EQ(pc::DosDelete(second), err::kNone);
    EXPECT_FALSE(fs::exists(folder_.Path("Swap/" + second.substr(8))));
}

// A full disk, made by a file size limit in a child process: DOS reports what fitted.
TEST_F(DosTest, AFullDiskIsAShortWriteNotAnError) {
    DosResult created = pc::DosCreate("C:\\BIG");
    ASSERT_TRUE(created.ok());
    const uint16_t h = static_cast<uint16_t>(created.value);
    EXPECT_TRUE(testing_support::SucceedsUnderFileSizeLimit(1000, [h] {
        char block[1500];
        std::memset(block, 'x', sizeof block);
        DosResult first = pc::DosWrite(h, block, sizeof block);
        DosResult second = pc::DosWrite(h, block, 10);
        return first.ok() && first.value == 1000 && second.ok() && second.value == 0;
    }));
    EXPECT_EQ(fs::file_size(folder_.Path("BIG")), 1000u);
    pc::DosClose(h);
}

// Environment, command line, date and version.

TEST_F(DosTest, EnvironmentValuesAreFoundWithoutRegardToCase) {
    EXPECT_EQ(pc::GetEnvironmentValue("pcexpress"), "C:\\PCE");
    EXPECT_EQ(pc::GetEnvironmentValue("PATH"), "C:\\DOS;D:\\");
    EXPECT_EQ(pc::GetEnvironmentValue("EMPTY"), "");
    EXPECT_EQ(pc::GetEnvironmentValue("NOEQUALS"), "");
    EXPECT_EQ(pc::GetEnvironmentValue("PCEXPRES"), "");
    ASSERT_EQ(pc::EnvironmentStrings().size(), 4u);
    EXPECT_EQ(pc::EnvironmentStrings()[1], "Path=C:\\DOS;D:\\");
}

TEST_F(DosTest, EnvironmentValueIsEverythingAfterTheFirstEquals) {
    pc::InitDos({folder_.AsDrive('C')}, {}, {"A=b=c", "a=second"}, "");
    EXPECT_EQ(pc::GetEnvironmentValue("a"), "b=c");
}

TEST_F(DosTest, CommandLineArguments) {
    EXPECT_EQ(pc::ParamCount(), 2);
    EXPECT_EQ(pc::ParamStr(0), "C:\\DOOR\\KORVAIL.EXE");
    EXPECT_EQ(pc::ParamStr(1), "-N1");
    EXPECT_EQ(pc::ParamStr(2), "/L");
    EXPECT_EQ(pc::ParamStr(3), "");
    EXPECT_EQ(pc::ParamStr(-1), "");
}

TEST_F(DosTest, DateComesFromTheMachineClock) {
    pc::DateTime now = pc::DosDate();
    EXPECT_EQ(now.year, 2026);
    EXPECT_EQ(now.month, 12);
    EXPECT_EQ(now.day, 23);
    EXPECT_EQ(now.day_of_week, 3);  // a Wednesday
    EXPECT_EQ(now.hour, 12);
    pc::AdvanceVirtualClock(pc::kUsPerDay + 61'500'000);
    now = pc::DosDate();
    EXPECT_EQ(now.day, 24);
    EXPECT_EQ(now.day_of_week, 4);
    EXPECT_EQ(now.minute, 1);
    EXPECT_EQ(now.second, 1);
    EXPECT_EQ(now.hundredths, 50);
}

TEST_F(DosTest, VersionIsSixTwentyTwo) {
    EXPECT_EQ(pc::DosVersion() & 0xFF, 6);
    EXPECT_EQ(pc::DosVersion() >> 8, 22);
}

}  // namespace

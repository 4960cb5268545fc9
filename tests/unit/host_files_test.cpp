#include "kit/core/host_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/keys.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "tests/support/temp_drive.h"

using pc::Text;

namespace {

namespace fs = std::filesystem;
using testing_support::At;

// Drive C: is a folder of the test's own; the host lives in C:\PCE.
class HostFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_.Path("PCE"));
        Boot(At(2026, 12, 23, 14, 10, 0));
    }

    void Boot(int64_t clock_us, std::vector<std::string> arguments = {},
              std::vector<std::string> environment = {}) {
        testing_support::BootTestMachine({.clock_us = clock_us,
                                          .arguments = std::move(arguments),
                                          .environment = std::move(environment),
                                          .drives = {folder_.AsDrive('C')}});
        InitUnits();
        Call.HostDir = "C:\\PCE\\";
    }

    template <typename Record>
    void WriteRecord(const std::string& name, const Record& record, std::size_t extra = 0,
                     std::size_t cut = 0) {
        std::string bytes(record.bytes.begin(), record.bytes.end() - cut);
        for (std::size_t i = 0; i < extra; ++i) bytes += char(0xA0 + i % 7);
        folder_.Write("PCE/" + name, bytes);
    }
    std::string ReadHostFile(const std::string& name) { return folder_.Read("PCE/" + name); }

    static DropRecord SampleDrop(const char* name) {
        DropRecord drop;
        for (std::size_t i = 0; i < drop.kSize; ++i) drop.bytes[i] = uint8_t(i * 7 + 3);
        drop.SetUserName(name);
        drop.SetAnsiEnabled(true);
        drop.SetLocalLogon(false);
        drop.SetTimeLeft(30);
        drop.SetComPort(2);
        return drop;
    }

    testing_support::TempFolder folder_{"host_files_"};
};

TEST_F(HostFilesTest, PathsComeFromTheHostDirectoryAndTheNode) {
    Call.Node = 3;
    EXPECT_EQ(DropFilePath(), "C:\\PCE\\PCEDOOR.DA3");
    EXPECT_EQ(ConfigFilePath(), "C:\\PCE\\EXPRESS.CF3");
    EXPECT_EQ(ConferenceFilePath(), "C:\\PCE\\CONFER.CFG");
    EXPECT_EQ(BbsStatsFilePath(), "C:\\PCE\\BBS.DAT");
    Call.HostDir.clear();
    Call.Node = 0;
    EXPECT_EQ(DropFilePath(), "PCEDOOR.DA0");
}

TEST_F(HostFilesTest, Node3WithPcexpressReadsItsOwnFiles) {
    WriteRecord("PCEDOOR.DA1", SampleDrop("NODE ONE"));
    WriteRecord("PCEDOOR.DA3", SampleDrop("NODE THREE"));
    HostConfig config;
    config.SetBbsName("The Third Node");
    WriteRecord("EXPRESS.CF3", config);
    Boot(At(2026, 12, 23, 14, 10, 0), {"-N3"}, {"PCEXPRESS=C:\\PCE"});
    ParseCommandLine();
    EXPECT_EQ(Call.HostDir, "C:\\PCE\\");
    EXPECT_TRUE(Call.DropLoaded);
    EXPECT_TRUE(Call.ConfigLoaded);
    EXPECT_EQ(Host.Drop.UserName(), "NODE THREE");
    EXPECT_EQ(Host.Config.BbsName(), "The Third Node");
}

TEST_F(HostFilesTest, TheDropRecordSetsUpTheCall) {
    DropRecord drop = SampleDrop("ANN");
    WriteRecord("PCEDOOR.DA0", drop);
    Call.AnsiOn = false;
    Call.LocalMode = true;
    Call.TimeLimitOn = false;
    LoadDropRecord();
    ASSERT_TRUE(Call.DropLoaded);
    EXPECT_EQ(Host.Drop.bytes, drop.bytes);  // reserved bytes as read
    EXPECT_TRUE(Call.AnsiOn);
    EXPECT_FALSE(Call.LocalMode);
    EXPECT_TRUE(Call.TimeLimitOn);
    EXPECT_EQ(Time.TimeBudget, 30);
    EXPECT_EQ(Time.CallStartHour, 14);
    EXPECT_EQ(Time.CallStartMinute, 10);
    EXPECT_EQ(MinutesLeft(), 30);
    pc::SetVirtualClock(At(2026, 12, 23, 14, 20, 0));
    EXPECT_EQ(MinutesLeft(), 20);
}

TEST_F(HostFilesTest, ALocalLogonMakesTheCallLocalEvenWithAComPort) {
    DropRecord drop = SampleDrop("ANN");
    drop.SetLocalLogon(true);
    drop.SetAnsiEnabled(false);
    WriteRecord("PCEDOOR.DA0", drop);
    Call.AnsiOn = true;
    LoadDropRecord();
    ASSERT_TRUE(Call.DropLoaded);
    EXPECT_TRUE(Call.LocalMode);
    EXPECT_FALSE(Call.AnsiOn);
    EXPECT_EQ(Host.Drop.ComPort(), 2);
}

TEST_F(HostFilesTest, MissingFilesLeaveTheRecordsUnloaded) {
    Call.TimeLimitOn = false;
    LoadDropRecord();
    LoadHostConfig();
    EXPECT_FALSE(Call.DropLoaded);
    EXPECT_FALSE(Call.ConfigLoaded);
    EXPECT_FALSE(Call.TimeLimitOn);  // nothing of the call was set up
    EXPECT_TRUE(Call.LocalMode);
}

TEST_F(HostFilesTest, AShortFileCountsAsNotRead) {
    WriteRecord("PCEDOOR.DA0", SampleDrop("SHORT"), 0, 1);
    HostConfig config;
    config.SetBbsName("short");
    WriteRecord("EXPRESS.CF0", config, 0, 100);
    Host.Drop.SetUserName("BEFORE");
    LoadDropRecord();
    LoadHostConfig();
    EXPECT_FALSE(Call.DropLoaded);
    EXPECT_FALSE(Call.ConfigLoaded);
    EXPECT_EQ(Host.Drop.UserName(), "BEFORE");  // the record in memory is untouched
    EXPECT_EQ(Host.Config.BbsName(), "");
}

TEST_F(HostFilesTest, ALongerFileGivesItsFirstRecordAndKeepsTheRestOnWriteBack) {
    const DropRecord drop = SampleDrop("LONG");
    WriteRecord("PCEDOOR.DA0", drop, 300);
    const std::string before = ReadHostFile("PCEDOOR.DA0");
    LoadDropRecord();
    ASSERT_TRUE(Call.DropLoaded);
    EXPECT_EQ(Host.Drop.bytes, drop.bytes);

    Host.Drop.SetSecurityLevel(0);
    pc::RecordFile file;
    ASSERT_TRUE(OpenHostFile(file, DropFilePath(), DropRecord::kSize, HostFileUse::WriteBack));
    EXPECT_EQ(pc::RecordOpenMode, 0x12);
    pc::WriteRecord(file, Host.Drop.bytes.data());
    pc::Close(file);
    const std::string after = ReadHostFile("PCEDOOR.DA0");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(DropRecord::kSize), before.substr(DropRecord::kSize));
    EXPECT_EQ(std::string(Host.Drop.bytes.begin(), Host.Drop.bytes.end()),
              after.substr(0, DropRecord::kSize));
}

TEST_F(HostFilesTest, OpenHostFileReadsWithDenyWrite) {
    WriteRecord("BBS.DAT", BbsStatsRecord{});
    pc::RecordFile file;
    ASSERT_TRUE(OpenHostFile(file, BbsStatsFilePath(), BbsStatsRecord::kSize));
    EXPECT_EQ(pc::RecordOpenMode, 0x22);
    // Others may read meanwhile but not write.
    pc::DosResult reader = pc::DosOpen("C:\\PCE\\BBS.DAT", 0x40);
    EXPECT_TRUE(reader.ok());
    if (reader.ok()) pc::DosClose(uint16_t(reader.value));
    EXPECT_EQ(pc::DosOpen("C:\\PCE\\BBS.DAT", 0x42).error, pc::dos_error::kSharingViolation);
    pc::Close(file);
    EXPECT_FALSE(OpenHostFile(file, "C:\\PCE\\NOSUCH.DAT", BbsStatsRecord::kSize));
}

// Another program holds the drop file with deny-all sharing for longer than the retries.
TEST_F(HostFilesTest, AFileHeldByAnotherProgramIsNotRead) {
    WriteRecord("PCEDOOR.DA0", SampleDrop("HELD"));
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pc::DosResult r = pc::DosOpen("C:\\PCE\\PCEDOOR.DA0", 0x12);
        char c = r.ok() ? 'y' : 'n';
        (void)!write(held[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    LoadDropRecord();
    EXPECT_FALSE(Call.DropLoaded);
    EXPECT_EQ(Host.Drop.UserName(), "");

    (void)!write(release[1], &c, 1);
    int status = 0;
    waitpid(child, &status, 0);
    LoadDropRecord();
    EXPECT_TRUE(Call.DropLoaded);
    EXPECT_EQ(Host.Drop.UserName(), "HELD");
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

// Another open holds the drop file deny-all for a moment: it lets go at the tenth
// instruction boundary of the load, from an interrupt, while the 21 attempts are still
// going on; one held through them all keeps the record unloaded.
struct LetGo : pc::InterruptController {
    int boundaries_left = 0;
    int AcknowledgeVector() override {
        if (boundaries_left <= 0 || --boundaries_left != 0) return -1;
        return 0x60;
    }
};
LetGo let_go;
uint16_t held_handle = 0;

TEST_F(HostFilesTest, TheRetriesWinAgainstAShortHold) {
    WriteRecord("PCEDOOR.DA1", SampleDrop("HELD"));
    Call.Node = 1;
    pc::SetIntVec(
        0x60, +[](pc::Registers&) { pc::DosClose(held_handle); });
    pc::SetInterruptController(&let_go);
    for (const auto& [release_at, loaded] : {std::pair{10, true}, std::pair{0, false}}) {
        SCOPED_TRACE(release_at);
        pc::DosResult hold =
            pc::DosOpen("C:\\PCE\\PCEDOOR.DA1", pc::open_mode::kRead | pc::open_mode::kDenyAll);
        ASSERT_TRUE(hold.ok());
        held_handle = uint16_t(hold.value);
        let_go.boundaries_left = release_at;
        Call.DropLoaded = false;
        LoadDropRecord();
        EXPECT_EQ(Call.DropLoaded, loaded);
        if (!loaded) pc::DosClose(held_handle);
    }
    pc::SetInterruptController(nullptr);
}

TEST_F(HostFilesTest, APathPast79CharactersCountsAsMissing) {
    // 3 + 8 * 9 = 75 characters of directory: the drop file's path has 86.
    std::string dos_dir = "C:\\";
    fs::path host_dir = folder_.str();
    for (int i = 0; i < 8; ++i) {
        dos_dir += "ABCDEFGH\\";
        host_dir /= "ABCDEFGH";
        fs::create_directories(host_dir);
        if (i == 6) {
            // 66 characters: the drop file's path has 77, which still works.
            const DropRecord near = SampleDrop("NEAR");
            std::ofstream(host_dir / "PCEDOOR.DA0", std::ios::binary)
                << std::string(near.bytes.begin(), near.bytes.end());
            Call.HostDir = Text(dos_dir);
            LoadDropRecord();
            EXPECT_TRUE(Call.DropLoaded) << dos_dir;
            Call.DropLoaded = false;
        }
    }
    const DropRecord far = SampleDrop("FAR");
    std::ofstream(host_dir / "PCEDOOR.DA0", std::ios::binary)
        << std::string(far.bytes.begin(), far.bytes.end());
    Call.HostDir = Text(dos_dir);
    ASSERT_EQ(DropFilePath().size(), 86u);
    LoadDropRecord();
    EXPECT_FALSE(Call.DropLoaded);
}

TEST_F(HostFilesTest, ConferencesByNumber) {
    std::string file;
    for (const char* name : {"Main", "Second", "Third"}) {
        ConferenceRecord record;
        record.SetConferenceName(name);
        file += std::string(record.bytes.begin(), record.bytes.end());
    }
    folder_.Write("PCE/CONFER.CFG", file);
    struct Row {
        uint8_t conference;
        const char* name;
    } rows[] = {{2, "Second"}, {0, "Main"},   {3, "Third"},
                {1, "Main"},   {201, "Main"}, {255, "Main"}};
    for (const Row& row : rows) {
        LoadConference(row.conference);
        EXPECT_EQ(Host.Conference.ConferenceName(), row.name) << int(row.conference);
    }
}

TEST_F(HostFilesTest, AConferenceFileThatDoesNotOpenKeepsTheNameReadLast) {
    LoadConference(1);
    EXPECT_EQ(Host.Conference.ConferenceName(), "");
    Host.Conference.SetConferenceName("Earlier");
    LoadConference(2);
    EXPECT_EQ(Host.Conference.ConferenceName(), "Earlier");
}

// Past the end, or in a last record cut short: no name, and no run-time error.
TEST_F(HostFilesTest, AConferenceTheFileHoldsNoWholeRecordForHasNoName) {
    ConferenceRecord record;
    record.SetConferenceName("Main");
    const std::string one(record.bytes.begin(), record.bytes.end());
    const std::pair<std::string, uint8_t> cases[] = {{one, 5}, {one + one.substr(0, 10), 2}};
    for (const auto& [file, conference] : cases) {
        SCOPED_TRACE(int(conference));
        folder_.Write("PCE/CONFER.CFG", file);
        Host.Conference.SetConferenceName("Earlier");
        LoadConference(conference);
        EXPECT_EQ(Host.Conference.ConferenceName(), "");
        EXPECT_TRUE(pc::RunTime.ErrorAddr.IsNull());
        LoadConference(1);
        EXPECT_EQ(Host.Conference.ConferenceName(), "Main");
    }
}

TEST_F(HostFilesTest, StatisticsAreReadOnlyWhenAWholeRecordIsThere) {
    EXPECT_FALSE(LoadBbsStats());
    BbsStatsRecord stats;
    stats.SetTotalCalls(77);
    folder_.Write("PCE/BBS.DAT", std::string(stats.bytes.begin(), stats.bytes.end()));
    EXPECT_TRUE(LoadBbsStats());
    EXPECT_EQ(Host.Stats.TotalCalls(), 77);
    folder_.Write("PCE/BBS.DAT", std::string(stats.bytes.begin(), stats.bytes.end() - 1));
    EXPECT_FALSE(LoadBbsStats());
    EXPECT_EQ(Host.Stats.TotalCalls(), 77);  // as read last
    EXPECT_TRUE(pc::RunTime.ErrorAddr.IsNull());
}

}  // namespace

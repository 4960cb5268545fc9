// The board-list door end to end, started as the host starts it on the sample host, driven
// from the sysop's keyboard in a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "door/door.h"
#include "kit/core/host_records.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/file_size_limit.h"

namespace {

using namespace e2e;

// The board list as the door makes it: the sample board alone.
const std::string kSampleList = [] {
    std::string list;
    for (const char* line : kSampleBoard) list += std::string(line) + "\r\n";
    return list;
}();
constexpr std::size_t kTimeLeftOffset = DropRecord::At::TimeLeft;

class DoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        pcexpress = MakeSampleHost(dir.path);
        ASSERT_FALSE(pcexpress.empty());
        env = BaseEnvironment(dir.path);
        env.push_back("PCEXPRESS=" + pcexpress);
        drop_before = ReadFileBytes(DropFile());
    }
    fs::path DropFile() const { return dir.path / "host" / "PCEDOOR.DA1"; }
    std::string BoardList() const { return ReadFileBytes(dir.path / "door" / "ZEK!BBS.DAT"); }
    static int ExitLevel(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    // Types the eight fields of a board, each ended with Enter.
    static void TypeBoard(PtySession& pty, const std::vector<std::string>& fields) {
        for (const std::string& field : fields) {
            pty.Send(field + "\r");
        }
    }
    TempDir dir;
    std::string pcexpress;
    std::vector<std::string> env;
    std::string drop_before;
};

TEST_F(DoorTest, FirstRunCreatesTheListAndShowsExactlyTheSampleBoard) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    pty.Send("l");
    ASSERT_TRUE(pty.WaitForText(kSampleBoard[0])) << pty.Text();
    EXPECT_NE(pty.Text().find(kSampleBoard[kBoardLines - 1]), std::string::npos);
    pty.Send("\r");
    EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
    EXPECT_EQ(BoardList(), kSampleList);

    // The drop record goes back byte for byte but for the minutes left, which count down
    // from the 45 the host gave (a minute may have turned over during the call).
    const std::string drop_after = ReadFileBytes(DropFile());
    ASSERT_EQ(drop_after.size(), drop_before.size());
    const int time_left =
        uint8_t(drop_after[kTimeLeftOffset]) | uint8_t(drop_after[kTimeLeftOffset + 1]) << 8;
    EXPECT_TRUE(time_left == 45 || time_left == 44) << time_left;
    for (std::size_t i = 0; i < drop_after.size(); ++i) {
        if (i == kTimeLeftOffset || i == kTimeLeftOffset + 1) continue;
        ASSERT_EQ(drop_after[i], drop_before[i]) << "byte " << i;
    }
}

TEST_F(DoorTest, AnAddedBoardIsSavedAsEightLinesAndListedAfterTheSample) {
    {
        PtySession pty({"-N1"}, env, dir.path / "door");
        ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
        pty.Send("a");
        ASSERT_TRUE(pty.WaitForText("Adding new board to list")) << pty.Text();
        TypeBoard(pty, {"Night Owl", "555-0199", "22-06", "Bergen", "Ansi art", "Owl", "14400",
                        "quorin"});
        EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
        EXPECT_NE(pty.output().find("Saving to datafile"), std::string::npos);
    }
    EXPECT_EQ(BoardList(), kSampleList +
                               "Night Owl\r\n555-0199\r\n22-06\r\nBergen\r\nAnsi art\r\nOwl\r\n"
                               "14400\r\nquorin\r\n");
    const std::string minutes_before = ReadFileBytes(DropFile()).substr(kTimeLeftOffset, 2);
    PtySession pty({"-N1", "-T"}, env, dir.path / "door");
    ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    pty.Send("l");
    ASSERT_TRUE(pty.WaitForText(kSampleBoard[0])) << pty.Text();
    pty.Send("\r");
    ASSERT_TRUE(pty.WaitForText("Night Owl")) << pty.Text();
    pty.Send("\r");
    EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
    // With -T the minutes go back as the host left them for this call.
    EXPECT_EQ(ReadFileBytes(DropFile()).substr(kTimeLeftOffset, 2), minutes_before);
}

// The sysop's keys act on the call wherever the door waits for a key, and none of them lands
// in a field: Shift-PgUp (without Shift the form would take Page Up as a character) raises the
// level, and Alt-L at the menu locks the caller out with level 0 written back.
TEST_F(DoorTest, SysopKeysActOnTheCallAndNeverReachAField) {
    constexpr std::size_t kSecurityLevelOffset = DropRecord::At::SecurityLevel;
    const auto level_in_drop = [this] {
        const std::string drop = ReadFileBytes(DropFile());
        return int(uint8_t(drop.at(kSecurityLevelOffset)) |
                   uint8_t(drop.at(kSecurityLevelOffset + 1)) << 8);
    };
    const int level_before = level_in_drop();
    {
        PtySession pty({"-N1"}, env, dir.path / "door");
        ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
        pty.Send("a");
        ASSERT_TRUE(pty.WaitForText("Adding new board to list")) << pty.Text();
        TypeBoard(pty, {"Night\x1b[5;2~ Owl", "555-0199", "22-06", "Bergen", "Ansi art", "Owl",
                        "14400", "quorin"});
        EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
    }
    EXPECT_NE(BoardList().find("\r\nNight Owl\r\n555-0199\r\n"), std::string::npos) << BoardList();
    EXPECT_EQ(level_in_drop(), level_before + 5);

    PtySession pty({"-N1"}, env, dir.path / "door");
    ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    pty.Send("\033l");  // Alt-L
    EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
    EXPECT_NE(pty.Text().find("The sysop has locked you out of this board."), std::string::npos)
        << pty.Text();
    EXPECT_EQ(level_in_drop(), 0);
}

// Alt-J at the menu: the door swapped out, the host's shell at the kit's prompt, a command
// typed there, EXIT, and the call goes on where it was.
TEST_F(DoorTest, AltJOpensTheHostsShellAndTheCallGoesOnAfterExit) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    pty.Send("\033j");  // Alt-J
    ASSERT_TRUE(pty.WaitForText("to return to TAVRiN Version")) << pty.Text();
    pty.Send("echo shell-$((6 * 7))\r");
    ASSERT_TRUE(pty.WaitForText("shell-42")) << pty.Text();
    pty.Send("exit\r");
    // The closing text follows the first at the menu's prompt and wraps at column 80.
    ASSERT_TRUE(pty.WaitForText("left the building...Thnx for w")) << pty.Text();
    pty.Send("l");
    ASSERT_TRUE(pty.WaitForText(kSampleBoard[0])) << pty.Text();
    pty.Send("\r");
    pty.Send("q");
    EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
}

// COMSPEC naming the command processor in a folder whose name holds a blank or a "+", which
// DOS would read as the start of its options: Alt-J opens the shell all the same, and EXIT,
// typed as the prompt spells it, brings the call back.
TEST_F(DoorTest, AltJRunsACommandProcessorInAFolderWithABlankOrAPlusInItsName) {
    for (const char* folder : {"my bbs", "a+b"}) {
        SCOPED_TRACE(folder);
        const fs::path installed = dir.path / folder / "COMMAND.COM";
        fs::create_directories(installed.parent_path());
        fs::copy_file(KORVAIL_BINARY_DIR "/COMMAND.COM", installed);
        std::string comspec = "COMSPEC=C:" + installed.string();
        std::replace(comspec.begin(), comspec.end(), '/', '\\');
        std::vector<std::string> with_comspec = env;
        with_comspec.push_back(comspec + " /E:1024");
        PtySession pty({"-N1"}, with_comspec, dir.path / "door");
        ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
        pty.Send("\033j");  // Alt-J
        ASSERT_TRUE(pty.WaitForText("to return to TAVRiN Version")) << pty.Text();
        pty.Send("EXIT\r");
        ASSERT_TRUE(pty.WaitForText("left the building...Thnx for w")) << pty.Text();
        pty.Send("q");
        EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
        EXPECT_EQ(pty.output().find("did not run"), std::string::npos) << pty.output();
    }
}

// Without a command processor the caller reads the shell's two texts and the call goes on;
// the sysop is told why once the door has given the terminal back.
TEST_F(DoorTest, AltJWithoutACommandProcessorTellsTheSysopWhyAfterTheCall) {
    std::vector<std::string> with_comspec = env;
    with_comspec.push_back("COMSPEC=C:\\nowhere\\COMMAND.COM");
    PtySession pty({"-N1"}, with_comspec, dir.path / "door");
    ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    pty.Send("\033j");  // Alt-J
    ASSERT_TRUE(pty.WaitForText("left the building...Thnx for w")) << pty.Text();
    pty.Send("q");
    EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
    EXPECT_NE(pty.output().find("node 1: the DOS shell did not run: no command processor "
                                "(COMSPEC=C:\\nowhere\\COMMAND.COM)"),
              std::string::npos)
        << pty.output();
}

TEST_F(DoorTest, ASignalAtTheMenuEndsTheCallThroughItsExitProcedure) {
    struct Case {
        int signal;
        int level;
    };
    const fs::path log = dir.path / "CALLS.LOG";
    std::vector<std::string> logged_env = env;
    logged_env.push_back("TAVRIN_LOG=" + log.string());
    for (const Case c : {Case{SIGTERM, 128 + SIGTERM}, Case{SIGHUP, 99}}) {
        SCOPED_TRACE(c.signal);
        PtySession pty({"-N1"}, logged_env, dir.path / "door");
        ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
        // The door has read the drop record; only its write-back can put the minutes back.
        std::string drop = ReadFileBytes(DropFile());
        drop[kTimeLeftOffset] = drop[kTimeLeftOffset + 1] = 0;
        std::ofstream(DropFile(), std::ios::binary) << drop;
        ::kill(pty.pid(), c.signal);
        EXPECT_EQ(ExitLevel(pty.WaitForEnd()), c.level);
        ExpectCooked(pty);
        const std::string after = ReadFileBytes(DropFile());
        ASSERT_EQ(after.size(), drop_before.size());
        const int time_left = uint8_t(after[kTimeLeftOffset]) | uint8_t(after[kTimeLeftOffset + 1])
                                                                    << 8;
        EXPECT_TRUE(time_left == 45 || time_left == 44) << time_left;
        EXPECT_NE(pty.Text().find("Comnd"), std::string::npos);  // the last screen stays
        EXPECT_FALSE(ReadDump(dir.path / "screen.txt").text.empty());
        const std::string logged = ReadFileBytes(log.string());
        EXPECT_NE(logged.find("end, level " + std::to_string(c.level) + ": the host's signal SIG" +
                              ::sigabbrev_np(c.signal) + "\n"),
                  std::string::npos)
            << logged;
        fs::remove(log);
        std::ofstream(DropFile(), std::ios::binary) << drop_before;
        fs::remove(dir.path / "screen.txt");
    }
}

// The door under the file size limit of a shell's "ulimit -f 4", which its configuration does
// not fit in: writing it back at the end is run-time error 101, too late for the kit's trap,
// and the level; the log says why and still gets its last line. A log the limit leaves no
// room in keeps its whole lines, and the door says on standard error that it lost some.
TEST_F(DoorTest, UnderAFileSizeLimitTheEndIsReportedAndLogged) {
    constexpr rlim_t kLimit = 4096;
    const fs::path log = dir.path / "CALLS.LOG";
    std::vector<std::string> logged_env = env;
    logged_env.push_back("TAVRIN_LOG=" + log.string());
    const std::string full_log = std::string(kLimit - 10, '-') + "\n";
    for (const bool log_is_full : {false, true}) {
        SCOPED_TRACE(log_is_full ? "a full log" : "room in the log");
        std::ofstream(log, std::ios::binary) << (log_is_full ? full_log : "");
        std::unique_ptr<PtySession> pty;
        {
            const testing_support::FileSizeLimit limit(kLimit);  // the door inherits it
            pty = std::make_unique<PtySession>(std::vector<std::string>{"-N1"}, logged_env,
                                               dir.path / "door");
        }
        ASSERT_TRUE(pty->WaitForText("Comnd")) << pty->Text();
        pty->Send("q");
        EXPECT_EQ(ExitLevel(pty->WaitForEnd()), 101);
        EXPECT_NE(pty->output().find("Runtime error 101 at "), std::string::npos) << pty->Text();
        const std::string lost = "korvail: cannot write the log \"" + log.string() +
                                 "\": File too large; lines of the call are missing from it";
        EXPECT_EQ(pty->output().find(lost) != std::string::npos, log_is_full) << pty->output();
        const std::string logged = ReadFileBytes(log.string());
        if (log_is_full) {
            EXPECT_EQ(logged, full_log);
            continue;
        }
        const std::size_t last = logged.rfind('\n', logged.size() - 2) + 1;
        const std::size_t before_last = logged.rfind('\n', last - 2) + 1;
        EXPECT_EQ(logged.substr(before_last + 20, last - before_last - 20),
                  "node 1: did not write back " + pcexpress + "EXPRESS.CF1 (" +
                      (dir.path / "host" / "EXPRESS.CF1").string() +
                      "): I/O ERROR: Disk write error\n")
            << logged;
        EXPECT_EQ(logged.substr(last + 20),
                  "node 1: end, level 101: run-time error 101 at the end, not trapped (I/O "
                  "ERROR: Disk write error)\n")
            << logged;
    }
}

// Another program's lock on the list, taken through its own description of it as
// "flock -x ZEK!BBS.DAT sleep 30" or a reader's POSIX lock would: the door waits for none,
// and ends as the door ends for a list that another program holds, with the trapped error's
// frame and level 0. An exclusive lock keeps the list from being read, so the frame comes
// at once; a shared one lets it be read and keeps the board from being added, so the frame
// comes after the saving dots. The board is not saved, the log says why, the list stays whole.
TEST_F(DoorTest, AListLockedByAnotherProgramEndsWithTheErrorFrameAndNeverWaits) {
    const fs::path list = dir.path / "door" / "ZEK!BBS.DAT";
    const fs::path log = dir.path / "CALLS.LOG";
    std::vector<std::string> logged_env = env;
    logged_env.push_back("TAVRIN_LOG=" + log.string());
    struct Case {
        const char* name;
        bool (*take)(int fd);
        bool adds;  // else lists
        bool saving_shown;
    } cases[] = {
        {"an exclusive flock, listing", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, false,
         false},
        {"an exclusive flock, adding", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, true,
         false},
        {"a shared POSIX lock, adding",
         [](int fd) {
             struct flock lock {};
             lock.l_type = F_RDLCK;
             lock.l_whence = SEEK_SET;
             return ::fcntl(fd, F_SETLK, &lock) == 0;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(list, std::ios::binary) << kSampleList;
        std::ofstream(log, std::ios::binary) << "";
        const int holder = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(c.take(holder));
        PtySession pty({"-N1"}, logged_env, dir.path / "door");
        ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
        if (c.adds) {
            pty.Send("a");
            ASSERT_TRUE(pty.WaitForText("Adding new board to list")) << pty.Text();
            TypeBoard(pty, {"Night Owl", "555-0199", "22-06", "Bergen", "Ansi art", "Owl", "14400",
                            "quorin"});
        } else {
            pty.Send("l");
        }
        EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
        ::close(holder);
        EXPECT_NE(pty.Text().find("DOS ERROR: Unkown. at "), std::string::npos) << pty.Text();
        EXPECT_EQ(pty.output().find("Saving to datafile") != std::string::npos, c.saving_shown);
        EXPECT_EQ(BoardList(), kSampleList);
        const std::string logged = ReadFileBytes(log);
        EXPECT_EQ(logged.find("node 1: did not save the board to ZEK!BBS.DAT (" + list.string() +
                              "): held by another program\n") != std::string::npos,
                  c.adds)
            << logged;
        EXPECT_NE(logged.find("node 1: end, level 0: run-time error 32 trapped"), std::string::npos)
            << logged;
    }
}

TEST_F(DoorTest, ABoardListThatCannotBeCreatedIsNamedOnStandardErrorAndInTheLog) {
    const fs::path board_list = dir.path / "door" / "ZEK!BBS.DAT";
    fs::create_directory(board_list);  // no file can be created there, even by a superuser
    const fs::path log = dir.path / "CALLS.LOG";
    const std::string failure =
        "cannot create the board list ZEK!BBS.DAT (" + board_list.string() + "): ";
    // On the sysop's terminal the line comes once the screen is given back; headless, as door
    // hosts run doors, it goes to standard error all the same.
    for (const char* console : {"terminal", "none"}) {
        SCOPED_TRACE(console);
        std::vector<std::string> run_env = env;
        run_env.push_back(std::string("TAVRIN_CONSOLE=") + console);
        run_env.push_back("TAVRIN_LOG=" + log.string());
        PtySession pty({"-N1"}, run_env, dir.path / "door");
        EXPECT_EQ(ExitLevel(pty.WaitForEnd()), kBoardFileLevel);
        EXPECT_NE(pty.output().find("korvail: " + failure), std::string::npos) << pty.output();
        const std::string logged = ReadFileBytes(log);
        EXPECT_NE(logged.find("end, level " + std::to_string(kBoardFileLevel) + ": " + failure),
                  std::string::npos)
            << logged;
        fs::remove(log);
    }
}

TEST_F(DoorTest, InformationThenListGoesStraightToTheList) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    pty.Send("i");
    ASSERT_TRUE(pty.WaitForText("pRESS aNY kEY tO cONTiNUE")) << pty.Text();
    pty.Send("l");
    ASSERT_TRUE(pty.WaitForText(kSampleBoard[0])) << pty.Text();
    pty.Send("\r");
    EXPECT_EQ(ExitLevel(pty.WaitForEnd()), 0);
}

TEST_F(DoorTest, TwoNodesAddingAtOnceLeaveWholeBoards) {
    {
        PtySession first({"-N1"}, env, dir.path / "door");
        ASSERT_TRUE(first.WaitForText("Comnd")) << first.Text();  // the list exists now
        first.Send("q");
        ASSERT_EQ(ExitLevel(first.WaitForEnd()), 0);
    }
    PtySession one({"-N1"}, env, dir.path / "door");
    PtySession two({"-N1"}, env, dir.path / "door");
    for (PtySession* node : {&one, &two}) {
        ASSERT_TRUE(node->WaitForText("Comnd")) << node->Text();
        node->Send("a");
        ASSERT_TRUE(node->WaitForText("Adding new board to list")) << node->Text();
    }
    const std::vector<std::string> board_one(8, "one one one one one one");
    const std::vector<std::string> board_two(8, "two two two two two two");
    TypeBoard(one, board_one);
    TypeBoard(two, board_two);
    EXPECT_EQ(ExitLevel(one.WaitForEnd()), 0);
    EXPECT_EQ(ExitLevel(two.WaitForEnd()), 0);
    const std::string list = BoardList();
    ASSERT_EQ(list.substr(0, kSampleList.size()), kSampleList);
    std::string whole_one, whole_two;
    for (int i = 0; i < 8; ++i) whole_one += board_one[0] + "\r\n";
    for (int i = 0; i < 8; ++i) whole_two += board_two[0] + "\r\n";
    const std::string added = list.substr(kSampleList.size());
    EXPECT_TRUE(added == whole_one + whole_two || added == whole_two + whole_one) << added;
}

}  // namespace

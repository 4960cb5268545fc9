#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "door/door.h"
#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/line_input.h"
#include "platform/boot/log.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "tests/support/file_size_limit.h"
#include "tests/unit/key_script.h"

namespace {

using namespace door_testing;

const std::vector<std::string> kSample(std::begin(kSampleBoard), std::end(kSampleBoard));

// Where each of the eight lines stands on screen (0-based) and how long the form lets it be.
struct Place {
    int column0, row0;
    std::size_t max;
};
constexpr Place kPlaces[8] = {{47, 3, 30}, {47, 4, 30}, {51, 5, 25}, {47, 6, 30},
                              {49, 7, 28}, {48, 8, 29}, {50, 9, 27}, {45, 10, 32}};

// The eight lines of a board as the screen showed them, spaces at the end taken off.
std::vector<std::string> BoardOnScreen(const Snapshot& shot) {
    std::vector<std::string> lines;
    for (const Place& place : kPlaces) {
        lines.push_back(RightTrimmed(shot.Row(place.row0).substr(place.column0)));
    }
    return lines;
}

std::string WithoutLastLineEnd(std::string lines) {
    lines.resize(lines.size() - 2);
    return lines;
}

std::vector<std::string> Empty8() { return std::vector<std::string>(8, ""); }

// Runs a door operation as the program would: a halt or a run-time error ends it.
int RunDoor(void (*operation)()) { return pc::RunProgram(operation); }

class BoardListTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        Host.Drop.SetUserName("Tarn Veldor");
    }
    std::string Board() const { return ReadFile(kBoardFile); }
    static void ExpectWriteProtectMessage() {
        EXPECT_EQ(RightTrimmed(pc::ScreenLine(0)), "Generating datafile...");
        EXPECT_EQ(RightTrimmed(pc::ScreenLine(1)),
                  "\xFE Error : The file i want to write to may be write protected or your disk");
        EXPECT_EQ(RightTrimmed(pc::ScreenLine(2)),
                  "          or harddisk is writeprotected, or something is really wrong.");
        EXPECT_EQ(RightTrimmed(pc::ScreenLine(3)), "          Please fix it, and retry.");
    }
    static void SetLines(const std::vector<std::string>& lines) {
        for (int k = 0; k < kBoardLines; ++k) BoardList.Lines[k] = pc::Text(lines.at(k));
    }
    // Lists the boards with one Enter a board (and a spare one); the boards as shown.
    std::vector<std::vector<std::string>> ListWithEnters(std::size_t boards) {
        KeyScript script(std::vector<uint16_t>(boards + 1, bios::kEnter));
        EXPECT_EQ(RunDoor(ListBoards), 0);
        EXPECT_EQ(script.used(), boards) << "one Enter a board, then the list ends";
        std::vector<std::vector<std::string>> shown;
        for (std::size_t i = 0; i < script.used(); ++i)
            shown.push_back(BoardOnScreen(script.before(i)));
        return shown;
    }
};

TEST_F(BoardListTest, FirstRunCreatesTheFileWithTheSampleBoard) {
    ASSERT_FALSE(std::filesystem::exists(Path(kBoardFile)));
    PrepareBoardFile();
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(0)), "Generating datafile...");
    EXPECT_EQ(Board(), CrLfLines(kSample));
    pc::ClearLocalWindow();
    PrepareBoardFile();  // an existing file is left as it is, without a word
    EXPECT_EQ(RightTrimmed(pc::ScreenLine(0)), "");
    EXPECT_EQ(Board(), CrLfLines(kSample));

    auto shown = ListWithEnters(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kSample);
}

TEST_F(BoardListTest, AFileThatCannotBeCreatedEndsTheDoorWithTheMessageAndTheReason) {
    namespace fs = std::filesystem;
    const fs::path file = Path(kBoardFile);
    const std::string named = "cannot create the board list ZEK!BBS.DAT (" + file.string() + "): ";
    // Made so that even a superuser cannot create the file: DOS itself refuses a folder, and
    // the host a link into a folder that is not there, in its own words.
    const struct {
        const char* name;
        void (*block)(const fs::path& file);
        std::string failure;
    } cases[] = {
        {"a folder in its place", [](const fs::path& f) { fs::create_directory(f); },
         named + "DOS ERROR: File access denied"},
        {"a link into a missing folder",
         [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone" / "list", f); },
         named + "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        c.block(file);
        testing_support::BootTestMachine();
        InitUnits();
        EXPECT_EQ(RunDoor(PrepareBoardFile), kBoardFileLevel);
        EXPECT_EQ(pc::FailuresForStandardError(), std::vector<std::string>{c.failure});
        EXPECT_EQ(Call.EndReason.str(), c.failure) << "the log's last line gives it";
        ExpectWriteProtectMessage();
    }
}

TEST_F(BoardListTest, BoardsAreShownAsTheFileHoldsThem) {
    const std::string long_line = std::string(255, 'a') + std::string(45, 'b');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::vector<std::string>> boards;
    } cases[] = {
        {"an empty file shows one empty board", "", {Empty8()}},
        {"two boards",
         CrLfLines(
             {"1", "2", "3", "4", "5", "6", "7", "8", "a", "b", "c", "d", "e", "f", "g", "h"}),
         {{"1", "2", "3", "4", "5", "6", "7", "8"}, {"a", "b", "c", "d", "e", "f", "g", "h"}}},
        {"ten lines: the last board is filled up with empty lines",
         CrLfLines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}),
         {{"1", "2", "3", "4", "5", "6", "7", "8"}, {"9", "10", "", "", "", "", "", ""}}},
        {"lines ended by LF alone, the last one by nothing",
         "1\n2\n3\n4\n5\n6\n7\n8",
         {{"1", "2", "3", "4", "5", "6", "7", "8"}}},
        {"a Ctrl-Z ends the file", CrLfLines(kSample) + "\x1A" + CrLfLines({"x", "y"}), {kSample}},
        {"bytes of every kind are shown as glyphs",
         CrLfLines({"\x01\x02\x7F\x80\xB0\xFF", "\t"}),
         {{"\x01\x02\x7F\x80\xB0\xFF", "\t", "", "", "", "", "", ""}}},
        {"a line past 255 characters loses the rest, not the next line",
         CrLfLines({"1", "2", "3", "4", "5", "6", "7", long_line, "next"}),
         {{"1", "2", "3", "4", "5", "6", "7", std::string(35, 'a')},
          {"next", "", "", "", "", "", "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kBoardFile, c.bytes);
        testing_support::BootTestMachine();
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        Call.AnsiOn = true;
        EXPECT_EQ(ListWithEnters(c.boards.size()), c.boards);
    }
}

TEST_F(BoardListTest, ALongLineIsShownCutTo255Characters) {
    WriteFile(kBoardFile, CrLfLines({"1", "2", "3", "4", "5", "6", "7",
                                     std::string(255, 'a') + std::string(45, 'b'), "next"}));
    KeyScript script({bios::kEnter, bios::kEnter});
    EXPECT_EQ(RunDoor(ListBoards), 0);
    ASSERT_TRUE(script.all_used());
    // Line 8 starts at column 46 of row 11 and wraps: 35 + 80 + 80 + 60 characters.
    const Snapshot& shot = script.before(0);
    EXPECT_EQ(shot.At(45, 10, 35), std::string(35, 'a'));
    EXPECT_EQ(shot.Row(11), std::string(80, 'a'));
    EXPECT_EQ(shot.Row(12), std::string(80, 'a'));
    EXPECT_EQ(RightTrimmed(shot.Row(13)), std::string(60, 'a'));
    EXPECT_EQ(BoardOnScreen(script.before(1))[0], "next");
}

TEST_F(BoardListTest, CodesAndMacrosInALineAreTranslatedWhenListed) {
    WriteFile(kBoardFile,
              CrLfLines({"|09blue", "@X0Fwhite", "by @USERNAME@", "|07@X4Eboth", "", "", "", ""}));
    KeyScript script({bios::kEnter});
    EXPECT_EQ(RunDoor(ListBoards), 0);
    const Snapshot& shot = script.before(0);
    EXPECT_EQ(BoardOnScreen(shot)[0], "blue");
    EXPECT_EQ(BoardOnScreen(shot)[1], "white");
    EXPECT_EQ(BoardOnScreen(shot)[2], "by Tarn Veldor");
    EXPECT_EQ(BoardOnScreen(shot)[3], "both");
    EXPECT_EQ(pc::ScreenCell(47, 3).attr, 0x09);
    EXPECT_EQ(pc::ScreenCell(47, 4).attr, 0x0F);
    EXPECT_EQ(pc::ScreenCell(47, 6).attr, 0x4E);
}

// A caller's board that names the host's statistics and conference: with BBS.DAT missing
// and the lister's conference past the end of CONFER.CFG the macros show nothing, and the
// boards after it are still listed.
TEST_F(BoardListTest, PlantedMacrosOverMissingHostFilesShowNothingAndTheListGoesOn) {
    ConferenceRecord main_conference;
    main_conference.SetConferenceName("Main");
    WriteFile("CONFER.CFG",
              std::string(main_conference.bytes.begin(), main_conference.bytes.end()));
    Host.Drop.SetConference(9);
    WriteFile(kBoardFile, CrLfLines({"calls [@TOTALSCALLS@]", "today [@TODAYCALLS@]",
                                     "in [@CONFNAME@]", "", "", "", "", ""}) +
                              CrLfLines(kSample));
    const auto shown = ListWithEnters(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0],
              (std::vector<std::string>{"calls []", "today []", "in []", "", "", "", "", ""}));
    EXPECT_EQ(shown[1], kSample);
    EXPECT_TRUE(pc::RunTime.ErrorAddr.IsNull());
}

TEST_F(BoardListTest, OnlyEnterGoesOnToTheNextBoard) {
    WriteFile(kBoardFile, CrLfLines(kSample) + CrLfLines({"2", "", "", "", "", "", "", ""}));
    KeyScript script(Join({Chars("q x"), {bios::kEsc, bios::kEnter, bios::kEsc, bios::kEnter}}));
    EXPECT_EQ(RunDoor(ListBoards), 0);
    EXPECT_TRUE(script.all_used());
    EXPECT_FALSE(script.starved());
    EXPECT_EQ(BoardOnScreen(script.before(4)), kSample);
    EXPECT_EQ(BoardOnScreen(script.before(5))[0], "2");
}

TEST_F(BoardListTest, TheSysopsScreenIsShownBehindEachBoard) {
    WriteFile(kBoardScreenFile, "SCREEN-FILE\r\n");
    PrepareBoardFile();
    KeyScript script({bios::kEnter});
    EXPECT_EQ(RunDoor(ListBoards), 0);
    // Three line ends first, in dark grey, then the screen file, then the fields.
    EXPECT_EQ(script.before(0).At(0, 3, 11), "SCREEN-FILE");
    EXPECT_EQ(BoardOnScreen(script.before(0)), kSample);
}

TEST_F(BoardListTest, AMissingListIsARunTimeError) {
    KeyScript script({bios::kEnter});
    EXPECT_EQ(RunDoor(ListBoards), 2);  // file not found
    EXPECT_EQ(script.used(), 0u);
}

TEST_F(BoardListTest, TenThousandBoardsAreShownEightLinesAtATime) {
    std::string bytes;
    for (int b = 0; b < 10000; ++b) {
        std::string n = std::to_string(b);
        bytes += CrLfLines({"board " + n, n, "", "", "", "", "", "end " + n});
    }
    WriteFile(kBoardFile, bytes);
    KeyScript script(std::vector<uint16_t>(10001, bios::kEnter));
    script.snapshot_if = [](std::size_t i) { return i == 5000 || i == 9999; };
    EXPECT_EQ(RunDoor(ListBoards), 0);
    EXPECT_EQ(script.used(), 10000u);
    EXPECT_EQ(BoardOnScreen(script.before(9999))[0], "board 9999");
    EXPECT_EQ(BoardOnScreen(script.before(9999))[7], "end 9999");
    EXPECT_EQ(BoardOnScreen(script.before(5000))[1], "5000");
}

// The form: each field in its place, the typed lines saved after the sample board.
TEST_F(BoardListTest, AnAddedBoardIsSavedAndListedAfterTheSample) {
    PrepareBoardFile();
    const std::vector<std::string> typed = {"nIGHT oWL",     "+47-555-0101", "",      "oSLO",
                                            "aRT aND mUSIC", "Zek",          "33600", "vELKORiA"};
    std::vector<uint16_t> keys;
    for (int k = 0; k < 8; ++k) {
        if (k == 2) {
            keys.push_back(Char('z'));  // typed and then thrown away
            keys.push_back(bios::kEsc);
            continue;
        }
        for (uint16_t key : Chars(typed[k])) keys.push_back(key);
        keys.push_back(bios::kEnter);
    }
    {
        KeyScript script(keys);
        EXPECT_EQ(RunDoor(AddBoard), 0);
        EXPECT_TRUE(script.all_used());
        const Snapshot& first = script.before(0);
        EXPECT_EQ(first.At(48, 12, 24), "Adding new board to list");
        EXPECT_EQ(pc::ScreenCell(48, 12).attr, 0x0F);
        EXPECT_EQ(pc::ScreenCell(49, 12).attr, 0x07);
        // Each field shows its whole width in dots while it is edited.
        std::size_t at = 0;
        for (int k = 0; k < 8; ++k) {
            const Snapshot& shot = script.before(at);
            EXPECT_EQ(shot.At(kPlaces[k].column0, kPlaces[k].row0, kPlaces[k].max),
                      std::string(kPlaces[k].max, '\xFA'))
                << "field " << k + 1;
            EXPECT_EQ(shot.cursor.column, kPlaces[k].column0);
            EXPECT_EQ(shot.cursor.row, kPlaces[k].row0);
            at += (k == 2) ? 2 : typed[k].size() + 1;
        }
        // Below the form: a line end, eight empty lines and two more line ends.
        EXPECT_EQ(RightTrimmed(pc::ScreenLine(22)), "Saving to datafile........");
    }
    EXPECT_EQ(Board(), CrLfLines(kSample) + CrLfLines(typed));

    auto shown = ListWithEnters(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], kSample);
    EXPECT_EQ(shown[1], typed);
}

TEST_F(BoardListTest, FieldsStopAtTheirMaximumLengths) {
    PrepareBoardFile();
    std::vector<uint16_t> keys;
    for (int k = 0; k < 8; ++k) {
        for (uint16_t key : Chars(std::string(40, static_cast<char>('A' + k)))) keys.push_back(key);
        keys.push_back(bios::kEnter);
    }
    KeyScript script(keys);
    EXPECT_EQ(RunDoor(AddBoard), 0);
    std::vector<std::string> expected;
    for (int k = 0; k < 8; ++k)
        expected.push_back(std::string(kPlaces[k].max, static_cast<char>('A' + k)));
    EXPECT_EQ(Board(), CrLfLines(kSample) + CrLfLines(expected));
}

TEST_F(BoardListTest, SavingTakesThreeAndAHalfSeconds) {
    PrepareBoardFile();
    SetLines({"a", "b", "c", "d", "e", "f", "g", "h"});
    const int64_t before = pc::ClockNowUs();
    EXPECT_EQ(RunDoor(SaveBoard), 0);
    EXPECT_GE(pc::ClockNowUs() - before, 3'500'000);
    EXPECT_LT(pc::ClockNowUs() - before, 3'700'000);
    EXPECT_EQ(Board(), CrLfLines(kSample) + CrLfLines({"a", "b", "c", "d", "e", "f", "g", "h"}));
}

TEST_F(BoardListTest, ABoardAfterACtrlZIsNotHidden) {
    WriteFile(kBoardFile, CrLfLines(kSample) + "\x1A");
    SetLines({"a", "b", "c", "d", "e", "f", "g", "h"});
    EXPECT_EQ(RunDoor(SaveBoard), 0);
    EXPECT_EQ(Board(), CrLfLines(kSample) + CrLfLines({"a", "b", "c", "d", "e", "f", "g", "h"}));
}

// Lists edited by hand: a board goes where a reader's text ends, on a line of its own, and
// every board is listed whole afterwards.
TEST_F(BoardListTest, ASavedBoardIsListedWhateverTheListEndsWith) {
    const std::vector<std::string> added = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const std::string unended = WithoutLastLineEnd(CrLfLines(kSample));
    const std::string lf_ended = unended + "\n";
    const std::string hidden = "\x1A" + CrLfLines({"old", "lines"});
    const std::vector<std::vector<std::string>> both = {kSample, added};
    struct Case {
        const char* name;
        std::string before, after;
        std::vector<std::vector<std::string>> listed;
    } cases[] = {
        {"the last line without its CR LF", unended, CrLfLines(kSample) + CrLfLines(added), both},
        {"the last line ended by LF alone", lf_ended, lf_ended + CrLfLines(added), both},
        {"a Ctrl-Z before the end", CrLfLines(kSample) + hidden,
         CrLfLines(kSample) + CrLfLines(added) + hidden, both},
        {"a Ctrl-Z right after a line without its CR LF", unended + hidden,
         CrLfLines(kSample) + CrLfLines(added) + hidden, both},
        {"an empty list", "", CrLfLines(added), {added}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kBoardFile, c.before);
        SetLines(added);
        EXPECT_EQ(RunDoor(SaveBoard), 0);
        EXPECT_EQ(Board(), c.after);
        EXPECT_EQ(ListWithEnters(c.listed.size()), c.listed);
    }
}

TEST_F(BoardListTest, SavingWithoutAListIsARunTimeError) {
    SetLines(Empty8());
    EXPECT_EQ(RunDoor(SaveBoard), 2);
    EXPECT_FALSE(std::filesystem::exists(Path(kBoardFile)));
}

// Another node in the middle of its own save holds the file open for writing, denying
// writes: this save is refused, after its attempts, and writes nothing. A node that only
// reads the list does not stand in the way.
TEST_F(BoardListTest, ASaveWaitsForNoReaderButNeverWritesBesideAnotherSave) {
    PrepareBoardFile();
    SetLines({"a", "b", "c", "d", "e", "f", "g", "h"});
    pc::DosResult other =
        pc::DosOpen(kBoardFile, pc::open_mode::kReadWrite | pc::open_mode::kDenyWrite);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(RunDoor(SaveBoard), pc::dos_error::kSharingViolation);
    EXPECT_EQ(Board(), CrLfLines(kSample));
    pc::DosClose(static_cast<uint16_t>(other.value));

    pc::DosResult reader = pc::DosOpen(kBoardFile, pc::open_mode::kRead | pc::open_mode::kDenyNone);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(RunDoor(SaveBoard), 0);
    pc::DosClose(static_cast<uint16_t>(reader.value));
    EXPECT_EQ(Board(), CrLfLines(kSample) + CrLfLines({"a", "b", "c", "d", "e", "f", "g", "h"}));
}

// A child process for the tests that need one: a machine of its own in the same directory,
// with the call's log where log_file says.
void BootChild(const std::string& log_file = "") {
    testing_support::BootTestMachine({.log_file = log_file});
    InitUnits();
    Call.CarrierCheck = false;
    Call.TimeLimitOn = false;
    Call.AnsiOn = true;
}

// A disk that fills up in the middle of the board: the file goes back to its old length and
// the save ends as a run-time error.
TEST_F(BoardListTest, AFailedSaveLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string before;
    } cases[] = {
        {"a plain list", CrLfLines(kSample)},
        {"a list ended by Ctrl-Z", CrLfLines(kSample) + "\x1A"},
        {"a list with a Ctrl-Z before its end", CrLfLines(kSample) + "\x1A" + CrLfLines({"old"})},
        {"a list without its last CR LF", WithoutLastLineEnd(CrLfLines(kSample))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kBoardFile, c.before);
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = c.before.size() + 100;  // room for part of the board only
            limit.rlim_max = RLIM_INFINITY;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(250);
            BootChild();
            SetLines(std::vector<std::string>(8, std::string(30, 'x')));
            _exit(RunDoor(SaveBoard));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 101);  // disk write error
        EXPECT_EQ(Board(), c.before);
    }
}

// A POSIX lock on the whole list, as a host program takes it through a description of its
// own (one of the description, since this process's own would go with any descriptor of the
// list it closes).
void PosixLockList(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    fcntl(open(kBoardFile, O_RDWR | O_CLOEXEC), F_OFD_SETLK, &lock);
}

// What stood in the way of a save goes into the call's log with the list's path: the save
// itself ends as a run-time error, which the door's trap reports to the caller. A lock held
// elsewhere is never waited for.
TEST_F(BoardListTest, AFailedSaveIsLoggedWithTheListAndTheReason) {
    const std::string before = CrLfLines(kSample);
    struct Case {
        const char* name;
        rlim_t file_size_limit;
        void (*obstacle)();
        int level;
        const char* reason;
        bool saving_shown;  // the list could be read, and only the append was refused
    } cases[] = {
        {"a full disk", before.size() + 100, [] {}, 101, "I/O ERROR: Disk write error", true},
        {"a list marked read-only", RLIM_INFINITY, [] { chmod(kBoardFile, 0444); }, 5,
         "DOS ERROR: File access denied", true},
        {"another node in the middle of its save", RLIM_INFINITY,
         [] { pc::DosOpen(kBoardFile, pc::open_mode::kReadWrite | pc::open_mode::kDenyWrite); }, 32,
         "held by another program", true},
        // A host program's locks, through a description of the list of its own.
        {"a host program's flock", RLIM_INFINITY,
         [] { flock(open(kBoardFile, O_RDONLY | O_CLOEXEC), LOCK_EX); }, 32,
         "held by another program", false},
        {"a host program's shared POSIX lock", RLIM_INFINITY, [] { PosixLockList(F_RDLCK); }, 32,
         "held by another program", true},
        {"a host program's exclusive POSIX lock", RLIM_INFINITY, [] { PosixLockList(F_WRLCK); }, 32,
         "held by another program", false},
    };
    const std::string log = Path("LOG.TXT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kBoardFile, before);
        chmod(kBoardFile, 0644);
        WriteFile("LOG.TXT", "");
        EXPECT_TRUE(testing_support::SucceedsUnderFileSizeLimit(c.file_size_limit, [&] {
            BootChild(log);
            c.obstacle();
            SetLines(std::vector<std::string>(8, std::string(30, 'x')));
            if (RunDoor(SaveBoard) != c.level) return false;
            bool saving = false;
            for (int row = 0; row < 25; ++row) {
                saving =
                    saving || RightTrimmed(pc::ScreenLine(row)) == "Saving to datafile........";
            }
            return saving == c.saving_shown;
        }));
        EXPECT_EQ(Board(), before);
        const std::string logged = ReadFile("LOG.TXT");
        EXPECT_NE(logged.find("node 0: did not save the board to ZEK!BBS.DAT (" +
                              Path(kBoardFile).string() + "): " + c.reason + "\n"),
                  std::string::npos)
            << logged;
    }
}

// A disk that takes only part of the sample board: no list is left for boards to be added
// to out of step with it, and the door ends as for a list it cannot create, with the reason.
TEST_F(BoardListTest, ASampleBoardTheDiskCannotTakeWholeLeavesNoList) {
    const std::string failure = "cannot create the board list ZEK!BBS.DAT (" +
                                Path(kBoardFile).string() + "): I/O ERROR: Disk write error";
    EXPECT_TRUE(testing_support::SucceedsUnderFileSizeLimit(CrLfLines(kSample).size() - 40, [&] {
        BootChild();
        return RunDoor(PrepareBoardFile) == kBoardFileLevel &&
               pc::FailuresForStandardError() == std::vector<std::string>{failure} &&
               Call.EndReason.str() == failure &&
               RightTrimmed(pc::ScreenLine(3)) == "          Please fix it, and retry.";
    }));
    EXPECT_FALSE(std::filesystem::exists(Path(kBoardFile)));
}

// Two nodes saving at the same moment, many times over: every board in the file is whole,
// and it holds exactly the boards whose saves succeeded.
TEST_F(BoardListTest, TwoNodesSavingAtOnceLeaveOnlyWholeBoards) {
    WriteFile(kBoardFile, "");
    constexpr int kSaves = 200;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    fflush(nullptr);
    pid_t children[2];
    for (int node = 0; node < 2; ++node) {
        children[node] = fork();
        ASSERT_GE(children[node], 0);
        if (children[node] == 0) {
            close(start[1]);
            char go = 0;
            if (read(start[0], &go, 1) != 1) _exit(255);
            BootChild();
            int saved = 0;
            for (int i = 0; i < kSaves; ++i) {
                std::vector<std::string> lines;
                for (int k = 0; k < 8; ++k) {
                    lines.push_back("node" + std::to_string(node) + " save" + std::to_string(i) +
                                    " line" + std::to_string(k) + " " + std::string(200, 'x'));
                }
                SetLines(lines);
                if (RunDoor(SaveBoard) == 0) ++saved;
            }
            _exit(saved);
        }
    }
    close(start[0]);
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    close(start[1]);
    int saved_total = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        saved_total += WEXITSTATUS(status);
    }
    EXPECT_GT(saved_total, 0);

    std::vector<std::string> lines;
    const std::string bytes = Board();
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without its line end";
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(saved_total) * 8);
    std::set<std::string> boards;
    for (std::size_t b = 0; b < lines.size(); b += 8) {
        const std::string owner = lines[b].substr(0, lines[b].find(" line"));
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(lines[b + k],
                      owner + " line" + std::to_string(k) + " " + std::string(200, 'x'));
        }
        EXPECT_TRUE(boards.insert(owner).second) << owner << " twice";
    }
}

}  // namespace

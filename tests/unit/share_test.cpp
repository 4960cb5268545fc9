// Sharing modes between handles of one program and between programs (real processes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "platform/boot/local_console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "platform/host/signals.h"
#include "platform/pc/clock.h"
#include "platform/pc/device_timers.h"
#include "tests/support/bounded_child.h"
#include "tests/support/temp_drive.h"

namespace {

using pc::DosResult;
namespace mode = pc::open_mode;
namespace err = pc::dos_error;

class ShareTest : public testing_support::TempDriveTest {
protected:
    void SetUp() override {
        TempDriveTest::SetUp();
        folder_.Write("NODE.DAT", "record");
    }
};

// The fifteen open modes in the order of the matrix: each sharing mode with read, write and
// read/write access.
constexpr uint8_t kModes[15] = {
    0x00, 0x01, 0x02,  // compatibility (counts as deny none)
    0x10, 0x11, 0x12,  // deny all
    0x20, 0x21, 0x22,  // deny write
    0x30, 0x31, 0x32,  // deny read
    0x40, 0x41, 0x42,  // deny none
};

// Row: the open that holds the file; column: the second open. "Y" granted, "." error 32.
//                                 C  C  C  DA DA DA DW DW DW DR DR DR DN DN DN
//                                 r  w  rw r  w  rw r  w  rw r  w  rw r  w  rw
constexpr const char* kMatrix[15] = {
    "YYY...YYY...YYY",  // compatibility, read
    "YYY......YYYYYY",  // compatibility, write
    "YYY.........YYY",  // compatibility, read/write
    "...............",  // deny all, read
    "...............",  // deny all, write
    "...............",  // deny all, read/write
    "Y.....Y.....Y..",  // deny write, read
    "Y........Y..Y..",  // deny write, write
    "Y...........Y..",  // deny write, read/write
    ".Y.....Y.....Y.",  // deny read, read
    ".Y........Y..Y.",  // deny read, write
    ".Y...........Y.",  // deny read, read/write
    "YYY...YYY...YYY",  // deny none, read
    "YYY......YYYYYY",  // deny none, write
    "YYY.........YYY",  // deny none, read/write
};

TEST_F(ShareTest, SharingMatrixBetweenHandlesOfOneProgram) {
    for (int row = 0; row < 15; ++row) {
        for (int column = 0; column < 15; ++column) {
            SCOPED_TRACE(testing::Message() << "held " << std::hex << int(kModes[row]) << ", asked "
                                            << int(kModes[column]));
            DosResult first = pc::DosOpen("NODE.DAT", kModes[row]);
            ASSERT_TRUE(first.ok());
            DosResult second = pc::DosOpen("node.dat", kModes[column]);
            if (kMatrix[row][column] == 'Y') {
                EXPECT_TRUE(second.ok());
                EXPECT_EQ(pc::DosClose(static_cast<uint16_t>(second.value)), err::kNone);
            } else {
                EXPECT_EQ(second.error, err::kSharingViolation);
            }
            EXPECT_EQ(pc::DosClose(static_cast<uint16_t>(first.value)), err::kNone);
        }
    }
}

TEST_F(ShareTest, EveryOpenHandleCountsAndClosingOneReleasesOnlyIt) {
    DosResult reader = pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyNone);
    DosResult writer = pc::DosOpen("NODE.DAT", mode::kWrite | mode::kDenyNone);
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyWrite).error,
              err::kSharingViolation);
    pc::DosClose(static_cast<uint16_t>(writer.value));
    DosResult denier = pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyWrite);
    EXPECT_TRUE(denier.ok()) << "the write-only handle took its mark with it";
    EXPECT_EQ(pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyRead).error, err::kSharingViolation);
    pc::DosClose(static_cast<uint16_t>(denier.value));
    pc::DosClose(static_cast<uint16_t>(reader.value));
    DosResult exclusive = pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyAll);
    EXPECT_TRUE(exclusive.ok());
    pc::DosClose(static_cast<uint16_t>(exclusive.value));
}

TEST_F(ShareTest, CreatingAHeldFileIsRefusedAndKeepsItsContents) {
    DosResult holder = pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyWrite);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(pc::DosCreate("NODE.DAT").error, err::kSharingViolation);
    EXPECT_EQ(folder_.Read("NODE.DAT"), "record");
    pc::DosClose(static_cast<uint16_t>(holder.value));
    DosResult created = pc::DosCreate("NODE.DAT");
    EXPECT_TRUE(created.ok());
    pc::DosClose(static_cast<uint16_t>(created.value));
    EXPECT_EQ(folder_.Read("NODE.DAT"), "");
}

// Another node: a child process that opens the file with the given mode, reports the result
// on a pipe and then does what the parent tells it: 'c' close and report, 'x' exit at once.
class Node {
public:
    Node(const std::string& dos_path, uint8_t open_mode) {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(to_child[1]);
            close(from_child[0]);
            DosResult opened = pc::DosOpen(dos_path, open_mode);
            char report = opened.ok() ? 'o' : 'e';
            if (write(from_child[1], &report, 1) != 1) _exit(2);
            char command;
            while (read(to_child[0], &command, 1) == 1) {
                if (command == 'x') _exit(0);
                if (command == 'c') {
                    report = pc::DosClose(static_cast<uint16_t>(opened.value)) == 0 ? 'c' : 'e';
                    if (write(from_child[1], &report, 1) != 1) _exit(2);
                }
                if (command == 's') {  // close after a short hold
                    struct timespec hold = {0, 50'000'000};
                    nanosleep(&hold, nullptr);
                    pc::DosClose(static_cast<uint16_t>(opened.value));
                }
            }
            _exit(0);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
    }
    ~Node() {
        if (pid_ > 0) {
            Tell('x');
            waitpid(pid_, nullptr, 0);
        }
        if (to_child_ >= 0) close(to_child_);
        if (from_child_ >= 0) close(from_child_);
    }
    bool Started() const { return pid_ > 0; }
    // '?' for a node that says nothing within a generous bound (frozen, it is killed).
    char Report() {
        pollfd ready{from_child_, POLLIN, 0};
        char report = '?';
        if (poll(&ready, 1, kReportBoundMs) == 1 && read(from_child_, &report, 1) == 1) {
            return report;
        }
        Kill();
        return '?';
    }
    void Tell(char command) {
        if (write(to_child_, &command, 1) != 1) {}
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static constexpr int kReportBoundMs = 60'000;
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

TEST_F(ShareTest, AnotherProgramsDenyWriteHoldsUntilItCloses) {
    Node other("C:\\NODE.DAT", mode::kRead | mode::kDenyWrite);
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(other.Report(), 'o');
    EXPECT_EQ(pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyNone).error,
              err::kSharingViolation);
    EXPECT_EQ(pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyRead).error, err::kSharingViolation);
    DosResult reader = pc::DosOpen("NODE.DAT", mode::kRead | mode::kDenyWrite);
    EXPECT_TRUE(reader.ok()) << "reading with the same sharing is allowed";
    pc::DosClose(static_cast<uint16_t>(reader.value));

    other.Tell('c');
    ASSERT_EQ(other.Report(), 'c');
    DosResult writer = pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyAll);
    EXPECT_TRUE(writer.ok());
    pc::DosClose(static_cast<uint16_t>(writer.value));
}

TEST_F(ShareTest, OurDenyAllRefusesAnotherProgram) {
    DosResult mine = pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyAll);
    ASSERT_TRUE(mine.ok());
    {
        Node other("C:\\NODE.DAT", mode::kRead | mode::kDenyNone);
        ASSERT_TRUE(other.Started());
        EXPECT_EQ(other.Report(), 'e');
    }
    pc::DosClose(static_cast<uint16_t>(mine.value));
    Node other("C:\\NODE.DAT", mode::kRead | mode::kDenyNone);
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(other.Report(), 'o');
}

TEST_F(ShareTest, AProgramThatDiesReleasesItsFiles) {
    Node other("C:\\NODE.DAT", mode::kReadWrite | mode::kDenyAll);
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(other.Report(), 'o');
    EXPECT_EQ(pc::DosOpen("NODE.DAT", mode::kRead).error, err::kSharingViolation);
    other.Kill();
    DosResult reader = pc::DosOpen("NODE.DAT", mode::kRead);
    EXPECT_TRUE(reader.ok());
    pc::DosClose(static_cast<uint16_t>(reader.value));
}

// The retries of a host-file open against a node that holds the file for a moment. Real
// processes, so real time passes; the loop is bounded far beyond the hold.
TEST_F(ShareTest, RetriesWinAgainstAShortHold) {
    Node other("C:\\NODE.DAT", mode::kReadWrite | mode::kDenyWrite);
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(other.Report(), 'o');
    EXPECT_EQ(pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyWrite).error,
              err::kSharingViolation);
    other.Tell('s');
    int attempts = 1;
    DosResult opened;
    do {
        struct timespec pause = {0, 2'000'000};
        nanosleep(&pause, nullptr);
        opened = pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyWrite);
        ++attempts;
        if (!opened.ok()) {
            ASSERT_EQ(opened.error, err::kSharingViolation);
        }
    } while (!opened.ok() && attempts < 5000);
    EXPECT_TRUE(opened.ok()) << attempts << " attempts";
    pc::DosClose(static_cast<uint16_t>(opened.value));
}

TEST_F(ShareTest, AWriteOnlyHandleTakesPartInSharing) {
    DosResult writer = pc::DosOpen("NODE.DAT", mode::kWrite | mode::kDenyRead);
    ASSERT_TRUE(writer.ok());
    Node reader("C:\\NODE.DAT", mode::kRead | mode::kDenyNone);
    ASSERT_TRUE(reader.Started());
    EXPECT_EQ(reader.Report(), 'e');
    Node denier("C:\\NODE.DAT", mode::kRead | mode::kDenyWrite);
    ASSERT_TRUE(denier.Started());
    EXPECT_EQ(denier.Report(), 'e');
    pc::DosClose(static_cast<uint16_t>(writer.value));
}

// Locks a host program takes on the file, whole, through its own description of it.
bool TakeFlock(int fd, short type) { return flock(fd, type == F_WRLCK ? LOCK_EX : LOCK_SH) == 0; }
bool TakePosixLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

// A host program's lock on the file, held through a description of the test's own, which the
// nodes (child processes) inherit but do not own. A flock() of either kind and an exclusive
// POSIX lock refuse every open, as a deny-all open does; a shared POSIX lock refuses what a
// reader denying write refuses. A refused open is a sharing violation once the retries are
// done, never a wait for the lock; once the lock goes, the opens are granted again.
TEST_F(ShareTest, AHostProgramsLockIsSharingAndNeverWaitedFor) {
    struct Case {
        const char* name;
        bool (*take)(int fd, short type);
        short type;
        int row;  // of the matrix: the open it stands for
    } cases[] = {
        {"a shared POSIX lock", TakePosixLock, F_RDLCK, 6},
        {"an exclusive POSIX lock", TakePosixLock, F_WRLCK, 5},
        {"an exclusive flock", TakeFlock, F_WRLCK, 5},
        {"a shared flock", TakeFlock, F_RDLCK, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int host = open(folder_.Path("NODE.DAT").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(host, 0);
        ASSERT_TRUE(c.take(host, c.type));
        for (int column = 0; column < 15; ++column) {
            SCOPED_TRACE(testing::Message() << "asked " << std::hex << int(kModes[column]));
            Node node("C:\\NODE.DAT", kModes[column]);
            ASSERT_TRUE(node.Started());
            const char report = node.Report();
            ASSERT_NE(report, '?') << "the node waits for the lock";
            EXPECT_EQ(report, kMatrix[c.row][column] == 'Y' ? 'o' : 'e');
        }
        close(host);
        for (const uint8_t asked : kModes) {
            DosResult opened = pc::DosOpen("NODE.DAT", asked);
            EXPECT_TRUE(opened.ok()) << std::hex << int(asked);
            pc::DosClose(static_cast<uint16_t>(opened.value));
        }
    }
}

// The retries wait on the machine's clock, so that what the machine does meanwhile goes on
// (here a device's timer, at which the host program lets go of its lock), and an open wins
// against a lock held for less than they last. A child, since a wait for the lock would
// never end.
TEST_F(ShareTest, TheRetriesWaitOnTheMachinesClockAndWinAgainstAShortHostLock) {
    const int host = open(folder_.Path("NODE.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    ASSERT_EQ(flock(host, LOCK_EX), 0);
    EXPECT_TRUE(testing_support::SucceedsInAChild([host] {
        const int64_t start = pc::ClockNowUs();
        pc::DeviceTimer host_lets_go([host] { flock(host, LOCK_UN); });
        host_lets_go.ArmAt(start + 15'000);
        const DosResult opened = pc::DosOpen("NODE.DAT", mode::kReadWrite | mode::kDenyWrite);
        return opened.ok() && pc::ClockNowUs() >= start + 15'000;
    }));
    close(host);
}

std::size_t OpenDescriptors() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// A signal that ends the program ends a refused open's retries, as it ends every wait on the
// machine's clock (here it comes at a device's timer during them), and the open leaves no
// descriptor behind.
TEST_F(ShareTest, ASignalEndsTheRetriesAndTheOpenLeavesNothingOpen) {
    const int host = open(folder_.Path("NODE.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    ASSERT_EQ(flock(host, LOCK_EX), 0);
    EXPECT_TRUE(testing_support::SucceedsInAChild([] {
        pc::InstallHostSignalHandlers(99);
        const std::size_t before = OpenDescriptors();
        const int level = pc::RunProgramEndedBySignals([] {
            pc::DeviceTimer terminate([] { raise(SIGTERM); });
            terminate.ArmAt(pc::ClockNowUs() + 15'000);
            pc::DosOpen("NODE.DAT", mode::kRead);
            pc::Halt(0);
        });
        return level == 143 && OpenDescriptors() == before;
    }));
    close(host);
}

}  // namespace

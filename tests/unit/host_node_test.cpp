/*
 * Checks the host side's node locks and file writes on a real folder. TakeFreeNode gives a
 * NodeLock that holds its node as long as the object lives, and LookAtNode reports on a node
 * without taking it. Since locks matter between processes, OtherHost forks a child that holds
 * chosen nodes until it is told to end. The later tests cover WriteFileWhole, with two processes
 * writing at once and with writes the system refuses, and last the size check of ReadRecord.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/file_access.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_drive.h"
#include "tools/common/host_node.h"

namespace {

namespace fs = std::filesystem;

// The empty range stands for nodes 1 to 9. Each lock has to be kept in the vector, since a
// NodeLock that is destroyed gives its node back and the next call would take the same one again.
TEST(HostNode, NineHeldNodesLeaveNoneForATenthAndAFreedOneIsTakenAgain) {
    const testing_support::TempFolder folder("bridge-");
    std::vector<host_node::NodeLock> held;
    std::string error;
    bool busy = false;
    for (int node = host_node::kFirstNode; node <= host_node::kLastNode; ++node) {
        std::optional<host_node::NodeLock> lock =
            host_node::TakeFreeNode(folder.str(), {}, error, busy);
        ASSERT_TRUE(lock) << error;
        EXPECT_EQ(lock->node(), node);
        held.push_back(std::move(*lock));
    }
    EXPECT_FALSE(host_node::TakeFreeNode(folder.str(), {}, error, busy));
    EXPECT_NE(error.find("every node (1 to 9) is busy"), std::string::npos) << error;
    // Index 3 holds node 4. Assigning an empty lock over it releases that node, and the next call
    // finds it as the lowest free one.
    held[3] = host_node::NodeLock();
    const std::optional<host_node::NodeLock> again =
        host_node::TakeFreeNode(folder.str(), {}, error, busy);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->node(), 4);
}

// Another host on the same host directory: a process of its own that holds the nodes' locks
// until it ends.
class OtherHost {
public:
    // Forks a child that takes the nodes, reports 'y' or 'n' through `ready` and then sleeps on
    // `release`. The constructor returns after the report, so the locks are in place when holds()
    // is true. If a pipe or the fork fails, holds() stays false and the test stops at its
    // assertion.
    OtherHost(const fs::path& host_dir, const std::vector<int>& nodes) {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            char held = 'y';
            std::vector<host_node::NodeLock> locks;
            // A range of one node makes the child take exactly that node or fail; a wider one
            // would let it slip to a neighbour. With an empty list nothing is taken and the report
            // is still 'y'.
            for (int node : nodes) {
                std::string error;
                bool busy = false;
                std::optional<host_node::NodeLock> lock =
                    host_node::TakeFreeNode(host_dir, {node, node}, error, busy);
                if (!lock) held = 'n';
                if (lock) locks.push_back(std::move(*lock));
            }
            char ignored;
            if (::write(ready[1], &held, 1) == 1) {
                ::close(release[1]);
                // Nothing is ever written to this pipe. The read returns when the last write end
                // is closed, which is why the child closes its own copy first; otherwise it would
                // wait for itself.
                [[maybe_unused]] const ssize_t n = ::read(release[0], &ignored, 1);  // the end
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent keeps just this write end; closing it, or the parent's own end, lets the
        // child go.
        release_ = release[1];
        char held = 0;
        holds_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherHost() { End(); }
    OtherHost(const OtherHost&) = delete;
    OtherHost& operator=(const OtherHost&) = delete;

    bool holds() const { return holds_; }
    // Its locks go with it.
    void End() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holds_ = false;
};

// A host takes the lowest node of its range that no other holds; a lock file that cannot be
// opened (here a folder) is passed over, and named when no node is left.
TEST(HostNode, TheLowestNodeOfTheRangeThatNoOtherHostHolds) {
    // `busy` and `error` are compared just in the rows where no node is taken. A range counts as
    // busy when other hosts hold all of it; with an unopened lock file in it, `busy` is false and
    // the error names that file.
    const struct Row {
        const char* what;
        std::vector<int> held_by_other{};
        std::vector<int> lock_folders{};
        host_node::NodeRange range;
        int node;  // 0: none
        bool busy = false;
        const char* error = "";
    } rows[] = {
        {.what = "a free node between held ones",
         .held_by_other = {1, 3},
         .range = {1, 3},
         .node = 2},
        {.what = "the range's first", .held_by_other = {1, 2}, .range = {6, 9}, .node = 6},
        {.what = "one node", .range = {7, 7}, .node = 7},
        {.what = "a range wholly held",
         .held_by_other = {4, 5, 6},
         .range = {4, 5},
         .node = 0,
         .busy = true,
         .error = "every node (4 to 5) is busy in "},
        {.what = "a lock file that cannot be opened",
         .lock_folders = {1},
         .range = {1, 2},
         .node = 2},
        {.what = "no node left, one lock file unopened",
         .held_by_other = {2},
         .lock_folders = {1},
         .range = {1, 2},
         .node = 0,
         .busy = false,
         .error = "NODE1.LCK: Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const testing_support::TempFolder folder("nodes-");
        for (int node : row.lock_folders) {
            // A folder in the place of the lock file makes opening it for writing fail, whatever
            // rights the user has.
            fs::create_directory(folder.Path("NODE" + std::to_string(node) + ".LCK"));
        }
        const OtherHost other(folder.str(), row.held_by_other);
        ASSERT_TRUE(other.holds());
        std::string error;
        // Starts as the opposite of the expected value, so the call has to write it for the check
        // to pass.
        bool busy = !row.busy;
        const std::optional<host_node::NodeLock> lock =
            host_node::TakeFreeNode(folder.str(), row.range, error, busy);
        EXPECT_EQ(lock ? lock->node() : 0, row.node) << error;
        if (lock) continue;
        EXPECT_EQ(busy, row.busy);
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

// Nothing cleans up the lock files here: the end of the process that held the locks is enough to
// free them.
TEST(HostNode, TheNodesOfAHostThatEndedAreFreeAgain) {
    const testing_support::TempFolder folder("nodes-");
    OtherHost other(folder.str(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(other.holds());
    std::string error;
    bool busy = false;
    EXPECT_FALSE(host_node::TakeFreeNode(folder.str(), {}, error, busy));
    EXPECT_TRUE(busy);
    other.End();
    const std::optional<host_node::NodeLock> lock =
        host_node::TakeFreeNode(folder.str(), {}, error, busy);
    ASSERT_TRUE(lock) << error;
    EXPECT_EQ(lock->node(), 1);
}

// Another host's nodes are held to a look from this process, the others free; the look takes
// nothing, so the free ones are there to be taken after it, and the held ones once their host
// has ended.
TEST(HostNode, ALookSeesTheNodesAnotherHostHoldsAndTakesNone) {
    const testing_support::TempFolder folder("nodes-");
    OtherHost other(folder.str(), {1, 3});
    ASSERT_TRUE(other.holds());
    // Text in a lock file does not make its node held. Node 2 is free although an earlier call's
    // text is still there, and the look hands that text back.
    folder.Write("NODE2.LCK", "what an ended call left");
    for (int node = 1; node <= 4; ++node) {
        const host_node::NodeLook look = host_node::LookAtNode(folder.str(), node);
        EXPECT_EQ(look.held, node == 1 || node == 3) << node;
        EXPECT_EQ(look.error, "") << node;
    }
    EXPECT_EQ(host_node::LookAtNode(folder.str(), 2).content, "what an ended call left");
    // Looking at a node that has no lock file must not create one.
    EXPECT_FALSE(fs::exists(folder.Path("NODE4.LCK")));
    std::string error;
    bool busy = false;
    std::optional<host_node::NodeLock> taken =
        host_node::TakeFreeNode(folder.str(), {1, 3}, error, busy);
    ASSERT_TRUE(taken) << error;
    EXPECT_EQ(taken->node(), 2);
    // Taking the node empties what was left in its lock file.
    EXPECT_EQ(host_node::LookAtNode(folder.str(), 2).content, "");
    // A lock held by this very process counts as held too, not just another process's.
    EXPECT_TRUE(host_node::LookAtNode(folder.str(), 2).held);
    other.End();
    EXPECT_FALSE(host_node::LookAtNode(folder.str(), 1).held);
    // The new lock is taken while `taken` still holds node 2, which is released by the assignment.
    // Node 1 is the lowest free one now that the other host has ended.
    taken = host_node::TakeFreeNode(folder.str(), {1, 3}, error, busy);
    ASSERT_TRUE(taken) << error;
    EXPECT_EQ(taken->node(), 1);
}

// The holder's text replaces what the lock file held, shorter or longer.
TEST(HostNode, TheHoldersTextReplacesTheLockFilesWhole) {
    const testing_support::TempFolder folder("nodes-");
    std::string error;
    bool busy = false;
    const std::optional<host_node::NodeLock> lock =
        host_node::TakeFreeNode(folder.str(), {5, 5}, error, busy);
    ASSERT_TRUE(lock) << error;
    // The order matters: writing "short\n" over the first text without cutting the file would
    // leave "short\ner text\n", and the empty text would change nothing at all.
    for (const char* text : {"a longer text\n", "short\n", ""}) {
        ASSERT_TRUE(lock->Write(text, error)) << error;
        EXPECT_EQ(folder.Read("NODE5.LCK"), text);
    }
}

// The names in a folder: what a whole-file write leaves there.
std::vector<std::string> NamesIn(const testing_support::TempFolder& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.str())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A view, not a copy: the string must live as long as the span is used. A temporary passed inside
// a call lasts until that call's full expression ends.
std::span<const uint8_t> BytesOf(const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(HostNode, AFileWrittenOverIsWholeAndKeepsItsPermissions) {
    const testing_support::TempFolder folder("bridge-");
    const fs::path path = folder.Path("door32.sys");
    folder.Write("door32.sys", "old");
    // Owner read and write alone is unlikely to be what a newly created file gets by default, so
    // losing the old file's permissions would show.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    const std::string bytes = "new and longer";
    std::string error;
    ASSERT_TRUE(host_node::WriteFileWhole(path, BytesOf(bytes), error)) << error;
    EXPECT_EQ(folder.Read("door32.sys"), bytes);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"door32.sys"});
}

// Two writers of one file at once, many times over, as two bridges writing one drop file
// back: every write succeeds, the file is one writer's whole, and no temporary is left.
TEST(HostNode, TwoWritersOfOneFileAtOnceBothSucceedAndLeaveItWhole) {
    const testing_support::TempFolder folder("bridge-");
    const fs::path path = folder.Path("door32.sys");
    constexpr int kWrites = 100;
    // Different letters and lengths, so that a mixture of the two writes, or one cut short, equals
    // neither text.
    const std::string contents[2] = {std::string(3000, 'a'), std::string(5000, 'b')};
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    // Empties the output buffers before the fork, so that the children do not inherit unwritten
    // text.
    std::fflush(nullptr);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            ::close(start[1]);
            char go = 0;
            // Each child waits here for its byte, so neither starts before both exist. If the pipe
            // ends without one, 255 tells this apart from a count of failed writes, which is 100
            // at most and fits an exit status.
            if (::read(start[0], &go, 1) != 1) ::_exit(255);
            int failed = 0;
            std::string error;
            for (int i = 0; i < kWrites; ++i) {
                if (!host_node::WriteFileWhole(path, BytesOf(contents[w]), error)) ++failed;
            }
            ::_exit(failed);
        }
    }
    ::close(start[0]);
    // One byte for each child, sent in one write, so the two begin at nearly the same moment.
    ASSERT_EQ(::write(start[1], "gg", 2), 2);
    ::close(start[1]);
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "writes that failed";
    }
    const std::string after = folder.Read("door32.sys");
    EXPECT_TRUE(after == contents[0] || after == contents[1]) << after.size() << " bytes";
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"door32.sys"});
}

// A write the folder or the disk refuses: the path and the system's reason, the old file as it
// was and no temporary left. The file size limit is a shell's "ulimit -f", SIGXFSZ as a shell
// leaves it; the folder is read-only for root too.
TEST(HostNode, AWriteThatFailsSaysWhyAndLeavesTheOldFile) {
    struct Case {
        const char* name;
        rlim_t file_size_limit;
        fs::perms folder_mode;
        const char* reason;
    } cases[] = {
        {"a file size limit", 100, fs::perms::owner_all, "File too large"},
        {"a read-only folder", RLIM_INFINITY, fs::perms::owner_read | fs::perms::owner_exec,
         "Permission denied"},
    };
    // The old file is written before the folder's mode changes, as the second case would refuse it
    // afterwards. In the first case 1000 bytes go against a limit of 100.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempFolder folder("bridge-");
        const std::string path = folder.Path("door32.sys");
        folder.Write("door32.sys", "old");
        fs::permissions(folder.str(), c.folder_mode);
        EXPECT_TRUE(testing_support::SucceedsUnderFileSizeLimit(c.file_size_limit, [&] {
            ::signal(SIGXFSZ, SIG_DFL);
            // Root may write in a read-only folder, so that right has to go first, or the second
            // case would not fail as expected.
            if (!testing_support::GiveUpFileAccessOverride()) return false;
            std::string error;
            return !host_node::WriteFileWhole(path, BytesOf(std::string(1000, 'n')), error) &&
                   error == "cannot write " + path + ": " + c.reason;
        }));
        // Gives the folder its write permission back, without which the temporary folder could not
        // be emptied at the end.
        fs::permissions(folder.str(), fs::perms::owner_all);
        EXPECT_EQ(folder.Read("door32.sys"), "old");
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"door32.sys"});
    }
}

// The file is one byte short of a record, and the message has to give both sizes: 1704 - 1 = 1703.
TEST(HostNode, ARecordFileOfTheWrongSizeIsNotRead) {
    const testing_support::TempFolder folder("bridge-");
    folder.Write("PCEDOOR.DA1", std::string(DropRecord::kSize - 1, '\0'));
    DropRecord record;
    std::string error;
    EXPECT_FALSE(host_node::ReadRecord(folder.Path("PCEDOOR.DA1"), record, error));
    EXPECT_NE(error.find("holds 1703 bytes, not 1704"), std::string::npos) << error;
}

}  // namespace

#include "tools/common/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tools/common/host_node.h"

namespace {

namespace fs = std::filesystem;

// What a descriptor of this process is open on ("pipe:[1234]", "/dev/null"); "" when closed.
std::string OpenOn(int fd) {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

// A child that writes each descriptor it holds, with what it is open on, into the file named by
// its last argument. Each descriptor is looked at without opening one; the report is written
// once all are seen.
const char kListDescriptors[] =
    "n=0; seen=; while [ $n -lt 1024 ]; do "
    "if [ -e /proc/$$/fd/$n ]; then seen=\"$seen$n $(readlink /proc/$$/fd/$n)\n\"; fi; "
    "n=$((n+1)); done; printf '%s' \"$seen\" > \"$0\"";

// The descriptors a child was started with, and what they are open on.
std::string ChildDescriptors(child_process::SetUp setup,
                             const testing_support::TempFolder& folder) {
    const std::string report = folder.Path("descriptors.txt");
    setup.argv = {"/bin/sh", "-c", kListDescriptors, report};
    const pid_t pid = child_process::Start(setup, "tavrin-test");
    if (pid < 0) return "not started";
    const std::optional<int> status = child_process::Wait(pid);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "failed";
    return folder.Read("descriptors.txt");
}

// The child's descriptors are the standard three, as given or as this process has them, and
// the caller's where it was put: nothing this process holds besides, close-on-exec or not.
TEST(ChildProcess, TheChildHoldsTheStandardThreeAndTheCallersDescriptorAlone) {
    const testing_support::TempFolder folder("child-");
    folder.Write("input.txt", "lines");
    // Descriptors the child must not see: one below where callers are put and one above.
    const int stray_low = ::open("/dev/zero", O_RDONLY);
    const int stray_high = ::fcntl(stray_low, F_DUPFD, 40);
    int caller[2];
    ASSERT_EQ(::pipe(caller), 0);
    const int caller_fd = ::fcntl(caller[0], F_DUPFD_CLOEXEC, 20);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int input = ::open(folder.Path("input.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int node_lock =
        ::open(folder.Path("NODE1.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(stray_low >= 0 && stray_high >= 0 && caller_fd >= 0 && null >= 0 && input >= 0 &&
                node_lock >= 0);
    const std::string pipe = OpenOn(caller[0]);
    const auto line = [](int fd, const std::string& on) {
        return on.empty() ? std::string() : std::to_string(fd) + " " + on + "\n";
    };
    const auto own = [&](int fd) { return line(fd, OpenOn(fd)); };
    const std::string standard = own(0) + own(1) + own(2);

    const struct Row {
        const char* what;
        child_process::SetUp setup;
        std::string expected;
        bool caller_on_standard_input = false;  // this process's descriptor 0 is the caller's
    } rows[] = {
        {"nothing but the standard three", {}, standard},
        {"the caller under its own number",
         {.caller = caller_fd},
         standard + line(caller_fd, pipe)},
        {"the caller at 3, standard input and output on /dev/null",
         {.standard_input = null, .standard_output = null, .caller = caller_fd, .caller_at = 3},
         line(0, "/dev/null") + line(1, "/dev/null") + own(2) + line(3, pipe)},
        {"the caller on standard input, moved to 3 for /dev/null to take its place",
         {.standard_input = null, .standard_output = null, .caller = 0, .caller_at = 3},
         line(0, "/dev/null") + line(1, "/dev/null") + own(2) + line(3, pipe),
         true},
        {"standard input from a file",
         {.standard_input = input},
         line(0, folder.Path("input.txt")) + own(1) + own(2)},
        {"a door: the node's lock just above the caller",
         {.caller = caller_fd, .node_lock = node_lock},
         standard + line(caller_fd, pipe) + line(caller_fd + 1, folder.Path("NODE1.LCK"))},
        {"a door on a line at 3: the node's lock at 4",
         {.standard_input = null, .caller = caller_fd, .caller_at = 3, .node_lock = node_lock},
         line(0, "/dev/null") + own(1) + own(2) + line(3, pipe) +
             line(4, folder.Path("NODE1.LCK"))},
        {"a local door, no line: the node's lock at 3",
         {.node_lock = node_lock},
         standard + line(3, folder.Path("NODE1.LCK"))},
    };
    for (const Row& row : rows) {
        const int own_input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
        if (row.caller_on_standard_input) ::dup2(caller[0], STDIN_FILENO);
        EXPECT_EQ(ChildDescriptors(row.setup, folder), row.expected) << row.what;
        if (own_input >= 0) {
            ::dup2(own_input, STDIN_FILENO);
            ::close(own_input);
        } else if (row.caller_on_standard_input) {
            ::close(STDIN_FILENO);
        }
    }
    for (int fd : {stray_low, stray_high, caller[0], caller[1], caller_fd, null, input, node_lock}) {
        ::close(fd);
    }
}

// Whether node 1 of the host directory is taken, as a host looking for a free one finds it.
bool NodeTaken(const std::string& host_dir) {
    std::string error;
    bool busy = false;
    return !host_node::TakeFreeNode(host_dir, {1, 1}, error, busy) && busy;
}

// Whether node 1 is free within the patience of a test, as it is once its holders are gone.
bool NodeFreed(const std::string& host_dir) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (NodeTaken(host_dir)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

// A door's starter killed with SIGKILL (so that it frees nothing itself): the door it started
// on node 1 gets a hang-up, and the node stays taken until the door has ended, also when the
// door does not end at the hang-up.
TEST(ChildProcess, ADoorHoldsItsNodeUntilItEndsAndGetsAHangUpWhenItsStarterDies) {
    const struct Row {
        const char* what;
        // Says it runs, then reads a line from the test, so runs until the test lets it end.
        const char* door;
        bool ends_at_hang_up;
    } rows[] = {
        {"a door that ends at a hang-up", "echo running; read line", true},
        {"a door that ignores it", "trap '' HUP; echo running; read line", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const testing_support::TempFolder folder("nodes-");
        int input[2], output[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        const pid_t starter = ::fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            std::string error;
            bool busy = false;
            const std::optional<host_node::NodeLock> lock =
                host_node::TakeFreeNode(folder.str(), {1, 1}, error, busy);
            if (lock && child_process::Start({.argv = {"/bin/sh", "-c", row.door},
                                              .standard_input = input[0],
                                              .standard_output = output[1],
                                              .node_lock = lock->descriptor()},
                                             "tavrin-test") > 0) {
                for (;;) ::pause();  // until killed
            }
            ::_exit(1);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The door runs (past its trap) once it has said so.
        pollfd said{output[0], POLLIN, 0};
        char first = 0;
        const bool running = ::poll(&said, 1, 30'000) == 1 && ::read(output[0], &first, 1) == 1;
        ::close(output[0]);
        EXPECT_TRUE(running);
        EXPECT_TRUE(NodeTaken(folder.str()));
        ::kill(starter, SIGKILL);
        ::waitpid(starter, nullptr, 0);
        if (row.ends_at_hang_up) {
            EXPECT_TRUE(NodeFreed(folder.str()));  // the door ended without being let
        } else {
            EXPECT_TRUE(NodeTaken(folder.str()));
        }
        ::close(input[1]);
        EXPECT_TRUE(NodeFreed(folder.str()));
    }
}

TEST(ChildProcess, TwoDescriptorsForOnePlaceAreRefused) {
    for (const child_process::SetUp& setup : {
             child_process::SetUp{
                 .argv = {"/bin/true"}, .standard_input = 1, .caller = 2, .caller_at = 0},
             child_process::SetUp{.argv = {"/bin/true"}, .standard_output = 0, .caller = 1},
             child_process::SetUp{},
         }) {
        errno = 0;
        EXPECT_EQ(child_process::Start(setup, "tavrin-test"), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// A program that cannot be run: its child says so, as a shell would, and the start fails with
// the reason, so that no caller takes it for a program that ended with 127. Runnable tells the
// same before anything is started.
TEST(ChildProcess, AProgramThatCannotBeRunIsAFailedStartWithTheReason) {
    const testing_support::TempFolder folder("child-");
    const std::string not_executable = folder.Path("door.txt");
    { std::ofstream(not_executable) << "text\n"; }
    const struct Row {
        std::string program;
        bool search_path;
        int error;
    } rows[] = {
        {"/nowhere/door", false, ENOENT},
        {"korvail-no-such-door", true, ENOENT},
        {folder.str(), false, EACCES},
        {not_executable, true, EACCES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        // The child's standard error, a file for the length of the start.
        const int errors = ::open(folder.Path("errors.txt").c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(errors, 0);
        const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
        ::dup2(errors, STDERR_FILENO);
        errno = 0;
        const pid_t pid = child_process::Start(
            {.argv = {row.program}, .search_path = row.search_path}, "tavrin-test");
        const int start_error = errno;
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(errors);
        EXPECT_EQ(pid, -1);
        EXPECT_EQ(start_error, row.error);
        EXPECT_EQ(folder.Read("errors.txt"), "tavrin-test: cannot run " + row.program + ": " +
                                                 std::strerror(row.error) + "\n");
        std::string reason;
        EXPECT_FALSE(child_process::Runnable(row.program, row.search_path, reason));
        EXPECT_NE(reason, "");
    }
    std::string reason;
    EXPECT_TRUE(child_process::Runnable("sh", true, reason)) << reason;
    EXPECT_TRUE(child_process::Runnable("/bin/sh", false, reason)) << reason;
}

TEST(ChildProcess, TheEnvironmentWithSettingsInPlaceOfItsOwn) {
    ::setenv("KORVAIL_TEST_A", "own", 1);
    ::setenv("KORVAIL_TEST_AB", "kept", 1);
    ::setenv("KORVAIL_TEST_GONE", "own", 1);
    ::unsetenv("KORVAIL_TEST_NEW");
    const std::vector<std::string> environment = child_process::EnvironmentWith({
        {"KORVAIL_TEST_A", "given"},
        {"KORVAIL_TEST_GONE", std::nullopt},
        {"KORVAIL_TEST_NEW", "added"},
    });
    const auto count = [&](const std::string& entry) {
        return std::count(environment.begin(), environment.end(), entry);
    };
    EXPECT_EQ(count("KORVAIL_TEST_A=given"), 1);
    EXPECT_EQ(count("KORVAIL_TEST_A=own"), 0);
    EXPECT_EQ(count("KORVAIL_TEST_AB=kept"), 1);
    EXPECT_EQ(count("KORVAIL_TEST_GONE=own"), 0);
    EXPECT_EQ(count("KORVAIL_TEST_NEW=added"), 1);
    // The settings come last, in their order.
    ASSERT_GE(environment.size(), 2u);
    EXPECT_EQ(environment[environment.size() - 2], "KORVAIL_TEST_A=given");
    EXPECT_EQ(environment.back(), "KORVAIL_TEST_NEW=added");
    for (const char* name : {"KORVAIL_TEST_A", "KORVAIL_TEST_AB", "KORVAIL_TEST_GONE"}) {
        ::unsetenv(name);
    }
}

}  // namespace

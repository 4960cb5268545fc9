/*
 * Checks how the door host recognizes sockets handed to it: PassedSockets reads the values of
 * LISTEN_PID and LISTEN_FDS as given to it, so the test need not change the environment, and
 * IsConnectedSocket and SameFile are tried on real descriptors.
 */
#include "tools/doorhost/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The sockets are the process's only when LISTEN_PID names it; a count that is no number is
// a fault, not none.
TEST(DoorHostService, TheSocketsPassedAreTheProcesssOnlyWhenLISTEN_PIDNamesIt) {
    const struct Row {
        const char* listen_pid;
        const char* listen_fds;
        // -1 is the fault, and it needs a matching process first: "4242x" is no match and gives 0,
        // though "4242" with "one" gives -1.
        int sockets;
    } rows[] = {
        {nullptr, nullptr, 0}, {nullptr, "1", 0},  {"4242", "1", 1}, {"4242", "3", 3},
        {"4243", "1", 0},      {"4242x", "1", 0},  {"", "1", 0},     {"4242", nullptr, -1},
        {"4242", "one", -1},   {"4242", "-1", -1}, {"4242", "", -1}, {"4242", "0", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(door_host::PassedSockets(row.listen_pid, row.listen_fds, 4242), row.sockets)
            << (row.listen_pid ? row.listen_pid : "unset") << " "
            << (row.listen_fds ? row.listen_fds : "unset");
    }
}

TEST(DoorHostService, AConnectedSocketIsToldFromOthersAndTheSameFileFromAnother) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The copy is a second descriptor of the same socket, while the two ends of the pair are
    // different sockets, though joined to each other.
    const int copy = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 0);
    EXPECT_TRUE(door_host::IsConnectedSocket(pair[1]));
    // This is a stream socket too, but it has no peer.
    EXPECT_FALSE(door_host::IsConnectedSocket(listener));
    EXPECT_FALSE(door_host::IsConnectedSocket(file));
    EXPECT_TRUE(door_host::SameFile(pair[1], copy));
    EXPECT_FALSE(door_host::SameFile(pair[0], pair[1]));
    for (int fd : {pair[0], pair[1], listener, file, copy}) ::close(fd);
}

}  // namespace

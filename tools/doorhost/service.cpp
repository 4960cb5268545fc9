/*
 * Checks what a service manager handed this process before the door host relies on it.
 * PassedListener reads the environment through PassedSockets, clears it, and then tests the one
 * descriptor it accepts; IsConnectedSocket and SameFile examine descriptors for the case of a
 * single call. They hold no state of their own, but PassedListener changes the process
 * environment, so a second call finds no variables and returns -1 with no reason.
 */
#include "tools/doorhost/service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace door_host {

namespace {

// from_chars stops at the first character it cannot use, so stop must reach the end: "3" passes,
// while "3x", " 3" and an overflowing number fail.
template <typename Number>
bool WholeNumber(std::string_view text, Number& number) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    return !text.empty() && failure == std::errc() && stop == end;
}

// A failed query gives -1, which matches none of the values PassedListener compares with.
int SocketOption(int fd, int option) {
    int value = 0;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &size) == 0 ? value : -1;
}

}  // namespace

int PassedSockets(const char* listen_pid, const char* listen_fds, pid_t self) {
    pid_t pid = 0;
    if (listen_pid == nullptr || !WholeNumber(listen_pid, pid) || pid != self) return 0;
    int count = 0;
    if (listen_fds == nullptr || !WholeNumber(listen_fds, count) || count < 0) return -1;
    return count;
}

int PassedListener(std::string& error) {
    const int count =
        PassedSockets(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
    // Whatever they said, they were this process's alone.
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
    // error stays untouched here, which is how a caller tells a plain start from a bad handover.
    if (count == 0) return -1;
    if (count != 1) {
        error = count < 0 ? std::string("LISTEN_FDS holds no number of sockets")
                          : "the service manager passed " + std::to_string(count) +
                                " sockets; the door host listens on one";
        return -1;
    }
    const int fd = kFirstPassedSocket;
    struct stat about {};
    // SO_ACCEPTCONN is 1 only after listen(), so an already accepted stream connection is refused
    // here.
    if (::fstat(fd, &about) != 0 || !S_ISSOCK(about.st_mode) ||
        SocketOption(fd, SO_TYPE) != SOCK_STREAM || SocketOption(fd, SO_ACCEPTCONN) != 1) {
        error =
            "descriptor 3 from the service manager is no listening stream socket (a socket "
            "with Accept=yes runs tavrin-host --inetd)";
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool IsConnectedSocket(int fd) {
    struct stat about {};
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // getpeername fails on a listening or unconnected socket, so being a socket is not enough.
    return ::fstat(fd, &about) == 0 && S_ISSOCK(about.st_mode) &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool SameFile(int a, int b) {
    struct stat first {
    }, second{};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace door_host

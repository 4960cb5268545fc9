// What a service manager hands the door host: the listening socket of socket activation
// (systemd's LISTEN_PID and LISTEN_FDS, the sockets from descriptor 3 on), or for one call
// (inetd, xinetd, systemd's Accept=yes) the caller's socket as standard input.
#pragma once

#include <sys/types.h>

#include <string>

namespace door_host {

// Where a service manager puts the first socket it passes.
inline constexpr int kFirstPassedSocket = 3;

// How many sockets the environment's LISTEN_PID and LISTEN_FDS say were passed to process self:
// 0 when none were (no LISTEN_PID, or another process's), -1 for a count that is no number.
int PassedSockets(const char* listen_pid, const char* listen_fds, pid_t self);

// The listener the service manager passed this process, made close-on-exec, and the variables
// that told of it taken out of the environment, so that no door sees them. -1 when it was
// started without one; -1 with the reason in error when what it was passed is not one
// listening socket.
int PassedListener(std::string& error);

// Whether the descriptor is a socket connected to a peer.
bool IsConnectedSocket(int fd);

// Whether two descriptors are open on the same file (xinetd gives the caller's socket as
// standard error too).
bool SameFile(int a, int b);

}  // namespace door_host

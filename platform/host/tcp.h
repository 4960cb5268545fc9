// TCP listeners for the lines and the door host, on an address as a setting names it: IPv4,
// IPv6 or a host name.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// A close-on-exec socket listening on the first address the name resolves to that can be
// bound (port 0: any free port). -1 with *error set when there is none.
int ListenTcp(const std::string& host, uint16_t port, int backlog, bool non_blocking,
              std::string* error);
// A caller's connection: a small kernel send buffer, so that what the caller has not taken
// stays mostly in the line's buffer, where it holds the sender back through CTS; and no Nagle
// hold, since the line writes once a look of the machine and the last piece of a screen (or
// a key's echo) would otherwise wait for the caller's delayed acknowledgement, up to 40 ms.
void SetUpCallerConnection(int fd);
// A socket's own address and its peer's, "127.0.0.1:2323" or "[::1]:2323"; "?" when unknown
// (a peer of another family than IP's, or one that has reset the connection).
std::string LocalAddressText(int fd);
std::string PeerAddressText(int fd);
// A caller taken from a listener (accept4 with the flags), with its address as the accept
// gave it: a caller that has reset the connection since has no peer left to ask for. fd -1
// when there was none to take.
struct AcceptedCaller {
    int fd = -1;
    std::string address;  // "127.0.0.1:40112", "?" when unknown
    std::string host;     // "127.0.0.1", "?" when unknown
};
AcceptedCaller AcceptCaller(int listener, int flags);
// The port a socket is bound to, 0 when unknown.
uint16_t LocalPort(int fd);

}  // namespace pc

#include "platform/host/tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {
namespace {

uint16_t PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    return 0;
}

// The address alone, "127.0.0.1" or "::1"; "" for another family.
std::string HostText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                    sizeof text);
    } else if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
    }
    return text;
}

std::string AddressText(const sockaddr_storage& address) {
    const std::string host = HostText(address);
    if (host.empty()) return "?";
    const std::string port = std::to_string(PortOf(address));
    return address.ss_family == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace

void SetUpCallerConnection(int fd) {
    constexpr int kSendBuffer = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ListenTcp(const std::string& host, uint16_t port, int backlog, bool non_blocking,
              std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        *error = host + ": " + ::gai_strerror(status);
        return -1;
    }
    int listener = -1;
    *error = host + ": no address";
    for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family,
                                a->ai_socktype | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0),
                                a->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) {
            listener = fd;
        } else {
            *error = host + ":" + service + ": " + std::strerror(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return listener;
}

std::string LocalAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
    return AddressText(address);
}

std::string PeerAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
    return AddressText(address);
}

AcceptedCaller AcceptCaller(int listener, int flags) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    AcceptedCaller caller;
    caller.fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, flags);
    if (caller.fd < 0) return caller;
    caller.address = AddressText(address);
    caller.host = HostText(address);
    if (caller.host.empty()) caller.host = "?";
    return caller;
}

uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return PortOf(address);
}

}  // namespace pc

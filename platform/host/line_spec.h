// What a COM port's connector is wired to, as the setting TAVRIN_COM<n> names it. Parsing only:
// the lines themselves are host devices (platform/host/lines.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

enum class LineKind : uint8_t {
    None,     // unset: a chip with nothing attached
    Listen,   // [telnet-]listen:ADDRESS:PORT, one caller on a TCP listener
    Connect,  // [telnet-]connect:HOST:PORT, an outgoing TCP connection
    Fd,       // [telnet-]fd:N, a descriptor inherited from the host
    Stdio,    // standard input and output
    Pty,      // a pseudo-terminal the door creates
    Tty,      // tty:DEVICE, a serial device through termios
};

// The caller's character set (TAVRIN_COM<n>_CHARSET): the door writes CP437.
enum class LineCharset : uint8_t {
    Cp437,  // the bytes as the door writes them
    Utf8,   // each character as its UTF-8 form, the caller's UTF-8 keys as CP437
    Auto,   // the caller's terminal asked at the start of the call
};

struct LineSpec {
    LineKind kind = LineKind::None;
    bool telnet = false;
    std::string address;   // Listen: the address to bind; Connect: the host; Tty: the device
    uint16_t port = 0;     // Listen (0: any free port), Connect
    int fd = -1;           // Fd
    bool pace = false;     // TAVRIN_COM<n>_PACE: send at the chip's speed
    LineCharset charset = LineCharset::Cp437;  // TAVRIN_COM<n>_CHARSET
    std::string pty_link;  // Pty: TAVRIN_PTY_LINK, a symbolic link made to the pty's name
    friend bool operator==(const LineSpec&, const LineSpec&) = default;
};

// "telnet-listen:ADDRESS:PORT", "listen:ADDRESS:PORT", "telnet-connect:HOST:PORT",
// "connect:HOST:PORT", "telnet-fd:N", "fd:N", "stdio", "pty", "tty:DEVICE". False for anything
// else.
bool ParseLineSpec(std::string_view text, LineSpec* spec);
// "cp437", "utf8" or "auto", in any case.
bool ParseLineCharset(std::string_view text, LineCharset* charset);
// "ADDRESS:PORT": an IPv4 address, a host name or an IPv6 address, best in brackets
// ("[::1]:2323"; without them the port is what follows the last colon); the port 0 to 65535.
bool ParseAddressPort(std::string_view text, std::string* host, uint16_t* port);

}  // namespace pc

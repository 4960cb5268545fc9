// The kinds of line behind OpenLine (platform/host/lines.h), one class each in its own file,
// and what more than one of them needs.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/lines.h"

namespace pc {

// listen: and connect:, a TCP connection of the door's own (tcp_lines.cpp).
std::unique_ptr<HostLine> OpenListenLine(const LineSpec& spec, std::string* error);
std::unique_ptr<HostLine> OpenConnectLine(const LineSpec& spec, std::string* error);
// fd:N and stdio, descriptors the host hands the door (inherited_line.cpp).
std::unique_ptr<HostLine> OpenInheritedLine(const LineSpec& spec, std::string* error);
// pty, a pseudo-terminal the door makes (pty_line.cpp).
std::unique_ptr<HostLine> OpenPtyLine(const LineSpec& spec, std::string* error);
// tty:DEVICE, a serial device (tty_line.cpp).
std::unique_ptr<HostLine> OpenTtyLine(const LineSpec& spec, std::string* error);

// What a serial device passes in raw mode with PARMRK set and INPCK clear: a received FFh
// doubled, a break as FF 00 00. Decoded into the bytes received, each break's NUL among them
// and its place appended to *breaks; a mark split between two reads is kept whole.
class MarkedInput {
public:
    void Decode(const char* bytes, std::size_t size, std::string* data,
                std::vector<std::size_t>* breaks);

private:
    int marked_ = 0;  // bytes of a mark read so far: 1 after FF, 2 after FF 00
};

// A terminal's settings as a line found them, given back when it lets go of the terminal,
// and by the signal handlers if the program ends by a fatal signal meanwhile.
class SavedTerminal {
public:
    // Nothing is saved when fd is no terminal.
    explicit SavedTerminal(int fd);
    ~SavedTerminal() { Restore(); }
    SavedTerminal(const SavedTerminal&) = delete;
    SavedTerminal& operator=(const SavedTerminal&) = delete;
    bool saved() const { return fd_ >= 0; }
    const termios& settings() const { return saved_; }
    void Restore();

private:
    int fd_ = -1;
    termios saved_{};
    int restore_slot_ = -1;  // of the signal handlers' restore
};

std::string SystemError(const std::string& what);  // what, then errno's text
bool SetNonBlocking(int fd, int* saved_flags);     // the flags before, when asked
// A poll's timeout until a deadline of host time: at most a second, so that a wait for it
// looks at the time again.
int PollTimeoutMs(int64_t deadline_host_us);
// The earlier of two deadlines a host device gives, 0 standing for none.
inline int64_t EarlierDeadline(int64_t a, int64_t b) {
    return a == 0 ? b : b == 0 ? a : a < b ? a : b;
}
// The end of the stream follows the last byte sent; a close with the caller's input unread
// would reset the connection instead, and could lose that last byte.
void EndStream(int out_fd, int in_fd);

}  // namespace pc

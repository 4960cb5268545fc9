#include "platform/host/lines.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/host/signals.h"
#include "platform/host/tcp.h"
#include "platform/host/telnet.h"

namespace pc {
namespace {

constexpr int64_t kHangUpDrainUs = 10'000'000;  // a caller who never reads is hung up on anyway
constexpr int64_t kModemPollUs = 50'000;        // a serial device's modem lines are read so often
constexpr int64_t kPtyPeerCheckUs = 10'000;
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SetNonBlocking(int fd, int* saved_flags) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    if (saved_flags != nullptr) *saved_flags = flags;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool IsSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int PollTimeoutMs(int64_t deadline_host_us) {
    const int64_t left_us = deadline_host_us - HostMonotonicUs();
    if (left_us <= 0) return 0;
    return static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, 1000));
}

speed_t SpeedFor(uint32_t bps) {
    struct Speed {
        uint32_t bps;
        speed_t code;
    };
    static constexpr Speed kSpeeds[] = {
        {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
        {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200},
    };
    // The nearest standard speed at or below the chip's (the slowest one below all of them).
    speed_t code = B50;
    for (const Speed& s : kSpeeds) {
        if (s.bps <= bps) code = s.code;
    }
    return code;
}

}  // namespace

void MarkedInput::Decode(const char* bytes, std::size_t size, std::string* data,
                         std::vector<std::size_t>* breaks) {
    constexpr char kMark = '\xFF';
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (marked_ == 0) {
            if (c == kMark) marked_ = 1;
            else data->push_back(c);
        } else if (marked_ == 1) {
            marked_ = c == '\0' ? 2 : 0;
            // FF FF is a received FFh; an FF before anything else cannot come and is kept.
            if (c != '\0') data->push_back(kMark);
            if (c != '\0' && c != kMark) data->push_back(c);
        } else {
            marked_ = 0;
            // FF 00 00 is a break; FF 00 X, a character with a parity or framing error, only
            // comes with INPCK, which the line leaves off, and is taken as it is.
            if (c == '\0') breaks->push_back(data->size());
            data->push_back(c);
        }
    }
}

HostLine::HostLine(const LineSpec& spec) : spec_(spec) {}

HostLine::~HostLine() {
    DetachHost(this);
    CloseDescriptors();
}

std::unique_ptr<HostLine> OpenLine(const LineSpec& spec, std::string* error) {
    std::unique_ptr<HostLine> line(new HostLine(spec));
    if (!line->Open(error)) return nullptr;
    AttachHost(line.get());
    return line;
}

bool HostLine::Open(std::string* error) {
    switch (spec_.kind) {
        case LineKind::None: *error = "no line"; return false;
        case LineKind::Listen: return OpenListener(error);
        case LineKind::Connect: return OpenConnection(error);
        case LineKind::Fd: return OpenInherited(spec_.fd, spec_.fd, error);
        case LineKind::Stdio: return OpenInherited(STDIN_FILENO, STDOUT_FILENO, error);
        case LineKind::Pty: return OpenPty(error);
        case LineKind::Tty: return OpenTty(error);
    }
    return false;
}

bool HostLine::OpenListener(std::string* error) {
    listen_fd_ = ListenTcp(spec_.address, spec_.port, 1, true, error);
    if (listen_fd_ < 0) return false;
    listening_port_ = LocalPort(listen_fd_);
    return true;
}

bool HostLine::OpenConnection(std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(spec_.port);
    const int status = ::getaddrinfo(spec_.address.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        *error = spec_.address + ": " + ::gai_strerror(status);
        return false;
    }
    for (addrinfo* a = found; a != nullptr && in_fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        SetUpCallerConnection(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 && SetNonBlocking(fd, nullptr)) {
            in_fd_ = out_fd_ = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    owns_fds_ = true;
    is_socket_ = true;
    if (in_fd_ < 0) {
        state_ = State::Down;  // no answer: a line without carrier
        return true;
    }
    BeginCall();
    return true;
}

bool HostLine::OpenInherited(int in_fd, int out_fd, std::string* error) {
    if (!SetNonBlocking(in_fd, &saved_in_flags_) ||
        (out_fd != in_fd && !SetNonBlocking(out_fd, &saved_out_flags_))) {
        *error = SystemError("descriptor " + std::to_string(in_fd));
        return false;
    }
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    is_socket_ = IsSocket(in_fd);
    // Not for the door's children; standard input and output stay as they are for them.
    if (spec_.kind == LineKind::Fd) ::fcntl(in_fd, F_SETFD, FD_CLOEXEC);
    // A terminal (the pty a host runs its doors on) passes every byte as it is.
    if (::isatty(in_fd) && ::tcgetattr(in_fd, &saved_termios_) == 0) {
        termios raw = saved_termios_;
        ::cfmakeraw(&raw);
        termios_saved_ = ::tcsetattr(in_fd, TCSANOW, &raw) == 0;
        if (termios_saved_) restore_slot_ = ArmLineTerminalRestore(in_fd, saved_termios_);
    }
    BeginCall();
    return true;
}

bool HostLine::OpenPty(std::string* error) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname(fd) == nullptr) {
        *error = SystemError("pseudo-terminal");
        if (fd >= 0) ::close(fd);
        return false;
    }
    in_fd_ = out_fd_ = fd;
    owns_fds_ = true;
    pty_name_ = ::ptsname(fd);
    // A master whose slave was never opened looks like one whose peer is there; once a slave
    // has been closed, it reports a hang-up until the next peer opens it.
    const int slave = ::open(pty_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) ::close(slave);
    termios raw{};
    if (::tcgetattr(fd, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    if (!spec_.pty_link.empty()) {
        ::unlink(spec_.pty_link.c_str());
        if (::symlink(pty_name_.c_str(), spec_.pty_link.c_str()) != 0) {
            *error = SystemError(spec_.pty_link);
            return false;
        }
    }
    if (PeerOnPty()) BeginCall();
    return true;
}

bool HostLine::OpenTty(std::string* error) {
    const int fd = ::open(spec_.address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::tcgetattr(fd, &saved_termios_) != 0) {
        *error = SystemError(spec_.address);
        if (fd >= 0) ::close(fd);
        return false;
    }
    in_fd_ = out_fd_ = fd;
    owns_fds_ = true;
    termios_saved_ = true;
    restore_slot_ = ArmLineTerminalRestore(fd, saved_termios_);
    ApplyTtySettings();
    PollModemLines();
    state_ = State::Up;  // the device is there; its DCD says whether a caller is
    return true;
}

// The other side has the pty's slave open: the master no longer reports a hang-up.
bool HostLine::PeerOnPty() const {
    pollfd p{in_fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void HostLine::BeginCall() {
    state_ = State::Up;
    if (spec_.telnet) {
        telnet_ = std::make_unique<TelnetCodec>(&out_);
        telnet_->Offer();
    }
    NotifyListener();
}

bool HostLine::AwaitCaller(int64_t deadline_host_us) {
    if (state_ != State::Waiting) return connected();
    if (spec_.kind == LineKind::Pty) {
        while (!PeerOnPty() && HostMonotonicUs() < deadline_host_us) {
            const int64_t pause_us =
                std::min(kPtyPeerCheckUs, deadline_host_us - HostMonotonicUs());
            if (::usleep(static_cast<useconds_t>(pause_us)) != 0) break;  // a signal
        }
        if (PeerOnPty()) BeginCall();
        WriteOut();
        return connected();
    }
    if (listen_fd_ < 0) return false;
    for (;;) {
        pollfd p{listen_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, PollTimeoutMs(deadline_host_us));
        if (ready > 0) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                SetUpCallerConnection(fd);
                in_fd_ = out_fd_ = fd;
                owns_fds_ = true;
                is_socket_ = true;
                break;
            }
        }
        // A signal ends the wait: the program is about to end with it.
        if (ready < 0 || HostMonotonicUs() >= deadline_host_us) break;
    }
    ::close(listen_fd_);
    listen_fd_ = -1;
    listening_port_ = 0;
    if (in_fd_ < 0) {
        state_ = State::Down;
        return false;
    }
    BeginCall();
    WriteOut();
    return true;
}

// ---- The chip's side ---------------------------------------------------------------------------

bool HostLine::Receive(LineChar* received) {
    if (in_taken_ == in_.size()) return false;
    uint8_t errors = 0;
    if (!breaks_.empty() && breaks_.front() == in_taken_) {
        breaks_.erase(breaks_.begin());
        errors = LSR_BI;
    }
    *received = LineChar{static_cast<uint8_t>(in_[in_taken_++]), errors};
    if (in_taken_ == in_.size()) {
        in_.clear();
        in_taken_ = 0;
    }
    return true;
}

uint8_t HostLine::ModemInputs() {
    if (spec_.kind == LineKind::Tty) return cts_ ? tty_inputs_ : tty_inputs_ & ~MSR_CTS;
    // A line that is gone holds nobody back: what is sent falls.
    if (state_ != State::Up) return MSR_CTS;
    return static_cast<uint8_t>((cts_ ? MSR_CTS : 0) | MSR_DSR | MSR_DCD);
}

void HostLine::Transmit(uint8_t value) { TransmitBlock(&value, 1); }

void HostLine::TransmitBlock(const uint8_t* values, std::size_t count) {
    if (state_ != State::Up) return;
    const std::size_t buffered = send_buffered();
    const std::size_t taken =
        buffered >= kSendLimitBytes ? 0 : std::min(count, kSendLimitBytes - buffered);
    dropped_ += count - taken;
    if (taken == 0) return;
    if (telnet_ != nullptr) telnet_->Send(values, taken);
    else out_.append(reinterpret_cast<const char*>(values), taken);
    if (cts_ && send_buffered() >= SendHold()) {
        WriteOut();
        UpdateCts();
    }
}

void HostLine::SetModemOutputs(bool dtr, bool rts) {
    const bool dropped = dtr_ && !dtr;
    if (spec_.kind == LineKind::Tty && in_fd_ >= 0) {
        // What was sent goes out, past the kernel's queue too, before the modem is told to
        // hang up.
        if (dropped) {
            const int64_t deadline = HostMonotonicUs() + kHangUpDrainUs;
            Drain(deadline);
            int queued = 0;
            while (::ioctl(in_fd_, TIOCOUTQ, &queued) == 0 && queued > 0 &&
                   HostMonotonicUs() < deadline) {
                ::usleep(static_cast<useconds_t>(
                    std::min(settings_.CharacterTimeUs() * queued, deadline - HostMonotonicUs())));
            }
        }
        if (dtr != dtr_ || rts != rts_) {
            int set = 0, clear = 0;
            (dtr ? set : clear) |= TIOCM_DTR;
            (rts ? set : clear) |= TIOCM_RTS;
            if (set != 0) ::ioctl(in_fd_, TIOCMBIS, &set);
            if (clear != 0) ::ioctl(in_fd_, TIOCMBIC, &clear);
        }
    }
    dtr_ = dtr;
    rts_ = rts;
    if (dropped && spec_.kind != LineKind::Tty) HangUp();
}

void HostLine::SetBreak(bool on) {
    if (on == break_) return;
    break_ = on;
    if (state_ != State::Up) return;
    if (spec_.kind == LineKind::Tty) {
        WriteOut();
        ::ioctl(in_fd_, on ? TIOCSBRK : TIOCCBRK);
    } else if (on && telnet_ != nullptr) {
        telnet_->SendBreak();
    }
}

void HostLine::SetLineSettings(const LineSettings& settings) {
    settings_ = settings;
    pace_start_us_ = ClockNowUs();
    paced_sent_ = 0;
    if (spec_.kind == LineKind::Tty && in_fd_ >= 0) ApplyTtySettings();
}

void HostLine::ApplyTtySettings() {
    termios t = saved_termios_;
    ::cfmakeraw(&t);
    // A break is marked (FF 00 00) so that it reaches the chip as one, not as a plain NUL.
    t.c_iflag &= ~(INPCK | IGNPAR);
    t.c_iflag |= PARMRK;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[settings_.data_bits() - 5];
    switch (settings_.parity()) {
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'E': t.c_cflag |= PARENB; break;
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (settings_.stop_half_bits() > 2) t.c_cflag |= CSTOPB;
    const speed_t speed = SpeedFor(settings_.bps());
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(in_fd_, TCSANOW, &t);
}

void HostLine::PollModemLines() {
    // A device that cannot report its modem lines (a three-wire port) counts them as up.
    int bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    if (::ioctl(in_fd_, TIOCMGET, &bits) != 0) bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    uint8_t inputs = 0;
    if ((bits & TIOCM_CTS) != 0) inputs |= MSR_CTS;
    if ((bits & TIOCM_DSR) != 0) inputs |= MSR_DSR;
    if ((bits & TIOCM_RNG) != 0) inputs |= MSR_RI;
    if ((bits & TIOCM_CAR) != 0) inputs |= MSR_DCD;
    next_modem_poll_us_ = ClockNowUs() + kModemPollUs;
    if (inputs == tty_inputs_) return;
    tty_inputs_ = inputs;
    NotifyListener();
}

// ---- The host's side ---------------------------------------------------------------------------

void HostLine::AddPollFds(std::vector<pollfd>& fds) {
    poll_index_ = static_cast<int>(fds.size());
    if (in_fd_ < 0 || state_ == State::Down) return;
    // A pty without its peer reports a hang-up at every poll: Pump looks now and then instead.
    if (state_ == State::Waiting) return;
    // A caller who sends without reading what the door (or the codec) answers is not read
    // from until it does.
    const bool room = in_.size() - in_taken_ < kReceiveBytes && send_buffered() < kSendLimitBytes;
    const bool reading = room && state_ == State::Up;
    const bool writing = send_buffered() > 0 && (!spec_.pace || PacedAllowance() > 0);
    if (in_fd_ == out_fd_) {
        const short events = static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0));
        if (events != 0) fds.push_back({in_fd_, events, 0});
    } else {
        if (reading) fds.push_back({in_fd_, POLLIN, 0});
        if (writing) fds.push_back({out_fd_, POLLOUT, 0});
    }
}

void HostLine::Pump(const std::vector<pollfd>& fds) {
    if (spec_.kind == LineKind::Tty && in_fd_ >= 0 && ClockNowUs() >= next_modem_poll_us_) {
        PollModemLines();
    }
    if (state_ == State::HangingUp) {
        if (HostMonotonicUs() >= hang_up_deadline_host_us_) FinishHangUp();
        else if (send_buffered() == 0) WriteOut();  // looks whether the peer has taken it all
    }
    if (state_ == State::Waiting && spec_.kind == LineKind::Pty &&
        HostMonotonicUs() >= next_peer_check_host_us_) {
        next_peer_check_host_us_ = HostMonotonicUs() + kPtyPeerCheckUs;
        if (PeerOnPty()) BeginCall();
    }
    if (poll_index_ < 0) return;
    bool readable = false, writable = false, failed = false;
    // The machine hands each device its own entries only.
    for (const pollfd& p : fds) {
        if (p.fd == in_fd_ && (p.revents & POLLIN) != 0) readable = true;
        if (p.fd == out_fd_ && (p.revents & POLLOUT) != 0) writable = true;
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) failed = true;
    }
    poll_index_ = -1;
    // What arrived before a hang-up is still the caller's.
    if (readable || (failed && state_ == State::Up)) ReadIn();
    if (writable) WriteOut();
    if (failed && spec_.kind != LineKind::Tty && state_ != State::Down) Gone();
}

int64_t HostLine::NextDeadlineUs() {
    int64_t deadline = 0;
    auto take = [&deadline](int64_t at) { deadline = deadline == 0 ? at : std::min(deadline, at); };
    if (spec_.kind == LineKind::Tty && in_fd_ >= 0) take(next_modem_poll_us_);
    if (pty_watch_fd_ >= 0 && state_ == State::HangingUp) take(ClockNowUs() + kPtyPeerCheckUs);
    if (spec_.pace && send_buffered() > 0 && state_ != State::Down) {
        take(pace_start_us_ + static_cast<int64_t>(paced_sent_ + 1) * settings_.CharacterTimeUs());
    }
    return deadline;
}

void HostLine::ReadIn() {
    char buffer[kReceiveBytes];
    const std::size_t room = kReceiveBytes - (in_.size() - in_taken_);
    if (room == 0) return;
    const ssize_t n = ::read(in_fd_, buffer, room);
    if (n > 0) {
        if (in_taken_ > 0) {
            in_.erase(0, in_taken_);
            for (std::size_t& at : breaks_) at -= in_taken_;
            in_taken_ = 0;
        }
        const std::size_t before = in_.size();
        const auto size = static_cast<std::size_t>(n);
        if (telnet_ != nullptr) telnet_->Receive(buffer, size, &in_, &breaks_);
        else if (spec_.kind == LineKind::Tty) tty_input_.Decode(buffer, size, &in_, &breaks_);
        else in_.append(buffer, size);
        if (in_.size() != before) NotifyListener();
        // The codec's answers go out with the door's next write, or now when there is none.
        if (send_buffered() > 0) WriteOut();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (spec_.kind != LineKind::Tty) Gone();  // end of file, or the connection reset
}

std::size_t HostLine::PacedAllowance() {
    if (!spec_.pace) return send_buffered();
    const int64_t character_us = settings_.CharacterTimeUs();
    const int64_t now = ClockNowUs();
    // Time the line stood idle is not saved up as a burst.
    const int64_t earliest = now - static_cast<int64_t>(kPacedHoldBytes) * character_us;
    if (pace_start_us_ + static_cast<int64_t>(paced_sent_) * character_us < earliest) {
        pace_start_us_ = earliest;
        paced_sent_ = 0;
    }
    const int64_t due = (now - pace_start_us_) / std::max<int64_t>(character_us, 1);
    return due > static_cast<int64_t>(paced_sent_) ? static_cast<std::size_t>(due) - paced_sent_
                                                   : 0;
}

void HostLine::WriteOut() {
    if (out_fd_ < 0 || (state_ != State::Up && state_ != State::HangingUp)) return;
    while (send_buffered() > 0) {
        const std::size_t allowed = std::min(send_buffered(), PacedAllowance());
        if (allowed == 0) break;
        const ssize_t n = is_socket_
                              ? ::send(out_fd_, out_.data() + out_sent_, allowed, MSG_NOSIGNAL)
                              : ::write(out_fd_, out_.data() + out_sent_, allowed);
        if (n > 0) {
            last_write_host_us_ = HostMonotonicUs();
            out_sent_ += static_cast<std::size_t>(n);
            paced_sent_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (spec_.kind != LineKind::Tty) Gone();
        return;
    }
    if (out_sent_ == out_.size()) {
        out_.clear();
        out_sent_ = 0;
    } else if (out_sent_ > out_.size() / 2) {
        out_.erase(0, out_sent_);
        out_sent_ = 0;
    }
    UpdateCts();
    if (state_ == State::HangingUp && send_buffered() == 0 && PeerHasTakenAll()) FinishHangUp();
}

void HostLine::UpdateCts() {
    // Raised again only with room for a good part of the hold, not at every byte taken.
    const bool cts = cts_ ? send_buffered() < SendHold() : send_buffered() <= SendHold() / 2;
    if (cts == cts_) return;
    cts_ = cts;
    NotifyListener();
}

// What is buffered is written, waiting for the caller's side to take it (and for the pace)
// until the deadline.
void HostLine::SendBuffered(int64_t deadline_host_us) {
    while (state_ == State::Up || state_ == State::HangingUp) {
        WriteOut();
        if (send_buffered() == 0) return;
        const int timeout = PollTimeoutMs(deadline_host_us);
        if (timeout == 0) return;
        pollfd p{out_fd_, POLLOUT, 0};
        if (spec_.pace) {
            WaitForThePace();
        } else if (::poll(&p, 1, timeout) < 0 && errno != EINTR) {
            return;
        }
    }
}

// The pace counts clock time. The virtual clock moves only with the program, which is not
// running while it waits here: the time the buffered bytes take passes at once.
void HostLine::WaitForThePace() {
    const int64_t character_us = settings_.CharacterTimeUs();
    if (!ClockIsVirtual()) {
        ::usleep(static_cast<useconds_t>(character_us));
        return;
    }
    const int64_t all_due_us =
        pace_start_us_ + static_cast<int64_t>(paced_sent_ + send_buffered()) * character_us;
    if (all_due_us > ClockNowUs()) SetVirtualClock(all_due_us);
}

void HostLine::Drain(int64_t deadline_host_us) {
    if (spec_.kind == LineKind::Pty && state_ == State::Up && pty_watch_fd_ < 0) WatchPtyPeer();
    SendBuffered(deadline_host_us);
    while ((state_ == State::Up || state_ == State::HangingUp) && !PeerHasTakenAll() &&
           PollTimeoutMs(deadline_host_us) > 0) {
        ::usleep(static_cast<useconds_t>(settings_.CharacterTimeUs()));
    }
    if (state_ == State::HangingUp) FinishHangUp();
}

void HostLine::Rest() { SendBuffered(HostMonotonicUs() + kRestSendUs); }

// What the caller sent while the machine rested has come: it is taken in now, so that the
// program finds it received as it goes on, not at some later look.
void HostLine::Wake() {
    std::vector<pollfd> fds;
    AddPollFds(fds);
    if (!fds.empty()) ::poll(fds.data(), fds.size(), 0);
    Pump(fds);
}

// ---- Hanging up --------------------------------------------------------------------------------

void HostLine::HangUp() {
    if (state_ != State::Up) return;
    state_ = State::HangingUp;
    hang_up_deadline_host_us_ = HostMonotonicUs() + kHangUpDrainUs;
    // A pty's slave loses what it has not read when the master closes: the line watches the
    // slave's input queue through a descriptor of its own.
    if (spec_.kind == LineKind::Pty) WatchPtyPeer();
    NotifyListener();  // DCD drops at once; what was sent still goes out
    WriteOut();
}

void HostLine::WatchPtyPeer() {
    pty_watch_fd_ = ::open(pty_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool HostLine::PeerHasTakenAll() const {
    if (pty_watch_fd_ < 0) return true;
    // What the master wrote reaches the slave's queue a moment later, not at once.
    if (HostMonotonicUs() - last_write_host_us_ < kPtyPeerCheckUs) return false;
    int unread = 0;
    return ::ioctl(pty_watch_fd_, FIONREAD, &unread) != 0 || unread == 0;
}

void HostLine::FinishHangUp() {
    state_ = State::Down;
    out_.clear();
    out_sent_ = 0;
    // The host keeps its copy of an inherited socket: the connection itself is ended.
    if (is_socket_ && !owns_fds_ && out_fd_ >= 0) {
        EndStream();
        ::shutdown(out_fd_, SHUT_RDWR);
    }
    CloseDescriptors();
}

void HostLine::Gone() {
    const bool was_up = state_ == State::Up;
    state_ = State::Down;
    out_.clear();
    out_sent_ = 0;
    CloseDescriptors();
    if (was_up) NotifyListener();
    UpdateCts();
}

void HostLine::EndStream() {
    // The end of the stream follows the last byte sent; a close with the caller's input unread
    // would reset the connection instead, and could lose that last byte.
    ::shutdown(out_fd_, SHUT_WR);
    char discard[512];
    while (::recv(in_fd_, discard, sizeof discard, MSG_DONTWAIT) > 0) {}
}

void HostLine::CloseDescriptors() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (pty_watch_fd_ >= 0) ::close(pty_watch_fd_);
    pty_watch_fd_ = -1;
    if (in_fd_ < 0) return;
    if (termios_saved_) {
        DisarmLineTerminalRestore(restore_slot_);
        restore_slot_ = -1;
        ::tcsetattr(in_fd_, TCSANOW, &saved_termios_);
    }
    termios_saved_ = false;
    if (owns_fds_) {
        if (is_socket_) EndStream();
        ::close(in_fd_);
        if (out_fd_ != in_fd_) ::close(out_fd_);
    } else {
        if (saved_in_flags_ >= 0) ::fcntl(in_fd_, F_SETFL, saved_in_flags_);
        if (saved_out_flags_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_flags_);
        // An inherited descriptor of its own is the door's to close; standard input and
        // output stay open for whatever else writes there.
        if (spec_.kind == LineKind::Fd) ::close(in_fd_);
    }
    in_fd_ = out_fd_ = -1;
    if (!spec_.pty_link.empty() && !pty_name_.empty()) ::unlink(spec_.pty_link.c_str());
}

}  // namespace pc

#include "platform/host/lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/pc/clock.h"
#include "platform/host/line_kinds.h"
#include "platform/host/signals.h"
#include "platform/host/telnet.h"

namespace pc {
namespace {

bool IsSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int PollTimeoutMs(int64_t deadline_host_us) {
    const int64_t left_us = deadline_host_us - HostMonotonicUs();
    if (left_us <= 0) return 0;
    return static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, 1000));
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SetNonBlocking(int fd, int* saved_flags) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    if (saved_flags != nullptr) *saved_flags = flags;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void EndStream(int out_fd, int in_fd) {
    ::shutdown(out_fd, SHUT_WR);
    char discard[512];
    while (::recv(in_fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {}
}

SavedTerminal::SavedTerminal(int fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    fd_ = fd;
    restore_slot_ = ArmLineTerminalRestore(fd, saved_);
}

void SavedTerminal::Restore() {
    if (fd_ < 0) return;
    DisarmLineTerminalRestore(restore_slot_);
    ::tcsetattr(fd_, TCSANOW, &saved_);
    fd_ = -1;
    restore_slot_ = -1;
}

std::unique_ptr<HostLine> OpenLine(const LineSpec& spec, std::string* error) {
    std::unique_ptr<HostLine> line;
    switch (spec.kind) {
        case LineKind::None: *error = "no line"; break;
        case LineKind::Listen: line = OpenListenLine(spec, error); break;
        case LineKind::Connect: line = OpenConnectLine(spec, error); break;
        case LineKind::Fd:
        case LineKind::Stdio: line = OpenInheritedLine(spec, error); break;
        case LineKind::Pty: line = OpenPtyLine(spec, error); break;
        case LineKind::Tty: line = OpenTtyLine(spec, error); break;
    }
    if (line != nullptr) AttachHost(line.get());
    return line;
}

HostLine::HostLine(const LineSpec& spec) : spec_(spec), charset_(spec.charset) {}

HostLine::~HostLine() { DetachHost(this); }

inline void HostLine::SendToCaller(const uint8_t* values, std::size_t count) {
    if (charset_.passes_through()) {
        SendEncoded(values, count);
        return;
    }
    std::string encoded;
    charset_.Encode(values, count, &encoded);
    SendEncoded(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
}

// Bytes in the caller's character set, through telnet where the line speaks it.
inline void HostLine::SendEncoded(const uint8_t* values, std::size_t count) {
    if (telnet_ != nullptr) telnet_->Send(values, count);
    else out_.append(reinterpret_cast<const char*>(values), count);
}

void HostLine::UseDescriptors(int in_fd, int out_fd) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    is_socket_ = out_fd >= 0 && IsSocket(out_fd);
}

void HostLine::BeginCall() {
    state_ = State::Up;
    if (spec_.telnet) {
        telnet_ = std::make_unique<TelnetCodec>(&out_);
        telnet_->Offer();
    }
    std::string question;
    charset_.Ask(&question, ClockNowUs());
    SendEncoded(reinterpret_cast<const uint8_t*>(question.data()), question.size());
    NotifyListener();
}

bool HostLine::AwaitCaller(int64_t) { return connected(); }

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
    // A line that is gone holds nobody back: what is sent falls.
    if (state_ != State::Up) return MSR_CTS;
    return static_cast<uint8_t>((cts_ ? MSR_CTS : 0) | MSR_DSR | MSR_DCD);
}

void HostLine::Transmit(uint8_t value) { TransmitBlock(&value, 1); }

void HostLine::TransmitBlock(const uint8_t* values, std::size_t count) {
    if (state_ != State::Up) return;
    const std::size_t pending = send_pending();
    const std::size_t taken =
        pending >= kSendLimitBytes ? 0 : std::min(count, kSendLimitBytes - pending);
    dropped_ += count - taken;
    if (taken == 0) return;
    SendToCaller(values, taken);
    if (cts_ && send_pending() >= SendHold()) {
        WriteOut();
        UpdateCts();
    }
}

std::size_t HostLine::TakesBeforeItMayHold() {
    if (state_ != State::Up) return SIZE_MAX;  // what is sent falls
    // CTS drops with the character that brings what is pending to the hold; past the limit
    // characters are dropped whole. A character grows to at most UTF-8's longest as the
    // caller's charset and telnet encode it.
    constexpr std::size_t kMostBytesPerChar = 4;
    const std::size_t bound = cts_ ? SendHold() : kSendLimitBytes;
    const std::size_t pending = send_pending();
    if (pending >= bound) return cts_ ? 1 : SIZE_MAX;
    return (bound - pending - 1) / kMostBytesPerChar + 1;
}

// The caller's terminal gave no answer in time, or the door needs what it held sent now.
void HostLine::StopAsking() {
    if (!charset_.asking()) return;
    const std::size_t before = in_.size();
    charset_.GiveUp(&in_);
    if (in_.size() != before) NotifyListener();
    ReleaseHeld();
}

void HostLine::ReleaseHeld() {
    std::string held;
    charset_.Release(&held);
    SendEncoded(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    if (send_buffered() > 0) WriteOut();
    UpdateCts();
}

void HostLine::SetModemOutputs(bool dtr, bool) {
    const bool dropped = dtr_ && !dtr;
    dtr_ = dtr;
    if (dropped) HangUp();
}

void HostLine::SetBreak(bool on) {
    if (on == break_) return;
    break_ = on;
    if (state_ == State::Up) SendBreak(on);
}

void HostLine::SendBreak(bool on) {
    if (on && telnet_ != nullptr) telnet_->SendBreak();
}

void HostLine::SetLineSettings(const LineSettings& settings) {
    settings_ = settings;
    pace_start_us_ = ClockNowUs();
    paced_sent_ = 0;
    ApplyLineSettings();
}

void HostLine::Decode(const char* bytes, std::size_t size, std::string* data,
                      std::vector<std::size_t>*) {
    data->append(bytes, size);
}

// ---- The host's side ---------------------------------------------------------------------------

void HostLine::AddPollFds(std::vector<pollfd>& fds) {
    CollectOutput();
    poll_index_ = static_cast<int>(fds.size());
    // A line still waiting for its caller is looked after by its kind (a pty without its peer
    // reports a hang-up at every poll).
    if (in_fd_ < 0 || state_ == State::Down || state_ == State::Waiting) return;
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
    if (charset_.asking() && ClockNowUs() >= charset_.answer_deadline_us()) StopAsking();
    Look();
    if (state_ == State::HangingUp) {
        if (HostMonotonicUs() >= hang_up_deadline_host_us_) FinishHangUp();
        else if (send_buffered() == 0) WriteOut();  // looks whether the peer has taken it all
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
    if (failed && state_ != State::Down) Gone();
}

int64_t HostLine::NextDeadlineUs() {
    const int64_t answer = charset_.asking() ? charset_.answer_deadline_us() : 0;
    if (!spec_.pace || send_buffered() == 0 || state_ == State::Down) return answer;
    return EarlierDeadline(answer, pace_start_us_ + static_cast<int64_t>(paced_sent_ + 1) *
                                                        settings_.CharacterTimeUs());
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
        else Decode(buffer, size, &in_, &breaks_);
        if (!charset_.passes_through() && charset_.Decode(&in_, before, &breaks_)) ReleaseHeld();
        if (in_.size() != before) NotifyListener();
        // The codec's answers go out with the door's next write, or now when there is none.
        if (send_buffered() > 0) WriteOut();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Gone();  // the end of the stream, the connection reset, a terminal hung up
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
        Gone();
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
    const bool cts = cts_ ? send_pending() < SendHold() : send_pending() <= SendHold() / 2;
    if (cts == cts_) return;
    cts_ = cts;
    NotifyListener();
}

// What is buffered is written, waiting for the caller's side to take it (and for the pace)
// until the deadline.
void HostLine::SendBuffered(int64_t deadline_host_us) {
    StopAsking();  // everything the door sent goes now, as CP437 if the terminal has not said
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
    CollectOutput();
    if (state_ == State::Up) WatchPeer();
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
    StopAsking();
    state_ = State::HangingUp;
    hang_up_deadline_host_us_ = HostMonotonicUs() + kHangUpDrainUs;
    WatchPeer();
    NotifyListener();  // DCD drops at once; what was sent still goes out
    WriteOut();
}

void HostLine::FinishHangUp() {
    state_ = State::Down;
    out_.clear();
    out_sent_ = 0;
    if (out_fd_ >= 0) EndConnection();
    Release();
}

void HostLine::Gone() {
    const bool was_up = state_ == State::Up;
    state_ = State::Down;
    out_.clear();
    out_sent_ = 0;
    Release();
    if (was_up) NotifyListener();
    UpdateCts();
}

}  // namespace pc

// pty: a pseudo-terminal the door makes, in raw mode. Carrier is its slave being open by a
// peer; the hang-up closes the master once the peer has read what was sent.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/pc/clock.h"
#include "platform/host/descriptor.h"
#include "platform/host/line_kinds.h"

namespace pc {
namespace {

constexpr int64_t kPeerCheckUs = 10'000;

class PtyLine final : public HostLine {
public:
    PtyLine(const LineSpec& spec, Descriptor master, std::string name)
        : HostLine(spec), master_(std::move(master)), name_(std::move(name)) {
        UseDescriptors(master_.get(), master_.get());
    }
    ~PtyLine() override { Release(); }

    std::string pty_name() const override { return name_; }

    // The link to the name made, and the peer looked for.
    bool Open(std::string* error) {
        const std::string& link = spec().pty_link;
        if (!link.empty()) {
            ::unlink(link.c_str());
            if (::symlink(name_.c_str(), link.c_str()) != 0) {
                *error = SystemError(link);
                return false;
            }
            linked_ = true;
        }
        if (PeerThere()) BeginCall();
        return true;
    }

    bool AwaitCaller(int64_t deadline_host_us) override {
        if (state() != State::Waiting) return connected();
        while (!PeerThere() && HostMonotonicUs() < deadline_host_us) {
            const int64_t pause_us = std::min(kPeerCheckUs, deadline_host_us - HostMonotonicUs());
            if (::usleep(static_cast<useconds_t>(pause_us)) != 0) break;  // a signal
        }
        if (PeerThere()) BeginCall();
        WriteOut();
        return connected();
    }

    int64_t NextDeadlineUs() override {
        const int64_t pace = HostLine::NextDeadlineUs();
        if (!watch_ || state() != State::HangingUp) return pace;
        return EarlierDeadline(pace, ClockNowUs() + kPeerCheckUs);
    }

private:
    // The other side has the slave open: the master no longer reports a hang-up.
    bool PeerThere() const {
        pollfd p{master_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
    }

    // A late peer is found while the machine runs.
    void Look() override {
        if (state() != State::Waiting || !master_ || HostMonotonicUs() < next_peer_check_host_us_) {
            return;
        }
        next_peer_check_host_us_ = HostMonotonicUs() + kPeerCheckUs;
        if (PeerThere()) BeginCall();
    }

    // The slave loses what it has not read when the master closes: the line watches the
    // slave's input queue through a descriptor of its own.
    void WatchPeer() override {
        if (!watch_) watch_ = Descriptor(::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    }

    bool PeerHasTakenAll() const override {
        if (!watch_) return true;
        // What the master wrote reaches the slave's queue a moment later, not at once.
        if (HostMonotonicUs() - last_write_host_us() < kPeerCheckUs) return false;
        int unread = 0;
        return ::ioctl(watch_.get(), FIONREAD, &unread) != 0 || unread == 0;
    }

    void Release() override {
        watch_.Close();
        master_.Close();
        UseDescriptors(-1, -1);
        if (linked_) ::unlink(spec().pty_link.c_str());
        linked_ = false;
    }

    Descriptor master_;
    std::string name_;
    bool linked_ = false;
    Descriptor watch_;  // while hanging up, and while draining at the end: the slave
    int64_t next_peer_check_host_us_ = 0;
};

}  // namespace

std::unique_ptr<HostLine> OpenPtyLine(const LineSpec& spec, std::string* error) {
    Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname(master.get()) == nullptr) {
        *error = SystemError("pseudo-terminal");
        return nullptr;
    }
    std::string name = ::ptsname(master.get());
    // A master whose slave was never opened looks like one whose peer is there; once a slave
    // has been closed, it reports a hang-up until the next peer opens it: opened and closed.
    Descriptor(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)).Close();
    termios raw{};
    if (::tcgetattr(master.get(), &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(master.get(), TCSANOW, &raw);
    }
    auto line = std::make_unique<PtyLine>(spec, std::move(master), std::move(name));
    if (!line->Open(error)) return nullptr;
    return line;
}

}  // namespace pc

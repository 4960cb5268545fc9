// tty:DEVICE, a serial device through termios: raw, CLOCAL, the chip's speed and framing, its
// modem lines read and driven. A device that goes away (read at its end, hung up) is a caller
// gone, as on every line.
//
// Dropping DTR hangs the modem up once what was sent has left, the kernel's queue included.
// That wait is the machine's, not the instruction's: the line lowers DTR at a pump once all has
// gone (or kHangUpDrainUs has passed), and what the program asked of DTR and RTS meanwhile
// follows then, as long after the drop as the program asked it after, so that the modem sees
// DTR low for as long as the program held it low.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

#include "platform/pc/clock.h"
#include "platform/host/descriptor.h"
#include "platform/host/line_kinds.h"

namespace pc {
namespace {

constexpr int64_t kModemPollUs = 50'000;  // the device's modem lines are read so often
constexpr int64_t kQueueCheckUs = 10'000;  // while a drop of DTR waits for the kernel's queue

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

struct ModemOutputs {
    bool dtr = false, rts = false;
    friend bool operator==(const ModemOutputs&, const ModemOutputs&) = default;
};

class TtyLine final : public HostLine {
public:
    TtyLine(const LineSpec& spec, Descriptor device) : HostLine(spec), device_(std::move(device)) {}
    ~TtyLine() override { Release(); }

    bool Open(std::string* error) {
        terminal_.emplace(device_.get());
        if (!terminal_->saved()) {
            *error = SystemError(spec().address);
            return false;
        }
        UseDescriptors(device_.get(), device_.get());
        ApplyLineSettings();
        PollModemLines();
        BeginCall();  // the device is there; its DCD says whether a caller is
        return true;
    }

    bool hanging_up() const override {
        return device_ && (drop_pending_ || asked_ != device_outputs_);
    }

    uint8_t ModemInputs() override {
        if (state() == State::Down) return HostLine::ModemInputs();
        return cts() ? inputs_ : inputs_ & ~MSR_CTS;
    }

    void SetModemOutputs(bool dtr, bool rts) override {
        const bool dropped = asked_.dtr && !dtr;
        asked_ = {dtr, rts};
        last_asked_us_ = ClockNowUs();
        if (dropped && !drop_pending_) {
            drop_pending_ = true;
            drop_asked_us_ = last_asked_us_;
            drop_deadline_host_us_ = HostMonotonicUs() + kHangUpDrainUs;
            WriteOut();
        }
        FollowAskedOutputs();
    }

    int64_t NextDeadlineUs() override {
        const int64_t pace = HostLine::NextDeadlineUs();
        if (!device_) return pace;
        const int64_t deadline = EarlierDeadline(pace, next_modem_poll_us_);
        if (drop_pending_) return EarlierDeadline(deadline, ClockNowUs() + kQueueCheckUs);
        if (asked_ != device_outputs_) return EarlierDeadline(deadline, hold_until_us_);
        return deadline;
    }

    // The end of the program: a drop of DTR still waiting is made once all has gone, then what
    // was asked after it, without the wait.
    void Drain(int64_t deadline_host_us) override {
        HostLine::Drain(deadline_host_us);
        while (drop_pending_ && !KernelQueueEmpty() && PollTimeoutMs(deadline_host_us) > 0) {
            ::usleep(static_cast<useconds_t>(kQueueCheckUs));
        }
        if (!device_) return;
        if (drop_pending_) Drive({false, device_outputs_.rts});
        drop_pending_ = false;
        Drive(asked_);
    }

private:
    void Look() override {
        if (!device_) return;
        if (ClockNowUs() >= next_modem_poll_us_) PollModemLines();
        FollowAskedOutputs();
    }

    void FollowAskedOutputs() {
        if (!device_) return;
        if (drop_pending_) {
            const bool all_sent = send_buffered() == 0 && KernelQueueEmpty();
            if (!all_sent && HostMonotonicUs() < drop_deadline_host_us_) return;
            drop_pending_ = false;
            Drive({false, device_outputs_.rts});
            hold_until_us_ = ClockNowUs() + (last_asked_us_ - drop_asked_us_);
        }
        if (asked_ != device_outputs_ && ClockNowUs() >= hold_until_us_) Drive(asked_);
    }

    bool KernelQueueEmpty() const {
        int queued = 0;
        return ::ioctl(device_.get(), TIOCOUTQ, &queued) != 0 || queued == 0;
    }

    void Drive(ModemOutputs outputs) {
        if (outputs == device_outputs_) return;
        int set = 0, clear = 0;
        (outputs.dtr ? set : clear) |= TIOCM_DTR;
        (outputs.rts ? set : clear) |= TIOCM_RTS;
        if (set != 0) ::ioctl(device_.get(), TIOCMBIS, &set);
        if (clear != 0) ::ioctl(device_.get(), TIOCMBIC, &clear);
        device_outputs_ = outputs;
    }

    void PollModemLines() {
        // A device that cannot report its modem lines (a three-wire port) counts them as up.
        int bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        if (::ioctl(device_.get(), TIOCMGET, &bits) != 0) bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        uint8_t inputs = 0;
        if ((bits & TIOCM_CTS) != 0) inputs |= MSR_CTS;
        if ((bits & TIOCM_DSR) != 0) inputs |= MSR_DSR;
        if ((bits & TIOCM_RNG) != 0) inputs |= MSR_RI;
        if ((bits & TIOCM_CAR) != 0) inputs |= MSR_DCD;
        next_modem_poll_us_ = ClockNowUs() + kModemPollUs;
        if (inputs == inputs_) return;
        inputs_ = inputs;
        NotifyListener();
    }

    void Decode(const char* bytes, std::size_t size, std::string* data,
                std::vector<std::size_t>* breaks) override {
        input_.Decode(bytes, size, data, breaks);
    }

    void SendBreak(bool on) override {
        WriteOut();
        ::ioctl(device_.get(), on ? TIOCSBRK : TIOCCBRK);
    }

    void ApplyLineSettings() override {
        if (!device_ || !terminal_) return;
        termios t = terminal_->settings();
        ::cfmakeraw(&t);
        // A break is marked (FF 00 00) so that it reaches the chip as one, not as a plain NUL.
        t.c_iflag &= ~(INPCK | IGNPAR);
        t.c_iflag |= PARMRK;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
        t.c_cflag |= CLOCAL | CREAD;
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= kSizes[settings().data_bits() - 5];
        switch (settings().parity()) {
            case 'O': t.c_cflag |= PARENB | PARODD; break;
            case 'E': t.c_cflag |= PARENB; break;
            case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
            case 'S': t.c_cflag |= PARENB | CMSPAR; break;
            default: break;
        }
        if (settings().stop_half_bits() > 2) t.c_cflag |= CSTOPB;
        const speed_t speed = SpeedFor(settings().bps());
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(device_.get(), TCSANOW, &t);
    }

    void Release() override {
        terminal_.reset();
        device_.Close();
        UseDescriptors(-1, -1);
        drop_pending_ = false;
    }

    Descriptor device_;
    std::optional<SavedTerminal> terminal_;  // given back before the device closes
    MarkedInput input_;
    uint8_t inputs_ = 0;  // MSR bits read from the device
    int64_t next_modem_poll_us_ = 0;

    ModemOutputs asked_;           // as the chip last set them
    ModemOutputs device_outputs_;  // as the device has them
    bool drop_pending_ = false;
    int64_t drop_asked_us_ = 0, last_asked_us_ = 0;  // clock times
    int64_t drop_deadline_host_us_ = 0;
    int64_t hold_until_us_ = 0;  // what was asked after a drop waits so long
};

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

std::unique_ptr<HostLine> OpenTtyLine(const LineSpec& spec, std::string* error) {
    Descriptor device(::open(spec.address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device) {
        *error = SystemError(spec.address);
        return nullptr;
    }
    auto line = std::make_unique<TtyLine>(spec, std::move(device));
    if (!line->Open(error)) return nullptr;
    return line;
}

}  // namespace pc

// The lines a COM port can be wired to on the host: TCP callers (telnet or raw), a descriptor
// inherited from the host, standard input and output, a pseudo-terminal and a serial device.
// Each is a SerialLine for a chip (or any other owner, such as a FOSSIL) and a host device of
// the machine for as long as it lives: its descriptors are polled, what the door sends is
// buffered and written out when the machine looks at the host and before it sleeps.
//
// Carrier (DCD) is the connection being up; a serial device reports its own modem lines. What
// the door sends is held in a bounded buffer: past kSendHoldBytes CTS drops until the caller has
// taken some, and a sender that ignores CTS loses what goes past kSendLimitBytes. Dropping DTR
// hangs up once what was already sent has been written: an inherited socket is shut down (the
// host holds another copy), a connection of the door's own is shut down and closed, a pty's
// master is closed, a serial device's DTR is lowered. The hang-up never holds the instruction
// that asked for it: the line finishes it as the machine pumps it. From then on, as after a
// caller who went away, DCD stays low and what is sent is dropped, so that no sender waits for
// a line that is gone. A far side that goes away (the end of the stream, a hang-up or an error
// at the descriptor) is such a caller, on every kind of line.
//
// While the host runs a program for the machine (HostAtRest), the line first sends what it
// holds, waiting up to kRestSendUs for the caller's side to take it and for its pace; woken, it
// looks at once for what the caller sent meanwhile, so that the program finds it received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/caller_charset.h"
#include "platform/host/line_spec.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/serial_line.h"

namespace pc {

class TelnetCodec;

// What the lines of every kind share: the buffers both ways, the telnet codec, CTS, the pace,
// the hang-up and the loss of the caller. Each kind of line (platform/host/line_kinds.h) adds
// how its descriptors are had, looked after and given back.
class HostLine : public SerialLine, public HostDevice {
public:
    static constexpr std::size_t kSendHoldBytes = 64 * 1024;
    static constexpr std::size_t kSendLimitBytes = 4 * kSendHoldBytes;
    static constexpr std::size_t kReceiveBytes = 4096;  // read from the caller while room
    static constexpr std::size_t kPacedHoldBytes = 16;  // a FIFO's worth when paced
    static constexpr int64_t kRestSendUs = 5'000'000;
    // A caller who never reads is hung up on anyway, so long after the hang-up was asked.
    static constexpr int64_t kHangUpDrainUs = 10'000'000;

    ~HostLine() override;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    // Listening lines and ptys wait for their caller: until one is there or the host's
    // monotonic clock (HostMonotonicUs) reaches the deadline. A listener takes one caller and
    // closes. True when the line is connected.
    virtual bool AwaitCaller(int64_t deadline_host_us);
    bool connected() const { return state_ == State::Up; }
    // A hang-up asked for and not yet finished.
    virtual bool hanging_up() const { return state_ == State::HangingUp; }
    // Writes what is still buffered, waiting for the caller to take it until the deadline
    // (host time); a hang-up under way is finished. For the end of the program.
    virtual void Drain(int64_t deadline_host_us);

    const LineSpec& spec() const { return spec_; }
    virtual uint16_t listening_port() const { return 0; }  // Listen, while listening
    virtual std::string pty_name() const { return {}; }    // Pty
    const TelnetCodec* telnet() const { return telnet_.get(); }  // nullptr for a raw line
    std::size_t send_buffered() const { return out_.size() - out_sent_; }
    const CallerCharset& charset() const { return charset_; }
    std::size_t receive_buffered() const { return in_.size() - in_taken_; }  // for the chip
    uint64_t send_dropped() const { return dropped_; }

    // SerialLine
    bool Receive(LineChar* received) final;
    uint8_t ModemInputs() override;
    void Transmit(uint8_t value) final;
    void TransmitBlock(const uint8_t* values, std::size_t count) final;
    std::size_t TakesBeforeItMayHold() final;
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetBreak(bool on) final;
    void SetLineSettings(const LineSettings& settings) final;

    // HostDevice
    void AddPollFds(std::vector<pollfd>& fds) final;
    void Pump(const std::vector<pollfd>& fds) final;
    void Flush() final {
        CollectOutput();
        WriteOut();
    }
    int64_t NextDeadlineUs() override;
    void Rest() final;
    void Wake() final;

protected:
    enum class State : uint8_t { Waiting, Up, HangingUp, Down };

    explicit HostLine(const LineSpec& spec);
    State state() const { return state_; }
    bool cts() const { return cts_; }
    const LineSettings& settings() const { return settings_; }
    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }
    bool is_socket() const { return is_socket_; }
    int64_t last_write_host_us() const { return last_write_host_us_; }

    // The descriptors read and written (one for both on most lines), or -1 when given back.
    void UseDescriptors(int in_fd, int out_fd);
    void BeginCall();  // the caller is there: carrier up
    void LoseCarrier() { state_ = State::Down; }  // no caller, and none to come
    void WriteOut();
    void Gone();  // the caller went away: what is buffered falls, the descriptors go back

    // What each kind of line adds. The descriptors are the kind's own: Release gives them back
    // (closed, or restored as found) and calls UseDescriptors(-1, -1); it may be called again.
    virtual void Release() = 0;
    // At every pump, before the descriptors are looked at.
    virtual void Look() {}
    // Bytes the caller sent on a raw line, for the chip.
    virtual void Decode(const char* bytes, std::size_t size, std::string* data,
                        std::vector<std::size_t>* breaks);
    virtual void SendBreak(bool on);
    virtual void ApplyLineSettings() {}
    // The hang-up waits until the caller's side has what was written (a pty's slave reads what
    // it holds only while the master is open).
    virtual void WatchPeer() {}
    virtual bool PeerHasTakenAll() const { return true; }
    // The end of a hang-up, before Release: an inherited socket is ended for the host too.
    virtual void EndConnection() {}

private:
    std::size_t SendHold() const { return spec_.pace ? kPacedHoldBytes : kSendHoldBytes; }
    void SendToCaller(const uint8_t* values, std::size_t count);
    void SendEncoded(const uint8_t* values, std::size_t count);
    void StopAsking();
    void ReleaseHeld();
    // What the door has sent that has not gone out: buffered, or held for the charset's answer.
    std::size_t send_pending() const { return send_buffered() + charset_.held(); }
    void ReadIn();
    void SendBuffered(int64_t deadline_host_us);
    void WaitForThePace();
    std::size_t PacedAllowance();
    void UpdateCts();
    void HangUp();
    void FinishHangUp();

    LineSpec spec_;
    State state_ = State::Waiting;
    int in_fd_ = -1, out_fd_ = -1;
    bool is_socket_ = false;
    std::unique_ptr<TelnetCodec> telnet_;
    CallerCharset charset_;

    std::string in_;  // decoded, for the chip
    std::size_t in_taken_ = 0;
    std::vector<std::size_t> breaks_;  // places in in_ of the NULs that are breaks, in order
    std::string out_;  // encoded, for the caller
    std::size_t out_sent_ = 0;
    uint64_t dropped_ = 0;
    bool cts_ = true;
    bool dtr_ = false, break_ = false;
    LineSettings settings_;
    int64_t hang_up_deadline_host_us_ = 0;
    int64_t last_write_host_us_ = 0;

    int64_t pace_start_us_ = 0;  // clock time from which paced output is counted
    uint64_t paced_sent_ = 0;

    int poll_index_ = -1;
};

// A line as its setting gives it, attached to the machine as a host device. nullptr with *error set
// when it cannot be made (an address that cannot be bound, a descriptor that is not open, a
// device that cannot be opened). An outgoing connection that is refused is a line without
// carrier, as a modem that got no answer.
std::unique_ptr<HostLine> OpenLine(const LineSpec& spec, std::string* error);

}  // namespace pc

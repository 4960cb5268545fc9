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
// master is closed. From then on, as after a caller who went away, DCD stays low and what is
// sent is dropped, so that no sender waits for a line that is gone.
//
// While the host runs a program for the machine (HostAtRest), the line first sends what it
// holds, waiting up to kRestSendUs for the caller's side to take it and for its pace; woken, it
// looks at once for what the caller sent meanwhile, so that the program finds it received.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/line_spec.h"
#include "platform/machine.h"
#include "platform/serial_line.h"

namespace pc {

class TelnetCodec;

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

class HostLine final : public SerialLine, public HostDevice {
public:
    static constexpr std::size_t kSendHoldBytes = 64 * 1024;
    static constexpr std::size_t kSendLimitBytes = 4 * kSendHoldBytes;
    static constexpr std::size_t kReceiveBytes = 4096;  // read from the caller while room
    static constexpr std::size_t kPacedHoldBytes = 16;  // a FIFO's worth when paced
    static constexpr int64_t kRestSendUs = 5'000'000;

    ~HostLine() override;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    // Listening lines and ptys wait for their caller: until one is there or the host's
    // monotonic clock (HostMonotonicUs) reaches the deadline. A listener takes one caller and
    // closes. True when the line is connected.
    bool AwaitCaller(int64_t deadline_host_us);
    bool connected() const { return state_ == State::Up; }
    // Writes what is still buffered, waiting for the caller to take it until the deadline
    // (host time); a hang-up under way is finished. For the end of the program.
    void Drain(int64_t deadline_host_us);

    const LineSpec& spec() const { return spec_; }
    uint16_t listening_port() const { return listening_port_; }  // Listen, while listening
    const std::string& pty_name() const { return pty_name_; }    // Pty
    const TelnetCodec* telnet() const { return telnet_.get(); }  // nullptr for a raw line
    std::size_t send_buffered() const { return out_.size() - out_sent_; }
    std::size_t receive_buffered() const { return in_.size() - in_taken_; }  // for the chip
    uint64_t send_dropped() const { return dropped_; }

    // SerialLine
    bool Receive(LineChar* received) override;
    uint8_t ModemInputs() override;
    void Transmit(uint8_t value) override;
    void TransmitBlock(const uint8_t* values, std::size_t count) override;
    void SetModemOutputs(bool dtr, bool rts) override;
    void SetBreak(bool on) override;
    void SetLineSettings(const LineSettings& settings) override;

    // HostDevice
    void AddPollFds(std::vector<pollfd>& fds) override;
    void Pump(const std::vector<pollfd>& fds) override;
    void Flush() override { WriteOut(); }
    int64_t NextDeadlineUs() override;
    void Rest() override;
    void Wake() override;

private:
    friend std::unique_ptr<HostLine> OpenLine(const LineSpec&, std::string*);
    enum class State : uint8_t { Waiting, Up, HangingUp, Down };

    explicit HostLine(const LineSpec& spec);
    bool Open(std::string* error);
    bool OpenListener(std::string* error);
    bool OpenConnection(std::string* error);
    bool OpenInherited(int in_fd, int out_fd, std::string* error);
    bool OpenPty(std::string* error);
    bool OpenTty(std::string* error);
    void BeginCall();
    bool PeerOnPty() const;

    std::size_t SendHold() const { return spec_.pace ? kPacedHoldBytes : kSendHoldBytes; }
    void ReadIn();
    void WriteOut();
    void SendBuffered(int64_t deadline_host_us);
    void WaitForThePace();
    std::size_t PacedAllowance();
    void UpdateCts();
    void HangUp();
    void WatchPtyPeer();
    bool PeerHasTakenAll() const;
    void FinishHangUp();
    void Gone();
    void EndStream();
    void CloseDescriptors();
    void PollModemLines();
    void ApplyTtySettings();

    LineSpec spec_;
    State state_ = State::Waiting;
    int listen_fd_ = -1;
    uint16_t listening_port_ = 0;
    int in_fd_ = -1, out_fd_ = -1;
    bool owns_fds_ = false;  // closed at the end; an inherited descriptor is given back as found
    bool is_socket_ = false;
    int saved_in_flags_ = -1, saved_out_flags_ = -1;  // inherited descriptors' file status flags
    bool termios_saved_ = false;
    termios saved_termios_{};
    int restore_slot_ = -1;  // of the signal handlers' restore, while termios_saved_
    std::string pty_name_;
    std::unique_ptr<TelnetCodec> telnet_;

    std::string in_;  // decoded, for the chip
    std::size_t in_taken_ = 0;
    std::vector<std::size_t> breaks_;  // places in in_ of the NULs that are breaks, in order
    MarkedInput tty_input_;
    std::string out_;  // encoded, for the caller
    std::size_t out_sent_ = 0;
    uint64_t dropped_ = 0;
    bool cts_ = true;
    bool dtr_ = false, rts_ = false, break_ = false;
    LineSettings settings_;
    int64_t hang_up_deadline_host_us_ = 0;

    uint8_t tty_inputs_ = 0;  // MSR bits read from a serial device
    int64_t next_modem_poll_us_ = 0;
    int64_t next_peer_check_host_us_ = 0;  // Pty, while its peer is not there
    int pty_watch_fd_ = -1;                // Pty, while hanging up: the slave, for its queue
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

// The telnet side of a line: the door's option offer, the caller's negotiation answered,
// IAC doubled on the way out and undoubled on the way in, the caller's end of line taken as CR.
// Built on libtelnet, which keeps a sequence split across two reads whole. Subnegotiations are
// framed here before libtelnet sees them: libtelnet's buffer for one ends at 16 KiB, and what
// comes after that it hands on as data, so that a caller's long one arrived as keys. Only the
// two the door asks for (window size, terminal type) reach libtelnet, and only whole and short;
// every other one, however long, is dropped up to its IAC SE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetCodec {
public:
    // Bytes for the caller (answers and encoded data) are appended to *to_caller.
    explicit TelnetCodec(std::string* to_caller);
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // WILL ECHO, WILL SGA, WILL BINARY and DO BINARY: a character-mode terminal that shows
    // only what the door sends back, and eight-bit data both ways.
    void Offer();
    // What arrived from the caller; its data is appended to *data. A BREAK becomes a NUL in
    // the data, its place there appended to *breaks.
    void Receive(const char* bytes, std::size_t size, std::string* data,
                 std::vector<std::size_t>* breaks);
    // The door's bytes for the caller.
    void Send(const uint8_t* bytes, std::size_t size);
    // IAC BREAK.
    void SendBreak();

    // Longer subnegotiations are dropped whole: a window size takes 4 bytes (8 with doubled
    // FFh), a terminal type's name 40 at most.
    static constexpr std::size_t kMaxSubnegotiation = 512;

    // What the caller told of itself (0 and empty until it does).
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const std::string& terminal_type() const { return terminal_type_; }

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Handle(telnet_event_t* event);
    void AppendData(const char* bytes, std::size_t size);
    // Where the caller's stream stands: plain data, after an IAC, before a negotiation's
    // option byte, or inside a subnegotiation (its option byte, its data, after an IAC in it).
    enum class Framing : uint8_t { Data, Command, Option, SubOption, SubData, SubCommand };
    // The bytes of one read that libtelnet is to see, into *pass.
    void Frame(const char* bytes, std::size_t size, std::string* pass);
    void KeepInSubnegotiation(char c);
    void EndSubnegotiation(std::string* pass);

    telnet_t* telnet_ = nullptr;
    std::string* to_caller_;
    std::string* data_ = nullptr;                 // while Receive runs
    std::vector<std::size_t>* breaks_ = nullptr;  // while Receive runs
    bool after_cr_ = false;                       // the caller's last data byte was CR
    bool binary_out_ = false;  // the caller agreed to DO BINARY: CR needs no NUL after it
    Framing framing_ = Framing::Data;
    std::string subnegotiation_;  // the one under way, from its IAC SB, while it may go on
    bool dropping_ = false;       // the one under way goes nowhere
    std::string pass_;            // a read's bytes for libtelnet, kept for its room
    int columns_ = 0, rows_ = 0;
    std::string terminal_type_;
};

}  // namespace pc

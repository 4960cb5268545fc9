// The telnet side of a line: the door's option offer, the caller's negotiation answered,
// IAC doubled on the way out and undoubled on the way in, the caller's end of line taken as CR.
// Built on libtelnet, which keeps a sequence split across two reads whole.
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

    // What the caller told of itself (0 and empty until it does).
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const std::string& terminal_type() const { return terminal_type_; }

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Handle(telnet_event_t* event);
    void AppendData(const char* bytes, std::size_t size);

    telnet_t* telnet_ = nullptr;
    std::string* to_caller_;
    std::string* data_ = nullptr;                 // while Receive runs
    std::vector<std::size_t>* breaks_ = nullptr;  // while Receive runs
    bool after_cr_ = false;                       // the caller's last data byte was CR
    bool binary_out_ = false;  // the caller agreed to DO BINARY: CR needs no NUL after it
    int columns_ = 0, rows_ = 0;
    std::string terminal_type_;
};

}  // namespace pc

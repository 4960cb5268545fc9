#include "platform/host/telnet.h"

#include <libtelnet.h>

#include <cstring>

namespace pc {
namespace {

constexpr char kCr = '\r';
constexpr char kIac = static_cast<char>(TELNET_IAC);

bool IsNegotiation(uint8_t command) { return command >= TELNET_WILL && command <= TELNET_DONT; }
// The subnegotiations the door asks for; libtelnet sees no other.
bool IsAskedFor(uint8_t option) {
    return option == TELNET_TELOPT_NAWS || option == TELNET_TELOPT_TTYPE;
}

// Options the door takes part in; libtelnet refuses every other one. TIMING-MARK is left out
// on purpose, see Handle.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(std::string* to_caller) : to_caller_(to_caller) {
    telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
}

TelnetCodec::~TelnetCodec() { telnet_free(telnet_); }

void TelnetCodec::Offer() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetCodec::Receive(const char* bytes, std::size_t size, std::string* data,
                          std::vector<std::size_t>* breaks) {
    data_ = data;
    breaks_ = breaks;
    // Most reads are text with no command in them: those go to libtelnet as they are.
    if (framing_ == Framing::Data && std::memchr(bytes, TELNET_IAC, size) == nullptr) {
        telnet_recv(telnet_, bytes, size);
    } else {
        pass_.clear();
        Frame(bytes, size, &pass_);
        if (!pass_.empty()) telnet_recv(telnet_, pass_.data(), pass_.size());
    }
    data_ = nullptr;
    breaks_ = nullptr;
}

void TelnetCodec::Frame(const char* bytes, std::size_t size, std::string* pass) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        const auto b = static_cast<uint8_t>(c);
        switch (framing_) {
            case Framing::Data:
                if (b == TELNET_IAC) framing_ = Framing::Command;
                else pass->push_back(c);
                break;
            case Framing::Command:
                // The IAC waits for its command, since a subnegotiation is held back whole.
                if (b == TELNET_SB) {
                    subnegotiation_.assign({kIac, c});
                    dropping_ = false;
                    framing_ = Framing::SubOption;
                    break;
                }
                pass->push_back(kIac);
                pass->push_back(c);
                framing_ = IsNegotiation(b) ? Framing::Option : Framing::Data;
                break;
            case Framing::Option:
                pass->push_back(c);
                framing_ = Framing::Data;
                break;
            case Framing::SubOption:
                dropping_ = !IsAskedFor(b);
                KeepInSubnegotiation(c);
                framing_ = Framing::SubData;
                break;
            case Framing::SubData:
                KeepInSubnegotiation(c);
                if (b == TELNET_IAC) framing_ = Framing::SubCommand;
                break;
            case Framing::SubCommand:
                KeepInSubnegotiation(c);
                if (b == TELNET_SE) {
                    EndSubnegotiation(pass);
                    framing_ = Framing::Data;
                    break;
                }
                // Only IAC SE ends a subnegotiation. libtelnet would end it at any other
                // command and take what follows as data, so one with such an IAC goes nowhere.
                if (b != TELNET_IAC) dropping_ = true;
                framing_ = Framing::SubData;
                break;
        }
    }
}

void TelnetCodec::KeepInSubnegotiation(char c) {
    if (dropping_) return;
    if (subnegotiation_.size() == kMaxSubnegotiation) {
        dropping_ = true;
        subnegotiation_.clear();
        return;
    }
    subnegotiation_.push_back(c);
}

void TelnetCodec::EndSubnegotiation(std::string* pass) {
    if (!dropping_) pass->append(subnegotiation_);
    subnegotiation_.clear();
    dropping_ = false;
}

void TelnetCodec::Send(const uint8_t* bytes, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(bytes);
    // The door sends a byte at a time, and most need no encoding: those skip the library.
    if (size == 1 && bytes[0] != TELNET_IAC && text[0] != kCr) {
        to_caller_->push_back(text[0]);
        return;
    }
    if (binary_out_) {
        telnet_send(telnet_, text, size);
        return;
    }
    // Outside binary mode a CR the door sends alone must be followed by NUL (CR LF then
    // reaches the caller as CR NUL LF, which a terminal shows the same).
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != kCr) continue;
        telnet_send(telnet_, text + start, i + 1 - start);
        to_caller_->push_back('\0');
        start = i + 1;
    }
    if (start < size) telnet_send(telnet_, text + start, size - start);
}

void TelnetCodec::SendBreak() { telnet_iac(telnet_, TELNET_BREAK); }

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->Handle(event);
}

void TelnetCodec::AppendData(const char* bytes, std::size_t size) {
    if (data_ == nullptr) return;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        // Enter arrives as CR NUL or CR LF, possibly split between two reads.
        if (after_cr_ && (c == '\0' || c == '\n')) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == kCr;
        data_->push_back(c);
    }
}

void TelnetCodec::Handle(telnet_event_t* event) {
    switch (event->type) {
        case TELNET_EV_DATA: AppendData(event->data.buffer, event->data.size); break;
        case TELNET_EV_SEND: {
            const std::string_view bytes(event->data.buffer, event->data.size);
            // A mark is answered every time it is asked for. Known to libtelnet, the option
            // would be answered once and then count as on; unknown, libtelnet refuses it
            // with WONT each time, which is turned into the WILL that marks the place.
            if (data_ != nullptr && bytes == std::string_view("\xFF\xFC\x06", 3)) {
                to_caller_->append("\xFF\xFB\x06", 3);
            } else {
                to_caller_->append(bytes);
            }
            break;
        }
        case TELNET_EV_IAC:
            // The caller's break key: a break on the line, which a UART reads as a NUL.
            if (event->iac.cmd == TELNET_BREAK && data_ != nullptr && breaks_ != nullptr) {
                after_cr_ = false;
                breaks_->push_back(data_->size());
                data_->push_back('\0');
            }
            break;
        case TELNET_EV_DO:
            if (event->neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = true;
            break;
        case TELNET_EV_DONT:
            if (event->neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = false;
            break;
        case TELNET_EV_WILL:
            if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
            break;
        case TELNET_EV_TTYPE:
            if (event->ttype.cmd == TELNET_TTYPE_IS && event->ttype.name != nullptr) {
                terminal_type_ = event->ttype.name;
            }
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (event->sub.telopt == TELNET_TELOPT_NAWS && event->sub.size == 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(event->sub.buffer);
                columns_ = b[0] << 8 | b[1];
                rows_ = b[2] << 8 | b[3];
            }
            break;
        default: break;  // warnings and errors: the bytes in question are dropped
    }
}

}  // namespace pc

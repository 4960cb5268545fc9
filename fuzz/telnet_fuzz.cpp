// A caller's bytes through the telnet codec. Two oracles:
// - where the reads happen to split the stream changes nothing: the data, the breaks, the
//   answers and what the caller told of itself are those of the stream read at once;
// - with the first byte's low bit set, the input describes a stream made of parts (data,
//   commands, negotiations, subnegotiations, ended or not), and nothing inside a
//   subnegotiation ever reaches the data, while every letter of the data parts does, in order.
//   The parts' bytes are chosen so that both can be told: only subnegotiations hold the mark
//   byte, only data parts hold lower-case letters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/telnet.h"

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
constexpr char kMark = '\xA5';  // found only inside subnegotiations
// Options a subnegotiation is most worth trying with: binary, echo, terminal type, window
// size, terminal speed, new environment, compression (old and new).
constexpr uint8_t kOptions[] = {0, 1, 24, 31, 32, 39, 85, 86};

struct Outcome {
    std::string data, to_caller, terminal_type;
    std::vector<std::size_t> breaks;
    int columns = 0, rows = 0;
    bool operator==(const Outcome&) const = default;
};

// The stream read in pieces of the given lengths, cycled; 0 reads it at once.
Outcome Read(std::string_view stream, const std::vector<std::size_t>& pieces) {
    Outcome out;
    pc::TelnetCodec codec(&out.to_caller);
    codec.Offer();
    std::size_t at = 0, next = 0;
    while (at < stream.size()) {
        std::size_t length = pieces.empty() ? stream.size() : pieces[next++ % pieces.size()];
        if (length > stream.size() - at) length = stream.size() - at;
        codec.Receive(stream.data() + at, length, &out.data, &out.breaks);
        at += length;
    }
    out.columns = codec.columns();
    out.rows = codec.rows();
    out.terminal_type = codec.terminal_type();
    return out;
}

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// Reads the input a byte at a time; 0 once it is used up.
struct Input {
    const uint8_t* data;
    std::size_t size, at = 0;
    bool done() const { return at >= size; }
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

// A data part: bytes with neither the mark nor an IAC of their own; IAC IAC now and then.
void AddData(Input& in, std::size_t length, std::string& stream, std::string& letters) {
    for (std::size_t i = 0; i < length && !in.done(); ++i) {
        char c = static_cast<char>(in.Next());
        if (c == kMark) c = 'm';
        if (static_cast<uint8_t>(c) == kIac) stream += static_cast<char>(kIac);
        if (IsLetter(c)) letters += c;
        stream += c;
    }
}

// A subnegotiation's body: the mark, then bytes in which a lower-case letter is made upper
// case, an IAC is doubled or (odd) starts a command other than SE.
void AddSubnegotiationBody(Input& in, std::size_t length, std::string& stream) {
    stream += kMark;
    for (std::size_t i = 0; i < length && !in.done(); ++i) {
        char c = static_cast<char>(in.Next());
        if (IsLetter(c)) c = static_cast<char>(c - 'a' + 'A');
        if (static_cast<uint8_t>(c) == kIac) {
            const uint8_t command = in.Next();
            stream += static_cast<char>(kIac);
            stream += static_cast<char>(command % 2 == 1 && command != kSe ? command : kIac);
            continue;
        }
        stream += c;
        if (i % 7 == 3) stream += kMark;
    }
}

// The stream the parts make, and the letters of its data parts in order.
std::string Compose(Input& in, std::string& letters) {
    std::string stream;
    while (!in.done()) {
        const uint8_t part = in.Next();
        const std::size_t length = part >> 3;
        switch (part & 7) {
            case 0:
            case 1: AddData(in, length + 1, stream, letters); break;
            case 2: {  // a command without an option; IAC SB and IAC IAC are parts of their own
                uint8_t command = in.Next();
                if (command >= kSb) command = kSe;
                stream += static_cast<char>(kIac);
                stream += static_cast<char>(command);
                break;
            }
            case 3:  // a negotiation
                stream += static_cast<char>(kIac);
                stream += static_cast<char>(kWill + length % (kDont - kWill + 1));
                stream += static_cast<char>(kOptions[in.Next() % std::size(kOptions)]);
                break;
            case 4:
            case 5:
            case 6: {  // a subnegotiation, long ones too
                stream += static_cast<char>(kIac);
                stream += static_cast<char>(kSb);
                stream += static_cast<char>(kOptions[length % std::size(kOptions)]);
                const std::size_t body = (part & 7) == 6 ? 600 + 97 * length : length;
                AddSubnegotiationBody(in, body, stream);
                stream += static_cast<char>(kIac);
                stream += static_cast<char>(kSe);
                break;
            }
            default: {  // one left open: the rest of the stream is inside it
                stream += static_cast<char>(kIac);
                stream += static_cast<char>(kSb);
                stream += static_cast<char>(kOptions[length % std::size(kOptions)]);
                AddSubnegotiationBody(in, in.size, stream);
                return stream;
            }
        }
    }
    return stream;
}

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "telnet_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool composed = (data[0] & 1) != 0;
    // The reads' lengths: 1 to 16 bytes, or a whole line's worth.
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 3; ++i) {
        const uint8_t b = data[1] >> (2 * i);
        pieces.push_back((b & 3) == 3 ? 1500 : 1 + (data[0] >> (1 + i) & 0x0F));
    }
    Input in{data + 2, size - 2};
    std::string letters;
    const std::string stream =
        composed ? Compose(in, letters)
                 : std::string(reinterpret_cast<const char*>(data) + 2, size - 2);

    const Outcome whole = Read(stream, {});
    if (Read(stream, pieces) != whole) Violation("the reads' split changed what arrived");
    if (!composed) return 0;
    if (whole.data.find(kMark) != std::string::npos) {
        Violation("a subnegotiation's byte reached the data");
    }
    std::string arrived;
    for (char c : whole.data) {
        if (IsLetter(c)) arrived += c;
    }
    if (arrived != letters) Violation("the data parts did not all arrive, in order");
    return 0;
}

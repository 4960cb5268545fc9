// The telnet codec alone, fed as a line feeds it: the caller's bytes in reads of any size.
#include "platform/host/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string kIac = "\xFF"s, kSb = "\xFA"s, kSe = "\xF0"s;
const std::string kNaws = "\x1F"s, kTtype = "\x18"s, kNewEnviron = "\x27"s, kCompress2 = "\x56"s;

// A fresh codec, and what reached the door through it.
class Codec {
public:
    // The caller's bytes in reads of `read` bytes each (the last one shorter); the data.
    std::string Receive(const std::string& bytes, std::size_t read) {
        std::string data;
        std::vector<std::size_t> breaks;
        for (std::size_t at = 0; at < bytes.size(); at += read) {
            codec_.Receive(bytes.data() + at, std::min(read, bytes.size() - at), &data, &breaks);
        }
        return data;
    }
    const pc::TelnetCodec& codec() const { return codec_; }

private:
    std::string to_caller_;
    pc::TelnetCodec codec_{&to_caller_};
};

// Data as a failure shows it: its length, and its ends when it is long.
std::string Shown(const std::string& data) {
    if (data.size() <= 40) return testing::PrintToString(data);
    return std::to_string(data.size()) + " bytes: " + testing::PrintToString(data.substr(0, 16)) +
           "..." + testing::PrintToString(data.substr(data.size() - 16));
}

std::string Sub(const std::string& option, const std::string& content, bool ended = true) {
    return kIac + kSb + option + content + (ended ? kIac + kSe : "");
}

// However long a subnegotiation is, none of it reaches the data, and what follows its IAC SE
// does. libtelnet's own buffer ends at 16 KiB; past that it used to hand the rest on as data.
TEST(TelnetCodec, AnOversizedSubnegotiationIsDroppedWholeAndWhatFollowsArrives) {
    const std::string many(20000, 'x');
    std::string doubled;
    for (int i = 0; i < 10000; ++i) doubled += "a" + kIac + kIac;
    struct Row {
        const char* name;
        std::string bytes;
        std::string data;
    };
    const Row rows[] = {
        {"a terminal type of 20,000 bytes", Sub(kTtype, "\x00"s + many) + "ok\r\n", "ok\r"},
        {"a window size of 20,000 bytes", Sub(kNaws, many) + "ok", "ok"},
        {"just past libtelnet's buffer", Sub(kTtype, std::string(16386, 'y')) + "ok", "ok"},
        {"doubled FFh all through it", Sub(kTtype, doubled) + "ok", "ok"},
        {"an option the door never asked for", Sub(kNewEnviron, many) + "ok", "ok"},
        {"FFh data right after it", Sub(kNaws, many) + kIac + kIac + "k", "\xFFk"},
        {"a terminal type without its IAC SE", Sub(kTtype, many, false) + "ok\r\n", ""},
        {"a window size without its IAC SE", Sub(kNaws, many, false) + "menu", ""},
        {"a command in it that is not IAC SE",
         Sub(kNaws, many.substr(0, 10) + kIac + "\xF1"s + many) + "ok", "ok"},
    };
    for (const Row& row : rows) {
        for (std::size_t read : {row.bytes.size(), std::size_t{4096}, std::size_t{1000},
                                 std::size_t{7}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(row.name) + ", reads of " + std::to_string(read));
            const std::string data = Codec().Receive(row.bytes, read);
            EXPECT_TRUE(data == row.data) << "the door got " << Shown(data);
        }
    }
}

// The subnegotiations the door asks for still reach it, before and after a dropped one.
TEST(TelnetCodec, WindowSizeAndTerminalTypeAroundADroppedSubnegotiation) {
    const std::string bytes = Sub(kTtype, "\x00"s + std::string(30000, 'V')) + "a" +
                              Sub(kNaws, "\x00\x84\x00\x32"s) + "b" + Sub(kTtype, "\x00"s "ANSI") +
                              "c";
    for (std::size_t read : {bytes.size(), std::size_t{3}, std::size_t{1}}) {
        SCOPED_TRACE(read);
        Codec codec;
        EXPECT_EQ(codec.Receive(bytes, read), "abc");
        EXPECT_EQ(codec.codec().columns(), 132);
        EXPECT_EQ(codec.codec().rows(), 50);
        EXPECT_EQ(codec.codec().terminal_type(), "ANSI");
    }
}

// A caller's "start of compressed data" would have libtelnet inflate the rest of the caller's
// bytes: the door never offered compression, and its data stays as sent.
TEST(TelnetCodec, ACompressionStartTheDoorNeverOfferedChangesNothing) {
    const std::string bytes = Sub(kCompress2, "") + "hello";
    for (std::size_t read : {bytes.size(), std::size_t{1}}) {
        SCOPED_TRACE(read);
        EXPECT_EQ(Codec().Receive(bytes, read), "hello");
    }
}

}  // namespace

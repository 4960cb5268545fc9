#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::DecodedKey;

constexpr uint8_t S = pc::kShiftFlagLeftShift;
constexpr uint8_t C = pc::kShiftFlagCtrl;
constexpr uint8_t A = pc::kShiftFlagAlt;

DecodedKey K(uint16_t key, uint8_t flags = 0) { return {key, flags, false}; }
const DecodedKey kBreak{0, 0, true};

std::string Describe(const std::vector<DecodedKey>& keys) {
    std::string s;
    char buffer[32];
    for (const DecodedKey& k : keys) {
        if (k.ctrl_break) {
            s += "[break]";
        } else {
            std::snprintf(buffer, sizeof buffer, "[%04X/%X]", k.bios_key, k.shift_flags);
            s += buffer;
        }
    }
    return s;
}

// Decodes chunks as separate reads; with bursts, each read ends a burst (the virtual clock's
// rule, or a real pause after it). The input always ends with a burst.
std::vector<DecodedKey> Decode(const std::vector<std::string>& chunks, bool burst_each,
                               pc::TerminalCharset charset = pc::TerminalCharset::Utf8) {
    pc::KeyDecoder decoder;
    pc::InitKeyDecoder(decoder, charset);
    std::vector<DecodedKey> out;
    for (const std::string& chunk : chunks) {
        pc::DecodeKeyBytes(decoder, chunk, out);
        if (burst_each) pc::EndKeyBurst(decoder, out);
    }
    pc::EndKeyBurst(decoder, out);
    return out;
}

struct Row {
    const char* what;
    std::string bytes;
    std::vector<DecodedKey> keys;
};

// Each row is also fed one byte per read without a pause between: a sequence split anywhere
// gives the same keys.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Characters with their scan codes; Shift for the shifted ones.
        {"letter", "a", {K(0x1E61)}},
        {"capital", "A", {K(0x1E41, S)}},
        {"digits and symbols",
         "1!/~ ",
         {K(0x0231), K(0x0221, S), K(0x352F), K(0x297E, S), K(0x3920)}},
        {"Enter", "\r", {K(0x1C0D)}},
        {"Enter as LF", "\n", {K(0x1C0D)}},
        {"CR LF is one Enter", "\r\n", {K(0x1C0D)}},
        {"two CRs", "\r\r", {K(0x1C0D), K(0x1C0D)}},
        {"LF LF", "\n\n", {K(0x1C0D), K(0x1C0D)}},
        {"Backspace DEL", "\x7f", {K(0x0E08)}},
        {"Backspace BS", "\x08", {K(0x0E08)}},
        {"Tab", "\t", {K(0x0F09)}},
        {"Ctrl-A", "\x01", {K(0x1E01, C)}},
        {"Ctrl-Q", "\x11", {K(0x1011, C)}},
        {"Ctrl-Z", "\x1a", {K(0x2C1A, C)}},
        {"Ctrl-@", std::string(1, '\0'), {K(0x0300, C)}},
        {"Ctrl-backslash", "\x1c", {K(0x2B1C, C)}},
        {"Ctrl-C is Ctrl-Break", "a\003b", {K(0x1E61), kBreak, K(0x3062)}},
        {"lone Esc", "\x1b", {K(0x011B)}},
        // Alt as Esc and the key.
        {"Alt-Q", "\x1bq", {K(0x1000, A)}},
        {"Alt-J", "\x1bj", {K(0x2400, A)}},
        {"Alt-L", "\x1bl", {K(0x2600, A)}},
        {"Alt-H", "\x1bh", {K(0x2300, A)}},
        {"Alt-Shift-Q", "\x1bQ", {K(0x1000, A | S)}},
        {"Alt-1 Alt-0 Alt-=", "\0331\0330\033=", {K(0x7800, A), K(0x8100, A), K(0x8300, A)}},
        {"Alt-Backspace", "\x1b\x7f", {K(0x0E00, A)}},
        {"Alt-Enter", "\x1b\r", {K(0x1C00, A)}},
        // Function keys.
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {K(0x3B00), K(0x3C00), K(0x3D00), K(0x3E00)}},
        {"F5-F10",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {K(0x3F00), K(0x4000), K(0x4100), K(0x4200), K(0x4300), K(0x4400)}},
        {"F11 F12", "\x1b[23~\x1b[24~", {K(0x8500), K(0x8600)}},
        {"Linux console F1-F5",
         "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
         {K(0x3B00), K(0x3C00), K(0x3D00), K(0x3E00), K(0x3F00)}},
        {"rxvt F1-F4",
         "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
         {K(0x3B00), K(0x3C00), K(0x3D00), K(0x3E00)}},
        {"Shift-F1", "\x1b[1;2P", {K(0x5400, S)}},
        {"old xterm Shift-F1", "\x1bO2P", {K(0x5400, S)}},
        {"Ctrl-F1", "\x1b[1;5P", {K(0x5E00, C)}},
        {"Alt-F1", "\x1b[1;3P", {K(0x6800, A)}},
        {"Shift-F5", "\x1b[15;2~", {K(0x5800, S)}},
        {"Ctrl-F10", "\x1b[21;5~", {K(0x6700, C)}},
        {"Alt-F10", "\x1b[21;3~", {K(0x7100, A)}},
        {"Ctrl-F11 Shift-F12 Alt-F12",
         "\x1b[23;5~\x1b[24;2~\x1b[24;3~",
         {K(0x8900, C), K(0x8800, S), K(0x8C00, A)}},
        {"rxvt Shift-F3 Shift-F10", "\x1b[25~\x1b[34~", {K(0x5600, S), K(0x5D00, S)}},
        {"rxvt Ctrl-F1", "\x1b[11^", {K(0x5E00, C)}},
        // Cursor and editing keys.
        {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {K(0x4800), K(0x5000), K(0x4D00), K(0x4B00)}},
        {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {K(0x4800), K(0x5000), K(0x4D00), K(0x4B00)}},
        {"Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", {K(0x4700), K(0x4F00), K(0x4700), K(0x4F00)}},
        {"tilde Home End",
         "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
         {K(0x4700), K(0x4F00), K(0x4700), K(0x4F00)}},
        {"Ins Del PgUp PgDn",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {K(0x5200), K(0x5300), K(0x4900), K(0x5100)}},
        {"Shift-Up keeps its scan code", "\x1b[1;2A", {K(0x4800, S)}},
        {"Ctrl arrows",
         "\x1b[1;5A\x1b[1;5B\x1b[1;5D\x1b[1;5C",
         {K(0x8D00, C), K(0x9100, C), K(0x7300, C), K(0x7400, C)}},
        {"Ctrl-Home Ctrl-End", "\x1b[1;5H\x1b[1;5F", {K(0x7700, C), K(0x7500, C)}},
        {"Ctrl-PgUp Ctrl-PgDn", "\x1b[5;5~\x1b[6;5~", {K(0x8400, C), K(0x7600, C)}},
        {"Alt arrows",
         "\x1b[1;3A\x1b[1;3B\x1b[1;3D\x1b[1;3C",
         {K(0x9800, A), K(0xA000, A), K(0x9B00, A), K(0x9D00, A)}},
        {"Ctrl-Shift-Up", "\x1b[1;6A", {K(0x8D00, C | S)}},
        {"Meta-Up", "\x1b[1;9A", {K(0x9800, A)}},
        {"rxvt Shift and Ctrl arrows",
         "\x1b[a\x1bOa\x1bOd",
         {K(0x4800, S), K(0x8D00, C), K(0x7300, C)}},
        {"rxvt Shift-Del Ctrl-Home Ctrl-Shift-Ins",
         "\x1b[3$\x1b[7^\x1b[2@",
         {K(0x5300, S), K(0x7700, C), K(0x9200, C | S)}},
        {"Esc prefix makes Alt", "\x1b\x1b[A", {K(0x9800, A)}},
        {"Shift-Tab", "\x1b[Z", {K(0x0F00, S)}},
        {"modifyOtherKeys", "\x1b[27;5;9~\x1b[27;3;97~", {K(0x9400, C), K(0x1E00, A)}},
        {"CSI u", "\x1b[13;3u\x1b[97;5u", {K(0x1C00, A), K(0x1E01, C)}},
        {"keypad application mode", "\x1bOM\x1bOp\x1bOk", {K(0x1C0D), K(0x0B30), K(0x0D2B, S)}},
        // What is no key vanishes whole.
        {"device attributes report", "\x1b[?1;2cx", {K(0x2D78)}},
        {"bracketed paste marks", "\x1b[200~hi\x1b[201~", {K(0x2368), K(0x1769)}},
        {"focus report", "\x1b[I\x1b[O", {}},
        {"unknown tilde code", "\x1b[99~", {}},
        {"X10 mouse report", "\x1b[M !!x", {K(0x2D78)}},
        {"SGR mouse report", "\x1b[<0;3;4M", {}},
        {"too many parameters", "\x1b[1;2;3;4;5;6A", {}},
        {"intermediate byte", "\x1b[2 q", {}},
        {"unknown Linux console key", "\x1b[[Z", {}},
        {"sequence cut by Enter", "\x1b[1\r", {K(0x1C0D)}},
        {"sequence cut by a new one", "\x1b[1;\x1b[B", {K(0x5000)}},
        // Characters beyond ASCII.
        {"e acute", "é", {K(0x0082)}},
        {"box corner", "╔", {K(0x00C9)}},
        {"no such character", "€x", {K(0x2D78)}},
        {"stray continuation byte", "\x80x", {K(0x2D78)}},
        {"broken UTF-8", "\xC3x", {K(0x2D78)}},
    };
    return rows;
}

TEST(KeyDecoder, TableWholeAndSplitIntoSingleBytes) {
    for (const Row& row : Rows()) {
        EXPECT_EQ(Describe(Decode({row.bytes}, false)), Describe(row.keys)) << row.what;
        std::vector<std::string> bytes;
        for (char c : row.bytes) bytes.emplace_back(1, c);
        EXPECT_EQ(Describe(Decode(bytes, false)), Describe(row.keys)) << row.what << " (split)";
    }
}

TEST(KeyDecoder, ReadsEndingInABurst) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<DecodedKey> keys;
    };
    const Case cases[] = {
        // A read that ends after Esc settles it: what follows is typed later.
        {"Esc then [A typed later", {"\x1b", "[A"}, {K(0x011B), K(0x1A5B), K(0x1E41, S)}},
        {"Esc Esc", {"\x1b\x1b"}, {K(0x011B), K(0x011B)}},
        {"Esc [ alone is Alt-[", {"\x1b["}, {K(0x1A00, A)}},
        {"Esc O alone is Alt-O", {"\x1bO"}, {K(0x1800, A | S)}},
        {"Esc then a letter", {"\x1b", "x"}, {K(0x011B), K(0x2D78)}},
        // A sequence with parameters is clearly unfinished and waits across reads.
        {"parameters across reads", {"\x1b[1", ";5", "A"}, {K(0x8D00, C)}},
        {"tilde across reads", {"\x1b[2", "4~"}, {K(0x8600)}},
        {"Linux console across reads", {"\x1b[[", "B"}, {K(0x3C00)}},
        {"UTF-8 across reads", {"\xC3", "\xA9"}, {K(0x0082)}},
        {"LF of a CR LF in the next read", {"\r", "\n"}, {K(0x1C0D)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(Decode(c.chunks, true)), Describe(c.keys)) << c.what;
    }
}

TEST(KeyDecoder, WaitsOnlyWhereMoreBytesCouldChangeTheKey) {
    struct Case {
        std::string bytes;
        bool waiting;
    };
    const Case cases[] = {
        {"\x1b", true},    {"\x1b\x1b", true}, {"\x1b[", true},  {"\x1bO", true}, {"\x1b[1", false},
        {"\x1b[A", false}, {"a", false},       {"\x1bx", false}, {"", false},
    };
    for (const Case& c : cases) {
        pc::KeyDecoder decoder;
        pc::InitKeyDecoder(decoder, pc::TerminalCharset::Utf8);
        std::vector<DecodedKey> out;
        pc::DecodeKeyBytes(decoder, c.bytes, out);
        EXPECT_EQ(pc::KeyDecoderWaiting(decoder), c.waiting) << Describe(out);
    }
}

TEST(KeyDecoder, RawCp437TerminalSendsCodesAsTheyAre) {
    EXPECT_EQ(Describe(Decode({"\202\311a"}, false, pc::TerminalCharset::Cp437)),
              Describe({K(0x0082), K(0x00C9), K(0x1E61)}));
    // The same bytes from a UTF-8 terminal are no characters.
    EXPECT_EQ(Describe(Decode({"\202\311a"}, false)), Describe({K(0x1E61)}));
}

}  // namespace

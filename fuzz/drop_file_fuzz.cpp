// Drop files a BBS might write, valid and not, through the bridge's reader. With the first
// byte's low bit set the file is a valid DOOR32.SYS or DOOR.SYS with up to three lines replaced
// by tokens or added, each pair of bytes saying where and what (so that files wrong in one
// line, or oddly made but right, are met often); otherwise the bytes are the file. Nothing may
// crash; a file that is read must go back, with the door's figures, as one that reads the same,
// and byte for byte as it came but for the texts of the lines the door owns (the minutes, the
// seconds and the security level): their ends, every other line and whatever follows an
// end-of-file mark are the BBS's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bridge/drop_file.h"
#include "tools/common/host_node.h"

namespace {

constexpr std::string_view kTokens[] = {"0",     "1",     "2",      "3",     "-1",   "5",
                                        "38400", "COM0:", "COM1:",  "com9:", "GR",   "NG",
                                        "7E",    "xx",    "",       " ",     "Jane", "30",
                                        "45",    "99999", "\x01",   "Y",     "N",    "\xB0",
                                        "24",    "65536", "-40000", "\x1A",  "COM1", "1,2,3"};
constexpr std::string_view kEnds[] = {"\r\n", "\n", "\r\n", "\n", "\r"};

const std::vector<std::string> kDoor32 = {"2",    "5",  "38400", "BBS", "3", "Jane Real",
                                          "Jane", "30", "45",    "1",   "2"};
const std::vector<std::string> kDoorSys = {
    "COM1:", "2400", "8",  "1",  "19200", "Y",        "Y",    "Y",  "Y",  "Jane", "Bergen",
    "555",   "555",  "PW", "20", "3",     "01/01/99", "2700", "45", "GR", "24"};

std::string FromTokens(bool door32, const uint8_t* data, std::size_t size) {
    std::vector<std::string> lines = door32 ? kDoor32 : kDoorSys;
    std::vector<std::string_view> ends(lines.size(), "\r\n");
    // A few changes at most: more and hardly any file is still valid.
    for (std::size_t i = 0; i + 1 < size && i < 6; i += 2) {
        const std::size_t at = data[i] % (lines.size() + 2);
        if (at >= lines.size()) {
            lines.emplace_back(kTokens[data[i + 1] % std::size(kTokens)]);
            ends.push_back("\n");
            continue;
        }
        lines[at] = kTokens[data[i + 1] % std::size(kTokens)];
        ends[at] = kEnds[(data[i + 1] / std::size(kTokens)) % std::size(kEnds)];
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + std::string(ends[i]);
    return out;
}

// The file as read with the texts of the lines at the given places replaced.
std::string WithLines(std::string_view content, const std::vector<std::size_t>& places,
                      const std::vector<std::string>& texts) {
    const std::size_t mark = std::min(content.find('\x1A'), content.size());
    std::string out;
    std::size_t start = 0;
    for (std::size_t line = 0; start < mark; ++line) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos || end > mark) end = mark;
        std::size_t text_end = end;
        if (text_end > start && content[text_end - 1] == '\r') --text_end;
        std::string_view text = content.substr(start, text_end - start);
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (places[i] == line) text = texts[i];
        }
        out += text;
        out += content.substr(text_end, std::min(end + 1, mark) - text_end);
        start = end + 1;
    }
    out += content.substr(mark);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool tokens = (data[0] & 1) != 0;
    const char* name = (data[0] & 2) != 0 ? "door32.sys" : (data[0] & 4) != 0 ? "DOOR.SYS" : "x";
    const std::string content =
        tokens ? FromTokens((data[0] & 2) != 0, data + 1, size - 1)
               : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string error;
    const auto drop = bridge::ParseDropFile(content, name, error);
    if (!drop) {
        if (error.empty()) std::abort();
        return 0;
    }
    DropRecord record = host_node::TemplateDropRecord();
    HostConfig config = host_node::TemplateHostConfig();
    const std::string line = bridge::LineForm(*drop, {});
    bridge::FillRecords(*drop, 1, line.empty(), record, config);
    if (record.TimeLeft() < 0 || record.TimeLeft() > 999) std::abort();
    const std::string back = bridge::UpdatedDropFile(*drop, 12, 7);
    std::vector<std::size_t> owned{drop->minutes_line, drop->security_line};
    std::vector<std::string> figures{"12", "7"};
    if (drop->seconds_line != 0) {
        owned.push_back(drop->seconds_line);
        figures.push_back("720");
    }
    if (back != WithLines(content, owned, figures)) std::abort();
    const auto again = bridge::ParseDropFile(back, name, error);
    if (!again || again->minutes_left != 12 || again->security != 7 ||
        again->user_name != drop->user_name || again->format != drop->format) {
        std::abort();
    }
    return 0;
}

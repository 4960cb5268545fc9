#include "tools/bridge/drop_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <utility>

namespace bridge {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The fields of a file: its lines with leading and trailing blank lines left out, each with
// its line number in the file for messages.
struct Fields {
    std::vector<std::string_view> values;
    std::vector<std::size_t> physical;  // index into CallerDrop::lines

    std::size_t LineNumber(std::size_t field) const { return physical[field] + 1; }
};

class Reader {
public:
    Reader(const Fields& fields, std::string& error) : fields_(fields), error_(error) {}

    // Field k (from 1) as text, or empty when the file is shorter.
    std::string Text(std::size_t k) const {
        return k <= fields_.values.size() ? std::string(Trim(fields_.values[k - 1])) : "";
    }
    bool Number(std::size_t k, const char* what, long low, long high, long& out) {
        const std::string text = Text(k);
        const char* end = text.data() + text.size();
        auto [stop, failure] = std::from_chars(text.data(), end, out);
        if (failure != std::errc() || stop != end || out < low || out > high) {
            Fail(k, std::string("expected ") + what + " (" + std::to_string(low) + " to " +
                        std::to_string(high) + "), found \"" + text + "\"");
            return false;
        }
        return true;
    }
    void Fail(std::size_t k, const std::string& why) {
        error_ = "line " + std::to_string(fields_.LineNumber(k - 1)) + ": " + why;
    }
    std::size_t Physical(std::size_t k) const { return fields_.physical[k - 1]; }

private:
    const Fields& fields_;
    std::string& error_;
};

bool ParseDoor32(Reader& in, CallerDrop& drop) {
    long comm = 0, handle = 0, baud = 0, record = 0, emulation = 0, node = 0;
    if (!in.Number(1, "a comm type", 0, 2, comm) ||
        !in.Number(2, "a handle", -1, 1L << 30, handle) ||
        !in.Number(3, "a speed", 0, 1L << 30, baud) ||
        !in.Number(5, "a user record number", 0, 1L << 30, record) ||
        !in.Number(8, "a security level", 0, 65535, drop.security) ||
        !in.Number(9, "the minutes left", -32768, 32767, drop.minutes_left) ||
        !in.Number(10, "an emulation", 0, 4, emulation) ||
        !in.Number(11, "a node number", 0, 1L << 30, node)) {
        return false;
    }
    drop.comm = CommType(comm);
    drop.handle = int(handle);
    drop.baud = baud;
    drop.bbs_name = in.Text(4);
    // Doors show the handle the caller is known by on the BBS; the real name when there is none.
    drop.user_name = in.Text(7).empty() ? in.Text(6) : in.Text(7);
    if (drop.user_name.empty()) {
        in.Fail(6, "the caller's name is empty");
        return false;
    }
    drop.ansi = emulation >= 1;
    drop.security_line = in.Physical(8);
    drop.minutes_line = in.Physical(9);
    return true;
}

bool ParseDoorSys(Reader& in, CallerDrop& drop) {
    // COM<n>: with or without its colon.
    std::string port = Lower(in.Text(1));
    if (!port.empty() && port.back() == ':') port.pop_back();
    long com = -1;
    if (port.size() > 3 && port.rfind("com", 0) == 0) {
        const char* end = port.data() + port.size();
        auto [stop, failure] = std::from_chars(port.data() + 3, end, com);
        if (failure != std::errc() || stop != end) com = -1;
    }
    if (com < 0 || com > 8) {
        in.Fail(1, "expected a port COM0: to COM8:, found \"" + in.Text(1) + "\"");
        return false;
    }
    long node = 0;
    if (!in.Number(2, "a speed", 0, 1L << 30, drop.baud) ||
        !in.Number(4, "a node number", 0, 1L << 30, node) ||
        !in.Number(15, "a security level", 0, 65535, drop.security) ||
        !in.Number(16, "the times called", 0, 1L << 30, drop.times_called) ||
        !in.Number(19, "the minutes left", -32768, 32767, drop.minutes_left)) {
        return false;
    }
    const std::string graphics = Lower(in.Text(20));
    if (graphics != "gr" && graphics != "ng" && graphics != "7e") {
        in.Fail(20, "expected a graphics mode GR, NG or 7E, found \"" + in.Text(20) + "\"");
        return false;
    }
    if (!in.Text(21).empty() && !in.Number(21, "a page length", 0, 255, drop.screen_length)) {
        return false;
    }
    drop.comm = com == 0 ? CommType::Local : CommType::Serial;
    drop.com_port = int(com);
    drop.user_name = in.Text(10);
    if (drop.user_name.empty()) {
        in.Fail(10, "the caller's name is empty");
        return false;
    }
    drop.location = in.Text(11);
    drop.phone = in.Text(12);
    drop.sysop_name = in.Text(35);
    drop.ansi = graphics == "gr";
    drop.security_line = in.Physical(15);
    drop.seconds_line = in.Physical(18);
    drop.minutes_line = in.Physical(19);
    return true;
}

}  // namespace

std::optional<CallerDrop> ParseDropFile(std::string_view content, std::string_view file_name,
                                        std::string& error) {
    if (content.size() > kMaxDropFileSize) {
        error = "longer than " + std::to_string(kMaxDropFileSize) + " bytes: not a drop file";
        return std::nullopt;
    }
    CallerDrop drop;
    // A DOS text file may end with Ctrl-Z; what follows it is not the file's to read, but it
    // goes back as it came.
    const std::size_t end_mark = std::min(content.find('\x1A'), content.size());
    drop.after_end_mark = content.substr(end_mark);
    content = content.substr(0, end_mark);
    {
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string_view::npos) end = content.size();
            std::string_view line = content.substr(start, end - start);
            std::string line_end = end < content.size() ? "\n" : "";
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
                line_end.insert(0, 1, '\r');
            }
            for (char c : line) {
                const auto b = static_cast<unsigned char>(c);
                if ((b < 0x20 && c != '\t') || b == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%02X", b);
                    error = "line " + std::to_string(drop.lines.size() + 1) +
                            ": not text (a byte " + hex + "h)";
                    return std::nullopt;
                }
            }
            drop.lines.emplace_back(line);
            drop.line_ends.push_back(std::move(line_end));
            start = end + 1;
        }
    }
    Fields fields;
    for (std::size_t i = 0; i < drop.lines.size(); ++i) {
        fields.values.push_back(drop.lines[i]);
        fields.physical.push_back(i);
    }
    const auto blank = [](std::string_view s) { return Trim(s).empty(); };
    while (!fields.values.empty() && blank(fields.values.back())) {
        fields.values.pop_back();
        fields.physical.pop_back();
    }
    std::size_t leading = 0;
    while (leading < fields.values.size() && blank(fields.values[leading])) ++leading;
    fields.values.erase(fields.values.begin(), fields.values.begin() + long(leading));
    fields.physical.erase(fields.physical.begin(), fields.physical.begin() + long(leading));
    if (fields.values.empty()) {
        error = "the drop file is empty";
        return std::nullopt;
    }

    const std::string name = Lower(file_name);
    if (name == "door32.sys") {
        drop.format = DropFormat::Door32;
    } else if (name == "door.sys") {
        drop.format = DropFormat::DoorSys;
    } else {
        drop.format = Lower(Trim(fields.values[0])).rfind("com", 0) == 0 ? DropFormat::DoorSys
                                                                         : DropFormat::Door32;
    }

    if (drop.format == DropFormat::Door32 && fields.values.size() > kDoor32Lines) {
        // Every field of DOOR32.SYS but the handle has a value; blank lines between them are
        // a host's stray ones.
        Fields kept;
        for (std::size_t i = 0; i < fields.values.size(); ++i) {
            if (blank(fields.values[i])) continue;
            kept.values.push_back(fields.values[i]);
            kept.physical.push_back(fields.physical[i]);
        }
        fields = kept;
    }
    const std::size_t wanted = drop.format == DropFormat::Door32 ? kDoor32Lines : kDoorSysShortest;
    const char* format_name = drop.format == DropFormat::Door32 ? "DOOR32.SYS" : "DOOR.SYS";
    if (fields.values.size() < wanted) {
        error = "line " + std::to_string(fields.physical.back() + 2) + ": " + format_name +
                " ends after " + std::to_string(fields.values.size()) + " lines, " +
                std::to_string(wanted) + " needed";
        return std::nullopt;
    }
    Reader reader(fields, error);
    const bool parsed =
        drop.format == DropFormat::Door32 ? ParseDoor32(reader, drop) : ParseDoorSys(reader, drop);
    if (!parsed) return std::nullopt;
    return drop;
}

std::optional<CallerDrop> ReadDropFile(const fs::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::error_code failed;
    if (!in || fs::is_directory(path, failed)) {
        error = "cannot read the drop file";
        return std::nullopt;
    }
    std::string content(kMaxDropFileSize + 1, '\0');
    in.read(content.data(), std::streamsize(content.size()));
    content.resize(std::size_t(in.gcount()));
    return ParseDropFile(content, path.filename().string(), error);
}

std::string LineForm(const CallerDrop& drop, bool stdin_is_socket) {
    switch (drop.comm) {
        case CommType::Local: return "";
        case CommType::Serial:
            if (drop.format == DropFormat::DoorSys) {
                return "tty:/dev/ttyS" + std::to_string(drop.com_port - 1);
            }
            break;
        case CommType::Telnet: break;
    }
    const char* kind = drop.comm == CommType::Telnet ? "telnet-fd:" : "fd:";
    if (drop.handle > 0 || (drop.handle == 0 && stdin_is_socket)) {
        return kind + std::to_string(drop.handle);
    }
    return "stdio";
}

void FillRecords(const CallerDrop& drop, int node, bool local, DropRecord& record,
                 HostConfig& config) {
    record.SetUserName(drop.user_name);
    record.SetLocation(drop.location);
    record.SetPhoneNumber(drop.phone);
    record.SetSecurityLevel(uint16_t(drop.security));
    // The door keeps its budget within 0 to 999 minutes.
    record.SetTimeLeft(int16_t(std::clamp(drop.minutes_left, 0L, 999L)));
    record.SetAnsiEnabled(drop.ansi);
    record.SetLocalLogon(local);
    record.SetComPort(local ? 0 : 1);
    record.SetCommDriver(0);
    record.SetNodeNumber(uint8_t(node));
    if (drop.baud > 0) {
        record.SetBaudRate(int32_t(drop.baud));
        record.SetLockedRate(int32_t(drop.baud));
    }
    if (drop.times_called > 0) record.SetTimesCalled(uint16_t(std::min(drop.times_called, 65535L)));
    if (drop.screen_length > 0) record.SetScreenLength(uint16_t(drop.screen_length));
    if (!drop.bbs_name.empty()) config.SetBbsName(drop.bbs_name);
    if (!drop.sysop_name.empty()) config.SetSysopName(drop.sysop_name);
}

std::string UpdatedDropFile(const CallerDrop& drop, long minutes_left, long security) {
    std::vector<std::string> lines = drop.lines;
    lines[drop.minutes_line] = std::to_string(minutes_left);
    lines[drop.security_line] = std::to_string(security);
    if (drop.seconds_line != 0) lines[drop.seconds_line] = std::to_string(minutes_left * 60);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + drop.line_ends[i];
    return out + drop.after_end_mark;
}

}  // namespace bridge

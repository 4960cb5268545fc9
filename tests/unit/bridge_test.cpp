#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tools/bridge/drop_file.h"
#include "tools/common/host_node.h"

namespace {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::string>& lines, const std::string& end) {
    std::string out;
    for (const std::string& line : lines) out += line + end;
    return out;
}

std::vector<std::string> Door32Lines(const std::string& comm, const std::string& handle) {
    return {comm, handle, "38400", "Night Hall BBS", "3", "Jane Real", "JaneC", "30",
            "45", "1",    "2"};
}

// DOOR.SYS, its first `count` lines (52 is the whole form).
std::vector<std::string> DoorSysLines(const std::string& port, const std::string& graphics,
                                      std::size_t count) {
    std::vector<std::string> lines = {port,
                                      "2400",
                                      "8",
                                      "1",
                                      "19200",
                                      "Y",
                                      "Y",
                                      "Y",
                                      "Y",
                                      "Rick Caller",
                                      "Lewisville, Tx.",
                                      "214 221-7814",
                                      "214 221-7815",
                                      "PASSWORD",
                                      "110",
                                      "1456",
                                      "03/14/88",
                                      "7560",
                                      "126",
                                      graphics,
                                      "23",
                                      "Y",
                                      "1,2,3",
                                      "7",
                                      "01/01/99",
                                      "1",
                                      "Y",
                                      "0",
                                      "0",
                                      "0",
                                      "999999",
                                      "10/22/88",
                                      "G:\\GAP\\MAIN",
                                      "G:\\GAP\\GEN",
                                      "Sam Sysop",
                                      "Ricky",
                                      "00:05",
                                      "Y",
                                      "Y",
                                      "Y",
                                      "14",
                                      "0",
                                      "03/14/88",
                                      "12:00",
                                      "11:00",
                                      "32767",
                                      "0",
                                      "0",
                                      "0",
                                      "A comment",
                                      "0",
                                      "0"};
    lines.resize(count);
    return lines;
}

struct Expected {
    std::string user;
    std::string location;
    std::string phone;
    uint16_t security;
    int16_t minutes;
    bool ansi;
    std::string line;  // TAVRIN_COM1's form; empty for a local call
    std::string bbs_name;
};

struct GoodRow {
    const char* name;
    const char* file_name;
    std::string content;
    Expected expected;
};

// Each fixture converted into the node's records, written and read back through the kit's
// record layouts, field by field.
TEST(BridgeDropFile, EachFormatAndItsEdgesBecomeTheNodesRecords) {
    std::vector<std::string> blank_lines = Door32Lines("1", "7");
    blank_lines.insert(blank_lines.begin() + 4, "");
    blank_lines.insert(blank_lines.begin(), " ");
    blank_lines.push_back("");
    blank_lines[11] = "0";  // the emulation, past the inserted lines: plain ASCII
    std::vector<std::string> no_alias = Door32Lines("2", "-1");
    no_alias[6] = "";
    std::vector<std::string> long_budget = Door32Lines("0", "0");
    long_budget[8] = "1500";
    std::string shortest = Join(DoorSysLines("com1:", "gr", 20), "\r\n");
    shortest.resize(shortest.size() - 2);
    const std::string no_colon = Join(DoorSysLines("COM1", "GR", 52), "\r\n") + "\x1A";
    const std::string template_bbs = host_node::TemplateHostConfig().BbsName().str();
    const GoodRow rows[] = {
        {"door32 telnet, CR LF",
         "door32.sys",
         Join(Door32Lines("2", "5"), "\r\n"),
         {"JaneC", "", "", 30, 45, true, "telnet-fd:5", "Night Hall BBS"}},
        {"door32 serial, LF, stray blank lines",
         "DOOR32.SYS",
         Join(blank_lines, "\n"),
         {"JaneC", "", "", 30, 45, false, "fd:7", "Night Hall BBS"}},
        {"door32 handle -1, no alias",
         "Door32.Sys",
         Join(no_alias, "\r\n"),
         {"Jane Real", "", "", 30, 45, true, "stdio", "Night Hall BBS"}},
        {"door32 handle 0 on a terminal",
         "door32.sys",
         Join(Door32Lines("2", "0"), "\r\n"),
         {"JaneC", "", "", 30, 45, true, "stdio", "Night Hall BBS"}},
        {"door32 local, a long budget",
         "door32.sys",
         Join(long_budget, "\r\n"),
         {"JaneC", "", "", 30, 999, true, "", "Night Hall BBS"}},
        {"door.sys 52 lines",
         "DOOR.SYS",
         Join(DoorSysLines("COM2:", "NG", 52), "\r\n"),
         {"Rick Caller", "Lewisville, Tx.", "214 221-7814", 110, 126, false, "tty:/dev/ttyS1",
          template_bbs}},
        {"door.sys 31 lines, local, LF",
         "door.sys",
         Join(DoorSysLines("COM0:", "GR", 31), "\n"),
         {"Rick Caller", "Lewisville, Tx.", "214 221-7814", 110, 126, true, "", template_bbs}},
        {"door.sys 20 lines, no last end",
         "door.sys",
         shortest,
         {"Rick Caller", "Lewisville, Tx.", "214 221-7814", 110, 126, true, "tty:/dev/ttyS0",
          template_bbs}},
        {"door.sys, COM1 without its colon, ending with Ctrl-Z",
         "door.sys",
         no_colon,
         {"Rick Caller", "Lewisville, Tx.", "214 221-7814", 110, 126, true, "tty:/dev/ttyS0",
          template_bbs}},
        {"another name, told by its first line",
         "drop.txt",
         Join(DoorSysLines("COM1:", "GR", 52), "\n"),
         {"Rick Caller", "Lewisville, Tx.", "214 221-7814", 110, 126, true, "tty:/dev/ttyS0",
          template_bbs}},
    };
    const testing_support::TempFolder folder("bridge-");
    for (const GoodRow& row : rows) {
        const Expected& expected = row.expected;
        std::string error;
        const std::optional<bridge::CallerDrop> drop =
            bridge::ParseDropFile(row.content, row.file_name, error);
        ASSERT_TRUE(drop) << row.name << ": " << error;
        const std::string line = bridge::LineForm(*drop, false);
        EXPECT_EQ(line, expected.line) << row.name;

        DropRecord record = host_node::TemplateDropRecord();
        HostConfig config = host_node::TemplateHostConfig();
        bridge::FillRecords(*drop, 4, line.empty(), record, config);
        const fs::path record_path = folder.Path("PCEDOOR.DA4");
        const fs::path config_path = folder.Path("EXPRESS.CF4");
        ASSERT_TRUE(host_node::WriteFileWhole(record_path, record.bytes, error)) << error;
        ASSERT_TRUE(host_node::WriteFileWhole(config_path, config.bytes, error)) << error;
        DropRecord read;
        HostConfig read_config;
        ASSERT_TRUE(host_node::ReadRecord(record_path, read, error)) << error;
        ASSERT_TRUE(host_node::ReadRecord(config_path, read_config, error)) << error;
        EXPECT_EQ(read.UserName().str(), expected.user) << row.name;
        EXPECT_EQ(read.Location().str(), expected.location) << row.name;
        EXPECT_EQ(read.PhoneNumber().str(), expected.phone) << row.name;
        EXPECT_EQ(read.SecurityLevel(), expected.security) << row.name;
        EXPECT_EQ(read.TimeLeft(), expected.minutes) << row.name;
        EXPECT_EQ(read.AnsiEnabled(), expected.ansi) << row.name;
        EXPECT_EQ(read.LocalLogon(), expected.line.empty()) << row.name;
        EXPECT_EQ(read.ComPort(), expected.line.empty() ? 0 : 1) << row.name;
        EXPECT_EQ(read.NodeNumber(), 4) << row.name;
        EXPECT_EQ(read_config.BbsName().str(), expected.bbs_name) << row.name;
        // The template's fields stay: the door names the caller's computer type from them.
        EXPECT_EQ(read_config.ComputerTypeName(read.ComputerType()), "IBM compatible") << row.name;
    }
}

TEST(BridgeDropFile, AHandleOfZeroIsStandardInputWhenThatIsASocket) {
    std::string error;
    const auto drop = bridge::ParseDropFile(Join(Door32Lines("2", "0"), "\n"), "door32.sys", error);
    ASSERT_TRUE(drop) << error;
    EXPECT_EQ(bridge::LineForm(*drop, true), "telnet-fd:0");
    EXPECT_EQ(bridge::LineForm(*drop, false), "stdio");
}

TEST(BridgeDropFile, GarbledFilesNameTheLine) {
    std::vector<std::string> bad_security = Door32Lines("2", "5");
    bad_security[7] = "high";
    std::vector<std::string> no_names = Door32Lines("2", "5");
    no_names[5] = no_names[6] = "";
    struct Row {
        const char* file_name;
        std::string content;
        const char* error;
    } rows[] = {
        {"door32.sys", "", "the drop file is empty"},
        {"door32.sys", "\r\n \r\n\n", "the drop file is empty"},
        {"door32.sys", Join(Door32Lines("3", "5"), "\r\n"),
         "line 1: expected a comm type (0 to 2), found \"3\""},
        {"door32.sys", "\n\n" + Join(bad_security, "\n"), "line 10: expected a security level"},
        {"door32.sys", Join(no_names, "\n"), "line 6: the caller's name is empty"},
        {"door32.sys", "2\r\n5\r\nx\0y\r\n", "line 3: not text (a byte 00h)"},
        {"door32.sys", std::string(bridge::kMaxDropFileSize + 1, '1'), "longer than 65536 bytes"},
        {"door32.sys", Join({"2", "5", "38400"}, "\n"),
         "line 4: DOOR32.SYS ends after 3 lines, 11 needed"},
        {"door.sys", Join(DoorSysLines("COMX:", "GR", 52), "\n"),
         "line 1: expected a port COM0: to COM8:"},
        {"door.sys", Join(DoorSysLines("COM1:", "GR", 19), "\n"),
         "line 20: DOOR.SYS ends after 19 lines, 20 needed"},
        {"door.sys", Join(DoorSysLines("COM1:", "XX", 52), "\n"),
         "line 20: expected a graphics mode"},
    };
    rows[5].content = std::string("2\r\n5\r\nx\0y\r\n", 11);
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(bridge::ParseDropFile(row.content, row.file_name, error)) << row.error;
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

TEST(BridgeDropFile, AFolderOrAMissingFileIsNoDropFile) {
    const testing_support::TempFolder folder("bridge-");
    for (const std::string& path : {folder.str(), folder.Path("door32.sys")}) {
        std::string error;
        EXPECT_FALSE(bridge::ReadDropFile(path, error)) << path;
        EXPECT_EQ(error, "cannot read the drop file") << path;
    }
}

// What goes back: the minutes and the security level where the file had them, every other
// line, each line's end and whatever follows an end-of-file mark as they were.
TEST(BridgeDropFile, WrittenBackWithTheDoorsMinutesAndLevel) {
    struct Row {
        const char* file_name;
        std::string content;
        std::string expected;
    };
    std::vector<std::string> door32 = Door32Lines("2", "5");
    std::vector<std::string> door32_back = door32;
    door32_back[7] = "0";
    door32_back[8] = "12";
    std::vector<std::string> door_sys = DoorSysLines("COM1:", "GR", 31);
    std::vector<std::string> door_sys_back = door_sys;
    door_sys_back[14] = "0";
    door_sys_back[17] = "720";
    door_sys_back[18] = "12";
    const Row rows[] = {
        {"door32.sys", Join(door32, "\r\n"), Join(door32_back, "\r\n")},
        {"door32.sys", Join(door32, "\n") + "\n", Join(door32_back, "\n") + "\n"},
        {"DOOR.SYS", Join(door_sys, "\n"), Join(door_sys_back, "\n")},
        {"door32.sys", Join(door32, "\r\n") + "\r\n\x1A\x1A host's note\r\n",
         Join(door32_back, "\r\n") + "\r\n\x1A\x1A host's note\r\n"},
        {"DOOR.SYS", Join(door_sys, "\n") + "\r\x1A", Join(door_sys_back, "\n") + "\r\x1A"},
        {"door32.sys", "\n" + Join(door32, "\n") + "\r\n\r\n",
         "\n" + Join(door32_back, "\n") + "\r\n\r\n"},
    };
    for (const Row& row : rows) {
        std::string error;
        const auto drop = bridge::ParseDropFile(row.content, row.file_name, error);
        ASSERT_TRUE(drop) << error;
        EXPECT_EQ(bridge::UpdatedDropFile(*drop, 12, 0), row.expected) << row.file_name;
    }
}

TEST(BridgeNodes, NineHeldNodesLeaveNoneForATenthAndAFreedOneIsTakenAgain) {
    const testing_support::TempFolder folder("bridge-");
    std::vector<host_node::NodeLock> held;
    std::string error;
    for (int node = host_node::kFirstNode; node <= host_node::kLastNode; ++node) {
        std::optional<host_node::NodeLock> lock = host_node::TakeFreeNode(folder.str(), error);
        ASSERT_TRUE(lock) << error;
        EXPECT_EQ(lock->node(), node);
        held.push_back(std::move(*lock));
    }
    EXPECT_FALSE(host_node::TakeFreeNode(folder.str(), error));
    EXPECT_NE(error.find("every node (1 to 9) is busy"), std::string::npos) << error;
    held[3] = host_node::NodeLock();
    const std::optional<host_node::NodeLock> again = host_node::TakeFreeNode(folder.str(), error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->node(), 4);
}

TEST(BridgeNodes, AFileWrittenOverIsWholeAndKeepsItsPermissions) {
    const testing_support::TempFolder folder("bridge-");
    const fs::path path = folder.Path("door32.sys");
    folder.Write("door32.sys", "old");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    const std::string bytes = "new and longer";
    std::string error;
    ASSERT_TRUE(host_node::WriteFileWhole(
        path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error))
        << error;
    EXPECT_EQ(folder.Read("door32.sys"), bytes);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(path.string() + ".new"));
}

TEST(BridgeNodes, ARecordFileOfTheWrongSizeIsNotRead) {
    const testing_support::TempFolder folder("bridge-");
    folder.Write("PCEDOOR.DA1", std::string(DropRecord::kSize - 1, '\0'));
    DropRecord record;
    std::string error;
    EXPECT_FALSE(host_node::ReadRecord(folder.Path("PCEDOOR.DA1"), record, error));
    EXPECT_NE(error.find("holds 1703 bytes, not 1704"), std::string::npos) << error;
}

}  // namespace

// The sysop's host-file tool, run as a program: the records it writes are what the kit reads,
// what it prints it reads back to the same bytes, and bad input changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_files.h"
#include "kit/core/host_records.h"
#include "kit/units.h"
#include "platform/files.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = KORVAIL_BINARY_DIR "/hostfile";

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

class HostFileToolTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_.Path("PCE")); }

    fs::path InHost(const std::string& name) const { return folder_.Path("PCE/" + name); }

    // Runs the tool with the arguments, input on its standard input.
    ToolRun Run(const std::vector<std::string>& arguments, const std::string& input = "") {
        const fs::path in = folder_.Path("stdin"), out = folder_.Path("stdout"),
                       err = folder_.Path("stderr");
        std::ofstream(in, std::ios::binary) << input;
        std::string command = Quoted(kTool);
        for (const std::string& a : arguments) command += " " + Quoted(a);
        command += " < " + Quoted(in.string()) + " > " + Quoted(out.string()) + " 2> " +
                   Quoted(err.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    }

    // A machine whose drive C: is the test's folder, with the host in C:\PCE and node 1.
    void BootKit() {
        testing_support::BootTestMachine({.drives = {folder_.AsDrive('C')}});
        InitUnits();
        Call.HostDir = "C:\\PCE\\";
        Call.Node = 1;
    }

    testing_support::TempFolder folder_{"hostfile_tool_"};
};

// --- A value for every field, as text for the tool and as the accessor should give it ------

std::string TextValueFor(const FieldInfo& field, std::size_t room) {
    std::string text = std::string(field.name) + " \"q\" \\ \xE9";
    return text.substr(0, std::min(room, text.size()));
}
int64_t NumberFor(const FieldInfo& field) {
    switch (field.type) {
        case FieldType::Byte: return 1 + field.offset % 200;
        case FieldType::Bool: return 1;
        case FieldType::U16: return 40000 + field.offset;
        case FieldType::S16: return -20000 - field.offset;
        case FieldType::S32: return -1000000000LL - field.offset;
        case FieldType::Text: return 0;
    }
    return 0;
}
// The room the tool allows a text without a fixed size: up to the next field.
std::size_t RoomFor(std::span<const FieldInfo> fields, const FieldInfo& field, std::size_t size) {
    std::size_t next = size;
    for (const FieldInfo& other : fields)
        if (other.offset > field.offset && other.offset < next) next = other.offset;
    if (&fields[0] == &kHostConfigFields[0] && HostConfig::kComputerTypeNames > field.offset &&
        HostConfig::kComputerTypeNames < next) {
        next = HostConfig::kComputerTypeNames;
    }
    return std::min<std::size_t>(field.room, next - field.offset - 1);
}
std::string Escaped(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x80) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
std::string LinesFor(std::span<const FieldInfo> fields, std::size_t size,
                     const std::string& suffix = "") {
    std::string lines;
    for (const FieldInfo& field : fields) {
        lines += std::string(field.name) + suffix + " = ";
        if (field.type == FieldType::Text) {
            lines += Escaped(TextValueFor(field, RoomFor(fields, field, size)));
        } else {
            lines += std::to_string(NumberFor(field));
        }
        lines += "\n";
    }
    return lines;
}

const FieldInfo& Info(std::span<const FieldInfo> fields, const char* name) {
    for (const FieldInfo& f : fields)
        if (std::string(f.name) == name) return f;
    ADD_FAILURE() << "no field " << name;
    return fields[0];
}

// The accessor's value, as the kind of value the field holds.
template <typename T>
auto AsText(const T& value) {
    if constexpr (std::is_same_v<T, pc::Text>) {
        return value.str();
    } else {
        return std::string();
    }
}
template <typename T>
int64_t AsNumber(const T& value) {
    if constexpr (std::is_same_v<T, pc::Text>) {
        return 0;
    } else {
        return int64_t(value);
    }
}

#define CHECK_FIELD(record, fields, size, name, off, type, room)                              \
    {                                                                                         \
        const FieldInfo& info = Info(fields, #name);                                          \
        if constexpr (FieldType::type == FieldType::Text) {                                   \
            EXPECT_EQ(AsText(record.name()), TextValueFor(info, RoomFor(fields, info, size))) \
                << #name;                                                                     \
        } else {                                                                              \
            EXPECT_EQ(AsNumber(record.name()), NumberFor(info)) << #name;                     \
        }                                                                                     \
    }
#define CHECK_DROP(name, off, type, room) \
    CHECK_FIELD(Host.Drop, kDropRecordFields, DropRecord::kSize, name, off, type, room)
#define CHECK_CONFIG(name, off, type, room) \
    CHECK_FIELD(Host.Config, kHostConfigFields, HostConfig::kSize, name, off, type, room)
#define CHECK_STATS(name, off, type, room) \
    CHECK_FIELD(Host.Stats, kBbsStatsFields, BbsStatsRecord::kSize, name, off, type, room)

TEST_F(HostFileToolTest, EveryDropRecordAccessorReadsWhatTheToolWrote) {
    const ToolRun run = Run({"create", InHost("PCEDOOR.DA1").string()},
                            LinesFor(kDropRecordFields, DropRecord::kSize));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::file_size(InHost("PCEDOOR.DA1")), DropRecord::kSize);
    BootKit();
    LoadDropRecord();
    ASSERT_TRUE(Call.DropLoaded);
    KIT_DROP_RECORD_FIELDS(CHECK_DROP)
}

TEST_F(HostFileToolTest, EveryConfigurationAccessorReadsWhatTheToolWrote) {
    std::string lines = LinesFor(kHostConfigFields, HostConfig::kSize);
    lines += "ComputerTypeName[0] = IBM PC\nComputerTypeName[34] = \"Amiga \\x84\"\n";
    const ToolRun run = Run({"create", InHost("EXPRESS.CF1").string()}, lines);
    ASSERT_EQ(run.code, 0) << run.err;
    BootKit();
    LoadHostConfig();
    ASSERT_TRUE(Call.ConfigLoaded);
    KIT_HOST_CONFIG_FIELDS(CHECK_CONFIG)
    EXPECT_EQ(Host.Config.ComputerTypeName(0), "IBM PC");
    EXPECT_EQ(Host.Config.ComputerTypeName(1), "");
    EXPECT_EQ(Host.Config.ComputerTypeName(34), "Amiga \x84");
}

TEST_F(HostFileToolTest, ConferencesAndStatisticsAsTheKitReadsThem) {
    ToolRun run = Run({"create", InHost("CONFER.CFG").string(), "ConferenceName[3] = Third",
                       "ConferenceName = Main Board"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::file_size(InHost("CONFER.CFG")), 3 * ConferenceRecord::kSize);
    run = Run({"create", InHost("BBS.DAT").string()},
              LinesFor(kBbsStatsFields, BbsStatsRecord::kSize));
    ASSERT_EQ(run.code, 0) << run.err;

    BootKit();
    const std::pair<uint8_t, const char*> conferences[] = {
        {0, "Main Board"}, {1, "Main Board"}, {2, ""}, {3, "Third"}};
    for (auto [number, name] : conferences) {
        LoadConference(number);
        EXPECT_EQ(Host.Conference.ConferenceName(), name) << int(number);
    }
    pc::RecordFile file;
    ASSERT_TRUE(OpenHostFile(file, BbsStatsFilePath(), BbsStatsRecord::kSize));
    pc::ReadRecord(file, Host.Stats.bytes.data());
    pc::Close(file);
    KIT_BBS_STATS_FIELDS(CHECK_STATS)
}

// Random bytes everywhere, with text lengths a host would write.
std::vector<uint8_t> RandomDrop(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(DropRecord::kSize);
    for (uint8_t& b : bytes) b = uint8_t(random());
    for (const FieldInfo& f : kDropRecordFields) {
        if (f.type == FieldType::Text) bytes[f.offset] = uint8_t(random() % (f.room + 1));
    }
    return bytes;
}

TEST_F(HostFileToolTest, PrintedTextSetsTheSameBytesAgain) {
    const std::vector<uint8_t> original = RandomDrop(7);
    std::ofstream(InHost("PCEDOOR.DA1"), std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
    const ToolRun printed = Run({"print", InHost("PCEDOOR.DA1").string()});
    ASSERT_EQ(printed.code, 0) << printed.err;

    // Every named field's bytes cleared; set must bring each back from the printout alone.
    std::vector<uint8_t> cleared = original;
    for (const FieldInfo& f : kDropRecordFields) {
        std::size_t n = f.type == FieldType::Text  ? 1 + original[f.offset]
                        : f.type == FieldType::S32 ? 4
                        : (f.type == FieldType::U16 || f.type == FieldType::S16) ? 2
                                                                                 : 1;
        std::fill_n(cleared.begin() + f.offset, n, 0);
    }
    ASSERT_NE(cleared, original);
    std::ofstream(InHost("PCEDOOR.DA2"), std::ios::binary)
        .write(reinterpret_cast<const char*>(cleared.data()), std::streamsize(cleared.size()));
    const ToolRun set = Run({"set", InHost("PCEDOOR.DA2").string()}, printed.out);
    ASSERT_EQ(set.code, 0) << set.err;
    const std::string copy = Slurp(InHost("PCEDOOR.DA2"));
    EXPECT_EQ(copy, std::string(original.begin(), original.end()));
}

TEST_F(HostFileToolTest, SetChangesOnlyTheNamedFieldsAndKeepsBytesPastTheRecord) {
    std::vector<uint8_t> original = RandomDrop(11);
    for (int i = 0; i < 100; ++i) original.push_back(uint8_t(i));
    std::ofstream(InHost("PCEDOOR.DA1"), std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
    const ToolRun run = Run({"set", InHost("PCEDOOR.DA1").string()},
                            "# the sysop's changes\n\nTimeLeft = 45\n  SecurityLevel=0x10  \n");
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<uint8_t> expected = original;
    expected[DropRecord::At::TimeLeft] = 45;
    expected[DropRecord::At::TimeLeft + 1] = 0;
    expected[DropRecord::At::SecurityLevel] = 16;
    expected[DropRecord::At::SecurityLevel + 1] = 0;
    const std::string after = Slurp(InHost("PCEDOOR.DA1"));
    EXPECT_EQ(after, std::string(expected.begin(), expected.end()));
}

TEST_F(HostFileToolTest, CreateStartsFromAZeroedRecord) {
    const ToolRun run = Run({"create", InHost("PCEDOOR.DA1").string(), "UserName = ANN"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::string expected(DropRecord::kSize, '\0');
    expected.replace(0, 4, "\003ANN");
    EXPECT_EQ(Slurp(InHost("PCEDOOR.DA1")), expected);
}

TEST_F(HostFileToolTest, BadInputNamesTheLineAndTheFieldAndWritesNothing) {
    struct Row {
        std::string input;
        std::vector<std::string> said;
    } rows[] = {
        {"Foo = 1\n", {"line 1", "unknown field \"Foo\""}},
        {"UserName = A\nTimeLeft = 40000\n", {"line 2", "TimeLeft", "out of range -32768..32767"}},
        {"ComPort = 256\n", {"line 1", "ComPort", "out of range 0..255"}},
        {"SecurityLevel = -1\n", {"SecurityLevel", "out of range 0..65535"}},
        {"BaudRate = 2147483648\n", {"BaudRate", "out of range"}},
        {"UserName = " + std::string(31, 'x') + "\n",
         {"UserName", "text of 31 characters is longer than its room of 30"}},
        {"\n\nthis is not a field\n", {"line 3", "malformed line"}},
        {"TimeLeft = ten\n", {"TimeLeft", "not a number"}},
        {"UserName = \"no end\n", {"UserName", "no closing quote"}},
        {"UserName = \"bad \\q\"\n", {"UserName", "unknown escape"}},
        {"TimeLeft[2] = 5\n", {"TimeLeft", "takes no index"}},
        {"Time Left = 5\n", {"line 1", "malformed field name"}},
    };
    const DropRecord zero;
    for (const Row& row : rows) {
        std::ofstream(InHost("PCEDOOR.DA1"), std::ios::binary)
            .write(reinterpret_cast<const char*>(zero.bytes.data()), zero.kSize);
        const ToolRun run = Run({"set", InHost("PCEDOOR.DA1").string()}, row.input);
        EXPECT_EQ(run.code, 1) << row.input;
        for (const std::string& words : row.said) {
            EXPECT_NE(run.err.find(words), std::string::npos) << run.err << " lacks " << words;
        }
        EXPECT_NE(run.err.find("not written"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(InHost("PCEDOOR.DA1")), std::string(zero.bytes.begin(), zero.bytes.end()))
            << row.input;
    }
}

TEST_F(HostFileToolTest, TheKindOfRecordComesFromTheNameOrTheOption) {
    ToolRun run = Run({"create", folder_.Path("record.bin"), "BbsName = X"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("--kind="), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder_.Path("record.bin")));

    run = Run({"--kind=config", "create", folder_.Path("record.bin"), "BbsName = X"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::file_size(folder_.Path("record.bin")), HostConfig::kSize);
    run = Run({"print", folder_.Path("record.bin"), "--kind=config"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("BbsName = \"X\"\n"), std::string::npos) << run.out;

    // Lower-case names are the same files to DOS.
    run = Run({"create", InHost("pcedoor.da5").string(), "TimeLeft = 9"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::file_size(InHost("pcedoor.da5")), DropRecord::kSize);
}

TEST_F(HostFileToolTest, AFileShorterThanARecordIsRefused) {
    std::ofstream(InHost("PCEDOOR.DA1"), std::ios::binary) << std::string(100, 'x');
    ToolRun run = Run({"print", InHost("PCEDOOR.DA1").string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("less than one record of 1704"), std::string::npos) << run.err;
    run = Run({"set", InHost("PCEDOOR.DA1").string(), "TimeLeft = 1"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(Slurp(InHost("PCEDOOR.DA1")), std::string(100, 'x'));
    run = Run({"print", InHost("PCEDOOR.DA9").string()});
    EXPECT_EQ(run.code, 1);
}

TEST_F(HostFileToolTest, PrintShowsTextsQuotedWithEscapes) {
    const ToolRun made = Run({"create", InHost("EXPRESS.CF1").string(),
                              "PipeColor1 = \"\\x1B[0;37m\"", "SysopName = Sam \"the\" Sysop"});
    ASSERT_EQ(made.code, 0) << made.err;
    const ToolRun run = Run({"print", InHost("EXPRESS.CF1").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("PipeColor1 = \"\\x1B[0;37m\"\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("SysopName = \"Sam \\\"the\\\" Sysop\"\n"), std::string::npos);
    EXPECT_NE(run.out.find("ComBase = 0\n"), std::string::npos);
}

TEST_F(HostFileToolTest, TheSampleHostFilesAreAccepted) {
    const fs::path samples = fs::path(KORVAIL_SOURCE_DIR) / "examples" / "host";
    if (!fs::exists(samples)) GTEST_SKIP() << "no samples";
    for (const char* name : {"PCEDOOR.DA1", "EXPRESS.CF1", "CONFER.CFG", "BBS.DAT"}) {
        const fs::path text = samples / (std::string(name) + ".txt");
        if (!fs::exists(text)) continue;
        const ToolRun run = Run({"create", InHost(name).string()}, Slurp(text));
        EXPECT_EQ(run.code, 0) << name << ": " << run.err;
    }
}

}  // namespace

#include "kit/core/macros.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/units.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
    return out;
}

// A local call on Sunday 1 December 1996 at 9:05:07, with a host directory of its own.
class MacrosTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::MachineOptions options;
        options.clock_us = testing_support::At(1996, 12, 1, 9, 5, 7);
        testing_support::BootTestMachine(options);
        InitUnits();
        Call.CarrierCheck = false;
        Call.AnsiOn = true;

        const std::string name = fs::path(host_dir_.str()).filename().string();
        Call.HostDir = pc::Text("C:\\TMP\\" + name + "\\");
    }

    static std::string Expand(const std::string& input) {
        pc::Text text(input);
        ExpandMacros(text);
        return text.str();
    }

    void WriteHostFile(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(host_dir_.Path(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void WriteStats(int32_t total, uint16_t today) {
        BbsStatsRecord stats;
        stats.SetTotalCalls(total);
        stats.SetCallsToday(today);
        WriteHostFile("BBS.DAT", {stats.bytes.begin(), stats.bytes.end()});
    }
    void WriteConferences(const std::vector<std::string>& names) {
        std::vector<uint8_t> bytes;
        for (const std::string& name : names) {
            ConferenceRecord record;
            record.SetConferenceName(name);
            bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
        }
        WriteHostFile("CONFER.CFG", bytes);
    }

    // Under /tmp, with a name short enough for a DOS path.
    const testing_support::TempFolder host_dir_{"KM", "/tmp"};
};

struct Case {
    const char* input;
    std::string expected;
};

void CheckAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        pc::Text text(c.input);
        ExpandMacros(text);
        EXPECT_EQ(Printable(text.str()), Printable(c.expected)) << "input " << c.input;
    }
}

TEST_F(MacrosTest, EveryMacroOfTheTable) {
    Host.Drop.SetUserName("Ann Smith");
    Host.Drop.SetLocation("Ghent, Belgium");
    Host.Config.SetBbsName("The Board");
    Host.Config.SetSysopName("Sys Op");
    Host.Config.SetBbsLocation("Antwerp");
    Host.Drop.SetSecurityLevel(65535);
    Host.Drop.SetPhoneNumber("03-1234567");
    Host.Drop.SetLastTime("21:14");
    Host.Drop.SetLastDate("11-30-96");
    Host.Drop.SetLastConference(12);
    Host.Drop.SetMessagesPosted(40000);
    Host.Drop.SetMessagesReceived(7);
    Host.Drop.SetUploadCount(3);
    Host.Drop.SetDownloadCount(0);
    Host.Drop.SetRatio(10);
    Host.Drop.SetComputerType(2);
    Host.Config.SetComputerTypeName(2, "IBM PC/AT");
    Host.Drop.SetTimePerDay(90);
    Host.Drop.SetTopUploadCps(1650);
    Host.Drop.SetTopDownloadCps(3200);
    Host.Drop.SetDownloadBytesToday(-1);
    Host.Drop.SetUploadBytes(123456789);
    Host.Drop.SetDownloadBytes(2147483647);
    Host.Drop.SetTimesCalled(17);
    Host.Drop.SetTimeLeft(-5);
    Host.Drop.SetNodeNumber(3);
    Host.Drop.SetBaudRate(38400);
    CheckAll({
        {"@USERNAME@", "Ann Smith"},
        {"@LOCATION@", "Ghent, Belgium"},
        {"@BOARDNAME@", "The Board"},
        {"@SYSOP@", "Sys Op"},
        {"@BBSLOCATION@", "Antwerp"},
        {"@KITVERSION@", "2.67"},
        {"@SECLEVELS@", "65535"},
        {"@PHONENR@", "03-1234567"},
        {"@LASTTIME@", "21:14"},
        {"@LASTDATE@", "11-30-96"},
        {"@LASTCONF@", "12"},
        {"@MPOSTED@", "40000"},
        {"@MRECIVED@", "7"},
        {"@UPS@", "3"},
        {"@DOWNS@", "0"},
        {"@RATIO@", "10"},
        {"@COMPUTERTYPE@", "IBM PC/AT"},
        {"@TIMEDAY@", "90"},
        {"@TOPUPCPS@", "1650"},
        {"@TOPDOWNCPS@", "3200"},
        {"@DOWNBDAY@", "-1"},
        {"@UPK@", "123456789"},
        {"@DOWNK@", "2147483647"},
        {"@CALLS@", "17"},
        {"@TIMELEFT@", "-5"},
        {"@DATE@", "Sun 1996-12-01"},
        {"@TIME@", "9:05:07"},
        {"@NODENR@", "3"},
        {"@BAUD@", "Local"},
        {"a@MOREOFF@b@MOREON@c", "abc"},
    });
    Call.LocalMode = false;
    CheckAll({{"@BAUD@", "38400"}});
}

TEST_F(MacrosTest, NamesInEitherCase) {
    Host.Drop.SetUserName("Ann");
    CheckAll({
        {"Hi @username@!", "Hi Ann!"},
        {"Hi @UserName@!", "Hi Ann!"},
        {"@kitversion@@NodeNr@", "2.670"},
    });
}

TEST_F(MacrosTest, RatioTypeWords) {
    const char* words[] = {"files+bytes", "files only", "bytes only", "disabled"};
    for (uint16_t type = 0; type < 4; ++type) {
        Host.Drop.SetRatioType(type);
        CheckAll({{"[@RATIOTYPE@]", std::string("[") + words[type] + "]"}});
    }
}

TEST_F(MacrosTest, RatioTypeWithoutAWordLeavesItsNameAndGoesOnAtItsClosingAt) {
    Host.Drop.SetUserName("Ann");
    for (uint16_t type : {4, 65535}) {
        Host.Drop.SetRatioType(type);
        CheckAll({
            {"[@RATIOTYPE@]", "[RATIOTYPE@]"},
            // The "@" left behind opens the next name: here a macro, there none.
            {"@RATIOTYPE@USERNAME@ x", "RATIOTYPEAnn x"},
            {"@ratiotype@ @USERNAME@", "RATIOTYPE@ @USERNAME@"},
        });
    }
}

TEST_F(MacrosTest, TheFirstAtDecides) {
    Host.Drop.SetUserName("Ann");
    CheckAll({
        {"Meet @ noon, @USERNAME@", "Meet @ noon, @USERNAME@"},
        {"@X0Cred@USERNAME@", "@X0Cred@USERNAME@"},
        {"@USERNAME@@X0Cred", "Ann@X0Cred"},
        {"@FOO@ @USERNAME@", "@FOO@ @USERNAME@"},
        {"@USERNAME@ @FOO@ @USERNAME@", "Ann @FOO@ @USERNAME@"},
        {"@CLREOL", "@CLREOL"},
        {"a@", "a@"},
        {"@@USERNAME@", "@@USERNAME@"},
        {"no macros", "no macros"},
        {"", ""},
    });
}

TEST_F(MacrosTest, ClearToLineEndFirstOccurrenceOnly) {
    Host.Drop.SetUserName("Ann");
    const std::string el = "\x1b[0K";
    for (bool ansi : {true, false}) {
        Call.AnsiOn = ansi;
        CheckAll({
            {"a@CLREOL@b", "a" + el + "b"},
            {"@USERNAME@@CLREOL@", "Ann" + el},
            {"a@CLREOL@b@CLREOL@c", "a" + el + "b@CLREOL@c"},
            {"@CLREOL@@CLREOL@@USERNAME@", el + "@CLREOL@@USERNAME@"},
            {"@clreol@", "@clreol@"},
        });
    }
}

TEST_F(MacrosTest, ValuesAreLookedAtLikeTheRestOfTheText) {
    // A value holding a macro is expanded; a value holding a stray "@" ends the expansion.
    Host.Drop.SetLocation("@BOARDNAME@ land");
    Host.Config.SetBbsName("Board");
    Host.Drop.SetUserName("a@b");
    CheckAll({
        {"From @LOCATION@.", "From Board land."},
        {"@USERNAME@ @NODENR@", "a@b @NODENR@"},
    });
}

TEST_F(MacrosTest, AValueThatReproducesItsOwnMacroEnds) {
    Host.Drop.SetNodeNumber(3);
    Host.Drop.SetUserName("@USERNAME@");
    CheckAll({{"Hi @USERNAME@, node @NODENR@", "Hi @USERNAME@, node 3"}});
    Host.Drop.SetUserName("@username@@USERNAME@!");
    CheckAll({{"@USERNAME@ @NODENR@", "@username@@USERNAME@! 3"}});
    // Two fields naming each other.
    Host.Drop.SetUserName("@LOCATION@");
    Host.Drop.SetLocation("<@USERNAME@>");
    CheckAll({{"@USERNAME@|@LOCATION@|@NODENR@", "<@USERNAME@>|<@LOCATION@>|3"}});
    // A value that only reproduces itself in part, through the text behind it.
    Host.Drop.SetUserName("@USER");
    CheckAll({{"@USERNAME@NAME@ @NODENR@", "@USERNAME@ 3"}});
}

TEST_F(MacrosTest, LongValuesKeepTheRestAndAreCutTo255) {
    const std::string location(46, 'L');
    Host.Drop.SetLocation(location);
    CheckAll({{"@LOCATION@ and the rest", location + " and the rest"}});

    const std::string head(240, 'a');
    std::string expected = head + location + "tail";
    expected.resize(255);
    CheckAll({{(head + "@LOCATION@tail").c_str(), expected}});

    // The cut holds for a value that grows the text again and again.
    Host.Drop.SetUserName("@LOCATION@@LOCATION@@LOCATION@");  // 30: all the room
    const std::string result = Expand("@USERNAME@@USERNAME@");
    EXPECT_EQ(result.size(), 255u);
    EXPECT_EQ(result, std::string(255, 'L'));
}

TEST_F(MacrosTest, StatisticsAreReadEachTime) {
    WriteStats(123456, 42);
    CheckAll({{"@TOTALSCALLS@/@TODAYCALLS@", "123456/42"}});
    WriteStats(-2, 65535);
    CheckAll({{"@totalscalls@/@todaycalls@", "-2/65535"}});
}

// A caller can plant these macros in a board: statistics that cannot be read give empty
// values, and the text goes on, instead of a run-time error.
TEST_F(MacrosTest, UnreadableStatisticsGiveEmptyValues) {
    struct Case {
        const char* name;
        bool present;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no BBS.DAT", false, {}},
        {"an empty BBS.DAT", true, {}},
        {"a BBS.DAT one byte short of a record", true,
         std::vector<uint8_t>(BbsStatsRecord::kSize - 1, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(host_dir_.Path("BBS.DAT"));
        if (c.present) WriteHostFile("BBS.DAT", c.bytes);
        EXPECT_EQ(Expand("calls [@TOTALSCALLS@/@TODAYCALLS@] by @USERNAME@"), "calls [/] by ");
        EXPECT_TRUE(pc::RunTime.ErrorAddr.IsNull());
        EXPECT_EQ(pc::RunTime.InOutRes, 0);
    }
}

TEST_F(MacrosTest, ConferenceNameOfTheCallersConference) {
    WriteConferences({"Main", "Games", "Files"});
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "Main"}, {1, "Main"}, {3, "Files"}, {2, "Games"}, {201, "Games"},
    };
    for (const auto& [conference, name] : cases) {
        Host.Drop.SetConference(conference);
        CheckAll({{"[@CONFNAME@]", std::string("[") + name + "]"}});
    }
}

TEST_F(MacrosTest, AConferencePastTheEndOfTheFileHasAnEmptyName) {
    WriteConferences({"Main", "Games"});
    Host.Drop.SetConference(2);
    CheckAll({{"[@CONFNAME@]", "[Games]"}});
    Host.Drop.SetConference(9);
    CheckAll({{"[@CONFNAME@] @USERNAME@", "[] "}});
    EXPECT_TRUE(pc::RunTime.ErrorAddr.IsNull());
}

TEST_F(MacrosTest, ClsClearsTheScreenAtOnce) {
    pc::WriteLocal("old text");
    EXPECT_EQ(Expand("@CLS@Welcome"), "Welcome");
    EXPECT_EQ(pc::ScreenLine(0).substr(0, 8), "        ");
    EXPECT_EQ(pc::LocalColumn(), 1);
    EXPECT_EQ(pc::LocalRow(), 1);
}

}  // namespace

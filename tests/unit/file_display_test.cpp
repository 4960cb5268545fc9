#include "kit/core/file_display.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/units.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/memory.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

// Answers every key wait with the same key, from the machine's idle calls. It also answers the
// last pass of each wait, whose key GetKey then discards, so what it counts is only whether
// any key was asked for.
class Answerer : public pc::HostDevice {
public:
    explicit Answerer(uint16_t key) : key_(key) { pc::AttachHost(this); }
    ~Answerer() override { pc::DetachHost(this); }
    int answered() const { return answered_; }

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        if (!pc::TypeAheadHoldsAKey() && pc::PushKey(key_)) ++answered_;
    }

private:
    uint16_t key_;
    int answered_ = 0;
};

// A local call; drive D: is the test's own folder.
class FileDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::BootTestMachine({.drives = {{'C', "/"}, folder_.AsDrive('D')}});
        InitUnits();
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
    }
    static std::string Lines(int first, int last, const char* end = "\r\n") {
        std::string text;
        for (int i = first; i <= last; ++i) text += "L" + std::to_string(i) + end;
        return text;
    }
    static std::string Row(int row0) {
        std::string line = pc::ScreenLine(row0);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    // Each prompt leaves its "[Y/n] >" on its row: the next short line writes only over its
    // first characters.
    static int Prompts() {
        int count = 0;
        for (int row = 0; row < pc::ScreenRows(); ++row)
            if (pc::ScreenLine(row).find("[Y/n] >") != std::string::npos) ++count;
        return count;
    }
    static bool Shows(const std::string& text) {
        for (int row = 0; row < pc::ScreenRows(); ++row)
            if (pc::ScreenLine(row).find(text) != std::string::npos) return true;
        return false;
    }
    // Runs a display; the level when it ended the program.
    static std::optional<uint16_t> Display(const char* name, bool pause) {
        try {
            DisplayFile(name, pause);
            return std::nullopt;
        } catch (const pc::HaltUnwind& halt) {
            return halt.code;
        }
    }

    testing_support::TempFolder folder_{"file_display_"};
};

TEST_F(FileDisplayTest, ChoosesTheVariantForTheCaller) {
    struct Case {
        std::vector<std::string> files;
        bool ansi;
        const char* shown;  // nullptr: nothing
    } rows[] = {
        {{"WELCOME.ANS", "WELCOME.ASC"}, true, "WELCOME.ANS"},
        {{"WELCOME.ASC"}, true, "WELCOME.ASC"},
        {{"WELCOME.ANS", "WELCOME.ASC"}, false, "WELCOME.ASC"},
        {{"WELCOME.ANS"}, false, nullptr},
        {{"WELCOME", "WELCOME.ANS", "WELCOME.ASC"}, true, "WELCOME"},
        {{}, true, nullptr},
    };
    for (const Case& row : rows) {
        for (const auto& entry : fs::directory_iterator(folder_.str())) fs::remove(entry.path());
        for (const std::string& file : row.files) folder_.Write(file, "this is " + file + "\r\n");
        Call.AnsiOn = row.ansi;
        pc::ClearLocalWindow();
        ASSERT_EQ(Display("D:\\WELCOME", false), std::nullopt);
        if (row.shown == nullptr) {
            EXPECT_EQ(Row(0), "") << row.files.size() << " files, ansi " << row.ansi;
        } else {
            EXPECT_EQ(Row(0), std::string("this is ") + row.shown) << "ansi " << row.ansi;
        }
    }
}

TEST_F(FileDisplayTest, AGivenExtensionIsShownUnchanged) {
    folder_.Write("INFO.TXT", "plain\r\n");
    ASSERT_EQ(Display("D:\\INFO.TXT", false), std::nullopt);
    EXPECT_EQ(Row(0), "plain");
    EXPECT_EQ(pc::LocalRow(), 2);  // the last line's end became a line end
}

TEST_F(FileDisplayTest, ACtrlZEndsTheText) {
    folder_.Write("Z.ASC", "shown\r\nalso\x1Anever\r\n");
    ASSERT_EQ(Display("D:\\Z.ASC", false), std::nullopt);
    EXPECT_EQ(Row(0), "shown");
    EXPECT_EQ(Row(1), "also");
    EXPECT_FALSE(Shows("never"));
}

TEST_F(FileDisplayTest, PausesAfterScreenLengthLessOneLinesAndStopsOnN) {
    Host.Drop.SetScreenLength(24);
    folder_.Write("LONG.ASC", Lines(1, 30));
    Answerer answer(0x316E);  // "n"
    ASSERT_EQ(Display("D:\\LONG.ASC", true), std::nullopt);
    EXPECT_EQ(Prompts(), 1);
    EXPECT_EQ(Row(22), "L23");
    EXPECT_EQ(Row(23), "More [Y/n] >");
    EXPECT_FALSE(Shows("L24"));
    EXPECT_EQ(pc::LocalRow(), 25);  // after the closing line end
}

TEST_F(FileDisplayTest, AnyOtherKeyGoesOnOverThePrompt) {
    Host.Drop.SetScreenLength(24);
    folder_.Write("LONG.ASC", Lines(1, 30));
    Answerer answer(0x1579);  // "y"
    ASSERT_EQ(Display("D:\\LONG.ASC", true), std::nullopt);
    EXPECT_EQ(Prompts(), 1);             // 23 lines, then 7 more
    EXPECT_TRUE(Shows("L24e [Y/n] >"));  // written from where the prompt began
    EXPECT_TRUE(Shows("L30"));
}

TEST_F(FileDisplayTest, PromptsAgainAfterEachPage) {
    Host.Drop.SetScreenLength(4);
    folder_.Write("LONG.ASC", Lines(1, 10));
    Answerer answer(0x1C0D);
    ASSERT_EQ(Display("D:\\LONG.ASC", true), std::nullopt);
    EXPECT_EQ(Prompts(), 3);  // after lines 3, 6 and 9
}

TEST_F(FileDisplayTest, OnlyLinesWithACharacterCount) {
    Host.Drop.SetScreenLength(2);  // a prompt after every counted line
    folder_.Write("GAPS.ASC", "a\r\n\r\nb\r\n\r\nc\r\n");
    Answerer answer(0x1C0D);
    ASSERT_EQ(Display("D:\\GAPS.ASC", true), std::nullopt);
    EXPECT_EQ(Prompts(), 3);
}

TEST_F(FileDisplayTest, AScreenLengthOfOnePausesAfterEveryLine) {
    Host.Drop.SetScreenLength(1);
    folder_.Write("F.ASC", Lines(1, 5));
    Answerer answer(0x1C0D);
    ASSERT_EQ(Display("D:\\F.ASC", true), std::nullopt);
    EXPECT_EQ(Prompts(), 5);
}

TEST_F(FileDisplayTest, DisplaysThatNeverPause) {
    struct Case {
        uint16_t screen_length;
        bool pause;
        std::string text;
        const char* last;
    } rows[] = {
        {0, true, Lines(1, 40), "L40"},        // 0 - 1 is 65535
        {24, false, Lines(1, 60), "L60"},      // no pause flag
        {3, true, Lines(1, 20, "\n"), "L20"},  // LF alone ends no line: one line, at the end
        {300, true, Lines(1, 400), "L400"},    // the byte counter wraps before 299
    };
    for (const Case& row : rows) {
        Host.Drop.SetScreenLength(row.screen_length);
        folder_.Write("F.ASC", row.text);
        Answerer answer(0x1C0D);
        ASSERT_EQ(Display("D:\\F.ASC", row.pause), std::nullopt);
        EXPECT_EQ(answer.answered(), 0) << "screen length " << row.screen_length;
        EXPECT_TRUE(Shows(row.last)) << row.screen_length;
    }
}

TEST_F(FileDisplayTest, NoCarrierEndsTheDisplayQuietly) {
    Call.CarrierCheck = true;  // and no port: no carrier
    folder_.Write("F.ASC", "never shown\r\n");
    ShowFile("D:\\F.ASC", false);
    EXPECT_FALSE(Shows("never shown"));
    EXPECT_EQ(Row(0), "");
}

TEST_F(FileDisplayTest, AMissingFileShowsNothing) {
    ASSERT_EQ(Display("D:\\NOTHERE", true), std::nullopt);
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(pc::LocalRow(), 1);
}

}  // namespace

#include "tools/common/node_status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tools/common/host_node.h"

namespace {

namespace fs = std::filesystem;

// The process's time zone for the length of a test.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* before = std::getenv("TZ")) before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (before_) {
            ::setenv("TZ", before_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> before_;
};

// 2027-01-03 14:08:52 UTC.
constexpr std::time_t kStart = 1798985332;

const node_status::Status kJane = {
    .node = 3, .caller = "Jane Caller", .since = kStart, .minutes_left = 45, .door = 4321};

// The lock file's text is the start's local time with its offset, and reads back as the same
// moment in any zone, east or west of UTC, in summer and winter.
TEST(NodeStatus, TheTextGivesTheLocalTimeAndReadsBackAsTheSameMoment) {
    const struct Row {
        const char* zone;
        std::time_t since;
        const char* text;
    } rows[] = {
        {"UTC0", kStart,
         "node 3\ncaller Jane Caller\nsince 2027-01-03 14:08:52 +0000\nminutes 45\npid 4321\n"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kStart,
         "node 3\ncaller Jane Caller\nsince 2027-01-03 15:08:52 +0100\nminutes 45\npid 4321\n"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kStart + 180 * 86400,
         "node 3\ncaller Jane Caller\nsince 2027-07-02 16:08:52 +0200\nminutes 45\npid 4321\n"},
        {"NST3:30", kStart,
         "node 3\ncaller Jane Caller\nsince 2027-01-03 10:38:52 -0330\nminutes 45\npid 4321\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        const TimeZone zone(row.zone);
        node_status::Status status = kJane;
        status.since = row.since;
        EXPECT_EQ(node_status::Format(status), row.text);
        const TimeZone elsewhere("UTC0");
        EXPECT_EQ(node_status::Parse(row.text), status);
    }
}

TEST(NodeStatus, AnyNameReadsBackWhole) {
    for (const char* name : {"", "J", "Jürgen \u2593 Østergård", "name with  two blanks "}) {
        node_status::Status status = kJane;
        status.caller = name;
        EXPECT_EQ(node_status::Parse(node_status::Format(status)), status) << name;
    }
}

// What is not a whole status is none: an empty lock file (a node being taken, or a call that
// ended), a text cut short while it is written, a field missing or garbled.
TEST(NodeStatus, ATextThatIsNotWholeIsNoStatus) {
    const TimeZone zone("UTC0");
    const std::string whole = node_status::Format(kJane);
    const struct Row {
        const char* what;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"cut inside the last line", whole.substr(0, whole.size() - 3)},
        {"cut before the last line end", whole.substr(0, whole.size() - 1)},
        {"no pid", "node 3\ncaller Jane\nsince 2027-01-03 14:08:52 +0000\nminutes 45\n"},
        {"no caller", "node 3\nsince 2027-01-03 14:08:52 +0000\nminutes 45\npid 4321\n"},
        {"pid 0", "node 3\ncaller J\nsince 2027-01-03 14:08:52 +0000\nminutes 45\npid 0\n"},
        {"minutes no number",
         "node 3\ncaller J\nsince 2027-01-03 14:08:52 +0000\nminutes 4x\npid 1\n"},
        {"since without its offset",
         "node 3\ncaller J\nsince 2027-01-03 14:08:52\nminutes 45\npid 1\n"},
        {"since with more after it",
         "node 3\ncaller J\nsince 2027-01-03 14:08:52 +0000 x\nminutes 45\npid 1\n"},
        {"since with an offset of no sign",
         "node 3\ncaller J\nsince 2027-01-03 14:08:52 0100\nminutes 45\npid 1\n"},
    };
    for (const Row& row : rows) EXPECT_FALSE(node_status::Parse(row.text)) << row.what;
}

TEST(NodeStatus, TheMinutesLeftAreThoseAtTheStartLessTheWholeMinutesSince) {
    const struct Row {
        std::time_t after;
        int minutes_left;
    } rows[] = {
        {0, 45},      {59, 45},   {60, 44},    {44 * 60 + 59, 1},
        {45 * 60, 0}, {86400, 0}, {-3600, 45},  // a clock put back since the start
    };
    for (const Row& row : rows) {
        EXPECT_EQ(node_status::MinutesLeftAt(kJane, kStart + row.after), row.minutes_left)
            << row.after;
    }
}

// The table shows each node of the range: one whose lock is held with who is on it (his
// minutes as of now), one held before its door has started as in use, one free whatever its
// lock file still holds, one whose lock file was never made as free, and one whose lock file
// cannot be looked at with the reason.
TEST(NodeStatus, TheTableShowsEveryNodeOfTheRangeHeldOrFree) {
    const TimeZone zone("UTC0");
    const testing_support::TempFolder folder("nodes-");
    std::string error;
    bool busy = false;
    std::optional<host_node::NodeLock> first =
        host_node::TakeFreeNode(folder.str(), {2, 2}, error, busy);
    std::optional<host_node::NodeLock> second =
        host_node::TakeFreeNode(folder.str(), {3, 3}, error, busy);
    ASSERT_TRUE(first && second) << error;
    node_status::Status jane = kJane;
    jane.node = 2;
    jane.caller = "Jürgen Østergård";
    ASSERT_TRUE(first->Write(node_status::Format(jane), error)) << error;
    folder.Write("NODE4.LCK", node_status::Format(kJane));  // a call's, ended
    fs::create_directory(folder.Path("NODE6.LCK"));

    EXPECT_EQ(node_status::WhoTable(folder.str(), {2, 6}, kStart + 10 * 60 + 30),
              "Node  Caller                          Since             Left  Door\n"
              "   2  Jürgen Østergård                2027-01-03 14:08    35  4321\n"
              "   3  in use\n"
              "   4  free\n"
              "   5  free\n"
              "   6  cannot read " +
                  folder.Path("NODE6.LCK") + ": Is a directory\n");
}

}  // namespace

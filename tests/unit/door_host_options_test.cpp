/*
 * Checks ParseOptions, which turns the door host's arguments into Options, or returns nothing and
 * says why in a message. One table holds command lines that are accepted, with each value they
 * should give; the other holds refused ones, with the start of the message. In both, "--" parts
 * the host's options from the command line of the door.
 */
#include "tools/doorhost/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(DoorHostOptions, EachOptionAndTheDoorsOwnArguments) {
    // The initializers here are the expected defaults, so a row names only what its arguments
    // change, and the first row, with nothing but a door, checks them all.
    const struct Row {
        std::vector<std::string> arguments;
        // The brackets that part an IPv6 address from its port are taken off: [::1]:0 gives the
        // address ::1 and port 0.
        std::string address = "127.0.0.1";
        uint16_t port = 2323;
        fs::path template_dir = "", host_dir = "host";
        // A single number is a range of one node: "3" gives {3, 3}, where "2-5" gives {2, 5}.
        host_node::NodeRange nodes = {1, 9};
        // 0 is what an absent option leaves. It cannot be asked for outright: the table of refused
        // lines has --per-address 0.
        int per_address = 0;
        // Both ends of the range are accepted, 0 as well as 86400; 86401 and -1 are refused below.
        int grace_seconds = 30;
        // The value is kept as typed: AUTO passes and stays in capitals, so whoever reads it has
        // to accept either case. Empty means the option was not given.
        std::string charset = "";
        // Everything after "--" belongs to the door, even words that look like the host's options.
        // In the second row the host takes --nodes 3, and the later --nodes 1 stays among the
        // door's arguments.
        std::vector<std::string> door = {"door"};
        bool who = false;
        bool inetd = false;
    } rows[] = {
        {.arguments = {"--", "door"}},
        {.arguments = {"--listen", "[::1]:0", "--nodes", "3", "--host-dir", "/srv/pce",
                       "--host-template", "/srv/template", "--", "/usr/bin/korvail", "-Q",
                       "--nodes", "1"},
         .address = "::1",
         .port = 0,
         .template_dir = "/srv/template",
         .host_dir = "/srv/pce",
         .nodes = {3, 3},
         .door = {"/usr/bin/korvail", "-Q", "--nodes", "1"}},
        {.arguments = {"--nodes", "2-5", "--listen", "0.0.0.0:23", "--", "door"},
         .address = "0.0.0.0",
         .port = 23,
         .nodes = {2, 5}},
        // The last of an option given twice.
        {.arguments = {"--nodes", "1-2", "--nodes", "9", "--", "door"}, .nodes = {9, 9}},
        {.arguments = {"--per-address", "2", "--grace", "0", "--", "door"},
         .per_address = 2,
         .grace_seconds = 0},
        {.arguments = {"--per-address", "9", "--grace", "86400", "--", "door"},
         .per_address = 9,
         .grace_seconds = 86400},
        {.arguments = {"--charset", "utf8", "--", "door"}, .charset = "utf8"},
        {.arguments = {"--charset", "AUTO", "--", "door"}, .charset = "AUTO"},
        // The table of the nodes, and no door.
        {.arguments = {"--who"}, .door = {}, .who = true},
        {.arguments = {"--nodes", "2-4", "--who", "--host-dir", "/srv/pce"},
         .host_dir = "/srv/pce",
         .nodes = {2, 4},
         .door = {},
         .who = true},
        {.arguments = {"--inetd", "--nodes", "4", "--", "door"}, .nodes = {4, 4}, .inetd = true},
    };
    for (const Row& row : rows) {
        const std::string line = ::testing::PrintToString(row.arguments);
        std::string problem;
        const std::optional<door_host::Options> options =
            door_host::ParseOptions(row.arguments, problem);
        // ASSERT rather than EXPECT, since the checks below look into options, which must not be
        // empty then.
        ASSERT_TRUE(options) << line << ": " << problem;
        EXPECT_EQ(options->address, row.address) << line;
        EXPECT_EQ(options->port, row.port) << line;
        EXPECT_EQ(options->template_dir, row.template_dir) << line;
        EXPECT_EQ(options->host_dir, row.host_dir) << line;
        EXPECT_EQ(options->nodes.first, row.nodes.first) << line;
        EXPECT_EQ(options->nodes.last, row.nodes.last) << line;
        EXPECT_EQ(options->per_address, row.per_address) << line;
        EXPECT_EQ(options->grace_seconds, row.grace_seconds) << line;
        EXPECT_EQ(options->charset, row.charset) << line;
        EXPECT_EQ(options->door, row.door) << line;
        EXPECT_EQ(options->who, row.who) << line;
        EXPECT_EQ(options->inetd, row.inetd) << line;
    }
}

// Command lines the host cannot serve with (the program's own test has more: the level and the
// usage it gives for them).
TEST(DoorHostOptions, ACommandLineWithAnythingAmissIsRefusedWithWhatIsWrong) {
    const struct Row {
        // A value may begin with a dash: --nodes -3 is refused for its range, not as a missing
        // value. The bare "--" is no value, so --host-dir before it lacks one.
        std::vector<std::string> arguments;
        const char* problem;
    } rows[] = {
        {{}, "no door after \"--\""},
        {{"korvail"}, "the door goes after \"--\", not \"korvail\""},
        {{"--nodes", "3", "korvail"}, "the door goes after \"--\", not \"korvail\""},
        {{"--host-dir"}, "--host-dir needs a value"},
        {{"--host-dir", "--", "korvail"}, "--host-dir needs a value"},
        {{"--host-dir", "host", "--"}, "no door after \"--\""},
        {{"--nodes", "3x", "--", "korvail"}, "--nodes takes A-B or A within 1 to 9, not \"3x\""},
        {{"--nodes", "3-", "--", "korvail"}, "--nodes takes"},
        {{"--nodes", "1,5", "--", "korvail"}, "--nodes takes"},
        {{"--nodes", "-3", "--", "korvail"}, "--nodes takes"},
        {{"--nodes", "", "--", "korvail"}, "--nodes takes"},
        {{"--nodes", " 3", "--", "korvail"}, "--nodes takes"},
        {{"--listen", "localhost:http", "--", "korvail"},
         "--listen takes ADDRESS:PORT, not \"localhost:http\""},
        {{"--per-address", "0", "--", "korvail"}, "--per-address takes 1 to 9, not \"0\""},
        {{"--per-address", "10", "--", "korvail"}, "--per-address takes"},
        {{"--per-address", "two", "--", "korvail"}, "--per-address takes"},
        {{"--grace", "-1", "--", "korvail"}, "--grace takes 0 to 86400 seconds, not \"-1\""},
        {{"--grace", "86401", "--", "korvail"}, "--grace takes"},
        {{"--grace", "5s", "--", "korvail"}, "--grace takes"},
        {{"--charset", "latin1", "--", "korvail"},
         "--charset takes cp437, utf8 or auto, not \"latin1\""},
        {{"--charset", "", "--", "korvail"}, "--charset takes"},
        {{"--bogus", "1", "--", "korvail"}, "unknown option \"--bogus\""},
        {{"--who", "--", "korvail"}, "--who runs no door"},
        {{"--who", "--nodes"}, "--nodes needs a value"},
        {{"--inetd"}, "no door after \"--\""},
        {{"--who", "--inetd"}, "--who and --inetd go apart"},
    };
    for (const Row& row : rows) {
        // A fresh string for each row, so that a message left by the row before cannot pass for
        // this one's.
        std::string problem;
        EXPECT_FALSE(door_host::ParseOptions(row.arguments, problem))
            << ::testing::PrintToString(row.arguments);
        // Only the start is compared, which lets several rows give just the option's name and
        // "takes".
        EXPECT_EQ(problem.rfind(row.problem, 0), 0u)
            << ::testing::PrintToString(row.arguments) << ": " << problem;
    }
}

}  // namespace

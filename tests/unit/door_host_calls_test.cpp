/*
 * Checks the count of running calls by process and by caller's address. A table drives the first
 * test: each row starts and ends calls on a fresh RunningCalls, then asks Admits about some
 * addresses after every step. The second test reads back the totals and the list of processes. No
 * process is run here, so the pids are plain numbers.
 */
#include "tools/doorhost/running_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls start and end in turn; after each step, which addresses may have one more.
TEST(DoorHostRunningCalls, AnAddressHasAsManyCallsAtOnceAsTheLimitAllows) {
    // The rows fill these fields by position, so their order counts. An end gives "" for the
    // address, as Ended takes the process alone.
    struct Step {
        enum { kStart, kEnd } what;
        pid_t call;
        std::string address = "";  // for a start
        std::vector<std::string> admitted{}, refused{};
    };
    const struct Row {
        const char* what;
        int per_address;
        std::vector<Step> steps;
    } rows[] = {
        {"one call an address",
         1,
         {{Step::kStart, 100, "192.0.2.1", {"192.0.2.2", "::1"}, {"192.0.2.1"}},
          {Step::kStart, 101, "::1", {"192.0.2.2"}, {"192.0.2.1", "::1"}},
          {Step::kEnd, 100, "", {"192.0.2.1"}, {"::1"}}}},
        {"two an address, one of them ending",
         2,
         {{Step::kStart, 100, "192.0.2.1", {"192.0.2.1"}},
          {Step::kStart, 101, "192.0.2.1", {"192.0.2.9"}, {"192.0.2.1"}},
          {Step::kEnd, 101, "", {"192.0.2.1"}},
          {Step::kStart, 102, "192.0.2.1", {}, {"192.0.2.1"}}}},
        {"a process that is no call changes nothing",
         1,
         {{Step::kStart, 100, "192.0.2.1", {}, {"192.0.2.1"}},
          {Step::kEnd, 555, "", {}, {"192.0.2.1"}},
          {Step::kEnd, 100, "", {"192.0.2.1"}},
          {Step::kEnd, 100, "", {"192.0.2.1"}}}},
        {"no limit",
         0,
         {{Step::kStart, 100, "192.0.2.1", {"192.0.2.1"}},
          {Step::kStart, 101, "192.0.2.1", {"192.0.2.1"}},
          {Step::kStart, 102, "192.0.2.1", {"192.0.2.1"}}}},
    };
    for (const Row& row : rows) {
        // The object belongs to one row, so every row can begin again with process 100.
        door_host::RunningCalls calls(row.per_address);
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            SCOPED_TRACE(std::string(row.what) + ", step " + std::to_string(i));
            if (step.what == Step::kStart) {
                calls.Started(step.call, step.address);
            } else {
                calls.Ended(step.call);
            }
            for (const std::string& address : step.admitted) EXPECT_TRUE(calls.Admits(address));
            for (const std::string& address : step.refused) EXPECT_FALSE(calls.Admits(address));
        }
    }
}

// What the host ends after its grace: every call still under way, once each.
TEST(DoorHostRunningCalls, TheCallsUnderWayAreEachCallStartedAndNotEnded) {
    door_host::RunningCalls calls(0);
    EXPECT_TRUE(calls.empty());
    calls.Started(100, "192.0.2.1");
    calls.Started(101, "192.0.2.1");
    calls.Started(102, "192.0.2.2");
    calls.Started(101, "192.0.2.2");  // one process is one call
    calls.Ended(100);
    // Vectors compare in order, so 101 has to come before 102.
    EXPECT_EQ(calls.Processes(), (std::vector<pid_t>{101, 102}));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.From("192.0.2.1"), 1);
    EXPECT_EQ(calls.From("192.0.2.2"), 1);
    calls.Ended(101);
    calls.Ended(102);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(calls.From("192.0.2.1"), 0);
}

}  // namespace

// Who is on a node: what the node's lock file holds while a call runs, written by the program
// that started the door, and the table of nodes that --who prints from it.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/host_node.h"

namespace node_status {

struct Status {
    int node = 0;
    std::string caller;     // UTF-8
    std::time_t since = 0;  // the door's start
    int minutes_left = 0;   // at the start
    pid_t door = 0;         // the door's process
    friend bool operator==(const Status&, const Status&) = default;
};

// One line a field: "node 3", "caller Jane Caller", "since 2027-01-03 14:08:52 +0100" (local
// time and its offset from UTC), "minutes 45", "pid 1234".
std::string Format(const Status& status);

// The status the text holds; nullopt for a text that is not a whole one (empty: the node is
// being taken, or its call has ended).
std::optional<Status> Parse(std::string_view text);

// The minutes left at now: those at the start less the whole minutes since, never below 0.
int MinutesLeftAt(const Status& status, std::time_t now);

// The table of the range's nodes, one line each, free ones included, with the minutes left as
// of now.
std::string WhoTable(const std::filesystem::path& host_dir, host_node::NodeRange nodes,
                     std::time_t now);

}  // namespace node_status

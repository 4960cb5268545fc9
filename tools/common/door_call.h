// What the programs that start the door for a caller do alike around the door's process: what
// its environment tells it of the call, and the node's lock file saying who is on the node
// while the door runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/host_records.h"
#include "tools/common/child_process.h"
#include "tools/common/host_node.h"

namespace door_call {

// The call as the door's environment names it.
struct CallSettings {
    std::string host_dir;  // PCEXPRESS, as the door takes it
    std::string line;      // TAVRIN_COM1; empty: none, a local call
    std::string charset;   // TAVRIN_COM1_CHARSET; empty: as the environment has it
};

// The settings of the door's environment for the call, before the starter's own.
std::vector<child_process::Setting> Settings(const CallSettings& call);

// The started door, and why the node's lock file could not be made to say who is on it
// (empty when it could: the call goes on all the same).
struct Started {
    pid_t door = -1;  // -1 with errno set, as child_process::Start
    std::string status_error;
};

// Starts the door as setup says, holding the node (setup's node_lock is set here), and once its
// process is known writes the caller of the drop record, now and his minutes into the node's
// lock file.
Started Start(child_process::SetUp setup, const host_node::NodeLock& node, const DropRecord& record,
              std::string_view program);

// Waits for the door to end and empties the node's lock file; the door's status, as
// child_process::Wait.
std::optional<int> Wait(pid_t door, const host_node::NodeLock& node);

}  // namespace door_call

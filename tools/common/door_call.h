// What the programs that start the door for a caller do alike around the door's process: what
// its environment tells it of the call.
#pragma once

#include <string>
#include <vector>

#include "tools/common/child_process.h"

namespace door_call {

// The call as the door's environment names it.
struct CallSettings {
    std::string host_dir;  // PCEXPRESS, as the door takes it
    std::string line;      // TAVRIN_COM1; empty: none, a local call
    std::string charset;   // TAVRIN_COM1_CHARSET; empty: as the environment has it
};

// The settings of the door's environment for the call, before the starter's own.
std::vector<child_process::Setting> Settings(const CallSettings& call);

}  // namespace door_call

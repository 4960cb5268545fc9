// The command processor the door names in its DOS environment when that names none.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pc {

// The command processor shipped with the program (tools/command, COMMAND.COM: a host program,
// executed as it is) as a DOS path through the drive map: where it is installed, else where it
// was built; empty when neither file is there or no drive holds it.
std::string ShippedCommandProcessor(const std::vector<std::pair<char, std::string>>& drives);
// A DOS environment without COMSPEC gets one naming that command processor, so that the sysop's
// shell works on a fresh install; one with COMSPEC, or a machine whose drives hold neither
// file, is left as it is.
void AddCommandProcessor(const std::vector<std::pair<char, std::string>>& drives,
                         std::vector<std::string>* environment);

}  // namespace pc

#include "platform/boot/command_processor.h"

#include <strings.h>
#include <unistd.h>

#include <optional>

#include "platform/dos/dos.h"

namespace pc {

std::string ShippedCommandProcessor(const std::vector<std::pair<char, std::string>>& drives) {
    for (const char* host : {KORVAIL_INSTALLED_COMMAND, KORVAIL_BUILT_COMMAND}) {
        if (access(host, X_OK) != 0) continue;
        if (std::optional<std::string> dos = DosPathOfHost(drives, host)) return *dos;
    }
    return {};
}

void AddCommandProcessor(const std::vector<std::pair<char, std::string>>& drives,
                         std::vector<std::string>* environment) {
    for (const std::string& entry : *environment) {
        if (entry.size() >= 8 && strncasecmp(entry.c_str(), "COMSPEC=", 8) == 0) return;
    }
    const std::string shipped = ShippedCommandProcessor(drives);
    if (!shipped.empty()) environment->push_back("COMSPEC=" + shipped);
}

}  // namespace pc

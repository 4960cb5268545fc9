#include "tools/common/door_call.h"

#include <optional>

namespace door_call {

std::vector<child_process::Setting> Settings(const CallSettings& call) {
    std::vector<child_process::Setting> settings = {
        {"PCEXPRESS", call.host_dir},
        {"TAVRIN_COM1", call.line.empty() ? std::nullopt : std::optional(call.line)}};
    if (!call.charset.empty()) settings.push_back({"TAVRIN_COM1_CHARSET", call.charset});
    return settings;
}

}  // namespace door_call

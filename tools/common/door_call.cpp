#include "tools/common/door_call.h"

#include <ctime>

#include "platform/host/cp437.h"
#include "tools/common/node_status.h"

namespace door_call {

std::vector<child_process::Setting> Settings(const CallSettings& call) {
    std::vector<child_process::Setting> settings = {
        {"PCEXPRESS", call.host_dir},
        {"TAVRIN_COM1", call.line.empty() ? std::nullopt : std::optional(call.line)}};
    if (!call.charset.empty()) settings.push_back({"TAVRIN_COM1_CHARSET", call.charset});
    return settings;
}

Started Start(child_process::SetUp setup, const host_node::NodeLock& node, const DropRecord& record,
              std::string_view program) {
    setup.node_lock = node.descriptor();
    Started started;
    started.door = child_process::Start(setup, program);
    if (started.door < 0) return started;
    const node_status::Status status = {
        .node = node.node(),
        // Every code as its glyph: a name holds no line end.
        .caller = pc::Cp437ToUtf8Text(record.UserName().view()),
        .since = std::time(nullptr),
        .minutes_left = record.TimeLeft(),
        .door = started.door,
    };
    node.Write(node_status::Format(status), started.status_error);
    return started;
}

std::optional<int> Wait(pid_t door, const host_node::NodeLock& node) {
    const std::optional<int> status = child_process::Wait(door);
    std::string ignored;
    // Nothing waits on it: the next caller's starter empties it too.
    node.Write("", ignored);
    return status;
}

}  // namespace door_call

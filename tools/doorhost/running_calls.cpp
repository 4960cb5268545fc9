/*
 * Keeps two maps in step, the address of each call and the number of calls from each address, so
 * the limit is tested without going through the calls.
 */
#include "tools/doorhost/running_calls.h"

namespace door_host {

bool RunningCalls::Admits(const std::string& address) const {
    return per_address_ == 0 || From(address) < per_address_;
}

void RunningCalls::Started(pid_t call, const std::string& address) {
    // Counts only a process not yet recorded, since Ended takes one off per process.
    if (address_of_.emplace(call, address).second) ++calls_from_[address];
}

void RunningCalls::Ended(pid_t call) {
    const auto ended = address_of_.find(call);
    if (ended == address_of_.end()) return;
    const auto from = calls_from_.find(ended->second);
    // Dropping an address at zero keeps the map to addresses with calls running.
    if (--from->second == 0) calls_from_.erase(from);
    address_of_.erase(ended);
}

int RunningCalls::From(const std::string& address) const {
    const auto from = calls_from_.find(address);
    return from == calls_from_.end() ? 0 : from->second;
}

std::vector<pid_t> RunningCalls::Processes() const {
    std::vector<pid_t> processes;
    for (const auto& [call, address] : address_of_) processes.push_back(call);
    return processes;
}

}  // namespace door_host

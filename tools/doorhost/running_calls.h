// The listener's record of the calls it runs: each call's process and the address its caller
// came from, for the limit of calls one address may have at once and for ending the calls
// still running when the host stops.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace door_host {

class RunningCalls {
public:
    // per_address: the calls one address may have at once; 0 for no limit.
    explicit RunningCalls(int per_address) : per_address_(per_address) {}

    // Whether a caller from the address may have a call now.
    bool Admits(const std::string& address) const;
    void Started(pid_t call, const std::string& address);
    // A process that ended; one that is none of the calls changes nothing.
    void Ended(pid_t call);

    bool empty() const { return address_of_.empty(); }
    std::size_t size() const { return address_of_.size(); }
    // The calls from the address.
    int From(const std::string& address) const;
    std::vector<pid_t> Processes() const;

private:
    int per_address_;
    std::map<pid_t, std::string> address_of_;
    std::map<std::string, int> calls_from_;
};

}  // namespace door_host

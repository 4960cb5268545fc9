#include "platform/pc/host_devices.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace pc {

HostDevice::~HostDevice() = default;

namespace {

struct Hosts {
    std::vector<HostDevice*> attached;
    // PollHosts's lists, kept so that a look at the host allocates nothing.
    std::vector<pollfd> poll_fds;
    std::vector<pollfd> device_fds;
    std::vector<std::size_t> poll_counts;
    std::vector<HostDevice*> pumped;
};
Hosts hosts;

bool Attached(HostDevice* device) {
    return std::find(hosts.attached.begin(), hosts.attached.end(), device) !=
           hosts.attached.end();
}

}  // namespace

bool detail::PollHosts(int timeout_ms) {
    std::vector<std::size_t>& counts = hosts.poll_counts;
    hosts.poll_fds.clear();
    counts.clear();
    for (HostDevice* host : hosts.attached) {
        std::size_t before = hosts.poll_fds.size();
        host->AddPollFds(hosts.poll_fds);
        counts.push_back(hosts.poll_fds.size() - before);
    }
    if (hosts.poll_fds.empty()) return false;
    for (pollfd& fd : hosts.poll_fds) fd.revents = 0;
    int ready = ::poll(hosts.poll_fds.data(), hosts.poll_fds.size(), timeout_ms);
    // A signal that ended the wait may have left work for a device (a resized terminal).
    const bool woken = ready > 0 || (ready < 0 && errno == EINTR);
    // A device may detach itself (or another) while pumped: pump a copy of the list.
    std::vector<HostDevice*>& pumped = hosts.pumped;
    pumped = hosts.attached;
    std::size_t at = 0;
    for (std::size_t i = 0; i < pumped.size(); ++i) {
        hosts.device_fds.assign(hosts.poll_fds.begin() + at,
                                hosts.poll_fds.begin() + at + counts[i]);
        at += counts[i];
        if (!Attached(pumped[i])) continue;
        pumped[i]->Pump(hosts.device_fds);
    }
    return woken;
}

bool detail::AnyHostAttached() { return !hosts.attached.empty(); }

void detail::FlushHosts() {
    for (HostDevice* host : hosts.attached) host->Flush();
}

int64_t detail::EarliestHostDeadline(int64_t now, bool* past) {
    int64_t earliest = INT64_MAX;
    *past = false;
    for (HostDevice* host : hosts.attached) {
        const int64_t wanted = host->NextDeadlineUs();
        if (wanted <= 0) continue;
        if (wanted <= now) *past = true;
        else earliest = std::min(earliest, wanted);
    }
    return earliest;
}

void detail::DetachAllHosts() { hosts.attached.clear(); }

void AttachHost(HostDevice* device) {
    if (!Attached(device)) hosts.attached.push_back(device);
}

void DetachHost(HostDevice* device) { std::erase(hosts.attached, device); }

HostAtRest::HostAtRest() : resting_(hosts.attached) {
    for (HostDevice* host : resting_) {
        host->Flush();
        host->Rest();
    }
}

HostAtRest::~HostAtRest() {
    // A device may detach itself (or another) when woken.
    for (HostDevice* host : resting_) {
        if (Attached(host)) host->Wake();
    }
}

}  // namespace pc

// The host side of the machine: the devices it polls and pumps, and their rest while the host
// runs a program of its own.
#pragma once

#include <cstdint>
#include <vector>

struct pollfd;

namespace pc {

// Host side devices (the sysop's terminal, line backends). Now and then at a boundary, and in
// every idle call, the machine asks each for its file descriptors, looks which are ready and
// pumps the devices; before it sleeps in an idle call it lets each flush what it has buffered.
class HostDevice {
public:
    virtual ~HostDevice();
    virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
    virtual void Pump(const std::vector<pollfd>& fds) = 0;  // the same entries, with revents
    virtual void Flush() {}
    // Earliest time (clock microseconds) at which the device wants the machine awake; 0: none.
    // A time already past gets a pump at once, and the device is asked again.
    virtual int64_t NextDeadlineUs() { return 0; }
    // While the host runs a program of its own for the machine (EXEC), the device rests: Rest
    // comes after a Flush, before the program starts, and finishes sending what the device
    // holds and lets go of what the program may use; Wake comes when the program has ended,
    // and takes it back, with what arrived for the machine meanwhile. Nothing is pumped between.
    virtual void Rest() {}
    virtual void Wake() {}
};
void AttachHost(HostDevice* device);
void DetachHost(HostDevice* device);

// The host handed to a program of its own for as long as the guard lives: every host device
// attached is flushed and rested at its start and woken at its end, in the same order.
class HostAtRest {
public:
    HostAtRest();
    ~HostAtRest();
    HostAtRest(const HostAtRest&) = delete;
    HostAtRest& operator=(const HostAtRest&) = delete;

private:
    std::vector<HostDevice*> resting_;
};

namespace detail {
// Pumps every host device when any has descriptors to look at, after a look at which are
// ready (waiting up to timeout_ms for one). Returns true when any descriptor was ready or a
// signal ended the wait. A device that lives on time rather than on descriptors uses a
// DeviceTimer.
bool PollHosts(int timeout_ms);
bool AnyHostAttached();
void FlushHosts();
// The earliest future deadline of the host devices; past tells whether one named a time
// already past.
int64_t EarliestHostDeadline(int64_t now, bool* past);
void DetachAllHosts();
}  // namespace detail

}  // namespace pc

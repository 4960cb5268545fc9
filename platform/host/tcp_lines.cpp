// listen: and connect:, a TCP connection of the door's own: shut down after the last byte and
// closed at the hang-up and at the end.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/pc/clock.h"
#include "platform/host/descriptor.h"
#include "platform/host/line_kinds.h"
#include "platform/host/tcp.h"

namespace pc {
namespace {

// Lines whose TCP socket belongs to the line itself, either accepted from a listener or connected
// outward. Both kinds hand their socket to Take, which keeps ownership, gives the base class the
// bare descriptor for both directions and only then begins the call. Release undoes this in the
// opposite order. A line that gets no connection loses its carrier instead.
class OwnConnectionLine : public HostLine {
public:
    explicit OwnConnectionLine(const LineSpec& spec) : HostLine(spec) {}
    // A virtual call made here reaches this class's Release, while connection_ still exists; by
    // the time the base destructor runs, both are gone.
    ~OwnConnectionLine() override { Release(); }

protected:
    void Take(Descriptor connection) {
        connection_ = std::move(connection);
        UseDescriptors(connection_.get(), connection_.get());
        BeginCall();
    }

private:
    void Release() override {
        // The stream is ended while the descriptor is still open; after Close its number could
        // belong to another file.
        if (connection_) EndStream(connection_.get(), connection_.get());
        connection_.Close();
        UseDescriptors(-1, -1);
    }

    Descriptor connection_;
};

// One caller taken from a listener, which closes then.
class ListenLine final : public OwnConnectionLine {
public:
    ListenLine(const LineSpec& spec, Descriptor listener)
        : OwnConnectionLine(spec), listener_(std::move(listener)), port_(LocalPort(listener_.get())) {}
    uint16_t listening_port() const override { return listener_ ? port_ : 0; }

    // Waits only in the Waiting state; any later call just reports whether the line is connected.
    bool AwaitCaller(int64_t deadline_host_us) override {
        if (state() != State::Waiting) return connected();
        Descriptor caller;
        while (listener_ && !caller) {
            pollfd p{listener_.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, PollTimeoutMs(deadline_host_us));
            if (ready > 0) {
                // The caller may vanish between poll and accept4. The listener is non-blocking, so
                // accept4 then fails at once and the loop polls again until the deadline.
                caller = Descriptor(::accept4(listener_.get(), nullptr, nullptr,
                                              SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (caller) SetUpCallerConnection(caller.get());
            }
            // A signal ends the wait: the program is about to end with it.
            if (ready < 0 || HostMonotonicUs() >= deadline_host_us) break;
        }
        // Closed whether or not a caller came, so listening_port gives 0 from here on.
        listener_.Close();
        if (!caller) {
            LoseCarrier();
            return false;
        }
        Take(std::move(caller));
        WriteOut();
        return true;
    }

private:
    // Must stay declared before port_, whose initializer reads the port from this member.
    Descriptor listener_;
    uint16_t port_;
};

// An outgoing connection, made at the start; refused, a line without carrier.
class ConnectLine final : public OwnConnectionLine {
public:
    ConnectLine(const LineSpec& spec, Descriptor connection) : OwnConnectionLine(spec) {
        if (connection) Take(std::move(connection));
        else LoseCarrier();
    }
};

}  // namespace

std::unique_ptr<HostLine> OpenListenLine(const LineSpec& spec, std::string* error) {
    Descriptor listener(ListenTcp(spec.address, spec.port, 1, true, error));
    if (!listener) return nullptr;
    return std::make_unique<ListenLine>(spec, std::move(listener));
}

// Only a failed name lookup returns null and sets *error; if no address accepts, the line is still
// made, without a connection.
std::unique_ptr<HostLine> OpenConnectLine(const LineSpec& spec, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(spec.port);
    const int status = ::getaddrinfo(spec.address.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        *error = spec.address + ": " + ::gai_strerror(status);
        return nullptr;
    }
    Descriptor connection;
    for (addrinfo* a = found; a != nullptr && !connection; a = a->ai_next) {
        Descriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0));
        if (!fd) continue;
        SetUpCallerConnection(fd.get());
        // The socket is still blocking here, so connect waits for the outcome; a non-blocking one
        // would return EINPROGRESS and count as failed.
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0 && SetNonBlocking(fd.get(), nullptr)) {
            connection = std::move(fd);
        }
    }
    ::freeaddrinfo(found);
    return std::make_unique<ConnectLine>(spec, std::move(connection));
}

}  // namespace pc

// fd:N and stdio: descriptors the host hands the door, given back as they were found. A
// terminal among them passes every byte as it is while the door has it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "platform/host/descriptor.h"
#include "platform/host/line_kinds.h"

namespace pc {
namespace {

class InheritedLine final : public HostLine {
public:
    explicit InheritedLine(const LineSpec& spec) : HostLine(spec) {}
    ~InheritedLine() override { Release(); }

    bool Open(int in_fd, int out_fd, std::string* error) {
        if (!SetNonBlocking(in_fd, &saved_in_flags_) ||
            (out_fd != in_fd && !SetNonBlocking(out_fd, &saved_out_flags_))) {
            *error = SystemError("descriptor " + std::to_string(in_fd));
            if (saved_in_flags_ >= 0) ::fcntl(in_fd, F_SETFL, saved_in_flags_);
            return false;
        }
        UseDescriptors(in_fd, out_fd);
        // fd:N is the door's, not for its children; standard input and output stay open, as
        // they are for them, for whatever else writes there.
        if (spec().kind == LineKind::Fd) {
            own_ = Descriptor(in_fd);
            ::fcntl(in_fd, F_SETFD, FD_CLOEXEC);
        }
        // A terminal (the pty a host runs its doors on) passes every byte as it is.
        terminal_.emplace(in_fd);
        if (terminal_->saved()) {
            termios raw = terminal_->settings();
            ::cfmakeraw(&raw);
            if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) terminal_.reset();
        }
        BeginCall();
        return true;
    }

private:
    // The host keeps its copy of an inherited socket: the connection itself is ended.
    void EndConnection() override {
        if (!is_socket()) return;
        EndStream(out_fd(), in_fd());
        ::shutdown(out_fd(), SHUT_RDWR);
    }

    void Release() override {
        if (in_fd() < 0) return;
        terminal_.reset();
        if (saved_in_flags_ >= 0) ::fcntl(in_fd(), F_SETFL, saved_in_flags_);
        if (saved_out_flags_ >= 0) ::fcntl(out_fd(), F_SETFL, saved_out_flags_);
        own_.Close();
        UseDescriptors(-1, -1);
    }

    Descriptor own_;  // fd:N, closed once given back as found
    int saved_in_flags_ = -1, saved_out_flags_ = -1;
    std::optional<SavedTerminal> terminal_;
};

}  // namespace

std::unique_ptr<HostLine> OpenInheritedLine(const LineSpec& spec, std::string* error) {
    const bool fd = spec.kind == LineKind::Fd;
    auto line = std::make_unique<InheritedLine>(spec);
    if (!line->Open(fd ? spec.fd : STDIN_FILENO, fd ? spec.fd : STDOUT_FILENO, error)) {
        return nullptr;
    }
    return line;
}

}  // namespace pc

// Starting another program from one that starts the door: the door itself, with the caller's
// descriptor, or a tool it needs on the way. The child inherits what it is given here and
// nothing else of its parent's, whatever the parent forgot to mark close-on-exec.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace child_process {

struct SetUp {
    std::vector<std::string> argv{};  // argv[0] names the program
    // A name without a slash is looked for on the PATH, as a shell would; otherwise it is a
    // path, relative to the current directory.
    bool search_path = false;
    // NAME=value each; nullopt: this process's own environment.
    std::optional<std::vector<std::string>> environment{};
    // Descriptors the child finds as its standard input and output; -1 keeps this process's.
    int standard_input = -1;
    int standard_output = -1;
    // The one descriptor passed beside the standard three (the caller's line), -1 for none,
    // and the number the child finds it under (-1: its own). It may be a standard one that is
    // not given above.
    int caller = -1;
    int caller_at = -1;
    // Signals put back to their defaults for the child: those this process ignores for itself,
    // which the child would otherwise inherit ignored.
    std::vector<int> default_signals{};
    // The node's lock (host_node's NodeLock) when the child is a door, -1 otherwise. The door
    // holds the lock too, unknowing, just above the caller's descriptor and the standard three,
    // so that the node stays taken until the door has ended however this process ends; and it
    // gets SIGHUP, a hang-up, if this process ends first, so that it never runs on on a line
    // whose call nobody answers for any more.
    int node_lock = -1;
};

// Forks and runs the program; its pid, or -1 with errno set (EINVAL for a set-up that puts two
// descriptors in one place). A node's lock is the child's too from the fork on. A program that
// cannot be run makes the child say "<program>: cannot run <argv[0]>: <reason>" and end with
// 127, as a shell would, and Start returns -1 with that reason in errno once the child has
// ended.
pid_t Start(const SetUp& setup, std::string_view program);

// Whether a program could be started as Start would (looked for on the PATH when search_path
// and the name has no slash): a file that may be executed, not a folder. False with the
// system's reason in reason. For a refusal before anything is started; Start tells too.
bool Runnable(const std::string& name, bool search_path, std::string& reason);

// The child's wait status once it has ended; nullopt when it cannot be waited for.
std::optional<int> Wait(pid_t pid);

// A variable of the child's environment: its value, or nullopt to leave it out.
struct Setting {
    std::string name;
    std::optional<std::string> value;
};

// This process's environment with each setting in place of its own value, the settings after
// the rest, in their order.
std::vector<std::string> EnvironmentWith(const std::vector<Setting>& settings);

}  // namespace child_process

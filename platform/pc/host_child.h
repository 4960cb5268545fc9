// A program of the host's own that the machine's software has the host run, as DOS EXEC does:
// what it is given and how it ended. The host runs it through the runner it sets, with every
// host device at rest (HostAtRest) from before it starts until it has ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pc {

struct HostChildEnd {
    enum class How {
        NoDescriptors,  // no descriptors left to start it with
        NoProcess,      // no process could be made for it (nor, with no runner, anyone to ask)
        NotExecuted,    // the process could not execute the file: error is why (errno)
        Exited,         // exit_code
        Interrupted,    // ended by Ctrl-C (SIGINT)
        Killed,         // ended by another signal
    };
    How how = How::NoProcess;
    int error = 0;
    int exit_code = 0;
};

struct HostChild {
    std::string path;  // the host file, executed as it is
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string directory;  // its current directory
    // Its standard input, output and error: host descriptors; one that is not open (-1 among
    // them) gives /dev/null. Nothing else of ours is inherited.
    int standard[3] = {-1, -1, -1};
    // Told how it ended, once, the host still at rest, so that what the caller makes of the end
    // is in place before the host wakes.
    std::function<void(const HostChildEnd& end)> ended;
};

using HostChildRunner = void (*)(const HostChild& program);
void SetHostChildRunner(HostChildRunner runner);
// With no runner set, the program ends as one for which no process could be made.
void RunHostChild(const HostChild& program);

}  // namespace pc

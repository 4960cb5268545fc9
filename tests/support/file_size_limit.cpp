#include "tests/support/file_size_limit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

::testing::AssertionResult SucceedsUnderFileSizeLimit(rlim_t bytes,
                                                      const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    }
    if (!WIFEXITED(status)) {
        return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
    }
    if (WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support

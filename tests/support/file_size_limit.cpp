#include "tests/support/file_size_limit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
}

::testing::AssertionResult SucceedsUnderFileSizeLimit(rlim_t bytes,
                                                      const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (child == 0) {
        const FileSizeLimit limit(bytes);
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

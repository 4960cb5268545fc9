/*
 * Forks, runs the body in the child under an alarm, and turns the way the child ended into a test
 * result in the waiting parent.
 */
#include "tests/support/bounded_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testing_support {

namespace {

constexpr unsigned kChildBoundSeconds = 120;

}  // namespace

::testing::AssertionResult SucceedsInAChild(const std::function<bool()>& body) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (child == 0) {
        // An ignored or handled SIGALRM is inherited through fork and would keep the alarm from
        // ending the child.
        signal(SIGALRM, SIG_DFL);
        alarm(kChildBoundSeconds);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    }
    // Tested before the general signal case, which would also match.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return ::testing::AssertionFailure()
               << "the child was still running after " << kChildBoundSeconds << " s";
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

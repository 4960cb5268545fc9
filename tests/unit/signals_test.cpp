#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A file grown past its limit and a pipe nobody reads are failed writes the program sees, not
// the end of the process. In a child, since the handlers and the limit stay with the process.
TEST(HostSignals, AFullFileAndAClosedPipeAreFailedWrites) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int sig : {SIGXFSZ, SIGPIPE}) ::signal(sig, SIG_DFL);  // as a shell starts it
        pc::InstallHostSignalHandlers(99);
        char name[] = "/tmp/korvail-signals-XXXXXX";
        const int file = ::mkstemp(name);
        ::unlink(name);
        const rlimit limit = {8, RLIM_INFINITY};
        if (file < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const char bytes[16] = {};
        const bool short_file = ::write(file, bytes, sizeof bytes) == 8 &&
                                ::write(file, bytes, sizeof bytes) < 0 && errno == EFBIG;
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) ::_exit(2);
        ::close(pipe_fds[0]);
        const bool broken_pipe = ::write(pipe_fds[1], bytes, 1) < 0 && errno == EPIPE;
        ::_exit(short_file && broken_pipe ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

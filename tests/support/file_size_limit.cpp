#include "tests/support/file_size_limit.h"

#include <signal.h>

#include "tests/support/bounded_child.h"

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
    return SucceedsInAChild([&] {
        const FileSizeLimit limit(bytes);
        return body();
    });
}

}  // namespace testing_support

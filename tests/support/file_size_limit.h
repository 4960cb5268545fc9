// A full disk for a test: a file size limit for a scope, or a child process under one.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>

namespace testing_support {

// A disk that takes only part of a transfer, for the scope of the object: files may grow to
// no more than `bytes`, with SIGXFSZ ignored so a write past it comes back short. The limit
// and the signal's handling go back as they were at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

// Runs body in a child process whose files may grow to no more than `bytes`, with SIGXFSZ
// ignored so a write past it comes back short. A child, since the limit would stay with
// the process that sets it. Succeeds as SucceedsInAChild does.
::testing::AssertionResult SucceedsUnderFileSizeLimit(rlim_t bytes,
                                                      const std::function<bool()>& body);

}  // namespace testing_support

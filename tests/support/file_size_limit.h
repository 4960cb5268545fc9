// A full disk for a test: a child process whose files cannot grow past a limit.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>

namespace testing_support {

// Runs body in a child process whose files may grow to no more than `bytes`, with SIGXFSZ
// ignored so a write past it comes back short. A child, since the limit would stay with
// the process that sets it. Succeeds when the child ends with body's true.
::testing::AssertionResult SucceedsUnderFileSizeLimit(rlim_t bytes,
                                                      const std::function<bool()>& body);

}  // namespace testing_support

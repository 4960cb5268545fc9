// A test's body in a child process of its own, for what would stay with the process (a
// limit, a lock, a freeze) or must not take the test down with it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

namespace testing_support {

// Runs body in a child process and succeeds when the child ends with body's true. A child
// still running after a generous bound is killed and the run fails, so that a fault that
// freezes the code under test fails the test instead of hanging it.
::testing::AssertionResult SucceedsInAChild(const std::function<bool()>& body);

}  // namespace testing_support

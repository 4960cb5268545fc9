// The parent's side of a test whose child puts a terminal in raw mode and then ends: the
// terminal is raw while the child runs, the child ends as expected, and the terminal is given
// back as it was.
#pragma once

#include <sys/types.h>
#include <termios.h>

namespace testing_support {

struct ChildEnd {
    int signal = 0;     // the signal that ends the child; 0: it exits
    int exit_code = 0;  // its exit code, when it exits
};

// The child writes a byte to ready_fd once the terminal is raw and ends when it reads one from
// go_fd. Checks the modes of the terminal (slave) against cooked, as found before the fork.
void ExpectRawThenGivenBack(pid_t child, int slave, const termios& cooked, int ready_fd, int go_fd,
                            ChildEnd end);

}  // namespace testing_support

// Folders and files a test makes read-only stay so for a child process when the tests run as
// root, whose capabilities would otherwise override every file mode.
#pragma once

namespace testing_support {

// For the calling process (a test's child, before it starts the program under test) and
// whatever it executes: root gives up its override of file modes, so that permissions bind
// it as they bind any user. False, with errno set, when the process may not give it up.
bool GiveUpFileAccessOverride();

}  // namespace testing_support

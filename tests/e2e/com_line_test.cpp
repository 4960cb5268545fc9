// The real program with a COM port wired to a line from its settings.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace {

using namespace e2e;

// Standard input and output are the line: the local console leaves them alone, so the help
// screen goes to the screen dump only, and the terminal is given back as it was.
TEST(ComLines, AStdioLineKeepsTheLocalConsoleOffStandardOutput) {
    TempDir dir;
    std::vector<std::string> env = BaseEnvironment(dir.path);
    env.push_back("TAVRIN_COM1=stdio");
    PtySession pty({"-?"}, env, dir.path);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty.output(), "");
    const std::string dump = ReadFileBytes(dir.path / "screen.txt");
    EXPECT_NE(dump.find(" -N  Node number switch"), std::string::npos);
    ExpectCooked(pty);
}

TEST(ComLines, ALineThatCannotBeOpenedStopsTheStart) {
    TempDir dir;
    std::vector<std::string> env = BaseEnvironment(dir.path);
    env.push_back("TAVRIN_COM2=fd:987");
    PtySession pty({"-?"}, env, dir.path);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(pty.output().find("korvail: cannot open the line of COM2: descriptor 987"),
              std::string::npos)
        << pty.output();
}

}  // namespace

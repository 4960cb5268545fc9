// The shipped command processor in a pseudo-terminal, as the sysop's DOS shell runs it: the
// host's shell at the kit's prompt, ended by the word that prompt asks for.
#include <fcntl.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace {

using namespace e2e;

const Program kCommandProcessor{KORVAIL_BINARY_DIR "/COMMAND.COM"};

// The command processor starts with the terminal alone, as EXEC starts it: what the test's
// runner left open is kept from it.
void KeepStrayDescriptorsFromChildren() {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

// After a few lines at the prompt (the shell keeps its state between them, and a program it
// starts holds no descriptor but the standard three), the word ends the shell with level 0,
// in whatever case it is typed.
TEST(CommandProcessorTest, ExitInAnyCaseEndsTheInteractiveShellWithLevelZero) {
    KeepStrayDescriptorsFromChildren();
    for (const char* shell : {"/bin/bash", "/bin/sh"}) {
        for (const char* word : {"EXIT", "exit", "Exit", "eXiT"}) {
            SCOPED_TRACE(std::string(shell) + " " + word);
            TempDir dir;
            std::vector<std::string> env = BaseEnvironment(dir.path);
            env.push_back(std::string("SHELL=") + shell);
            env.push_back("PROMPT=Type \"EXIT\" to return$_$p$g");
            PtySession pty(kCommandProcessor, {}, env, dir.path);
            ASSERT_TRUE(pty.started());
            ASSERT_TRUE(pty.WaitForText(dir.path.string() + ">")) << pty.Text();
            pty.Send("cd /\r");
            pty.Send("echo \"at-$PWD-$ENV$PROMPT_COMMAND-\"\r");
            ASSERT_TRUE(pty.WaitForText("at-/--")) << pty.Text();
            pty.Send(
                "sh -c 'n=0; for fd in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && n=$((n+1)); "
                "done; echo \"extra-$n-fds\" | tr a-z A-Z'\r");
            ASSERT_TRUE(pty.WaitForText("-FDS")) << pty.Text();
            EXPECT_NE(pty.Text().find("EXTRA-0-FDS"), std::string::npos) << pty.Text();
            pty.Send(std::string(word) + "\r");
            const int status = pty.WaitForEnd();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << pty.Text();
            EXPECT_EQ(pty.Text().find("not found"), std::string::npos) << pty.Text();
        }
    }
}

}  // namespace

// The door in a real pseudo-terminal, as a sysop starts it from a shell: what the terminal
// shows (rendered by libvterm), the keys it sends, and the terminal's state afterwards.
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace {

using namespace e2e;

constexpr const char* kNoCallNote = "korvail: no call on node 0: ";

// The first row whose text starts with prefix; -1 when none does.
int RowStartingWith(const PtySession& pty, const std::string& prefix) {
    for (int row = 0; row < pty.rows(); ++row) {
        std::string text;
        for (int column = 0; column < pty.columns(); ++column)
            PtySession::AppendUtf8(text, pty.Char(row, column));
        if (text.rfind(prefix, 0) == 0) return row;
    }
    return -1;
}

TEST(PtyTerminal, HelpScreenIsShownAndTheTerminalRestored) {
    TempDir dir;
    PtySession pty({"-?"}, BaseEnvironment(dir.path), dir.path);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = pty.Text();
    EXPECT_NE(text.find("Valid command line switches for all doors written with TAVRiN"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" -N  Node number switch"), std::string::npos) << text;
    EXPECT_NE(text.find(" -?  This help screen switch"), std::string::npos) << text;
    ExpectTerminalShowsDump(pty, ReadDump(dir.path / "screen.txt"));
    ExpectCooked(pty);
    // The last screen stays, the prompt comes below it: no alternate screen, cursor shown.
    EXPECT_EQ(pty.output().find("\x1b[?1049"), std::string::npos);
    EXPECT_EQ(pty.output().find("\x1b[?47"), std::string::npos);
    EXPECT_GT(pty.Cursor().row, LastUsedRow(pty));
    EXPECT_EQ(pty.Cursor().col, 0);
    const std::string tail = "\x1b[?25h";
    EXPECT_NE(pty.output().rfind(tail), std::string::npos);
}

TEST(PtyTerminal, StartScreenMatchesTheVideoBuffer) {
    TempDir dir;
    PtySession pty({}, BaseEnvironment(dir.path), dir.path);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(pty.Text().find("Usage:"), std::string::npos) << pty.Text();
    EXPECT_NE(pty.Text().find("█"), std::string::npos);  // the logo's CP437 blocks
    // The word on standard error about the missing host files comes below the screen's last
    // line in use, where the screen is blank.
    ScreenDump dump = ReadDump(dir.path / "screen.txt");
    const int note_row = RowStartingWith(pty, kNoCallNote);
    ASSERT_GT(note_row, 0) << pty.Text();
    for (std::size_t row = std::size_t(note_row); row < dump.text.size(); ++row) {
        EXPECT_EQ(dump.text[row], std::vector<char32_t>(dump.text[row].size(), U' ')) << row;
    }
    dump.text.resize(std::size_t(note_row));
    dump.attrs.resize(std::size_t(note_row));
    ExpectTerminalShowsDump(pty, dump);
    ExpectCooked(pty);
}

// Without host files the door shows its start screen; once the terminal is restored it also
// says, once, which file it looked for and why it was not read.
TEST(PtyTerminal, MissingHostFilesAreExplainedAfterTheTerminalIsRestored) {
    TempDir dir;
    PtySession pty({"-N4"}, BaseEnvironment(dir.path), dir.path);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string& output = pty.output();
    const std::size_t note = output.find(
        "korvail: no call on node 4: its drop record was not "
        "read: PCEDOOR.DA4");
    ASSERT_NE(note, std::string::npos) << output;
    EXPECT_EQ(output.find("korvail: no call", note + 1), std::string::npos) << "said once";
    EXPECT_LT(output.rfind("\x1b[?25h", note), note) << "after the terminal's restore";
    EXPECT_EQ(output.find('\x1b', note), std::string::npos) << "nothing drawn after it";
    const std::string line = output.substr(note, output.find('\n', note) - note);
    EXPECT_NE(line.find(", PCEXPRESS not set): DOS ERROR: File not found"), std::string::npos)
        << line;
    ExpectCooked(pty);
}

TEST(PtyTerminal, SmallTerminalShowsTheScreensTopLeft) {
    TempDir dir;
    PtySession pty({"-?"}, BaseEnvironment(dir.path), dir.path, 40, 10);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The help runs past the terminal's ten rows, so the prompt's new line at the end has
    // scrolled it up by one.
    const ScreenDump dump = ReadDump(dir.path / "screen.txt");
    ASSERT_GE(dump.text.size(), 10u);
    for (int row = 0; row + 1 < 10; ++row) {
        std::string want, got;
        for (int column = 0; column < 40; ++column) {
            PtySession::AppendUtf8(want, dump.text[std::size_t(row + 1)][std::size_t(column)]);
            PtySession::AppendUtf8(got, pty.Char(row, column));
        }
        EXPECT_EQ(got, want) << "row " << row;
    }
    EXPECT_EQ(pty.Cursor().row, 9);
    ExpectCooked(pty);
}

TEST(PtyTerminal, HeadlessConsoleLeavesTheTerminalAlone) {
    TempDir dir;
    std::vector<std::string> env = BaseEnvironment(dir.path);
    env.push_back("TAVRIN_CONSOLE=none");
    PtySession pty({"-?"}, env, dir.path);
    ASSERT_TRUE(pty.started());
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty.output().find("\x1b["), std::string::npos);  // plain text, no drawing
    EXPECT_NE(pty.output().find(" -N  Node number switch\r\n"), std::string::npos);
    ExpectCooked(pty);
}

TEST(HeadlessOutput, HelpThroughAPipeIsPlainText) {
    TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        if (::chdir(dir.path.c_str()) != 0) ::_exit(120);
        std::vector<std::string> env = BaseEnvironment(dir.path);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(kKorvail), const_cast<char*>("-?"), nullptr};
        ::execve(kKorvail, argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("\n -N  Node number switch\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("─"), std::string::npos);  // the frame's CP437 line as UTF-8
}

// ---- With a caller at the local console: the door waits at its menu ----

class PtyMenu : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string pcexpress = MakeSampleHost(dir.path);
        ASSERT_FALSE(pcexpress.empty());
        env = BaseEnvironment(dir.path);
        env.push_back("PCEXPRESS=" + pcexpress);
    }
    // Esc at the menu, Enter at its prompt: the door ends with level 0 and the terminal is
    // cooked again.
    static void LeaveThroughEsc(PtySession& pty) {
        pty.Send("\x1b");
        ASSERT_TRUE(pty.WaitForText("pRESS <ENTER> tO qUiT")) << pty.Text();
        pty.Send("\r");
        const int status = pty.WaitForEnd();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ExpectCooked(pty);
    }
    // The menu's command prompt is drawn: the door waits for a key.
    void StartAtMenu(PtySession& pty) {
        ASSERT_TRUE(pty.started());
        ASSERT_TRUE(pty.WaitForText("Comnd")) << pty.Text();
    }
    TempDir dir;
    std::vector<std::string> env;
};

TEST_F(PtyMenu, LoneEscThenEnterLeavesTheDoor) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    StartAtMenu(pty);
    LeaveThroughEsc(pty);
}

// With two minutes left the notice is due at the menu's first look, and the door then sleeps
// until the minute changes: the sysop's terminal shows the notice meanwhile, with no key to
// make a frame. The minutes left are two only until the clock's minute changes, so a door
// that would start in a minute's last seconds starts in the next minute.
TEST_F(PtyMenu, TheTwoMinuteNoticeReachesTheTerminalBeforeTheDoorSleeps) {
    ASSERT_TRUE(SetDropFields(dir.path, "TimeLeft = 2"));
    while (std::time(nullptr) % 60 >= 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PtySession pty({"-N1"}, env, dir.path / "door", 80, 25);
    StartAtMenu(pty);
    ASSERT_TRUE(pty.WaitForText("Warning: Less then 2 minutes")) << pty.Text();
    // Written from the prompt's column, it runs on into the next line.
    std::string rows = pty.Text();
    std::erase(rows, '\n');
    EXPECT_NE(rows.find("Warning: Less then 2 minutes remaining for this call."), std::string::npos)
        << pty.Text();
    LeaveThroughEsc(pty);
}

TEST_F(PtyMenu, KeySequencesAreNotTakenApart) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    StartAtMenu(pty);
    // Each holds an Esc and a menu command ('a' adds a board, 'q' quits): taken apart, the
    // first Esc would ask for Enter and the letter would start a command. As keys (Shift-Up,
    // keypad 1, Alt-A, Ctrl-Left, F1) the menu draws itself again or the sysop's hot key acts.
    for (const char* keys : {"\x1b[a", "\x1bOq", "\033a", "\x1b[1;5D", "\x1bOP"}) {
        pty.Send(keys);
        pty.Pump(200);
        pty.Pump(0);
    }
    EXPECT_EQ(pty.Text().find("pRESS <ENTER>"), std::string::npos) << pty.Text();
    EXPECT_NE(pty.Text().find("Comnd"), std::string::npos) << pty.Text();
    LeaveThroughEsc(pty);
}

TEST_F(PtyMenu, CtrlCIsCtrlBreak) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    StartAtMenu(pty);
    pty.Send("\x03");
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(pty.Text().find("^C"), std::string::npos) << pty.Text();
    ExpectCooked(pty);
}

TEST_F(PtyMenu, TerminationSignalRestoresTheTerminal) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    StartAtMenu(pty);
    EXPECT_FALSE(pty.SlaveTermios().c_lflag & (ICANON | ECHO | ISIG));  // raw while it runs
    ::kill(pty.pid(), SIGTERM);
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;  // the call ended through its exit procedure
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    ExpectCooked(pty);
    EXPECT_NE(pty.output().rfind("\x1b[0m\x1b[?25h"), std::string::npos);
    EXPECT_NE(pty.Text().find("Comnd"), std::string::npos);  // the last screen stays
}

TEST_F(PtyMenu, ResizedTerminalIsRedrawnCropped) {
    PtySession pty({"-N1"}, env, dir.path / "door");
    StartAtMenu(pty);
    const std::size_t before = pty.output().size();
    pty.Resize(40, 12);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (pty.output().find("\x1b[2J", before) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
        pty.Pump(20);
    }
    const std::size_t redrawn_at = pty.output().find("\x1b[2J", before);
    ASSERT_NE(redrawn_at, std::string::npos) << "no redraw";
    pty.Pump(100);
    // Nothing is drawn past the new size.
    const std::string redraw = pty.output().substr(redrawn_at);
    EXPECT_EQ(redraw.find("\x1b[13;"), std::string::npos);
    EXPECT_EQ(redraw.find(";41H"), std::string::npos);
    pty.Send("\x03");
    const int status = pty.WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    ExpectCooked(pty);
}

}  // namespace

// What each program says of its own command line: its version, the door's Linux usage, and
// which argument a tool could not use.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "kit/core/version.h"
#include "tests/e2e/pty_harness.h"

namespace {

using namespace e2e;

// How one run of a tool ended. The level stays -1 unless the shell that ran the command exited
// normally, so no expected level can match a run that broke off.
struct ToolEnd {
    int level = -1;
    std::string out, err;
};

// The program of the build, run in dir with no input.
ToolEnd RunTool(const TempDir& dir, const std::string& tool, const std::string& arguments) {
    // Both files have fixed names in dir, so a later run in the same dir overwrites them. Their
    // contents are therefore read into the result before the function returns.
    const fs::path out = dir.path / "out.txt", err = dir.path / "err.txt";
    // The paths are quoted but the arguments are not: the shell splits them, and a row that needs
    // blanks inside one argument brings its own quotes, as 'Node = 1' does. The empty input keeps
    // a tool that reads from waiting on the terminal.
    const std::string command = "cd '" + dir.path.string() + "' && " KORVAIL_BINARY_DIR "/" + tool +
                                " " + arguments + " >'" + out.string() + "' 2>'" + err.string() +
                                "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out), ReadFileBytes(err)};
}

TEST(Tools, VersionIsTheNameAndTheBuildsVersionWithLevelZero) {
    TempDir dir;
    for (const char* tool : {"korvail", "hostfile", "tavrin-bridge", "tavrin-host"}) {
        const ToolEnd end = RunTool(dir, tool, "--version");
        EXPECT_EQ(end.level, 0) << tool;
        // The whole output is compared, so an extra line or a missing newline fails too.
        EXPECT_EQ(end.out, std::string(tool) + " " TAVRIN_VERSION "\n") << tool;
        EXPECT_EQ(end.err, "") << tool;
    }
}

TEST(Tools, TheDoorsHelpIsItsLinuxUsage) {
    TempDir dir;
    const ToolEnd end = RunTool(dir, "korvail", "--help");
    EXPECT_EQ(end.level, 0);
    EXPECT_EQ(end.err, "");
    // Searching backwards from position 0 can match only at the start, so this holds just when the
    // usage is the first thing printed.
    EXPECT_EQ(end.out.rfind("usage: korvail [-N<digit>]", 0), 0u) << end.out;
    for (const char* words :
         {"PCEXPRESS", "TAVRIN_COM1..8", "TAVRIN_LOG", "TAVRIN_DRIVES",
          "[telnet-]listen:ADDRESS:PORT", "[telnet-]fd:N", "stdio", "pty", "tty:DEVICE"}) {
        EXPECT_NE(end.out.find(words), std::string::npos) << words << " missing:\n" << end.out;
    }
}

TEST(Tools, ABadArgumentIsNamedBeforeTheUsage) {
    TempDir dir;
    // The two tools report misuse with different levels, 2 for hostfile and 64 for tavrin-bridge,
    // so each row carries its own.
    const struct {
        const char* tool;
        std::string arguments;
        int level;
        std::string said;  // the first line of standard error
    } rows[] = {
        {"hostfile", "", 2, "hostfile: no command: print, set or create"},
        {"hostfile", "show PCEDOOR.DA1", 2, "hostfile: unknown command \"show\""},
        {"hostfile", "print", 2, "hostfile: print needs a FILE"},
        {"hostfile", "print PCEDOOR.DA1 'Node = 1'", 2,
         "hostfile: print takes no field lines: \"Node = 1\""},
        {"hostfile", "--kind=door print X", 2, "hostfile: unknown kind \"door\""},
        {"tavrin-bridge", "door32.sys --speed 9600 -- /bin/true", 64,
         "tavrin-bridge: unknown option \"--speed\""},
        {"tavrin-bridge", "door32.sys --line -- /bin/true", 64,
         "tavrin-bridge: --line needs a value"},
        {"tavrin-bridge", "door32.sys door.sys -- /bin/true", 64,
         "tavrin-bridge: a second drop file \"door.sys\""},
        {"tavrin-bridge", "door32.sys --charset latin1 -- /bin/true", 64,
         "tavrin-bridge: --charset takes cp437, utf8 or auto, not \"latin1\""},
        {"tavrin-bridge", "-- /bin/true", 64, "tavrin-bridge: no drop file"},
        {"tavrin-bridge", "door32.sys", 64, "tavrin-bridge: no door after \"--\""},
    };
    for (const auto& row : rows) {
        const ToolEnd end = RunTool(dir, row.tool, row.arguments);
        EXPECT_EQ(end.level, row.level) << row.tool << " " << row.arguments;
        // Only the text before the first newline is compared; without a newline the whole text is,
        // since substr then runs to the end. The usage is looked for separately, anywhere in
        // standard error.
        EXPECT_EQ(end.err.substr(0, end.err.find('\n')), row.said) << row.arguments;
        EXPECT_NE(end.err.find(std::string("usage: ") + row.tool), std::string::npos) << end.err;
        EXPECT_EQ(end.out, "") << row.arguments;
    }
}

}  // namespace

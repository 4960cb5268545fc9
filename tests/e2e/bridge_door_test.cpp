// The bridge end to end: the real bridge and door, a caller on a socket pair as a BBS hands it
// over in DOOR32.SYS, and the drop files the bridge must refuse before it writes anything.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/file_access.h"
#include "tools/common/host_node.h"

namespace {

using namespace e2e;

const char* const kBridge = KORVAIL_BINARY_DIR "/tavrin-bridge";

struct BridgeEnd {
    int level = -1;
    std::string errors;  // what the bridge and the door wrote to standard error
};

// The bridge started in the door's directory with the sample host's door, headless; line_fd
// (when not -1) inherited as a BBS passes the caller's socket, and stray_fd as one it leaves
// open by mistake; in_child (when given) sets up the bridge's process as a BBS might have.
class Bridge {
public:
    Bridge(const std::vector<std::string>& args, const fs::path& door_dir, int line_fd,
           int stray_fd = -1, void (*in_child)() = nullptr) {
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) return;
        std::vector<std::string> env = BaseEnvironment(door_dir.parent_path());
        env.push_back("TAVRIN_CONSOLE=none");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(errors[1], 2);
            if (line_fd >= 0) ::fcntl(line_fd, F_SETFD, 0);
            if (stray_fd >= 0) ::fcntl(stray_fd, F_SETFD, 0);
            if (::chdir(door_dir.c_str()) != 0) ::_exit(120);
            if (in_child != nullptr) in_child();
            std::vector<char*> argv{const_cast<char*>(kBridge)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(kBridge, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(errors[1]);
        errors_ = errors[0];
    }
    ~Bridge() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (errors_ >= 0) ::close(errors_);
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    BridgeEnd WaitForEnd() {
        BridgeEnd end;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(errors_, buffer, sizeof buffer)) > 0) {
            end.errors.append(buffer, std::size_t(n));
        }
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            ended_ = true;
            end.level = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return end;
    }

private:
    pid_t pid_ = -1;
    int errors_ = -1;
    bool ended_ = false;
};

std::string Door32(int handle, const std::string& minutes = "45") {
    return "2\r\n" + std::to_string(handle) +
           "\r\n38400\r\nNight Hall BBS\r\n3\r\nJane Real\r\nJaneC\r\n30\r\n" + minutes +
           "\r\n1\r\n2\r\n";
}

// The 31-line DOOR.SYS, LF ends, for caller JaneC on COM1.
std::string DoorSys(const std::string& seconds, const std::string& minutes) {
    std::string lines[31] = {"COM1:",
                             "38400",
                             "8",
                             "2",
                             "38400",
                             "Y",
                             "N",
                             "Y",
                             "Y",
                             "JaneC",
                             "Bergen, Norway",
                             "555-0142",
                             "555-0142",
                             "SECRET",
                             "30",
                             "311",
                             "12/20/26",
                             seconds,
                             minutes,
                             "GR",
                             "24",
                             "N",
                             "1",
                             "1",
                             "01/01/99",
                             "3",
                             "Z",
                             "27",
                             "113",
                             "0",
                             "999999"};
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(MakeSampleHost(dir.path).empty()); }
    std::vector<std::string> Args(const fs::path& drop_file) const {
        return {drop_file.string(), "--host-dir", host_dir.string(), "--", kKorvail};
    }
    // Node 1 is free again: the bridge holds no lock once it has ended.
    void ExpectEveryNodeFree() const {
        fs::create_directories(host_dir);
        std::string error;
        bool busy = false;
        std::optional<host_node::NodeLock> lock =
            host_node::TakeFreeNode(host_dir, {}, error, busy);
        ASSERT_TRUE(lock) << error;
        EXPECT_EQ(lock->node(), 1);
    }
    // The bridge for a local call, to its end.
    BridgeEnd CallLocally() const {
        const fs::path drop_file = dir.path / "DOOR32.SYS";
        WriteFile(drop_file, "0\r\n0\r\n0\r\nBBS\r\n1\r\nJane\r\nJane\r\n10\r\n30\r\n1\r\n1\r\n");
        Bridge bridge(Args(drop_file), door_dir, -1);
        return bridge.WaitForEnd();
    }
    bool RecordsWritten() const {
        for (int node = host_node::kFirstNode; node <= host_node::kLastNode; ++node) {
            if (fs::exists(host_dir / host_node::DropRecordName(node)) ||
                fs::exists(host_dir / host_node::HostConfigName(node))) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    const fs::path host_dir = dir.path / "bridge";
    const fs::path door_dir = dir.path / "door";
};

// DOOR32.SYS hands the caller's socket over by its handle; DOOR.SYS names a port, so the BBS
// names the socket with --line. The door counts the minutes of the real clock, so the figure
// written back is the one it wrote into its record; DOOR.SYS's seconds follow the minutes.
TEST_F(BridgeTest, ACallerOnASocketReachesTheMenuQuitsAndTheMinutesGoBack) {
    struct Row {
        const char* file_name;
        bool line_option;
        std::string (*drop)(int fd);
        std::string (*expected)(int fd, int minutes);
    };
    const Row rows[] = {
        {"door32.sys", false, [](int fd) { return Door32(fd, "45"); },
         [](int fd, int minutes) { return Door32(fd, std::to_string(minutes)); }},
        {"DOOR.SYS", true, [](int) { return DoorSys("0", "45"); },
         [](int, int minutes) {
             return DoorSys(std::to_string(minutes * 60), std::to_string(minutes));
         }},
    };
    for (const Row& row : rows) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const fs::path drop_file = dir.path / row.file_name;
        WriteFile(drop_file, row.drop(pair[1]));
        std::vector<std::string> args = Args(drop_file);
        if (row.line_option) {
            args.insert(args.begin() + 1, {"--line", "telnet-fd:" + std::to_string(pair[1])});
        }
        Caller caller(pair[0], true);
        BridgeEnd end;
        {
            Bridge bridge(args, door_dir, pair[1]);
            ::close(pair[1]);
            EXPECT_TRUE(caller.WaitForText("Comnd")) << row.file_name << caller.Text();
            caller.Type("q");
            EXPECT_TRUE(caller.WaitForText("KORVAiL v2.o1 (c)1996 by zEK of vELKORiA"))
                << caller.Text();
            // The door and the bridge hold the only other ends: the line closes when both end.
            EXPECT_TRUE(caller.WaitForClose()) << row.file_name;
            end = bridge.WaitForEnd();
        }
        EXPECT_EQ(end.level, 0) << row.file_name << ": " << end.errors;

        DropRecord record;
        std::string error;
        ASSERT_TRUE(host_node::ReadRecord(host_dir / "PCEDOOR.DA1", record, error)) << error;
        EXPECT_EQ(record.UserName(), "JaneC") << row.file_name;
        EXPECT_EQ(record.NodeNumber(), 1);
        EXPECT_FALSE(record.LocalLogon());
        EXPECT_EQ(record.ComPort(), 1);
        EXPECT_EQ(record.SecurityLevel(), 30);
        EXPECT_EQ(ReadFileBytes(drop_file), row.expected(pair[1], record.TimeLeft()))
            << row.file_name;
        ExpectEveryNodeFree();
    }
}

// --charset reaches the door's line: a UTF-8 caller sees the list's box lines; a character
// set the door does not know is refused before anything is written.
TEST_F(BridgeTest, TheCharsetOptionGivesTheCallerUtf8) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const fs::path drop_file = dir.path / "door32.sys";
    WriteFile(drop_file, Door32(pair[1]));
    std::vector<std::string> args = Args(drop_file);
    {
        Bridge refused({drop_file.string(), "--charset", "latin1", "--", kKorvail}, door_dir, -1);
        const BridgeEnd end = refused.WaitForEnd();
        EXPECT_EQ(end.level, 64) << end.errors;
        EXPECT_FALSE(RecordsWritten());
    }
    args.insert(args.begin() + 1, {"--charset", "utf8"});
    Caller caller(pair[0], true, Terminal::Utf8);
    Bridge bridge(args, door_dir, pair[1]);
    ::close(pair[1]);
    ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
    caller.Type("l");
    ASSERT_TRUE(caller.WaitForText(kSampleBoard[0])) << caller.Text();
    EXPECT_GT(caller.CellsShowing(U'─'), 100) << caller.Text();
    caller.Type("\r");
    EXPECT_TRUE(caller.WaitForClose());
    EXPECT_EQ(bridge.WaitForEnd().level, 0);
}

// tavrin-bridge --who shows who is on its host directory's nodes while his door runs, and the
// node free once it has ended.
TEST_F(BridgeTest, WhoShowsTheCallerWhileHisDoorRuns) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const fs::path drop_file = dir.path / "door32.sys";
    WriteFile(drop_file, Door32(pair[1]));
    // The door runs until its caller sends a byte.
    const fs::path door = dir.path / "door.sh";
    WriteFile(door, "#!/bin/sh\nhead -c 1 <&" + std::to_string(pair[1]) + " >/dev/null\n");
    fs::permissions(door, fs::perms::owner_all);
    const std::string who = std::string(kBridge) + " --who --host-dir '" + host_dir.string() + "'";
    Bridge bridge({drop_file.string(), "--host-dir", host_dir.string(), "--", door.string()},
                  door_dir, pair[1]);
    ::close(pair[1]);
    // The bridge writes who is on the node once it knows the door's process.
    const CommandOutput during = RunUntilOutputHas(who, "\n   1  JaneC  ");
    EXPECT_EQ(during.status, 0);
    const std::size_t row = during.out.find("\n   1  JaneC  ");
    ASSERT_NE(row, std::string::npos) << during.out;
    const std::string line = during.out.substr(row + 1, during.out.find('\n', row + 1) - row - 1);
    EXPECT_TRUE(line.find("   45  ") != std::string::npos ||
                line.find("   44  ") != std::string::npos)
        << line;
    EXPECT_NE(during.out.find("\n   2  free\n"), std::string::npos) << during.out;
    EXPECT_NE(during.out.find("\n   9  free\n"), std::string::npos) << during.out;

    ASSERT_EQ(::write(pair[0], "x", 1), 1);
    EXPECT_EQ(bridge.WaitForEnd().level, 0);
    EXPECT_NE(RunForOutput(who).out.find("\n   1  free\n"), std::string::npos);
    ::close(pair[0]);
}

// DOOR32.SYS with a speed that is no number.
std::string Garbled() {
    std::string drop = Door32(5);
    return drop.replace(drop.find("38400"), 5, "fast");
}

TEST_F(BridgeTest, BadDropFilesAreRefusedBeforeAnythingIsWritten) {
    struct Row {
        const char* name;
        std::string bytes;
        int level;
        const char* message;
    };
    const Row rows[] = {
        {"empty", "", 65, "the drop file is empty"},
        {"binary", std::string("2\r\n\x01\x02\x00\xFF", 7), 65, "line 2: not text"},
        {"ten megabytes", std::string(10 << 20, '7'), 65, "longer than 65536 bytes"},
        {"garbled", Garbled(), 65, "line 3: expected a speed"},
        {"short", "2\r\n5\r\n38400\r\nBBS\r\n", 65, "DOOR32.SYS ends after 4 lines"},
        {"handle not open", Door32(250), 66, "descriptor 250 is not open"},
    };
    for (const Row& row : rows) {
        const fs::path drop_file = dir.path / "door32.sys";
        WriteFile(drop_file, row.bytes);
        Bridge bridge(Args(drop_file), door_dir, -1);
        const BridgeEnd end = bridge.WaitForEnd();
        EXPECT_EQ(end.level, row.level) << row.name;
        EXPECT_NE(end.errors.find(row.message), std::string::npos)
            << row.name << ": " << end.errors;
        EXPECT_NE(end.errors.find("door32.sys"), std::string::npos) << row.name;
        EXPECT_FALSE(RecordsWritten()) << row.name;
        EXPECT_EQ(ReadFileBytes(drop_file), row.bytes) << row.name;
        ExpectEveryNodeFree();
    }
}

// A host directory that cannot be made: the path and the system's reason, and 73.
TEST_F(BridgeTest, AHostDirectoryThatCannotBeMadeIsNamedWithTheReason) {
    const fs::path drop_file = dir.path / "door32.sys";
    WriteFile(drop_file, Door32(0));
    WriteFile(dir.path / "a-file", "");
    const fs::path under_a_file = dir.path / "a-file" / "nodes";
    Bridge bridge({drop_file.string(), "--line", "stdio", "--host-dir", under_a_file.string(),
                   "--", kKorvail},
                  door_dir, -1);
    const BridgeEnd end = bridge.WaitForEnd();
    EXPECT_EQ(end.level, 73) << end.errors;
    EXPECT_NE(end.errors.find("cannot make the host directory " + under_a_file.string() +
                              ": Not a directory"),
              std::string::npos)
        << end.errors;
}

TEST_F(BridgeTest, WithNineNodesHeldTheTenthCallIsRefused) {
    fs::create_directories(host_dir);
    std::vector<host_node::NodeLock> held;
    std::string error;
    bool busy = false;
    for (int node = host_node::kFirstNode; node <= host_node::kLastNode; ++node) {
        std::optional<host_node::NodeLock> lock =
            host_node::TakeFreeNode(host_dir, {}, error, busy);
        ASSERT_TRUE(lock) << error;
        held.push_back(std::move(*lock));
    }
    const BridgeEnd end = CallLocally();
    EXPECT_EQ(end.level, 75);
    EXPECT_NE(end.errors.find("every node (1 to 9) is busy"), std::string::npos) << end.errors;
    EXPECT_FALSE(RecordsWritten());
}

// The bridge's own writes refused: the node's records under a file size limit (a shell's
// "ulimit -f 1", SIGXFSZ as the shell leaves it), before the door; the drop file's folder
// read-only (for root too), or the door's record gone, after it. Each is said with the path
// and the system's reason and ends with 73, never the door's level, and leaves no torn file,
// no temporary and the drop file as it was.
TEST_F(BridgeTest, WritesThatFailEndWith73AndSayWhy) {
    const fs::path door = dir.path / "door.sh";
    const fs::path bbs = dir.path / "bbs";
    const fs::path drop_file = bbs / "door32.sys";
    const std::string drop = "0\r\n0\r\n0\r\nBBS\r\n1\r\nJane\r\nJane\r\n10\r\n30\r\n1\r\n1\r\n";
    struct Case {
        const char* name;
        void (*in_child)();
        fs::perms bbs_mode;
        std::string door_does;
        bool after_the_door;
        std::string message;
    } cases[] = {
        {"a file size limit",
         [] {
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 1024;  // less than a drop record
             if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
         },
         fs::perms::owner_all, "exit 0", false,
         "cannot write " + (host_dir / "PCEDOOR.DA1").string() + ": File too large\n"},
        {"a read-only folder",
         [] {
             if (!testing_support::GiveUpFileAccessOverride()) ::_exit(121);
         },
         fs::perms::owner_read | fs::perms::owner_exec, "exit 0", true,
         "cannot write " + drop_file.string() +
             ": Permission denied; the door ended with level 0\n"},
        {"the door's record gone", nullptr, fs::perms::owner_all,
         "rm " + (host_dir / "PCEDOOR.DA1").string() + "; exit 3", true,
         "the door's record is not there to write back: cannot read " +
             (host_dir / "PCEDOOR.DA1").string() +
             ": No such file or directory; the door ended with level 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(door, "#!/bin/sh\n" + c.door_does + "\n");
        fs::permissions(door, fs::perms::owner_all);
        fs::create_directories(bbs);
        WriteFile(drop_file, drop);
        fs::permissions(bbs, c.bbs_mode);
        Bridge bridge({drop_file.string(), "--host-dir", host_dir.string(), "--", door.string()},
                      door_dir, -1, -1, c.in_child);
        const BridgeEnd end = bridge.WaitForEnd();
        fs::permissions(bbs, fs::perms::owner_all);
        EXPECT_EQ(end.level, 73) << end.errors;
        EXPECT_EQ(end.errors, "tavrin-bridge: " + c.message);
        EXPECT_EQ(ReadFileBytes(drop_file), drop);
        std::vector<std::string> left;
        for (const fs::path& folder : {bbs, host_dir}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.find(".new") != std::string::npos) left.push_back(name);
            }
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_EQ(RecordsWritten(), c.after_the_door);
        ExpectEveryNodeFree();
    }
}

// Lock files that cannot be opened (folders in their place) are a fault of the host directory,
// not nodes someone holds.
TEST_F(BridgeTest, AHostDirectoryWhoseLockFilesCannotBeOpenedIsNoHostDirectory) {
    for (int node = host_node::kFirstNode; node <= host_node::kLastNode; ++node) {
        fs::create_directories(host_dir / ("NODE" + std::to_string(node) + ".LCK"));
    }
    const BridgeEnd end = CallLocally();
    EXPECT_EQ(end.level, 73);
    EXPECT_NE(end.errors.find("NODE1.LCK: Is a directory"), std::string::npos) << end.errors;
    EXPECT_FALSE(RecordsWritten());
}

// The door gets -N and the node's PCEXPRESS and line, and of the bridge's descriptors only
// the caller's: another one left open by the BBS stays out of it. Its level is the bridge's.
TEST_F(BridgeTest, TheDoorInheritsOnlyTheCallersDescriptorAndTheNodesLock) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int stray = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stray, 0);
    const fs::path door = dir.path / "door.sh";
    const fs::path seen = dir.path / "seen.txt";
    // Each descriptor above the standard three and below 10, where the shell keeps its own,
    // with what it is open on; looked at without opening one.
    ASSERT_LT(stray, 10);
    WriteFile(door,
              "#!/bin/sh\n{ echo \"$*\"; echo \"$PCEXPRESS\"; echo \"$TAVRIN_COM1\"\n"
              "  for n in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$n ] && "
              "echo \"open $n $(readlink /proc/$$/fd/$n)\"; done; } > '" +
                  seen.string() + "'\nexit 7\n");
    fs::permissions(door, fs::perms::owner_all);
    const fs::path drop_file = dir.path / "door32.sys";
    WriteFile(drop_file, Door32(pair[1]));
    const std::string socket = fs::read_symlink("/proc/self/fd/" + std::to_string(pair[1]));
    {
        Bridge bridge(
            {drop_file.string(), "--host-dir", host_dir.string(), "--", door.string(), "-Q"},
            door_dir, pair[1], stray);
        ::close(pair[1]);
        EXPECT_EQ(bridge.WaitForEnd().level, 7);  // the door's level
    }
    // The node's lock goes just above the caller's line, so that the node stays taken while the
    // door runs; the stray descriptor is not there.
    EXPECT_EQ(ReadFileBytes(seen),
              "-N1 -Q\n" + host_dir.string() + "\ntelnet-fd:" + std::to_string(pair[1]) +
                  "\nopen " + std::to_string(pair[1]) + " " + socket + "\nopen " +
                  std::to_string(pair[1] + 1) + " " + (host_dir / "NODE1.LCK").string() + "\n");
    ::close(pair[0]);
    ::close(stray);
}

// A BBS that runs its doors on a pseudo-terminal may name standard output's descriptor as the
// handle: the caller then gets the door on stdio, and none of the sysop's status bar.
TEST_F(BridgeTest, AHandleThatIsTheTerminalOnStandardOutputRunsTheDoorOnStdio) {
    const fs::path drop_file = dir.path / "door32.sys";
    WriteFile(drop_file, Door32(STDOUT_FILENO));
    std::vector<std::string> env = BaseEnvironment(dir.path);
    PtySession caller(Program{kBridge}, Args(drop_file), env, door_dir);
    ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
    caller.Send("q");
    const int status = caller.WaitForEnd();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << caller.Text();
    // Everything the caller was sent, the console's last frame included had it been there.
    EXPECT_EQ(caller.output().find("KORVAiL v2.o1 fOR pC-eXPRESS"), std::string::npos)
        << "the status bar reached the caller:\n"
        << caller.Text();
    EXPECT_NE(caller.Text().find("KORVAiL v2.o1 (c)1996 by zEK of vELKORiA"), std::string::npos)
        << caller.Text();
    DropRecord record;
    std::string error;
    ASSERT_TRUE(host_node::ReadRecord(host_dir / "PCEDOOR.DA1", record, error)) << error;
    EXPECT_FALSE(record.LocalLogon()) << "a remote call on the caller's terminal";
    ExpectEveryNodeFree();
}

}  // namespace

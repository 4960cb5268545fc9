// The door host end to end: the real tavrin-host on a loopback listener, running the real door
// for telnet callers who connect as plain sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/door_host_harness.h"
#include "tests/e2e/pty_harness.h"

namespace {

using namespace e2e;

// Two callers at once on a host of two nodes: each gets a node of its own, both add a board,
// typed field by field in turn, and a third caller who comes meanwhile is told that every node
// is busy. The
// shared list ends with both boards whole after the sample one.
TEST(DoorHost, ServesCallersAtOnceOnNodesOfTheirOwnAndTurnsAwayTheOneTooMany) {
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    const fs::path host_dir = dir.path / "nodes";
    DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1-2", "--host-dir", host_dir.string()},
                  dir.path / "door", BaseEnvironment(dir.path));
    const std::string listening = "listening on 127.0.0.1:";
    const std::size_t at = host.WaitForLog(listening);
    ASSERT_NE(at, std::string::npos) << host.log();
    const int port = std::stoi(host.log().substr(at + listening.size()));

    struct Board {
        std::vector<std::string> fields;
        std::unique_ptr<Caller> caller{};
        int port = 0;
    } boards[] = {
        {{"Night Owl", "555-0199", "22-06", "Bergen", "Ansi art", "Owl", "14400", "quorin"}, {}, 0},
        {{"Harbour Light", "555-0123", "00-24", "Oslo", "Files", "Gull", "28800", "vessel"}, {}, 0},
    };
    for (Board& board : boards) {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        board.port = LocalPort(fd);
        board.caller = std::make_unique<Caller>(fd, true);
    }
    for (Board& board : boards) {
        ASSERT_TRUE(board.caller->WaitForText("Comnd")) << board.caller->Text() << host.log();
        board.caller->Type("a");
        ASSERT_TRUE(board.caller->WaitForText("Adding new board to list")) << board.caller->Text();
    }
    // While both are in the form, a third caller finds every node busy.
    {
        const int third = Connect(port);
        ASSERT_GE(third, 0);
        Caller turned_away(third, false);
        EXPECT_TRUE(turned_away.WaitForClose());
        EXPECT_EQ(turned_away.received(), "All nodes are busy, please call back later.\r\n");
    }
    for (std::size_t field = 0; field < 8; ++field) {
        for (Board& board : boards) board.caller->Type(board.fields[field] + "\r");
    }
    // The door ends the call once the board is saved.
    for (Board& board : boards) {
        ASSERT_TRUE(board.caller->WaitForText("Saving to datafile")) << board.caller->Text();
        EXPECT_TRUE(board.caller->WaitForClose());
    }
    std::vector<int> nodes;
    for (const Board& board : boards) {
        // "node N: call from ADDRESS:PORT"
        const std::size_t call =
            host.WaitForLog(": call from 127.0.0.1:" + std::to_string(board.port) + "\n");
        ASSERT_NE(call, std::string::npos) << host.log();
        ASSERT_GE(call, 1u);
        const std::string node(1, host.log()[call - 1]);
        nodes.push_back(std::stoi(node));
        // The drop record the door wrote back: the minutes depend on the wall clock.
        const std::size_t end = host.WaitForLog("node " + node + ": door ended with error level 0");
        ASSERT_NE(end, std::string::npos) << host.log();
        const std::string line = host.log().substr(end, host.log().find('\n', end) - end);
        EXPECT_NE(line.find("; drop record: Jane Caller, "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" minutes left, security level 20")) << line;
    }
    EXPECT_NE(nodes[0], nodes[1]);
    EXPECT_NE(host.log().find("turned away: every node is busy"), std::string::npos);
    const int status = host.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Both boards whole, in the order they were saved, after the sample board.
    std::string sample;
    for (const char* line : kSampleBoard) sample += std::string(line) + "\r\n";
    const std::string list = ReadFileBytes(dir.path / "door" / "ZEK!BBS.DAT");
    ASSERT_EQ(list.rfind(sample, 0), 0u) << list;
    std::string first, second;
    for (const std::string& f : boards[0].fields) first += f + "\r\n";
    for (const std::string& f : boards[1].fields) second += f + "\r\n";
    EXPECT_TRUE(list == sample + first + second || list == sample + second + first) << list;
    for (int node : nodes) {
        EXPECT_TRUE(fs::exists(host_dir / ("PCEDOOR.DA" + std::to_string(node))));
        EXPECT_TRUE(fs::exists(host_dir / ("EXPRESS.CF" + std::to_string(node))));
    }
}

// The door's process holds the caller's socket, named in TAVRIN_COM1, the standard three and
// the node's lock just above the socket, nothing else of the host's; its PCEXPRESS is the host
// directory and its level goes to the log.
TEST(DoorHost, TheDoorInheritsOnlyTheCallersSocketAndTheNodesLockAndItsLevelIsLogged) {
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    const fs::path host_dir = dir.path / "nodes";
    // The host adds -N<n>, which the shell takes as $0.
    // Each descriptor looked at without opening one (a listing of /proc would show its own).
    const std::string script =
        "n=0; while [ $n -lt 1024 ]; do [ -e /proc/$$/fd/$n ] && printf 'fd %s\\n' $n >&2; "
        "n=$((n+1)); done; "
        "printf 'lock %s\\n' \"$(readlink /proc/$$/fd/4)\" >&2; "
        "printf 'com %s pce %s node %s\\n' \"$TAVRIN_COM1\" \"$PCEXPRESS\" \"$0\" >&2; exit 7";
    DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "3", "--host-dir", host_dir.string()},
                  dir.path / "door", BaseEnvironment(dir.path), {"/bin/sh", "-c", script});
    const std::string listening = "listening on 127.0.0.1:";
    const std::size_t at = host.WaitForLog(listening);
    ASSERT_NE(at, std::string::npos) << host.log();
    const int fd = Connect(std::stoi(host.log().substr(at + listening.size())));
    ASSERT_GE(fd, 0);
    Caller caller(fd, true);
    EXPECT_TRUE(caller.WaitForClose());
    ASSERT_NE(host.WaitForLog("node 3: door ended with error level 7"), std::string::npos)
        << host.log();

    const std::string& log = host.log();
    const std::size_t com = log.find("com telnet-fd:");
    ASSERT_NE(com, std::string::npos) << log;
    const std::string socket_fd = std::to_string(std::stoi(log.substr(com + 14)));
    std::vector<std::string> fds;
    for (std::size_t line = log.find("fd "); line != std::string::npos;
         line = log.find("\nfd ", line + 1)) {
        const std::size_t start = log[line] == '\n' ? line + 4 : line + 3;
        fds.push_back(log.substr(start, log.find('\n', start) - start));
    }
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", socket_fd, "4"})) << log;
    EXPECT_NE(log.find("lock " + (host_dir / "NODE3.LCK").string() + "\n"), std::string::npos)
        << log;
    const std::string dos_host = "C:" + host_dir.string() + "\\";
    std::string expected_pce = dos_host;
    std::replace(expected_pce.begin(), expected_pce.end(), '/', '\\');
    EXPECT_NE(log.find(" pce " + expected_pce + " node -N3\n"), std::string::npos) << log;
}

// --charset gives the door's line the callers' character set: a caller on a UTF-8 terminal sees
// the board list's box lines as box lines, whether it is set or found out at the call's start.
TEST(DoorHost, TheCharsetOptionGivesTheCallerUtf8) {
    for (const char* charset : {"utf8", "auto"}) {
        SCOPED_TRACE(charset);
        TempDir dir;
        ASSERT_FALSE(MakeSampleHost(dir.path).empty());
        DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1", "--charset", charset,
                       "--host-dir", (dir.path / "nodes").string()},
                      dir.path / "door", BaseEnvironment(dir.path));
        const int port = host.Port();
        ASSERT_NE(port, 0) << host.log();
        Caller caller(Connect(port), true, Terminal::Utf8);
        ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();
        caller.Type("l");
        ASSERT_TRUE(caller.WaitForText(kSampleBoard[0])) << caller.Text();
        EXPECT_GT(caller.CellsShowing(U'─'), 100) << caller.Text();
        caller.Type("\r");
        EXPECT_TRUE(caller.WaitForClose());
        EXPECT_NE(host.WaitForLog("node 1: door ended with error level 0"), std::string::npos)
            << host.log();
    }
}

// The host listens on an IPv6 address as on an IPv4 one, and logs its callers' addresses in
// brackets.
TEST(DoorHost, ListensOnTheIpv6Loopback) {
    {
        const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        const bool has_ipv6 =
            probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (!has_ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    DoorHost host(
        {"--listen", "[::1]:0", "--nodes", "4", "--host-dir", (dir.path / "nodes").string()},
        dir.path / "door", BaseEnvironment(dir.path), {"/bin/sh", "-c", "exit 5"});
    const std::string listening = "listening on [::1]:";
    const std::size_t at = host.WaitForLog(listening);
    ASSERT_NE(at, std::string::npos) << host.log();
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(uint16_t(std::stoi(host.log().substr(at + listening.size()))));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in6 own{};
    socklen_t size = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
    Caller caller(fd, true);
    EXPECT_TRUE(caller.WaitForClose());
    EXPECT_NE(host.WaitForLog("node 4: call from [::1]:" + std::to_string(ntohs(own.sin6_port))),
              std::string::npos)
        << host.log();
    EXPECT_NE(host.WaitForLog("node 4: door ended with error level 5"), std::string::npos)
        << host.log();
}

// A stop closes the listener at once: the next caller is refused and another host can listen
// on the port, while the call under way goes on to its end, after which the host ends.
TEST(DoorHost, AStopRefusesNewCallersAtOnceAndLetsTheCallUnderWayEnd) {
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1", "--grace", "300", "--host-dir",
                   (dir.path / "nodes").string()},
                  dir.path / "door", BaseEnvironment(dir.path));
    const int port = host.Port();
    ASSERT_NE(port, 0) << host.log();
    Caller caller(Connect(port), true);
    ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();

    ::kill(host.pid(), SIGTERM);
    ASSERT_NE(host.WaitForLog("stopped listening; 1 call(s) under way get 300 seconds to end"),
              std::string::npos)
        << host.log();
    const int refused = Connect(port);
    EXPECT_EQ(refused, -1);
    if (refused >= 0) ::close(refused);
    {
        DoorHost next({"--listen", "127.0.0.1:" + std::to_string(port), "--host-dir",
                       (dir.path / "next").string()},
                      dir.path / "door", BaseEnvironment(dir.path), {"/bin/true"});
        EXPECT_EQ(next.Port(), port) << next.log();
    }

    caller.Type("q");
    EXPECT_TRUE(caller.WaitForClose());
    const std::optional<int> status = host.WaitForEnd();
    ASSERT_TRUE(status) << host.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    host.ReadLogToEnd();
    EXPECT_NE(host.log().find("node 1: door ended with error level 0"), std::string::npos)
        << host.log();
}

// Once the grace is over, or at a second stop signal, the host ends the calls still under way:
// each door ends its call as it does at SIGTERM (level 143, its drop record written back), and
// the host ends with them.
TEST(DoorHost, TheCallsStillUnderWayAfterTheGraceAreEnded) {
    const struct Row {
        const char* what;
        const char* grace;
        int stop_signals;
    } rows[] = {
        {"a grace of a second", "1", 1},
        {"a second stop signal within the grace", "300", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_FALSE(MakeSampleHost(dir.path).empty());
        DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "2", "--grace", row.grace,
                       "--host-dir", (dir.path / "nodes").string()},
                      dir.path / "door", BaseEnvironment(dir.path));
        const int port = host.Port();
        ASSERT_NE(port, 0) << host.log();
        Caller caller(Connect(port), true);
        ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();
        ::kill(host.pid(), SIGTERM);
        ASSERT_NE(host.WaitForLog("stopped listening"), std::string::npos) << host.log();
        if (row.stop_signals == 2) ::kill(host.pid(), SIGTERM);

        const std::optional<int> status = host.WaitForEnd();
        ASSERT_TRUE(status) << host.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_TRUE(caller.WaitForClose());
        host.ReadLogToEnd();
        EXPECT_NE(host.log().find("ending the 1 call(s) still under way"), std::string::npos)
            << host.log();
        EXPECT_NE(host.log().find("node 2: door ended with error level 143; drop record: Jane "
                                  "Caller, "),
                  std::string::npos)
            << host.log();
    }
}

// With --per-address 1, a second caller from an address with a call under way hears that every
// node is busy, while a caller from another address is served, and the first address may call
// again once its call has ended.
TEST(DoorHost, AnAddressHasNoMoreCallsAtOnceThanPerAddressAllows) {
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    // The door runs until its caller sends a byte.
    DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1-3", "--per-address", "1", "--host-dir",
                   (dir.path / "nodes").string()},
                  dir.path / "door", BaseEnvironment(dir.path),
                  {"/bin/sh", "-c", "echo door running >&2; head -c 1 <&3 >/dev/null"});
    const int port = host.Port();
    ASSERT_NE(port, 0) << host.log();

    const int first_fd = Connect(port);
    ASSERT_GE(first_fd, 0);
    Caller first(first_fd, false);
    ASSERT_NE(host.WaitForLog("door running"), std::string::npos) << host.log();
    const std::vector<pid_t> first_call = ChildrenOf(host.pid());
    ASSERT_EQ(first_call.size(), 1u);
    {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        const std::string port_text = std::to_string(LocalPort(fd));
        Caller second(fd, false);
        EXPECT_TRUE(second.WaitForClose());
        EXPECT_EQ(second.received(), kBusy);
        EXPECT_NE(host.WaitForLog("caller 127.0.0.1:" + port_text +
                                  " turned away: 1 call(s) from 127.0.0.1 already"),
                  std::string::npos)
            << host.log();
    }
    const int other_fd = Connect(port, "127.0.0.2");
    ASSERT_GE(other_fd, 0);
    Caller other(other_fd, false);
    EXPECT_NE(host.WaitForLog(": call from 127.0.0.2:"), std::string::npos) << host.log();

    first.Type("x");
    EXPECT_TRUE(first.WaitForClose());
    ASSERT_TRUE(Ended(first_call[0]));
    const int again_fd = Connect(port);
    ASSERT_GE(again_fd, 0);
    Caller again(again_fd, false);
    const std::string again_port = std::to_string(LocalPort(again_fd));
    EXPECT_NE(host.WaitForLog(": call from 127.0.0.1:" + again_port), std::string::npos)
        << host.log();
    other.Type("x");
    again.Type("x");
    EXPECT_TRUE(other.WaitForClose());
    EXPECT_TRUE(again.WaitForClose());
}

// The line of a --who table for the node.
std::string NodeRow(const std::string& table, int node) {
    const std::string start = "\n   " + std::to_string(node) + "  ";
    const std::size_t at = table.find(start);
    if (at == std::string::npos) return "";
    return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

// --who during two calls shows each node's caller, minutes and door, and the free node of the
// range; once the calls have ended, every node is free.
TEST(DoorHost, WhoShowsTheCallersOnTheNodesAndTheFreeOnes) {
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    const fs::path host_dir = dir.path / "nodes";
    // The door runs until its caller sends a byte.
    DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1-3", "--host-dir", host_dir.string()},
                  dir.path / "door", BaseEnvironment(dir.path),
                  {"/bin/sh", "-c", "echo door running >&2; head -c 1 <&3 >/dev/null"});
    const int port = host.Port();
    ASSERT_NE(port, 0) << host.log();
    std::vector<std::unique_ptr<Caller>> callers;
    for (int call = 1; call <= 2; ++call) {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        callers.push_back(std::make_unique<Caller>(fd, false));
        ASSERT_TRUE(host.WaitForLog("door running", std::size_t(call))) << host.log();
    }
    std::vector<pid_t> doors;
    for (const pid_t call : ChildrenOf(host.pid())) {
        for (const pid_t door : ChildrenOf(call)) doors.push_back(door);
    }
    ASSERT_EQ(doors.size(), 2u);
    const std::string who =
        std::string(kDoorHost) + " --who --nodes 1-3 --host-dir '" + host_dir.string() + "'";
    // The host writes who is on the node once it knows the door's process, which may have
    // begun to run before.
    CommandOutput during = RunUntilOutputHas(who, "\n   1  Jane Caller ");
    if (during.out.find("\n   2  Jane Caller ") == std::string::npos)
        during = RunUntilOutputHas(who, "\n   2  Jane Caller ");
    ASSERT_EQ(during.status, 0) << during.out;
    EXPECT_EQ(during.out.rfind("Node  Caller ", 0), 0u) << during.out;
    std::vector<pid_t> shown;
    for (int node = 1; node <= 2; ++node) {
        const std::string row = NodeRow(during.out, node);
        // The sample's caller with his 45 minutes, less one where the call began a minute ago.
        EXPECT_EQ(row.find("Jane Caller  "), 6u) << during.out;
        EXPECT_TRUE(row.find("   45  ") != std::string::npos ||
                    row.find("   44  ") != std::string::npos)
            << during.out;
        shown.push_back(std::stoi(row.substr(row.rfind(' ') + 1)));
    }
    std::sort(shown.begin(), shown.end());
    std::sort(doors.begin(), doors.end());
    EXPECT_EQ(shown, doors) << during.out;
    EXPECT_EQ(NodeRow(during.out, 3), "   3  free") << during.out;

    for (const std::unique_ptr<Caller>& caller : callers) {
        caller->Type("x");
        EXPECT_TRUE(caller->WaitForClose());
    }
    ASSERT_TRUE(host.WaitForLog("door ended with error level 0", 2)) << host.log();
    const CommandOutput after = RunForOutput(who);
    EXPECT_EQ(after.out.substr(after.out.find('\n') + 1), "   1  free\n   2  free\n   3  free\n")
        << after.out;
}

// A call's process killed with SIGKILL frees nothing itself: its door gets a hang-up, and the
// node stays taken until the door has ended, so that the next caller gets no second door on
// it, also when the door does not end at the hang-up.
TEST(DoorHost, ACallsProcessKilledLeavesItsNodeTakenUntilItsDoorHasEnded) {
    const struct Row {
        const char* what;
        std::vector<std::string> door;  // the real door unless given
        bool ends_at_hang_up;
    } rows[] = {
        {"the door, which ends at the hang-up", {kKorvail}, true},
        {"a door that ignores it and runs until its caller sends a byte",
         {"/bin/sh", "-c", "trap '' HUP; echo door running >&2; head -c 1 <&3 >/dev/null"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_FALSE(MakeSampleHost(dir.path).empty());
        DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1", "--host-dir",
                       (dir.path / "nodes").string()},
                      dir.path / "door", BaseEnvironment(dir.path), row.door);
        const int port = host.Port();
        ASSERT_NE(port, 0) << host.log();
        Caller caller(Connect(port), true);
        if (row.ends_at_hang_up) {
            ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();
        } else {
            ASSERT_NE(host.WaitForLog("door running"), std::string::npos) << host.log();
        }
        const std::vector<pid_t> call = ChildrenOf(host.pid());
        ASSERT_EQ(call.size(), 1u);
        const std::vector<pid_t> door = ChildrenOf(call[0]);
        ASSERT_EQ(door.size(), 1u);
        ::kill(call[0], SIGKILL);
        ASSERT_TRUE(Ended(call[0]));

        if (row.ends_at_hang_up) {
            EXPECT_TRUE(caller.WaitForClose());
        } else {
            const int fd = Connect(port);
            ASSERT_GE(fd, 0);
            Caller next(fd, false);
            EXPECT_TRUE(next.WaitForClose());
            EXPECT_EQ(next.received(), kBusy);
            caller.Type("x");
        }
        ASSERT_TRUE(Ended(door[0]));
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        Caller next(fd, true);
        if (row.ends_at_hang_up) {
            EXPECT_TRUE(next.WaitForText("Comnd")) << next.Text() << host.log();
        } else {
            EXPECT_TRUE(host.WaitForLog("door running", 2)) << host.log();
            next.Type("x");
        }
        EXPECT_TRUE(host.WaitForLog("node 1: call from", 2)) << host.log();
    }
}

// A loopback listener on a port of the system's choosing, as a service manager makes one.
int LoopbackListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Started by socket activation, the host answers callers on the listener it was passed, and a
// listener passed to another process is none of its own.
TEST(DoorHost, ASocketPassedByTheServiceManagerIsTheListener) {
    const struct Row {
        const char* what;
        bool for_another;
    } rows[] = {{"LISTEN_PID names the host", false}, {"LISTEN_PID names another", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_FALSE(MakeSampleHost(dir.path).empty());
        const int listener = LoopbackListener();
        ASSERT_GE(listener, 0);
        const int passed_port = LocalPort(listener);
        DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1", "--host-dir",
                       (dir.path / "nodes").string()},
                      dir.path / "door", BaseEnvironment(dir.path), {kKorvail},
                      {.listener = listener, .listener_for_another = row.for_another});
        ::close(listener);
        const int port = host.Port();
        ASSERT_NE(port, 0) << host.log();
        EXPECT_EQ(port == passed_port, !row.for_another) << host.log();
        EXPECT_EQ(host.log().find(", the socket the service manager passed") != std::string::npos,
                  !row.for_another)
            << host.log();
        Caller caller(Connect(port), true);
        ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();
        caller.Type("q");
        EXPECT_TRUE(caller.WaitForClose());
        EXPECT_NE(host.WaitForLog("node 1: door ended with error level 0"), std::string::npos)
            << host.log();
    }
}

// systemd's own tool for socket activation starts the host as the service manager would, with
// a listener (the host started at the first caller) or with a caller's socket for each call.
TEST(DoorHost, SystemdsSocketActivationToolStartsItInBothForms) {
    const char* const kActivate = "/usr/bin/systemd-socket-activate";
    if (::access(kActivate, X_OK) != 0) GTEST_SKIP() << kActivate << " is not installed";
    const struct Row {
        const char* what;
        std::vector<std::string> launcher_options;
        std::vector<std::string> host_options;
    } rows[] = {
        {"a listener", {}, {}},
        {"a socket for each call", {"--inetd", "-a"}, {"--inetd"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_FALSE(MakeSampleHost(dir.path).empty());
        const int port = DoorListenPort();
        ASSERT_GT(port, 0);
        std::vector<std::string> launcher = {kActivate};
        launcher.insert(launcher.end(), row.launcher_options.begin(), row.launcher_options.end());
        launcher.insert(launcher.end(), {"-l", "127.0.0.1:" + std::to_string(port)});
        std::vector<std::string> options = row.host_options;
        options.insert(options.end(),
                       {"--nodes", "1", "--host-dir", (dir.path / "nodes").string()});
        DoorHost host(options, dir.path / "door", BaseEnvironment(dir.path), {kKorvail},
                      {.launcher = launcher});
        // Once the tool listens.
        int fd = -1;
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while ((fd = Connect(port)) < 0 && std::chrono::steady_clock::now() < give_up) {
            ::poll(nullptr, 0, 10);
        }
        ASSERT_GE(fd, 0) << host.log();
        Caller caller(fd, true);
        ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();
        caller.Type("q");
        EXPECT_TRUE(caller.WaitForClose());
        EXPECT_NE(host.WaitForLog("node 1: door ended with error level 0"), std::string::npos)
            << host.log();
    }
}

// With --inetd the host serves the one caller on its standard input and ends with the call;
// where the caller's socket is standard error too, as inetd and xinetd give it, nothing of the
// log reaches the caller.
TEST(DoorHost, InetdStyleServesTheCallerOnStandardInput) {
    for (const bool on_standard_error : {false, true}) {
        SCOPED_TRACE(on_standard_error ? "standard error the socket" : "standard error the log");
        TempDir dir;
        ASSERT_FALSE(MakeSampleHost(dir.path).empty());
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        DoorHost host({"--inetd", "--nodes", "2", "--host-dir", (dir.path / "nodes").string()},
                      dir.path / "door", BaseEnvironment(dir.path), {kKorvail},
                      {.caller = pair[1], .caller_on_standard_error = on_standard_error});
        ::close(pair[1]);
        Caller caller(pair[0], true);
        ASSERT_TRUE(caller.WaitForText("Comnd")) << caller.Text() << host.log();
        caller.Type("q");
        EXPECT_TRUE(caller.WaitForClose());
        const std::optional<int> status = host.WaitForEnd();
        ASSERT_TRUE(status) << host.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        host.ReadLogToEnd();
        EXPECT_EQ(caller.received().find("tavrin-host"), std::string::npos) << caller.received();
        if (on_standard_error) {
            EXPECT_EQ(host.log(), "");
        } else {
            EXPECT_NE(host.log().find("node 2: door ended with error level 0; drop record: Jane "
                                      "Caller, "),
                      std::string::npos)
                << host.log();
        }
    }
}

// Lock files the host cannot open (a folder in a lock file's place, as good as one another
// user's host left): said at the start, node by node; with no node left, the host ends with 2
// instead of telling every caller that every node is busy.
TEST(DoorHost, NodesWhoseLockFilesCannotBeOpenedAreSaidAtTheStart) {
    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    const fs::path host_dir = dir.path / "nodes";
    fs::create_directories(host_dir / "NODE1.LCK");
    {
        DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1-2", "--host-dir",
                       host_dir.string()},
                      dir.path / "door", BaseEnvironment(dir.path));
        const int port = host.Port();
        ASSERT_GT(port, 0) << host.log();
        EXPECT_NE(host.WaitForLog("cannot open " + (host_dir / "NODE1.LCK").string() +
                                  ": Is a directory: node 1 is not served"),
                  std::string::npos)
            << host.log();
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        Caller caller(fd, true);
        EXPECT_TRUE(caller.WaitForText("Comnd")) << caller.Text();
        EXPECT_NE(host.WaitForLog("node 2: call from"), std::string::npos) << host.log();
    }
    fs::remove(host_dir / "NODE2.LCK");
    fs::create_directories(host_dir / "NODE2.LCK");
    DoorHost host({"--listen", "127.0.0.1:0", "--nodes", "1-2", "--host-dir", host_dir.string()},
                  dir.path / "door", BaseEnvironment(dir.path));
    const std::optional<int> status = host.WaitForEnd();
    ASSERT_TRUE(status && WIFEXITED(*status)) << host.log();
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    host.ReadLogToEnd();
    EXPECT_NE(host.log().find("Is a directory: no node of 1 to 2 can be served"),
              std::string::npos)
        << host.log();
}

// A command line the host cannot serve with ends at once with level 2 and a message, before
// any listener is opened or any host file written.
TEST(DoorHost, AWrongCommandLineEndsWithLevelTwo) {
    TempDir dir;
    const std::string door = std::string(" -- ") + kKorvail;
    const std::string host_dir = " --host-dir '" + (dir.path / "nodes").string() + "'";
    struct Row {
        std::string arguments;
        std::string message;
    } rows[] = {
        {"--nodes 0-3" + door, "usage: tavrin-host"},
        {"--nodes 1-10" + door, "usage: tavrin-host"},
        {"--nodes 5-2" + door, "usage: tavrin-host"},
        {"--listen 127.0.0.1" + door, "usage: tavrin-host"},
        {"--listen 127.0.0.1:65536" + door, "usage: tavrin-host"},
        {"--listen 127.0.0.1:0 --", "usage: tavrin-host"},
        {"--bogus 1" + door, "tavrin-host: unknown option \"--bogus\"\nusage: tavrin-host"},
        {"--nodes 3" + host_dir + " -- /nowhere/door",
         "cannot run the door /nowhere/door: No such file or directory"},
        {"--charset latin1" + door, "usage: tavrin-host"},
        {"--who" + host_dir + door, "usage: tavrin-host"},
        {"--who --inetd" + host_dir, "usage: tavrin-host"},
        {"--inetd" + host_dir + door, "--inetd: standard input is not a caller's socket"},
        {"--who" + host_dir, "there is no host directory " + (dir.path / "nodes").string()},
        {"--listen [::1" + door, "usage: tavrin-host"},
        {"--listen nowhere.invalid:0" + host_dir + door, "cannot listen on nowhere.invalid: "},
        {"--host-template '" + dir.path.string() + "/none'" + host_dir + door,
         "has no PCEDOOR.DA1"},
        {"--host-dir '/tmp/" + std::string(80, 'x') + "'" + door, "longer than the door takes"},
    };
    for (const Row& row : rows) {
        const fs::path out = dir.path / "out.txt";
        const std::string command =
            // Bounded: a host that took a wrong command line would listen on.
            "timeout 20 " + std::string(kDoorHost) + " " + row.arguments + " 2>'" + out.string() +
            "' </dev/null";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << row.arguments;
        const std::string message = ReadFileBytes(out);
        EXPECT_NE(message.find(row.message), std::string::npos) << row.arguments << message;
        EXPECT_EQ(message.find("listening"), std::string::npos) << row.arguments;
        EXPECT_FALSE(fs::exists(dir.path / "nodes")) << row.arguments;
    }
}

// Each tool answers --help with its usage on standard output, and nothing on standard error.
TEST(Tools, HelpIsTheUsageOnStandardOutputWithLevelZero) {
    TempDir dir;
    for (const char* tool : {"tavrin-host", "tavrin-bridge", "hostfile"}) {
        const fs::path out = dir.path / "out.txt", err = dir.path / "err.txt";
        const std::string command = std::string(KORVAIL_BINARY_DIR) + "/" + tool + " --help >'" +
                                    out.string() + "' 2>'" + err.string() + "' </dev/null";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool << " " << status;
        EXPECT_EQ(ReadFileBytes(out).rfind(std::string("usage: ") + tool, 0), 0u) << tool;
        EXPECT_EQ(ReadFileBytes(err), "") << tool;
    }
}

}  // namespace

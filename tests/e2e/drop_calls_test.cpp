// Calls through the door host, each hung up at a random moment: at the connection, during the
// start, at the menu, in the information screen or the list, in the middle of the add form,
// during the saving, or after a quit. Every call must end as a lost carrier (or, once the caller
// has quit or the board is saved, a normal end), its drop record written back; the list stays
// whole, holding every board whose saving the caller saw begin; no door is left running and
// every node is free.
//
// KORVAIL_DROP_CALLS sets the number of calls (24 unless set) and KORVAIL_DROP_SEED the seed
// (the time unless set); scripts/drop-calls runs it with many, printing the figures.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/door_host_harness.h"
#include "tests/e2e/pty_harness.h"
#include "tools/common/host_node.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

enum class Moment { Connected, Starting, Menu, Information, List, Form, Saving, AfterQuit };
constexpr const char* kMomentNames[] = {"connected", "starting", "menu", "information",
                                        "list", "form", "saving", "after quit"};
constexpr int kMoments = 8;

long Setting(const char* name, long otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : otherwise;
}

// The processes running the door in the folder.
std::vector<pid_t> DoorsRunningIn(const fs::path& folder) {
    std::vector<pid_t> doors;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ignored) != fs::path(kKorvail)) continue;
        if (fs::read_symlink(entry.path() / "cwd", ignored) != folder) continue;
        const std::string stat = ReadFileBytes(entry.path() / "stat");
        if (stat.find(") Z ") == std::string::npos) doors.push_back(std::stoi(name));
    }
    return doors;
}

struct Call {
    Moment moment = Moment::Connected;
    int port = 0;              // the caller's own, which names the call in the host's log
    bool saving_seen = false;  // the caller read that the board is being saved
};

// The eight fields of the form, different for every call so that each board names its call.
std::vector<std::string> BoardOf(int call) {
    const std::string n = std::to_string(call);
    return {"Drop " + n, "555-" + n, "00-24", "Town " + n, "Files", "Sysop " + n, "14400",
            "pass" + n};
}

}  // namespace

TEST(DropCalls, EveryCallHungUpAtARandomMomentEndsWhole) {
    const long calls = Setting("KORVAIL_DROP_CALLS", 24);
    const auto seed = static_cast<unsigned>(
        Setting("KORVAIL_DROP_SEED", static_cast<long>(std::random_device{}() & 0x7FFFFFFF)));
    std::printf("drop calls: %ld calls, seed %u\n", calls, seed);
    std::mt19937 random(seed);
    auto chance = [&](int n) { return static_cast<int>(random() % unsigned(n)); };

    TempDir dir;
    ASSERT_FALSE(MakeSampleHost(dir.path).empty());
    const fs::path host_dir = dir.path / "nodes";
    const fs::path door_dir = dir.path / "door";
    const fs::path call_log = dir.path / "calls.log";
    std::vector<std::string> env = BaseEnvironment(dir.path);
    env.push_back("TAVRIN_LOG=" + call_log.string());
    DoorHost host({"--listen", "127.0.0.1:0", "--host-dir", host_dir.string()}, door_dir, env);
    const int port = host.Port();
    ASSERT_GT(port, 0) << host.log();

    // One call at a time, each followed to its door's end: the level in the host's log, the drop
    // record read back there, and how long the door took to end after the hang-up.
    std::vector<Call> made;
    std::map<int, int> levels;
    std::vector<double> end_seconds;
    std::size_t log_read = 0;  // the host's log up to the last call's end
    for (long i = 0; i < calls; ++i) {
        Call call;
        call.moment = static_cast<Moment>(chance(kMoments));
        SCOPED_TRACE("call " + std::to_string(i) + " hung up " +
                     kMomentNames[static_cast<int>(call.moment)]);
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        call.port = LocalPort(fd);
        {
            Caller caller(::dup(fd), true);
            auto reach = [&](const std::string& text) {
                ASSERT_TRUE(caller.WaitForText(text)) << caller.Text();
            };
            switch (call.moment) {
                case Moment::Connected: break;
                case Moment::Starting:
                    ::poll(nullptr, 0, chance(60));
                    caller.Drain();
                    break;
                case Moment::Menu: reach("Comnd"); break;
                case Moment::Information:
                    reach("Comnd");
                    caller.Type("i");
                    reach("LOOK OUT FOR MORE DOORS");
                    break;
                case Moment::List:
                    reach("Comnd");
                    caller.Type("l");
                    reach(kSampleBoard[0]);
                    break;
                case Moment::Form:
                case Moment::Saving: {
                    reach("Comnd");
                    caller.Type("a");
                    reach("Adding new board to list");
                    const std::vector<std::string> fields = BoardOf(int(i));
                    const int typed = call.moment == Moment::Form ? chance(8) : 8;
                    for (int f = 0; f < typed; ++f) caller.Type(fields[std::size_t(f)] + "\r");
                    if (call.moment == Moment::Saving) {
                        reach("Saving to datafile");
                        call.saving_seen = true;
                        ::poll(nullptr, 0, chance(3500));  // somewhere in the dots
                    }
                    break;
                }
                case Moment::AfterQuit:
                    reach("Comnd");
                    caller.Type("q");
                    reach("KORVAiL v2.o1 (c)1996 by zEK of vELKORiA");
                    break;
            }
        }
        // Hung up as a modem drops the line, or reset as a client that crashed.
        if (chance(2) == 0) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        const auto hung_up = Clock::now();
        ::close(fd);

        // Looked for after the last call's end: the system hands out a caller's port again.
        const std::string from = ": call from 127.0.0.1:" + std::to_string(call.port) + "\n";
        const std::size_t start = host.WaitForLogAfter(from, log_read);
        ASSERT_NE(start, std::string::npos) << host.log();
        // "... tavrin-host: node N: call from ADDRESS"
        const std::size_t node_at = host.log().rfind("node ", start);
        ASSERT_NE(node_at, std::string::npos) << host.log();
        const std::string ended = host.log().substr(node_at, start - node_at) + ": door ended with ";
        const std::size_t end = host.WaitForLogAfter(ended, start);
        ASSERT_NE(end, std::string::npos) << host.log();
        end_seconds.push_back(std::chrono::duration<double>(Clock::now() - hung_up).count());
        const std::string line = host.log().substr(end, host.log().find('\n', end) - end);
        log_read = end + line.size();
        int level = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + ended.size(), "error level %d", &level), 1) << line;
        ++levels[level];
        if (call.moment == Moment::AfterQuit) {
            EXPECT_EQ(level, 0) << line;
        } else if (call.moment == Moment::Saving) {
            EXPECT_TRUE(level == 99 || level == 0) << line;  // 0: the dots were over
        } else {
            EXPECT_EQ(level, 99) << line;
        }
        EXPECT_NE(line.find("; drop record: Jane Caller, "), std::string::npos) << line;
        EXPECT_TRUE(DoorsRunningIn(door_dir).empty());
        made.push_back(call);
    }
    const int status = host.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << host.log();

    // The door's log: an end for every call, and no record it could not write back.
    const std::string log = ReadFileBytes(call_log);
    std::size_t ends = 0;
    for (std::size_t at = log.find(": end, level "); at != std::string::npos;
         at = log.find(": end, level ", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, made.size()) << log;
    EXPECT_EQ(log.find("not write"), std::string::npos) << log;

    // The list: the sample board, then whole boards of the callers only, every one whose saving
    // the caller saw among them.
    const std::string list = ReadFileBytes(door_dir / "ZEK!BBS.DAT");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t cr = list.find("\r\n", at);
        ASSERT_NE(cr, std::string::npos) << "a torn last line: " << list.substr(at);
        lines.push_back(list.substr(at, cr - at));
        at = cr + 2;
    }
    ASSERT_EQ(lines.size() % 8, 0u) << list;
    ASSERT_GE(lines.size(), 8u);
    EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + 8, std::begin(kSampleBoard)));
    std::vector<std::string> saved;
    for (std::size_t board = 8; board < lines.size(); board += 8) {
        const std::vector<std::string> fields(lines.begin() + long(board),
                                              lines.begin() + long(board) + 8);
        const int number = std::atoi(fields[0].c_str() + 5);  // "Drop N"
        EXPECT_EQ(fields, BoardOf(number)) << "a board no caller typed whole";
        saved.push_back(fields[0]);
    }
    int saving_seen = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (!made[i].saving_seen) continue;
        ++saving_seen;
        EXPECT_NE(std::find(saved.begin(), saved.end(), "Drop " + std::to_string(i)), saved.end())
            << "call " << i << " saw its board being saved, and it was lost";
    }

    for (int node = host_node::kFirstNode; node <= host_node::kLastNode; ++node) {
        std::string error;
        bool every_node_busy = false;
        const std::optional<host_node::NodeLock> lock =
            host_node::TakeFreeNode(host_dir, {node, node}, error, every_node_busy);
        EXPECT_TRUE(lock.has_value()) << "node " << node << ": " << error;
    }

    std::sort(end_seconds.begin(), end_seconds.end());
    std::printf("drop calls: levels");
    for (const auto& [level, count] : levels) std::printf(" %d: %d", level, count);
    std::printf("; boards saved %zu (saving seen %d); hang-up to the door's end median %.3f s, "
                "at most %.3f s\n",
                saved.size(), saving_seen, end_seconds[end_seconds.size() / 2],
                end_seconds.back());
    std::vector<int> by_moment(kMoments);
    for (const Call& call : made) ++by_moment[static_cast<int>(call.moment)];
    std::printf("drop calls: hung up");
    for (int m = 0; m < kMoments; ++m) std::printf(" %s %d,", kMomentNames[m], by_moment[m]);
    std::printf("\n");
}

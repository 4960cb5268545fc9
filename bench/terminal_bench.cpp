// What one frame to the sysop's terminal costs: a screen that did not change since the last
// frame (what every wake at the menu pays), and one changed cell. The frames go to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dos/console.h"
#include "platform/host/terminal.h"
#include "platform/boot/system.h"

namespace {

class NullTerminal {
public:
    NullTerminal() {
        pc::MachineSettings settings;
        settings.console = pc::ConsoleKind::None;
        settings.virtual_clock = true;
        settings.bell = false;
        pc::BootMachine(settings, {}, {});
        fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pc::TerminalOptions options;
        options.out_fd = fd_;
        options.columns = 80;
        options.rows = 25;
        pc::StartScreenTerminal(options);
        for (int row = 0; row < 24; ++row) pc::WriteLocal("A screen full of board names \xDB\r\n");
        pc::RenderTerminalNow();
    }
    ~NullTerminal() {
        pc::StopTerminal();
        ::close(fd_);
    }

private:
    int fd_ = -1;
};

void BM_FrameOfAnUnchangedScreen(benchmark::State& state) {
    const NullTerminal terminal;
    for (auto _ : state) pc::RenderTerminalNow();
}
BENCHMARK(BM_FrameOfAnUnchangedScreen);

void BM_FrameWithOneChangedCell(benchmark::State& state) {
    const NullTerminal terminal;
    char ch = 'a';
    for (auto _ : state) {
        pc::MoveLocalCursor(40, 12);
        pc::WriteLocalChar(ch);
        ch = ch == 'z' ? 'a' : char(ch + 1);
        pc::RenderTerminalNow();
    }
}
BENCHMARK(BM_FrameWithOneChangedCell);

}  // namespace

BENCHMARK_MAIN();

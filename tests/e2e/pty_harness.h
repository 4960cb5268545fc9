// The door in a real pseudo-terminal, as a sysop starts it from a shell: the terminal's
// screen rendered by libvterm, the keys typed into it, the final screen the program dumps,
// and the sample host made by the same script the demo uses.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/colours.h"
#include "platform/host/cp437.h"
#include "tests/support/temp_drive.h"

namespace e2e {

namespace fs = std::filesystem;

inline const char* const kKorvail = KORVAIL_BINARY_DIR "/korvail";
inline const char* const kHostFile = KORVAIL_BINARY_DIR "/hostfile";

// Safety limits only: a broken program fails the test instead of hanging it.
inline constexpr auto kPatience = std::chrono::seconds(30);

// The test's folder for the door, the host and the screen dump, as a path.
struct TempDir {
    const testing_support::TempFolder folder{"korvail-pty-", "/tmp"};
    const fs::path path{folder.str()};
};

inline std::vector<std::string> BaseEnvironment(const fs::path& dir) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=" + dir.string(),
                                    "TAVRIN_SCREEN_DUMP=" + (dir / "screen.txt").string()};
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + options);
    return env;
}

// A program other than the door to run in the pseudo-terminal, such as a caller's client.
struct Program {
    std::string path;
};

class PtySession {
public:
    PtySession(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& cwd, int columns = 80, int rows = 26)
        : PtySession(Program{kKorvail}, args, env, cwd, columns, rows) {}
    PtySession(const Program& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const fs::path& cwd, int columns = 80,
               int rows = 26)
        : columns_(columns), rows_(rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        ::tcgetattr(slave_, &before_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
            ::close(master_);
            ::close(slave_);
            if (::chdir(cwd.c_str()) != 0) ::_exit(120);
            std::vector<char*> argv{const_cast<char*>(program.path.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(program.path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }

    ~PtySession() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        if (vt_ != nullptr) vterm_free(vt_);
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    bool started() const { return pid_ > 0 && vt_ != nullptr; }

    // Reads what the program wrote, waiting up to timeout_ms for it; notices its end.
    void Pump(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
        Drain();
        if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            DrainToTheEnd();
        }
    }

    bool WaitForText(const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (Text().find(text) == std::string::npos) {
            if (exited_ || std::chrono::steady_clock::now() > give_up) return false;
            Pump(20);
        }
        return true;
    }

    // The exit status, once the program has ended (-1 if it would not).
    int WaitForEnd() {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (!exited_ && std::chrono::steady_clock::now() < give_up) Pump(20);
        return exited_ ? status_ : -1;
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void Resize(int columns, int rows) {
        columns_ = columns;
        rows_ = rows;
        vterm_set_size(vt_, rows, columns);
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

    VTermScreenCell Cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell;
    }
    char32_t Char(int row, int column) const {
        const uint32_t ch = Cell(row, column).chars[0];
        return ch == 0 ? U' ' : char32_t(ch);
    }
    // The whole screen as UTF-8 lines.
    std::string Text() const {
        std::string out;
        for (int row = 0; row < rows_; ++row) {
            for (int column = 0; column < columns_; ++column) AppendUtf8(out, Char(row, column));
            out += '\n';
        }
        return out;
    }
    VTermPos Cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    bool SameColour(VTermColor actual, int index) const {
        VTermColor expected;
        vterm_state_get_palette_color(vterm_obtain_state(vt_), index, &expected);
        vterm_screen_convert_color_to_rgb(screen_, &expected);
        vterm_screen_convert_color_to_rgb(screen_, &actual);
        return expected.rgb.red == actual.rgb.red && expected.rgb.green == actual.rgb.green &&
               expected.rgb.blue == actual.rgb.blue;
    }

    const std::string& output() const { return output_; }
    const termios& before() const { return before_; }
    termios SlaveTermios() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    pid_t pid() const { return pid_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    static void AppendUtf8(std::string& out, char32_t ch) {
        if (ch < 0x80) {
            out += char(ch);
        } else if (ch < 0x800) {
            out += char(0xC0 | (ch >> 6));
            out += char(0x80 | (ch & 0x3F));
        } else {
            out += char(0xE0 | (ch >> 12));
            out += char(0x80 | ((ch >> 6) & 0x3F));
            out += char(0x80 | (ch & 0x3F));
        }
    }

private:
    // The pty hands the slave's output to the master a little later: what the program wrote
    // before it ended may still be on its way. A mark written behind it on the slave arrives
    // after all of it.
    void DrainToTheEnd() {
        static const std::string kMark = "\x05\x05end of program\x05\x05";
        if (::write(slave_, kMark.data(), kMark.size()) != ssize_t(kMark.size())) return;
        std::string rest;
        char buffer[65536];
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (rest.find(kMark) == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 20);
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) rest.append(buffer, std::size_t(n));
        }
        rest = rest.substr(0, rest.find(kMark));
        output_ += rest;
        vterm_input_write(vt_, rest.data(), rest.size());
    }

    void Drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, std::size_t(n));
            vterm_input_write(vt_, buffer, std::size_t(n));
        }
    }

    int columns_, rows_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string output_;
    termios before_{};
};

// The final screen as the program wrote it to TAVRIN_SCREEN_DUMP: characters and attributes.
struct ScreenDump {
    std::vector<std::vector<char32_t>> text;
    std::vector<std::vector<uint8_t>> attrs;
};

inline ScreenDump ReadDump(const fs::path& file) {
    ScreenDump dump;
    std::ifstream in(file);
    std::string line;
    bool attributes = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            attributes = true;
            continue;
        }
        if (attributes) {
            std::vector<uint8_t> row;
            for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
                row.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
            }
            dump.attrs.push_back(row);
        } else {
            std::vector<char32_t> row;
            std::string_view rest = line;
            while (!rest.empty()) {
                char32_t ch = 0;
                const int used = pc::DecodeUtf8(rest, &ch);
                if (used <= 0) break;
                row.push_back(ch);
                rest.remove_prefix(std::size_t(used));
            }
            dump.text.push_back(row);
        }
    }
    return dump;
}

// Every cell the terminal shows of the screen has the screen's character, colours and blink.
inline void ExpectTerminalShowsDump(const PtySession& pty, const ScreenDump& dump) {
    ASSERT_FALSE(dump.text.empty());
    ASSERT_EQ(dump.text.size(), dump.attrs.size());
    const int rows = std::min<int>(pty.rows(), int(dump.text.size()));
    int mismatches = 0;
    for (int row = 0; row < rows && mismatches < 5; ++row) {
        const int columns = std::min<int>(pty.columns(), int(dump.text[std::size_t(row)].size()));
        for (int column = 0; column < columns && mismatches < 5; ++column) {
            char32_t want = dump.text[std::size_t(row)][std::size_t(column)];
            if (want == 0xA0) want = U' ';  // libvterm keeps no-break spaces as spaces
            const uint8_t attr = dump.attrs[std::size_t(row)][std::size_t(column)];
            const VTermScreenCell cell = pty.Cell(row, column);
            const char32_t got = pty.Char(row, column);
            const int fg = (attr & 0x08 ? 8 : 0) + pc::AnsiColourOfPc(attr);
            const int bg = pc::AnsiColourOfPc(uint8_t(attr >> 4));
            const bool same = got == want && pty.SameColour(cell.fg, fg) &&
                              pty.SameColour(cell.bg, bg) &&
                              bool(cell.attrs.blink) == bool(attr & 0x80);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "row " << row << " column " << column << ": terminal U+"
                              << std::hex << uint32_t(got) << ", screen U+" << uint32_t(want)
                              << " attribute " << int(attr);
            }
        }
    }
}

inline void ExpectCooked(const PtySession& pty) {
    const termios after = pty.SlaveTermios();
    EXPECT_EQ(after.c_lflag, pty.before().c_lflag);
    EXPECT_EQ(after.c_iflag, pty.before().c_iflag);
    EXPECT_EQ(after.c_oflag, pty.before().c_oflag);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ISIG);
}

inline int LastUsedRow(const PtySession& pty) {
    int last = -1;
    for (int row = 0; row < pty.rows(); ++row) {
        for (int column = 0; column < pty.columns(); ++column) {
            if (pty.Char(row, column) != U' ') last = row;
        }
    }
    return last;
}

// A loopback port for the door to listen on, free when asked and below the range the system
// hands out for port 0: no listener of a test running beside this one can be given it before
// the door binds it, and a test dialling it reaches the door and nobody else. The process
// number spreads the tests of a parallel run apart.
inline int DoorListenPort() {
    static int next = 10000 + (int(::getpid()) % 1000) * 20;
    for (int tries = 0; tries < 20000; ++tries) {
        const int port = next;
        next = next + 1 < 30000 ? next + 1 : 10000;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    return -1;
}

// The sample host of the demo, made afresh under dir by scripts/make-sample-host: dir/host
// with the node-1 files, dir/door with the door's screen file. Gives the PCEXPRESS value.
inline std::string MakeSampleHost(const fs::path& dir) {
    const std::string command = std::string(KORVAIL_SOURCE_DIR) + "/scripts/make-sample-host '" +
                                kHostFile + "' '" + dir.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return {};
    char line[1024] = {};
    std::string pcexpress;
    if (std::fgets(line, sizeof line, out) != nullptr) pcexpress = line;
    if (::pclose(out) != 0) return {};
    while (!pcexpress.empty() && (pcexpress.back() == '\n' || pcexpress.back() == '\r')) {
        pcexpress.pop_back();
    }
    return pcexpress;
}

// Sets fields of the node-1 drop record of the sample host under dir with the host-file tool,
// "Field = value" a line; false when the tool refused them.
inline bool SetDropFields(const fs::path& dir, const std::string& fields) {
    const std::string command = std::string(kHostFile) + " set '" +
                                (dir / "host" / "PCEDOOR.DA1").string() + "' <<'END'\n" + fields +
                                "\nEND";
    return std::system(command.c_str()) == 0;
}

// What a shell command wrote to its standard output, and its wait status.
struct CommandOutput {
    int status = -1;
    std::string out;
};
inline CommandOutput RunForOutput(const std::string& command) {
    CommandOutput result;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) result.out.append(buffer, n);
    result.status = ::pclose(out);
    return result;
}

// The command run again and again until what it writes has the text, or the patience runs out;
// its last run.
inline CommandOutput RunUntilOutputHas(const std::string& command, const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        CommandOutput result = RunForOutput(command);
        if (result.out.find(text) != std::string::npos ||
            std::chrono::steady_clock::now() > give_up) {
            return result;
        }
        ::poll(nullptr, 0, 10);
    }
}

inline std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace e2e

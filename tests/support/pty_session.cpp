#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

PtySession::PtySession(const PtyOptions& options) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> argv_strings = {options.program};
    argv_strings.insert(argv_strings.end(), options.arguments.begin(), options.arguments.end());

    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv, envp;
        for (std::string& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        execve(options.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    if (child_ > 0 && !exited_) {
        kill(child_, SIGKILL);
        waitpid(child_, &status_, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtySession::ReadAvailable(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PtySession::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (output_.find(text, mark_) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ReadAvailable(20);
    }
}

void PtySession::Mark() {
    ReadAvailable(0);
    mark_ = output_.size();
}

void PtySession::Type(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else ReadAvailable(10);
    }
}

int PtySession::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        ReadAvailable(10);  // a program blocked on a full terminal must be drained to end
        pid_t done = waitpid(child_, &status_, WNOHANG);
        if (done == child_) {
            exited_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
    }
    ReadAvailable(0);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvail-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string DosPathOf(const std::string& host_path) {
    std::string dos = "C:" + host_path;
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    return dos;
}

int RunHostFileTool(const std::string& command, const std::string& file,
                    const std::string& text_form) {
    const std::string tool = std::string(KORVAIL_BINARY_DIR) + "/hostfile";
    const std::string line = "'" + tool + "' " + command + " '" + file + "' >/dev/null";
    FILE* pipe = popen(line.c_str(), "w");
    if (pipe == nullptr) return -1;
    std::fwrite(text_form.data(), 1, text_form.size(), pipe);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support

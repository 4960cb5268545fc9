// A program started as a host would start it, in a pseudo-terminal the test holds as the
// sysop's terminal: what the program draws is read back, keys are typed into it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct PtyOptions {
    std::string program;                   // path of the executable
    std::vector<std::string> arguments;    // after the program's name
    std::vector<std::string> environment;  // added to a minimal environment
    std::string directory;                 // current directory of the program
    int rows = 25, columns = 80;
};

class PtySession {
public:
    explicit PtySession(const PtyOptions& options);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Reads until text has appeared in the output since the last mark; false on time-out.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Forgets the output read so far for WaitFor (output after it is searched).
    void Mark();
    void Type(const std::string& bytes);
    // Waits for the program to end; its exit code, or -1 (killed, or still running).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    const std::string& Output() const { return output_; }
    int master_fd() const { return master_; }

private:
    void ReadAvailable(int timeout_ms);
    int master_ = -1;
    pid_t child_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string output_;
    std::size_t mark_ = 0;
};

// A fresh temporary folder, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The DOS form of a host path on drive C: mapped to "/": "/tmp/x" gives "C:\tmp\x".
std::string DosPathOf(const std::string& host_path);
// Runs the host-file tool on a file with a text form on its input; its exit code.
int RunHostFileTool(const std::string& command, const std::string& file,
                    const std::string& text_form);

}  // namespace testing_support

#include "tools/common/host_node.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host_node {

namespace fs = std::filesystem;

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        node_ = other.node_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

NodeLock::~NodeLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool NodeLock::Write(std::string_view text, std::string& error) const {
    // In place: the lock is the file's, and a file renamed over it would be another.
    const ssize_t written = ::pwrite(fd_, text.data(), text.size(), 0);
    const bool whole = written == ssize_t(text.size());
    if (whole && ::ftruncate(fd_, off_t(text.size())) == 0) return true;
    error = "cannot write " + path_.string() + ": " +
            (whole || written < 0 ? std::strerror(errno) : "no room for the whole text");
    return false;
}

namespace {

// The whole file, every byte, as the lock covers it.
struct flock WholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

}  // namespace

std::string LockFileName(int node) { return "NODE" + std::to_string(node) + ".LCK"; }

NodeLook LookAtNode(const fs::path& host_dir, int node) {
    NodeLook look;
    const fs::path path = host_dir / LockFileName(node);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            look.error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return look;
    }
    // Asks whether a lock could be taken, and takes none.
    struct flock would_block = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &would_block) != 0) {
        look.error = "cannot test the lock of " + path.string() + ": " + std::strerror(errno);
    } else {
        look.held = would_block.l_type != F_UNLCK;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) look.content.append(buffer, size_t(n));
        if (n < 0) look.error = "cannot read " + path.string() + ": " + std::strerror(errno);
    }
    ::close(fd);
    return look;
}

std::vector<std::pair<int, std::string>> UnopenableLocks(const fs::path& host_dir,
                                                         NodeRange nodes) {
    std::vector<std::pair<int, std::string>> unopenable;
    for (int node = nodes.first; node <= nodes.last; ++node) {
        const fs::path path = host_dir / LockFileName(node);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        } else {
            unopenable.emplace_back(node,
                                    "cannot open " + path.string() + ": " + std::strerror(errno));
        }
    }
    return unopenable;
}

std::optional<NodeLock> TakeFreeNode(const fs::path& host_dir, NodeRange nodes, std::string& error,
                                     bool& every_node_busy) {
    std::string failure;
    for (int node = nodes.first; node <= nodes.last; ++node) {
        const fs::path lock_path = host_dir / LockFileName(node);
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (failure.empty())
                failure = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
            continue;
        }
        struct flock exclusive = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &exclusive) == 0) {
            // What a caller before left there, when his starter could not empty it, is not
            // the next one's.
            NodeLock lock(fd, node, lock_path);
            std::string ignored;
            lock.Write("", ignored);
            return lock;
        }
        const int why = errno;
        ::close(fd);
        if (why != EAGAIN && why != EACCES && failure.empty()) {
            failure = "cannot lock " + lock_path.string() + ": " + std::strerror(why);
        }
    }
    every_node_busy = failure.empty();
    error = every_node_busy ? "every node (" + std::to_string(nodes.first) + " to " +
                                  std::to_string(nodes.last) + ") is busy in " + host_dir.string()
                            : failure;
    return std::nullopt;
}

std::string DropRecordName(int node) { return "PCEDOOR.DA" + std::to_string(node); }
std::string HostConfigName(int node) { return "EXPRESS.CF" + std::to_string(node); }

namespace {

// 0, or the errno of the write that did not take the rest (a full disk, a file size limit).
int WriteAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        bytes = bytes.subspan(std::size_t(written));
    }
    return 0;
}

// What a file written over keeps of the one it replaces (a drop file only its BBS may read
// stays so), or what the umask leaves of read and write for all for a new one, as open() gives.
mode_t ModeFor(const fs::path& path) {
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0) return before.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file grown past the limit the caller's shell set is a failed write, said and given a
// level, not a death that leaves a torn temporary: SIGXFSZ is ignored while a file is written.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_);
    }
    ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &saved_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction saved_ {};
};

}  // namespace

bool WriteFileWhole(const fs::path& path, std::span<const uint8_t> bytes, std::string& error,
                    Keep keep) {
    // A temporary of this writer's own in the same folder, so that two writers of one file
    // never share one and the rename stays on one file system.
    std::string temporary = path.string() + ".new.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    int why = 0;
    {
        const FileSizeSignalIgnored failed_write_instead;
        why = WriteAll(fd, bytes);
    }
    if (why == 0 && ::fchmod(fd, ModeFor(path)) != 0) why = errno;
    if (why == 0 && keep == Keep::Durably && ::fsync(fd) != 0) why = errno;
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) why = errno;
    if (why == 0) return true;
    ::unlink(temporary.c_str());
    error = "cannot write " + path.string() + ": " + std::strerror(why);
    return false;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const fs::path& path, std::size_t limit,
                                                  std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat about {};
    if (fd < 0 || ::fstat(fd, &about) != 0 || S_ISDIR(about.st_mode)) {
        reason = std::strerror(fd < 0 ? errno : EISDIR);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
    for (;;) {
        const std::size_t room = std::min<std::size_t>(most - bytes.size(), 64 * 1024);
        if (room == 0) break;
        const std::size_t at = bytes.size();
        bytes.resize(at + room);
        const ssize_t n = ::read(fd, bytes.data() + at, room);
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        bytes.resize(at + std::size_t(n));
        if (n == 0) break;
    }
    ::close(fd);
    return bytes;
}

std::optional<std::vector<uint8_t>> ReadFileWhole(const fs::path& path, std::string& error) {
    std::string reason;
    std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(path, SIZE_MAX, reason);
    if (!bytes) error = "cannot read " + path.string() + ": " + reason;
    return bytes;
}

template <typename Record>
bool ReadRecord(const fs::path& path, Record& record, std::string& error) {
    const std::optional<std::vector<uint8_t>> bytes = ReadFileWhole(path, error);
    if (!bytes) return false;
    if (bytes->size() != Record::kSize) {
        error = path.string() + " holds " + std::to_string(bytes->size()) + " bytes, not " +
                std::to_string(Record::kSize);
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), record.bytes.begin());
    return true;
}

template bool ReadRecord(const fs::path&, DropRecord&, std::string&);
template bool ReadRecord(const fs::path&, HostConfig&, std::string&);

DropRecord TemplateDropRecord() {
    DropRecord drop;
    drop.SetSecurityLevel(10);
    drop.SetTimesCalled(1);
    drop.SetScreenLength(24);
    drop.SetComputerType(1);
    drop.SetTimePerDay(60);
    drop.SetComPort(1);
    drop.SetBaudRate(115200);
    drop.SetLockedRate(115200);
    drop.SetConference(1);
    drop.SetTimeLeft(60);
    drop.SetAnsiEnabled(true);
    return drop;
}

HostConfig TemplateHostConfig() {
    HostConfig config;
    config.SetBbsName("A BBS");
    config.SetSysopName("Sysop");
    config.SetComputerTypeName(0, "IBM PC");
    config.SetComputerTypeName(1, "IBM compatible");
    config.SetPipeColor1("\x1B[0;37m");
    config.SetPipeColor2("\x1B[0;1;34m");
    config.SetPipeColor3("\x1B[0;1;37m");
    config.SetPipeColor4("\x1B[0;34m");
    config.SetChatColorSysop("\x1B[0;1;33m");
    config.SetChatColorUser("\x1B[0;1;36m");
    return config;
}

}  // namespace host_node

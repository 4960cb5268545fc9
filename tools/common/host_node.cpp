#include "tools/common/host_node.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

bool WriteFileWhole(const fs::path& path, std::span<const uint8_t> bytes, std::string& error) {
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            error = "cannot write " + temporary.string();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code failed;
    // A file written over keeps its permissions: a drop file only its BBS may read stays so.
    const fs::file_status before = fs::status(path, failed);
    if (!failed && fs::exists(before)) fs::permissions(temporary, before.permissions(), failed);
    failed.clear();
    fs::rename(temporary, path, failed);
    if (failed) {
        error = "cannot rename " + temporary.string() + " to " + path.string() + ": " +
                failed.message();
        fs::remove(temporary, failed);
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> ReadFileWhole(const fs::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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

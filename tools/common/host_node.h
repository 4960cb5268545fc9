// What a program that starts the door for a caller needs of the host's side: a PC-Express node
// held for the length of the call, and the node's record files written whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/core/host_records.h"

namespace host_node {

// A node is one digit on the door's command line; node 0 is the sysop's local one.
inline constexpr int kFirstNode = 1;
inline constexpr int kLastNode = 9;

// An exclusive open-file-description lock (F_OFD_SETLK) on the whole of NODE<n>.LCK in the
// host directory. The lock goes with the open file, freed when the last descriptor of it
// closes. Its descriptor is close-on-exec: a program started while it is held holds it only
// when given it, as the door is (child_process's node_lock), so that the node stays taken until
// both the holder and the door have ended. While it is held the file says who is on the node
// (node_status); it is emptied when the node is taken.
class NodeLock {
public:
    NodeLock() = default;
    NodeLock(int fd, int node, std::filesystem::path path)
        : fd_(fd), node_(node), path_(std::move(path)) {}
    NodeLock(NodeLock&& other) noexcept
        : fd_(other.fd_), node_(other.node_), path_(std::move(other.path_)) {
        other.fd_ = -1;
    }
    NodeLock& operator=(NodeLock&& other) noexcept;
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;
    ~NodeLock();

    int node() const { return node_; }
    int descriptor() const { return fd_; }
    bool held() const { return fd_ >= 0; }

    // Puts text in the lock file in place of what it held; false with the reason in error.
    bool Write(std::string_view text, std::string& error) const;

private:
    int fd_ = -1;
    int node_ = 0;
    std::filesystem::path path_;
};

// The nodes a program hands out.
struct NodeRange {
    int first = kFirstNode;
    int last = kLastNode;
};

// The lowest node of the range nobody holds, locked. A node whose lock file cannot be opened or
// locked is passed over, as one another may hold. nullopt with the reason in error when no
// node is left: every_node_busy tells a range held by others from lock files that failed.
std::optional<NodeLock> TakeFreeNode(const std::filesystem::path& host_dir, NodeRange nodes,
                                     std::string& error, bool& every_node_busy);

// A node's lock file as another program sees it, the lock left alone: a caller who comes
// while it is looked at takes the node as if nobody had looked.
struct NodeLook {
    bool held = false;    // someone holds the node
    std::string content;  // what the lock file holds
    std::string error;    // why the lock file cannot be looked at; empty when it can
};

// A lock file that is not there is a node nobody has held.
NodeLook LookAtNode(const std::filesystem::path& host_dir, int node);

// NODE<n>.LCK.
std::string LockFileName(int node);

// The nodes of the range whose lock file this program cannot open to take it (made where
// missing), each as "cannot open PATH: reason": a node another user's host left behind may be
// one this program can never hand out.
std::vector<std::pair<int, std::string>> UnopenableLocks(const std::filesystem::path& host_dir,
                                                         NodeRange nodes);

// PCEDOOR.DA<n>, EXPRESS.CF<n>: the kit's names with the node's digit.
std::string DropRecordName(int node);
std::string HostConfigName(int node);

// Writes the bytes to a temporary file of this writer's own beside path and renames it over
// path, so that a reader sees the old file or the new one, never a part, and two writers at
// once both succeed, the last one's file standing (a file written over keeps its
// permissions); false with the path and the system's reason in error (a full disk or a file
// size limit among them), path as it was and no temporary left.
//
// A file others keep (a BBS's drop file written back, the host's shared files) reaches the disk
// before its name does, so that a crash leaves the old file or the new one. A node's records,
// written afresh for each call and read by its door at once, need not wait for the disk: a
// crash ends the call that would read them, and the next call writes them again.
enum class Keep : uint8_t { Durably, ForTheCall };
bool WriteFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                    std::string& error, Keep keep = Keep::Durably);

// The file at path, at most limit bytes of it (a longer one is read to limit + 1 bytes, so that
// the caller can tell); nullopt with the system's reason in reason when it cannot be read (a
// folder cannot).
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path,
                                                  std::size_t limit, std::string& reason);
// The whole file at path; nullopt with "cannot read PATH: reason" in error.
std::optional<std::vector<uint8_t>> ReadFileWhole(const std::filesystem::path& path,
                                                  std::string& error);

// The record file at path, which must be exactly the record's size.
template <typename Record>
bool ReadRecord(const std::filesystem::path& path, Record& record, std::string& error);

// A drop record and a configuration with the values every call shares (a caller on COM1 with
// ANSI, an hour's budget, the computer types the door names); the caller's own fields are set
// over them.
DropRecord TemplateDropRecord();
HostConfig TemplateHostConfig();

}  // namespace host_node

#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/dos/console.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/runtime.h"
#include "platform/pc/clock.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

namespace pc {

namespace {

struct Drive {
    char letter = 'C';
    std::string root;              // canonical host folder
    std::vector<std::string> cwd;  // host names below the root
};

// An entry of the system file table: what a process's handle table entry names. Handles
// duplicated with 45h and 46h share one entry, as they share the file position.
struct OpenFile {
    uint16_t references = 0;  // handle table entries naming it; 0: free
    StandardDevice device = StandardDevice::None;
    int fd = -1;
    int lock_fd = -1;  // the descriptor whose locks stand for this handle's sharing; may be fd
    uint8_t access = 0;
    char drive = 0;  // the file's drive letter
    bool in_use() const { return references > 0; }
};

struct DosState {
    std::vector<Drive> drives;
    char current_drive = 'C';
    OpenFile files[kSystemFileTableSize];
    std::vector<char> drives_not_ready;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    std::string program_name;
    uint32_t unique_counter = 0;
    // The last DOS error made from a host failure, and that failure's errno.
    uint16_t host_failure_code = 0;
    int host_failure_errno = 0;
};
DosState Dos;
uint16_t dos_version = kDefaultDosVersion;  // a machine's setting, kept across InitDos

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

std::string Join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::vector<std::string> SplitHost(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > start) parts.emplace_back(path.substr(start, i - start));
    }
    return parts;
}

std::string Canonical(const std::string& folder) {
    std::string result = folder;
    if (char* real = realpath(folder.c_str(), nullptr)) {
        result.assign(real);
        std::free(real);
    }
    std::size_t end = result.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    result.resize(end + 1);
    return result;
}

Drive* FindDrive(char letter) {
    letter = Upper(letter);
    for (Drive& drive : Dos.drives) {
        if (drive.letter == letter) return &drive;
    }
    return nullptr;
}

bool DriveNotReady(char letter) {
    return std::find(Dos.drives_not_ready.begin(), Dos.drives_not_ready.end(), letter) !=
           Dos.drives_not_ready.end();
}

// A drive that is not ready asks the critical-error handler what to do, as DOS does: retry
// looks again (a few times), abort ends the program, ignore and fail fail the call.
uint16_t CheckDriveReady(char letter) {
    constexpr int kRetries = 8;
    for (int attempt = 0; DriveNotReady(letter); ++attempt) {
        Registers regs;
        // A disk error while reading, fail, retry and ignore allowed; error 2: not ready.
        regs.set_ah(0x38);
        regs.set_al(static_cast<uint8_t>(letter - 'A'));
        regs.di = 0x0002;
        Intr(0x24, regs);
        if (regs.al() == kCriticalAbort) Halt(0);
        if (regs.al() != kCriticalRetry || attempt == kRetries) return dos_error::kFailOnInt24;
    }
    return dos_error::kNone;
}

bool IsDirectory(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ParentIsDirectory(std::string_view host_path) {
    std::string path(host_path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return IsDirectory(".");
    return IsDirectory(slash == 0 ? std::string("/") : path.substr(0, slash));
}

// The names in a folder but "." and "..", or nothing when it cannot be listed.
std::optional<std::vector<std::string>> ListFolder(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(listing);
    return names;
}

// The listings of the folders on the way to a path's last name, kept from one lookup to the
// next: every host file's path runs from the drive's root through the same folders (a /tmp of
// hundreds of names among them), and listing each again at every lookup was most of the door's
// start. A kept listing is used while the folder's change time (and identity and link count)
// is what it was; every change to a folder's names gives it a change time at least the
// present moment less the clock's tick and the file system's grain. So a listing is kept only
// if the folder had stood unchanged longer than that before it was listed: a change after it
// cannot bear the change time it was listed with. (inotify would tell of changes as exactly,
// but a process that has watched a folder waits out a grace period of the kernel's, some
// 15 ms, to end, and a host's calls end one after another.) The listing of the last name's
// folder, which other nodes write files into, is never kept.
class FolderListings {
public:
    // The names in dir as they are now, or null when it cannot be listed.
    const std::vector<std::string>* Names(const std::string& dir) {
        const int64_t now_ns = HostRealTimeNs();
        struct stat folder;
        if (stat(dir.c_str(), &folder) != 0) return nullptr;
        const auto kept = kept_.find(dir);
        if (kept != kept_.end() && SameFolderUnchanged(kept->second.folder, folder)) {
            return &kept->second.names;
        }
        if (kept != kept_.end()) kept_.erase(kept);
        std::optional<std::vector<std::string>> names = ListFolder(dir);
        if (!names) return nullptr;
        if (!StoodUnchanged(folder, now_ns)) {
            unkept_ = std::move(*names);
            return &unkept_;
        }
        return &kept_.insert_or_assign(dir, Kept{folder, std::move(*names)}).first->second.names;
    }

    void Forget() { kept_.clear(); }

private:
    struct Kept {
        struct stat folder;  // as it was listed
        std::vector<std::string> names;
    };

    static bool StoodUnchanged(const struct stat& folder, int64_t now_ns) {
        // A host of 100 ticks a second stamps up to 10 ms late: twice that. Whole seconds are
        // the stamps of a file system with a grain of 1 or 2 s.
        constexpr int64_t kLongestTickNs = 20'000'000;
        const int64_t grain_ns = folder.st_ctim.tv_nsec == 0 ? 2'000'000'000 : 0;
        return now_ns - ChangeTimeNs(folder) > kLongestTickNs + grain_ns;
    }

    static int64_t Nanoseconds(const timespec& t) {
        return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    }
    static int64_t HostRealTimeNs() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return Nanoseconds(now);
    }
    static int64_t ChangeTimeNs(const struct stat& folder) { return Nanoseconds(folder.st_ctim); }
    static bool SameFolderUnchanged(const struct stat& listed, const struct stat& now) {
        return listed.st_ino == now.st_ino && listed.st_dev == now.st_dev &&
               listed.st_nlink == now.st_nlink && ChangeTimeNs(listed) == ChangeTimeNs(now);
    }

    std::map<std::string, Kept> kept_;
    std::vector<std::string> unkept_;  // the last listing of a folder changed too lately
};
FolderListings folder_listings;

// The host name in dir that a DOS name stands for: of the names equal without regard to
// case, the first in byte order, so that the choice does not depend on the order in which
// the host lists the folder. on_the_way: the name is a folder the path goes on through, looked
// up in the folder's kept listing. Otherwise the name in capitals, which come first in byte
// order, is tried before the listing: a name that DOS programs made needs none. A folder that
// cannot be listed is searched for the name in capitals, then as given.
std::optional<std::string> MatchEntry(const std::string& dir, std::string_view name,
                                      bool on_the_way) {
    const std::vector<std::string>* names = on_the_way ? folder_listings.Names(dir) : nullptr;
    std::optional<std::vector<std::string>> listed;
    if (names == nullptr) {
        std::string capitals(name);
        for (char& c : capitals) c = Upper(c);
        struct stat st;
        if (lstat(Join(dir, capitals).c_str(), &st) == 0) return capitals;
        listed = ListFolder(dir);
        if (!listed) {
            if (lstat(Join(dir, name).c_str(), &st) == 0) return std::string(name);
            return std::nullopt;
        }
        names = &*listed;
    }
    const std::string* best = nullptr;
    for (const std::string& candidate : *names) {
        if (SameIgnoringCase(candidate, name) && (best == nullptr || candidate < *best)) {
            best = &candidate;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

struct Resolved {
    uint16_t error = dos_error::kNone;
    std::string host;
    Drive* drive = nullptr;
    std::vector<std::string> parts;  // host names below the drive's root
};

Resolved Resolve(std::string_view dos_path) {
    Resolved result;
    if (dos_path.empty()) {
        result.error = dos_error::kPathNotFound;
        return result;
    }
    std::string_view rest = dos_path;
    char letter = Dos.current_drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        letter = rest[0];
        rest.remove_prefix(2);
    }
    result.drive = FindDrive(letter);
    if (result.drive == nullptr) {
        result.error = dos_error::kInvalidDrive;
        return result;
    }
    result.error = CheckDriveReady(result.drive->letter);
    if (result.error != dos_error::kNone) return result;

    // ".." is worked out on the names, as DOS does, and stops at the root of the drive.
    struct Part {
        std::string name;
        bool known;  // already a host name (from the current directory)
    };
    std::vector<Part> parts;
    if (rest.empty() || !IsSeparator(rest[0])) {
        for (const std::string& name : result.drive->cwd) parts.push_back({name, true});
    }
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !IsSeparator(rest[i])) ++i;
        std::string_view name = rest.substr(start, i - start);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back({std::string(name), false});
    }

    std::string host = result.drive->root;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        std::string name = parts[k].name;
        if (!parts[k].known) {
            std::optional<std::string> match = MatchEntry(host, name, !last);
            if (match) {
                name = *match;
            } else if (!last) {
                result.error = dos_error::kPathNotFound;
                return result;
            }
        }
        host = Join(host, name);
        if (!last && !IsDirectory(host)) {
            result.error = dos_error::kPathNotFound;
            return result;
        }
        result.parts.push_back(name);
    }
    result.host = host;
    return result;
}

bool ReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// An error for a call on a path: stat's failure, translated.
uint16_t StatError(const std::string& host) { return DosErrorFromErrno(errno, host); }

// Sharing. Each DOS handle holds shared locks on marker bytes far beyond any real data of
// the file: one each for "open for reading", "open for writing", "denies reading" and
// "denies writing". Open-file-description locks belong to the handle's own description, so
// handles of this program conflict with each other exactly as with another program's, and a
// program that dies releases them with its descriptors. An open asks whether any other
// description holds a marker that forbids it, and takes its own markers, under an exclusive
// flock() of its description so that two programs cannot both test before either takes.
//
// A host program's own lock on the file is sharing too: a POSIX lock on its data, shared,
// stands for an open for reading that denies writing, and exclusive for one that denies all;
// a flock() held elsewhere keeps every open from its test. None of them is waited for: a
// refused open is tried again after a pause, as SHARE retries, and is then a sharing
// violation, so that a lock held for good never stops the machine.
//
// Compatibility mode (what plain opens and creates use) is treated as deny none toward
// other opens: it takes the markers of its access and denies nothing. Real SHARE ties
// compatibility opens to one program; between nodes that rule would only add refusals.
constexpr off_t kMarkerBase = off_t{1} << 62;
// SHARE's default: three retries of a refused open, each after a pause.
constexpr int kSharingRetries = 3;
constexpr int64_t kSharingRetryPauseUs = 10'000;
enum Marker { kOpenedRead = 0, kOpenedWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// A lock of the given type on the marker's one byte.
struct flock MarkerLock(short type, Marker marker) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return lock;
}

// Markers are shared locks within the markers' bytes (the kernel joins a handle's neighbours
// into one); a lock that reaches below them is a host program's, judged by HostLockOnData.
bool MarkerHeld(int fd, Marker marker) {
    struct flock probe = MarkerLock(F_WRLCK, marker);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;  // no locks here: no sharing
    return probe.l_type == F_RDLCK && probe.l_start >= kMarkerBase && probe.l_len > 0;
}

// The strongest lock another description holds on the file's data, below the markers: F_WRLCK,
// F_RDLCK or F_UNLCK. A shared probe meets only exclusive locks, an exclusive one any.
short HostLockOnData(int fd) {
    for (const short type : {F_RDLCK, F_WRLCK}) {
        struct flock probe {};
        probe.l_type = type;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = kMarkerBase;
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return F_UNLCK;
        if (probe.l_type != F_UNLCK) return type == F_RDLCK ? F_WRLCK : F_RDLCK;
    }
    return F_UNLCK;
}

void TakeMarker(int fd, Marker marker) {
    struct flock lock = MarkerLock(F_RDLCK, marker);
    fcntl(fd, F_OFD_SETLK, &lock);
}

bool Reads(uint8_t access) { return access == open_mode::kRead || access == open_mode::kReadWrite; }
bool Writes(uint8_t access) {
    return access == open_mode::kWrite || access == open_mode::kReadWrite;
}

// One attempt: false when the file's present opens refuse this one, or its flock() is held
// elsewhere (by another open only while it tests, by a host program for as long as it likes).
bool TryTakeShare(int lock_fd, uint8_t access, uint8_t sharing) {
    const bool deny_read = sharing == open_mode::kDenyAll || sharing == open_mode::kDenyRead;
    const bool deny_write = sharing == open_mode::kDenyAll || sharing == open_mode::kDenyWrite;
    int locked;
    while ((locked = flock(lock_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked != 0) return false;
    const short host_lock = HostLockOnData(lock_fd);
    const bool refused = host_lock == F_WRLCK ||
                         (host_lock == F_RDLCK && (Writes(access) || deny_read)) ||
                         (Reads(access) && MarkerHeld(lock_fd, kDeniesRead)) ||
                         (Writes(access) && MarkerHeld(lock_fd, kDeniesWrite)) ||
                         (deny_read && MarkerHeld(lock_fd, kOpenedRead)) ||
                         (deny_write && MarkerHeld(lock_fd, kOpenedWrite));
    if (!refused) {
        if (Reads(access)) TakeMarker(lock_fd, kOpenedRead);
        if (Writes(access)) TakeMarker(lock_fd, kOpenedWrite);
        if (deny_read) TakeMarker(lock_fd, kDeniesRead);
        if (deny_write) TakeMarker(lock_fd, kDeniesWrite);
    }
    flock(lock_fd, LOCK_UN);
    return !refused;
}

// False when the open is refused after SHARE's retries, which wait on the machine's clock:
// a signal that ends the program ends the wait.
bool TakeShare(int lock_fd, uint8_t access, uint8_t sharing) {
    for (int retry = 0;; ++retry) {
        if (TryTakeShare(lock_fd, access, sharing)) return true;
        if (retry == kSharingRetries) return false;
        SleepUntilUs(ClockNowUs() + kSharingRetryPauseUs);
    }
}

// The handle table of the current process: its size and far pointer are in its PSP, as a
// program that moves the table to a larger one of its own expects.
uint16_t HandleCount() { return PeekWord(CurrentPsp(), psp::kHandleCount); }

FarPtr HandleTable() {
    return FarPtr{PeekWord(CurrentPsp(), psp::kHandleTable + 2),
                  PeekWord(CurrentPsp(), psp::kHandleTable)};
}

uint8_t TableEntry(uint16_t handle) {
    if (handle >= HandleCount()) return kClosedHandle;
    const FarPtr table = HandleTable();
    return PeekByte(table.segment, static_cast<uint16_t>(table.offset + handle));
}

void SetTableEntry(uint16_t handle, uint8_t entry) {
    const FarPtr table = HandleTable();
    PokeByte(table.segment, static_cast<uint16_t>(table.offset + handle), entry);
}

// The lowest closed entry of the handle table, as DOS hands them out; -1 when all are taken.
int FreeHandle() {
    for (uint16_t h = 0; h < HandleCount(); ++h) {
        if (TableEntry(h) == kClosedHandle) return h;
    }
    return -1;
}

// A free entry of the system file table; the first three stay the devices'.
int FreeFileEntry() {
    for (int i = 3; i < kSystemFileTableSize; ++i) {
        if (!Dos.files[i].in_use()) return i;
    }
    return -1;
}

void CloseDescriptors(OpenFile& file) {
    if (file.lock_fd >= 0 && file.lock_fd != file.fd) close(file.lock_fd);
    if (file.fd >= 0) close(file.fd);
    file = OpenFile{};
}

// Drops one reference to a system file table entry; the last one closes a file (the devices
// stay). Returns the close's error worth reporting: only a failed flush of the host's cache.
uint16_t Release(uint8_t entry) {
    OpenFile& file = Dos.files[entry];
    if (file.references > 0) --file.references;
    if (file.references > 0 || file.device != StandardDevice::None) return dos_error::kNone;
    if (file.lock_fd >= 0 && file.lock_fd != file.fd) close(file.lock_fd);
    const int result = close(file.fd);
    const int error = errno;
    file = OpenFile{};
    if (result != 0 && error != EINTR) return DosErrorFromErrno(error);
    return dos_error::kNone;
}

// Puts an opened host file into a handle: the lock descriptor, the sharing test, the slot.
DosResult Install(int fd, const std::string& host, uint8_t access, uint8_t sharing, char drive) {
    const int handle = FreeHandle();
    const int entry = FreeFileEntry();
    if (handle < 0 || entry < 0) {
        close(fd);
        return {dos_error::kTooManyOpenFiles, 0};
    }
    OpenFile file;
    file.references = 1;
    file.fd = fd;
    file.access = access;
    file.drive = drive;
    // A shared lock needs a descriptor open for reading; a write-only handle gets a second,
    // read-only description of the file. Without one (a file we may not read) the handle
    // takes no part in sharing.
    if (Reads(access)) {
        file.lock_fd = fd;
    } else {
        file.lock_fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    bool shared = true;
    try {
        if (file.lock_fd >= 0) shared = TakeShare(file.lock_fd, access, sharing);
    } catch (...) {  // the program ended during a retry's pause
        CloseDescriptors(file);
        throw;
    }
    if (!shared) {
        CloseDescriptors(file);
        return {dos_error::kSharingViolation, 0};
    }
    Dos.files[entry] = file;
    SetTableEntry(static_cast<uint16_t>(handle), static_cast<uint8_t>(entry));
    return {dos_error::kNone, static_cast<uint32_t>(handle)};
}

OpenFile* FileOf(uint16_t handle) {
    const uint8_t entry = TableEntry(handle);
    if (entry >= kSystemFileTableSize || !Dos.files[entry].in_use()) return nullptr;
    return &Dos.files[entry];
}

bool IsDevice(const OpenFile* file) { return file->device != StandardDevice::None; }

// Until a program installs its own, critical errors fail the call: there is no one at the
// door's console to ask.
void FailCriticalErrors(Registers& regs) { regs.set_al(kCriticalFail); }

uint16_t DosErrorOfErrno(int errnum, std::string_view host_path) {
    using namespace dos_error;
    switch (errnum) {
        case 0: return kNone;
        case ENOENT:
            return host_path.empty() || ParentIsDirectory(host_path) ? kFileNotFound
                                                                     : kPathNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EBUSY: return kAccessDenied;
        case EMFILE:
        case ENFILE: return kTooManyOpenFiles;
        case EBADF: return kInvalidHandle;
        case EEXIST: return kFileExists;
        case ENOSPC:
        case EFBIG:
        case EDQUOT: return kDiskFull;
        case EAGAIN: return kSharingViolation;
        case EINVAL: return kInvalidFunction;
        case ENOMEM: return kNotEnoughMemory;
        default: return kGeneralFailure;
    }
}

}  // namespace

uint16_t DosErrorFromErrno(int errnum, std::string_view host_path) {
    const uint16_t code = DosErrorOfErrno(errnum, host_path);
    Dos.host_failure_code = code;
    Dos.host_failure_errno = errnum;
    return code;
}

std::string HostReasonOf(uint16_t error) {
    if (error == dos_error::kNone || error != Dos.host_failure_code) return {};
    return std::strerror(Dos.host_failure_errno);
}

void InitDos(const std::vector<std::pair<char, std::string>>& drives,
             const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::string& program_name) {
    for (OpenFile& file : Dos.files) {
        if (file.fd >= 0) CloseDescriptors(file);
    }
    Dos = DosState{};
    folder_listings.Forget();
    // The devices' entries, as the handle table of a new PSP names them (AUX, CON, PRN).
    Dos.files[0] = OpenFile{1, StandardDevice::Aux};
    Dos.files[1] = OpenFile{3, StandardDevice::Console};
    Dos.files[2] = OpenFile{1, StandardDevice::Printer};
    for (const auto& [letter, folder] : drives) {
        const char upper = Upper(letter);
        if (upper < 'A' || upper > 'Z' || FindDrive(upper) != nullptr) continue;
        Drive drive;
        drive.letter = upper;
        drive.root = Canonical(folder.empty() ? std::string("/") : folder);
        Dos.drives.push_back(drive);
    }
    if (Dos.drives.empty()) Dos.drives.push_back(Drive{'C', "/", {}});
    Dos.current_drive = Dos.drives.front().letter;

    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) {
        const std::string cwd = Canonical(buffer);
        Drive* best = nullptr;
        for (Drive& drive : Dos.drives) {
            const bool under = drive.root == "/" || cwd == drive.root ||
                               cwd.compare(0, drive.root.size() + 1, drive.root + "/") == 0;
            if (under && (best == nullptr || drive.root.size() > best->root.size())) {
                best = &drive;
            }
        }
        if (best != nullptr) {
            Dos.current_drive = best->letter;
            best->cwd =
                SplitHost(std::string_view(cwd).substr(best->root == "/" ? 0 : best->root.size()));
        }
    }
    Dos.arguments = arguments;
    Dos.environment = environment;
    Dos.program_name = program_name;
    // The environment block ends with the program's full name, as DOS found it.
    std::string program_path = program_name;
    if (program_name.size() < 2 || program_name[1] != ':') {
        program_path = std::string(1, Dos.current_drive) + ":\\";
        for (const std::string& name : FindDrive(Dos.current_drive)->cwd) {
            program_path += name + "\\";
        }
        program_path += program_name;
    }
    InitDosMemory(environment, arguments, program_path);
    SetIntVec(0x21, DosServices);
    SetIntVec(0x24, FailCriticalErrors);
    InitDosServices(static_cast<uint8_t>(Dos.drives.size()));
}

std::optional<std::string> HostPath(std::string_view dos_path) {
    InstructionBoundary();
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return std::nullopt;
    return path.host;
}

std::optional<std::string> DosPathOfHost(const std::vector<std::pair<char, std::string>>& drives,
                                         const std::string& host_path) {
    const std::string host = Canonical(host_path);
    std::optional<std::string> best;
    std::size_t best_root = 0;
    for (const auto& [letter, folder] : drives) {
        const std::string root = Canonical(folder.empty() ? std::string("/") : folder);
        const std::string prefix = root == "/" ? root : root + "/";
        const bool under = host == root || host.compare(0, prefix.size(), prefix) == 0;
        if (!under || (best && root.size() <= best_root)) continue;
        std::string dos = std::string(1, Upper(letter)) + ":\\";
        const std::string_view below =
            std::string_view(host).substr(std::min(host.size(), prefix.size()));
        for (const std::string& name : SplitHost(below)) {
            if (dos.back() != '\\') dos += '\\';
            dos += name;
        }
        best = dos;
        best_root = root.size();
    }
    return best;
}

uint16_t DosGetAttributes(std::string_view dos_path, uint8_t* attributes) {
    InstructionBoundary();
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return path.error;
    struct stat st;
    if (stat(path.host.c_str(), &st) != 0) return StatError(path.host);
    uint8_t value = S_ISDIR(st.st_mode) ? attribute::kDirectory : attribute::kArchive;
    if (ReadOnlyMode(st.st_mode)) value |= attribute::kReadOnly;
    *attributes = value;
    return dos_error::kNone;
}

uint8_t DosGetCurrentDrive() {
    InstructionBoundary();
    return static_cast<uint8_t>(Dos.current_drive - 'A');
}

uint16_t DosSetCurrentDrive(uint8_t drive) {
    InstructionBoundary();
    const char letter = static_cast<char>('A' + drive);
    if (drive >= 26 || FindDrive(letter) == nullptr) return dos_error::kInvalidDrive;
    Dos.current_drive = letter;
    return dos_error::kNone;
}

uint16_t DosGetCurrentDir(uint8_t drive, std::string* dir) {
    InstructionBoundary();
    const Drive* found =
        FindDrive(drive == 0 ? Dos.current_drive : static_cast<char>('A' + drive - 1));
    if (drive > 26 || found == nullptr) return dos_error::kInvalidDrive;
    dir->clear();
    for (const std::string& name : found->cwd) {
        if (!dir->empty()) *dir += '\\';
        *dir += name;
    }
    return dos_error::kNone;
}

uint16_t DosChangeDir(std::string_view dos_path) {
    InstructionBoundary();
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return path.error;
    if (!IsDirectory(path.host)) return dos_error::kPathNotFound;
    path.drive->cwd = path.parts;
    return dos_error::kNone;
}

DosResult DosOpen(std::string_view dos_path, uint8_t mode) {
    InstructionBoundary();
    const uint8_t access = mode & 0x07;
    const uint8_t sharing = mode & 0x70;
    if (access > open_mode::kReadWrite || sharing > open_mode::kDenyNone) {
        return {dos_error::kInvalidAccessCode, 0};
    }
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return {path.error, 0};

    struct stat st;
    if (stat(path.host.c_str(), &st) != 0) return {StatError(path.host), 0};
    if (S_ISDIR(st.st_mode)) return {dos_error::kAccessDenied, 0};
    // The read-only attribute refuses writing even to a host user allowed to write anything.
    if (Writes(access) && ReadOnlyMode(st.st_mode)) return {dos_error::kAccessDenied, 0};

    const int flags = access == open_mode::kRead    ? O_RDONLY
                      : access == open_mode::kWrite ? O_WRONLY
                                                    : O_RDWR;
    const int fd = open(path.host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {DosErrorFromErrno(errno, path.host), 0};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return {dos_error::kAccessDenied, 0};
    }
    return Install(fd, path.host, access, sharing, path.drive->letter);
}

DosResult DosCreate(std::string_view dos_path, uint8_t attributes) {
    InstructionBoundary();
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return {path.error, 0};
    const mode_t permissions = (attributes & attribute::kReadOnly) ? 0444 : 0666;

    bool created = true;
    int fd = open(path.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, permissions);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        struct stat st;
        if (stat(path.host.c_str(), &st) != 0) return {StatError(path.host), 0};
        if (S_ISDIR(st.st_mode) || ReadOnlyMode(st.st_mode)) return {dos_error::kAccessDenied, 0};
        fd = open(path.host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) return {DosErrorFromErrno(errno, path.host), 0};
    DosResult result = Install(fd, path.host, open_mode::kReadWrite, open_mode::kCompatibility,
                               path.drive->letter);
    // An existing file is emptied only once the sharing allows this open: a file that another
    // node holds keeps its contents.
    if (result.ok() && !created && ftruncate(fd, 0) != 0) {
        const uint16_t error = DosErrorFromErrno(errno, path.host);
        DosClose(static_cast<uint16_t>(result.value));
        return {error, 0};
    }
    return result;
}

DosResult DosCreateUnique(std::string_view dos_dir, std::string* created_path) {
    InstructionBoundary();
    Resolved dir = Resolve(dos_dir.empty() ? std::string_view(".") : dos_dir);
    if (dir.error != dos_error::kNone) return {dir.error, 0};
    if (!IsDirectory(dir.host)) return {dos_error::kPathNotFound, 0};
    // Names of eight hexadecimal digits, from the clock and a counter, until one is new.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint32_t seed = static_cast<uint32_t>(ClockNowUs() / 1000) ^
                              (static_cast<uint32_t>(getpid()) << 16) ^
                              (++Dos.unique_counter * 2654435761u);
        char name[9];
        std::snprintf(name, sizeof name, "%08X", seed);
        const std::string host = Join(dir.host, name);
        const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {DosErrorFromErrno(errno, host), 0};
        }
        DosResult result =
            Install(fd, host, open_mode::kReadWrite, open_mode::kCompatibility, dir.drive->letter);
        if (!result.ok()) {
            unlink(host.c_str());
            return result;
        }
        std::string dos(dos_dir);
        if (!dos.empty() && !IsSeparator(dos.back()) && dos.back() != ':') dos += '\\';
        *created_path = dos + name;
        return result;
    }
    return {dos_error::kFileExists, 0};
}

DosResult DosRead(uint16_t handle, void* buffer, uint32_t count) {
    InstructionBoundary();
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    if (IsDevice(file)) return {dos_error::kAccessDenied, 0};  // no console input here
    if (!Reads(file->access)) return {dos_error::kAccessDenied, 0};
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = read(file->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return {DosErrorFromErrno(errno), 0};
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return {dos_error::kNone, done};
}

DosResult DosWrite(uint16_t handle, const void* buffer, uint32_t count) {
    InstructionBoundary();
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    if (file->device == StandardDevice::Console) {
        WriteStdOut(std::string_view(static_cast<const char*>(buffer), count));
        return {dos_error::kNone, count};
    }
    if (IsDevice(file)) return {dos_error::kAccessDenied, 0};
    if (!Writes(file->access)) return {dos_error::kAccessDenied, 0};
    if (count == 0) {
        DosResult truncated = DosTruncate(handle);
        return {truncated.error, 0};
    }
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = write(file->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // DOS tells a full disk only by the count: what fitted was written.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || done > 0) break;
            return {DosErrorFromErrno(errno), 0};
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return {dos_error::kNone, done};
}

DosResult DosSeek(uint16_t handle, int32_t offset, uint8_t origin) {
    InstructionBoundary();
    if (origin > 2) return {dos_error::kInvalidFunction, 0};
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    if (IsDevice(file)) return {dos_error::kAccessDenied, 0};
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t position = lseek(file->fd, offset, whence);
    if (position < 0) return {DosErrorFromErrno(errno), 0};
    if (position > off_t{UINT32_MAX}) return {dos_error::kInvalidFunction, 0};
    return {dos_error::kNone, static_cast<uint32_t>(position)};
}

DosResult DosTruncate(uint16_t handle) {
    InstructionBoundary();
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    if (IsDevice(file)) return {dos_error::kAccessDenied, 0};
    if (!Writes(file->access)) return {dos_error::kAccessDenied, 0};
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(file->fd, position) != 0) return {DosErrorFromErrno(errno), 0};
    return {dos_error::kNone, static_cast<uint32_t>(position)};
}

uint16_t DosClose(uint16_t handle) {
    InstructionBoundary();
    const uint8_t entry = TableEntry(handle);
    if (FileOf(handle) == nullptr) return dos_error::kInvalidHandle;
    SetTableEntry(handle, kClosedHandle);
    return Release(entry);
}

DosResult DosDuplicateHandle(uint16_t handle) {
    InstructionBoundary();
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    const int copy = FreeHandle();
    if (copy < 0) return {dos_error::kTooManyOpenFiles, 0};
    ++file->references;
    SetTableEntry(static_cast<uint16_t>(copy), TableEntry(handle));
    return {dos_error::kNone, static_cast<uint32_t>(copy)};
}

uint16_t DosForceDuplicateHandle(uint16_t handle, uint16_t target) {
    InstructionBoundary();
    OpenFile* file = FileOf(handle);
    if (file == nullptr || target >= HandleCount()) return dos_error::kInvalidHandle;
    if (target == handle) return dos_error::kNone;
    ++file->references;  // before the target closes: it may hold the last other reference
    if (FileOf(target) != nullptr) Release(TableEntry(target));
    SetTableEntry(target, TableEntry(handle));
    return dos_error::kNone;
}

DosResult DosHandleDeviceInfo(uint16_t handle) {
    InstructionBoundary();
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    switch (file->device) {
        // A device, with the standard input and output bits (and the clock bit's absence) of CON.
        case StandardDevice::Console: return {dos_error::kNone, 0x80D3};
        case StandardDevice::Aux:
        case StandardDevice::Printer: return {dos_error::kNone, 0x80C0};
        case StandardDevice::None: break;
    }
    return {dos_error::kNone, static_cast<uint32_t>(file->drive - 'A')};
}

DosResult DosHandleIsRemote(uint16_t handle) {
    InstructionBoundary();
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    // Every drive is a host folder, local as far as the program can tell; bit 15 stays clear.
    return {dos_error::kNone, IsDevice(file) ? 0x0080u : 0x0000u};
}

HandleTarget HostDescriptorOf(uint16_t handle) {
    const OpenFile* file = FileOf(handle);
    if (file == nullptr) return HandleTarget{};
    return HandleTarget{file->fd, file->device};
}

void SetDriveNotReady(char letter, bool not_ready) {
    letter = Upper(letter);
    std::erase(Dos.drives_not_ready, letter);
    if (not_ready) Dos.drives_not_ready.push_back(letter);
}

uint16_t DosDelete(std::string_view dos_path) {
    InstructionBoundary();
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return path.error;
    struct stat st;
    if (lstat(path.host.c_str(), &st) != 0) return StatError(path.host);
    if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
    if (!S_ISLNK(st.st_mode) && ReadOnlyMode(st.st_mode)) return dos_error::kAccessDenied;
    if (unlink(path.host.c_str()) != 0) return DosErrorFromErrno(errno, path.host);
    return dos_error::kNone;
}

namespace {

// A name as the eleven bytes of a file control block ("COMMAND COM"); false when it does not
// fit there (longer parts, a second dot, a leading dot).
bool FcbName(std::string_view name, bool pattern, std::string* fcb) {
    const std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        extension.find('.') != std::string_view::npos) {
        return false;
    }
    auto field = [pattern](std::string_view part, std::size_t width) {
        std::string out;
        for (char c : part) {
            if (pattern && c == '*') {
                out.resize(width, '?');
                break;
            }
            out += Upper(c);
        }
        out.resize(width, ' ');
        return out;
    };
    *fcb = field(base, 8) + field(extension, 3);
    return true;
}

uint16_t PackedTime(const struct tm& t) {
    return static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

uint16_t PackedDate(const struct tm& t) {
    const int year = std::max(t.tm_year + 1900, 1980) - 1980;
    return static_cast<uint16_t>(year << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

}  // namespace

uint16_t DosFindAll(std::string_view pattern, uint8_t attributes, std::vector<FoundEntry>* found) {
    InstructionBoundary();
    found->clear();
    const std::size_t cut = pattern.find_last_of("\\/:");
    const std::string_view dir = cut == std::string_view::npos ? "." : pattern.substr(0, cut + 1);
    const std::string_view name = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
    std::string dir_path(dir);
    if (dir_path.back() == ':') dir_path += '.';
    Resolved where = Resolve(dir_path);
    if (where.error != dos_error::kNone) return where.error;
    if (!IsDirectory(where.host)) return dos_error::kPathNotFound;
    std::string wanted;
    if (!FcbName(name, true, &wanted)) return dos_error::kNoMoreFiles;
    std::vector<std::string> names;
    if (DIR* listing = opendir(where.host.c_str())) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& host_name : names) {
        std::string fcb;
        if (!FcbName(host_name, false, &fcb)) continue;
        bool matches = true;
        for (std::size_t i = 0; i < 11 && matches; ++i)
            matches = wanted[i] == '?' || wanted[i] == fcb[i];
        struct stat st;
        if (!matches || stat(Join(where.host, host_name).c_str(), &st) != 0) continue;
        const bool directory = S_ISDIR(st.st_mode);
        if (directory && !(attributes & attribute::kDirectory)) continue;
        FoundEntry entry;
        entry.attributes = directory ? attribute::kDirectory : attribute::kArchive;
        if (ReadOnlyMode(st.st_mode)) entry.attributes |= attribute::kReadOnly;
        struct tm local {};
        localtime_r(&st.st_mtime, &local);
        entry.time = PackedTime(local);
        entry.date = PackedDate(local);
        entry.size = directory ? 0 : static_cast<uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
        for (char c : host_name) entry.name += Upper(c);
        found->push_back(entry);
    }
    return found->empty() ? dos_error::kNoMoreFiles : dos_error::kNone;
}

std::string GetEnvironmentValue(std::string_view name) {
    for (const std::string& entry : Dos.environment) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        if (SameIgnoringCase(std::string_view(entry).substr(0, equals), name)) {
            return entry.substr(equals + 1);
        }
    }
    return {};
}

const std::vector<std::string>& EnvironmentStrings() { return Dos.environment; }

int ParamCount() { return static_cast<int>(Dos.arguments.size()); }

std::string ParamStr(int index) {
    if (index == 0) return Dos.program_name;
    if (index < 0 || index > ParamCount()) return {};
    return Dos.arguments[static_cast<std::size_t>(index - 1)];
}

DateTime DosDate() {
    InstructionBoundary();
    return Now();
}

void SetDosVersion(uint16_t version) { dos_version = version; }

uint16_t DosVersion() {
    InstructionBoundary();
    return dos_version;
}

}  // namespace pc

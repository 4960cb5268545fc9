#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"

namespace pc {

namespace {

struct Drive {
    char letter = 'C';
    std::string root;              // canonical host folder
    std::vector<std::string> cwd;  // host names below the root
};

struct OpenFile {
    bool in_use = false;
    int fd = -1;
    int lock_fd = -1;  // the descriptor whose locks stand for this handle's sharing; may be fd
    uint8_t access = 0;
};

struct DosState {
    std::vector<Drive> drives;
    char current_drive = 'C';
    OpenFile handles[kHandleTableSize];
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    std::string program_name;
    uint32_t unique_counter = 0;
};
DosState Dos;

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

// The host name in dir that a DOS name stands for: of the names equal without regard to
// case, the first in byte order, so that the choice does not depend on the order in which
// the host lists the folder. A folder that cannot be listed is searched for the name as given.
std::optional<std::string> MatchEntry(const std::string& dir, std::string_view name) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        struct stat st;
        if (lstat(Join(dir, name).c_str(), &st) == 0) return std::string(name);
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (const dirent* entry = readdir(listing)) {
        std::string_view candidate(entry->d_name);
        if (candidate == "." || candidate == "..") continue;
        if (!SameIgnoringCase(candidate, name)) continue;
        if (!best || candidate < std::string_view(*best)) best = std::string(candidate);
    }
    closedir(listing);
    return best;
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
            std::optional<std::string> match = MatchEntry(host, name);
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
// Compatibility mode (what plain opens and creates use) is treated as deny none toward
// other opens: it takes the markers of its access and denies nothing. Real SHARE ties
// compatibility opens to one program; between nodes that rule would only add refusals.
constexpr off_t kMarkerBase = off_t{1} << 62;
enum Marker { kOpenedRead = 0, kOpenedWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool MarkerHeld(int fd, Marker marker) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kMarkerBase + marker;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;  // no locks here: no sharing
    return probe.l_type != F_UNLCK;
}

void TakeMarker(int fd, Marker marker) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    fcntl(fd, F_OFD_SETLK, &lock);
}

bool Reads(uint8_t access) { return access == open_mode::kRead || access == open_mode::kReadWrite; }
bool Writes(uint8_t access) {
    return access == open_mode::kWrite || access == open_mode::kReadWrite;
}

// False when the file's present opens refuse this one.
bool TakeShare(int lock_fd, uint8_t access, uint8_t sharing) {
    const bool deny_read = sharing == open_mode::kDenyAll || sharing == open_mode::kDenyRead;
    const bool deny_write = sharing == open_mode::kDenyAll || sharing == open_mode::kDenyWrite;
    while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {}
    const bool refused = (Reads(access) && MarkerHeld(lock_fd, kDeniesRead)) ||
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

int FreeSlot() {
    for (int h = kFirstFileHandle; h < kHandleTableSize; ++h) {
        if (!Dos.handles[h].in_use) return h;
    }
    return -1;
}

void CloseDescriptors(OpenFile& file) {
    if (file.lock_fd >= 0 && file.lock_fd != file.fd) close(file.lock_fd);
    if (file.fd >= 0) close(file.fd);
    file = OpenFile{};
}

// Puts an opened host file into a handle: the lock descriptor, the sharing test, the slot.
DosResult Install(int fd, const std::string& host, uint8_t access, uint8_t sharing) {
    const int slot = FreeSlot();
    if (slot < 0) {
        close(fd);
        return {dos_error::kTooManyOpenFiles, 0};
    }
    OpenFile file;
    file.in_use = true;
    file.fd = fd;
    file.access = access;
    // A shared lock needs a descriptor open for reading; a write-only handle gets a second,
    // read-only description of the file. Without one (a file we may not read) the handle
    // takes no part in sharing.
    if (Reads(access)) {
        file.lock_fd = fd;
    } else {
        file.lock_fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (file.lock_fd >= 0 && !TakeShare(file.lock_fd, access, sharing)) {
        CloseDescriptors(file);
        return {dos_error::kSharingViolation, 0};
    }
    Dos.handles[slot] = file;
    return {dos_error::kNone, static_cast<uint32_t>(slot)};
}

OpenFile* FileOf(uint16_t handle) {
    if (handle >= kHandleTableSize || !Dos.handles[handle].in_use) return nullptr;
    return &Dos.handles[handle];
}

}  // namespace

uint16_t DosErrorFromErrno(int errnum, std::string_view host_path) {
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

void InitDos(const std::vector<std::pair<char, std::string>>& drives,
             const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::string& program_name) {
    for (OpenFile& file : Dos.handles) {
        if (file.in_use) CloseDescriptors(file);
    }
    Dos = DosState{};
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
}

std::optional<std::string> HostPath(std::string_view dos_path) {
    InstructionBoundary();
    Resolved path = Resolve(dos_path);
    if (path.error != dos_error::kNone) return std::nullopt;
    return path.host;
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
    return Install(fd, path.host, access, sharing);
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
    DosResult result = Install(fd, path.host, open_mode::kReadWrite, open_mode::kCompatibility);
    // An existing file is emptied only once the sharing allows this open: a file that another
    // node holds keeps its contents.
    if (result.ok() && !created && ftruncate(fd, 0) != 0) {
        const uint16_t error = DosErrorFromErrno(errno, path.host);
        CloseDescriptors(Dos.handles[result.value]);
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
        DosResult result = Install(fd, host, open_mode::kReadWrite, open_mode::kCompatibility);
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
    if (handle < kFirstFileHandle) return {dos_error::kAccessDenied, 0};  // no console input here
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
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
    if (handle == 1 || handle == 2) {
        WriteStdOut(std::string_view(static_cast<const char*>(buffer), count));
        return {dos_error::kNone, count};
    }
    if (handle < kFirstFileHandle) return {dos_error::kAccessDenied, 0};
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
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
    if (handle < kFirstFileHandle) return {dos_error::kAccessDenied, 0};
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t position = lseek(file->fd, offset, whence);
    if (position < 0) return {DosErrorFromErrno(errno), 0};
    if (position > off_t{UINT32_MAX}) return {dos_error::kInvalidFunction, 0};
    return {dos_error::kNone, static_cast<uint32_t>(position)};
}

DosResult DosTruncate(uint16_t handle) {
    InstructionBoundary();
    if (handle < kFirstFileHandle) return {dos_error::kAccessDenied, 0};
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    if (!Writes(file->access)) return {dos_error::kAccessDenied, 0};
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(file->fd, position) != 0) return {DosErrorFromErrno(errno), 0};
    return {dos_error::kNone, static_cast<uint32_t>(position)};
}

uint16_t DosClose(uint16_t handle) {
    InstructionBoundary();
    if (handle < kFirstFileHandle) return dos_error::kNone;  // the devices stay as they are
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return dos_error::kInvalidHandle;
    // The descriptor is gone whatever close() says; only a failed flush of the host's
    // cache is worth reporting.
    if (file->lock_fd >= 0 && file->lock_fd != file->fd) close(file->lock_fd);
    const int result = close(file->fd);
    const int error = errno;
    *file = OpenFile{};
    if (result != 0 && error != EINTR) return DosErrorFromErrno(error);
    return dos_error::kNone;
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

uint16_t DosVersion() {
    InstructionBoundary();
    return 0x1606;  // 6.22
}

}  // namespace pc

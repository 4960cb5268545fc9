/*
 * Runs another program as a host process on behalf of a DOS program and keeps its return code for
 * a later query. DosExec turns the DOS path, the environment block, the command tail and the three
 * standard handles into a HostChild. The callback in that record turns the outcome into either a
 * DOS error or a value in child_return_code. DosChildReturnCode hands that value out once and
 * clears it.
 */
#include "platform/dos/dos_exec.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_memory.h"
#include "platform/pc/host_child.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/memory.h"

namespace pc {
namespace {

// Holds the exit code as given, 0x0100 for an interrupted child or 0x0200 for a killed one. A
// failed start leaves the earlier value in place.
uint16_t child_return_code = 0;
ExecTestHook exec_test_hook = nullptr;

// Collects zero-ended strings up to the empty one that closes the block, so the bytes A=1 0 B=2 0
// 0 give two entries. The byte limit stops the scan when no empty string turns up; an entry still
// open at that point is dropped.
std::vector<std::string> EnvironmentAt(uint16_t segment) {
    std::vector<std::string> strings;
    std::string entry;
    for (uint16_t offset = 0; offset < kMaxEnvironmentBytes; ++offset) {
        const char c = static_cast<char>(PeekByte(segment, offset));
        if (c != '\0') {
            entry += c;
            continue;
        }
        if (entry.empty()) break;
        strings.push_back(entry);
        entry.clear();
    }
    return strings;
}

// Splits at spaces and tabs only; quotes are ordinary characters. Trailing blanks add no empty
// word.
std::vector<std::string> SplitTail(std::string_view tail) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
        if (i > start) words.emplace_back(tail.substr(start, i - start));
    }
    return words;
}

uint16_t ExecError(int errnum) {
    switch (errnum) {
        case ENOEXEC: return 11;  // bad format
        case E2BIG: return 10;    // bad environment
        case ENOMEM: return dos_error::kNotEnoughMemory;
        default: return DosErrorFromErrno(errnum);
    }
}

// The host descriptor a standard handle gives the child; -1 for what has none. CON is the
// host's own descriptor, when the program was given one.
int StandardDescriptor(uint16_t handle) {
    const HandleTarget target = HostDescriptorOf(handle);
    if (target.fd >= 0) return target.fd;
    return target.device == StandardDevice::Console ? handle : -1;
}

}  // namespace

uint16_t DosExec(std::string_view dos_path, uint16_t environment_segment,
                 std::string_view command_tail) {
    InstructionBoundary();
    uint8_t attributes = 0;
    if (uint16_t error = DosGetAttributes(dos_path, &attributes)) return error;
    if (attributes & attribute::kDirectory) return dos_error::kAccessDenied;
    const std::optional<std::string> host = HostPath(dos_path);
    if (!host) return dos_error::kPathNotFound;
    HostChild program;
    program.path = *host;
    program.arguments.emplace_back(dos_path);
    program.directory = ".";
    std::string current;
    // The directory stays "." when either the current directory or its host path cannot be had.
    if (DosGetCurrentDir(0, &current) == dos_error::kNone) {
        const std::string drive(1, static_cast<char>('A' + DosGetCurrentDrive()));
        if (auto folder = HostPath(drive + ":\\" + current)) program.directory = *folder;
    }
    // Segment 0 asks for the caller's own environment, which its PSP names.
    const uint16_t segment =
        environment_segment != 0 ? environment_segment : PeekWord(CurrentPsp(), psp::kEnvironment);
    if (segment != 0) program.environment = EnvironmentAt(segment);
    for (std::string& word : SplitTail(command_tail)) program.arguments.push_back(std::move(word));
    for (uint16_t handle = 0; handle < 3; ++handle) {
        program.standard[handle] = StandardDescriptor(handle);
    }
    uint16_t error = dos_error::kNone;
    // The callback stores into the local error by reference, so it may run only while DosExec is
    // still active.
    program.ended = [&error](const HostChildEnd& end) {
        switch (end.how) {
            case HostChildEnd::How::NoDescriptors: error = dos_error::kTooManyOpenFiles; break;
            case HostChildEnd::How::NoProcess: error = dos_error::kNotEnoughMemory; break;
            case HostChildEnd::How::NotExecuted: error = ExecError(end.error); break;
            case HostChildEnd::How::Exited:
                child_return_code = static_cast<uint16_t>(end.exit_code);
                break;
            case HostChildEnd::How::Interrupted: child_return_code = 0x0100; break;
            case HostChildEnd::How::Killed: child_return_code = 0x0200; break;
        }
        // The hook may rewrite the code, but runs only for a child that really started.
        if (error == dos_error::kNone && exec_test_hook != nullptr) {
            exec_test_hook(&child_return_code);
        }
    };
    RunHostChild(program);
    return error;
}

void SetExecTestHook(ExecTestHook hook) { exec_test_hook = hook; }

uint16_t DosChildReturnCode() {
    InstructionBoundary();
    const uint16_t code = child_return_code;
    // Reading clears the code, so a second call in a row gets 0.
    child_return_code = 0;
    return code;
}

}  // namespace pc

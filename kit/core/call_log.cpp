#include "kit/core/call_log.h"

#include <string>

#include "kit/core/call_state.h"
#include "kit/core/exit.h"
#include "platform/dos/dos.h"
#include "platform/boot/log.h"
#include "platform/boot/local_console.h"
#include "platform/dos/runtime.h"

namespace {

constexpr uint16_t kReadPastEnd = 100;
constexpr uint16_t kCtrlBreakLevel = 255;

std::string Problem(uint16_t error) {
    switch (error) {
        case pc::dos_error::kSharingViolation: return "held by another program";
        case kReadPastEnd: return "shorter than one record";
        default: return std::string(ErrorDescription(static_cast<uint8_t>(error)).view());
    }
}

std::string RunTimeError(uint8_t error, std::string_view how) {
    return "run-time error " + std::to_string(error) + " " + std::string(how) + " (" +
           std::string(ErrorDescription(error).view()) + ")";
}

// The DOS path, with the host file it names when the drive map gives one, and for a host file
// whether PCEXPRESS was set.
std::string Where(const pc::Text& path, bool is_host_file) {
    std::string notes;
    if (const auto host = pc::HostPath(path.view())) notes = *host;
    if (is_host_file && Call.HostDir.empty()) {
        notes += notes.empty() ? "PCEXPRESS not set" : ", PCEXPRESS not set";
    }
    return path.str() + (notes.empty() ? "" : " (" + notes + ")");
}

}  // namespace

void LogCall(std::string_view event) {
    pc::LogEvent("node " + std::to_string(Call.Node) + ": " + std::string(event));
}

void LogHostFile(const pc::Text& path, uint16_t error, bool is_drop_record) {
    if (error == 0) {
        // Where looks the path up on the host, which is not done for a log there is not.
        if (pc::KeepsLog()) LogCall("read " + Where(path, true));
        return;
    }
    const std::string why = Where(path, true) + ": " + Problem(error);
    LogCall("did not read " + why);
    if (is_drop_record) {
        pc::TellSysopAfterConsole("no call on node " + std::to_string(Call.Node) +
                                  ": its drop record was not read: " + why);
    }
}

std::string FileFailure(const pc::Text& path, uint16_t error) {
    const std::string host_reason = pc::HostReasonOf(error);
    return Where(path, false) + ": " + (host_reason.empty() ? Problem(error) : host_reason);
}

void ReportFailure(std::string_view failure) {
    NoteEndReason(failure);
    pc::TellSysopOfFailure(failure);
}

void LogFileNotWritten(std::string_view not_done, const pc::Text& path, uint16_t error) {
    LogCall("did not " + std::string(not_done) + " " + FileFailure(path, error));
}

void LogShellNotRun(std::string_view why) {
    const std::string event = "the DOS shell did not run: " + std::string(why);
    LogCall(event);
    pc::TellSysopAfterConsole("node " + std::to_string(Call.Node) + ": " + event);
}

void NoteEndReason(std::string_view reason) {
    if (Call.EndReason.empty()) Call.EndReason = pc::Text(reason);
}

void LogCallEnd(uint16_t level, uint8_t trapped_error) {
    std::string why;
    if (trapped_error != 0) {
        why = RunTimeError(trapped_error, "trapped");
    } else if (!pc::RunTime.ErrorAddr.IsNull()) {
        // Raised while the call was being ended, where no trap is left to report it.
        why = RunTimeError(static_cast<uint8_t>(level), "at the end, not trapped");
    } else if (const std::string_view signal = pc::EndingSignalName(); !signal.empty()) {
        why = "the host's signal SIG" + std::string(signal);
    } else if (!Call.EndReason.empty()) {
        why = Call.EndReason.str();
    } else if (level == kCtrlBreakLevel) {
        why = "Ctrl-Break at the sysop's keyboard";
    } else if (level == 0) {
        why = "normal end";
    } else {
        why = "ended by the program";
    }
    LogCall("end, level " + std::to_string(level) + ": " + why);
}

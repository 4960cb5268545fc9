#include "kit/core/host_files.h"

#include <string>

#include "kit/core/call_log.h"
#include "kit/core/call_state.h"
#include "kit/screen/format.h"
#include "kit/screen/shared_file.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"

using pc::Text;

HostRecords Host;

namespace {

constexpr uint8_t kHighestConference = 200;

Text NodeFile(const char* stem) {
    return Call.HostDir + stem + std::string_view(std::to_string(Call.Node));
}

// The last attempt's DOS error, or 0 once an attempt has opened the file.
uint16_t OpenWithAttempts(pc::RecordFile& file, const Text& path, uint16_t record_size,
                          HostFileUse use) {
    if (use == HostFileUse::Read) {
        SetShareMode(true, false);
    } else {
        SetShareMode(false, false);
    }
    pc::IoChecksOff unchecked;
    uint16_t error = 0;
    for (int attempt = 0; attempt < kHostFileAttempts; ++attempt) {
        pc::Assign(file, path.view());
        pc::Reset(file, record_size);
        error = pc::IOResult();
        if (error == 0) break;
    }
    return error;
}

// Reads the first record of the file at path into record. A file that is missing, cannot be
// opened, or is shorter than one record leaves record as it was. Returns 0 or what stood in
// the way: the DOS error, or the run time's read past the end for a short file.
template <typename Record>
uint16_t ReadFirstRecord(const Text& path, Record& record) {
    if (!FileExists(path)) {
        return pc::HostPath(path.view()) ? pc::dos_error::kFileNotFound
                                         : pc::dos_error::kPathNotFound;
    }
    pc::RecordFile file;
    if (uint16_t error = OpenWithAttempts(file, path, Record::kSize, HostFileUse::Read); error != 0)
        return error;
    Record read;
    pc::IoChecksOff unchecked;
    pc::ReadRecord(file, read.bytes.data());
    const uint16_t error = pc::IOResult();
    pc::Close(file);
    pc::IOResult();
    if (error == 0) record = read;
    return error;
}

}  // namespace

void InitHostFiles() { Host = HostRecords{}; }

bool OpenHostFile(pc::RecordFile& file, const Text& path, uint16_t record_size, HostFileUse use) {
    return OpenWithAttempts(file, path, record_size, use) == 0;
}

Text DropFilePath() { return NodeFile("PCEDOOR.DA"); }
Text ConfigFilePath() { return NodeFile("EXPRESS.CF"); }
Text ConferenceFilePath() { return Call.HostDir + "CONFER.CFG"; }
Text BbsStatsFilePath() { return Call.HostDir + "BBS.DAT"; }

void LoadDropRecord() {
    const uint16_t error = ReadFirstRecord(DropFilePath(), Host.Drop);
    LogHostFile(DropFilePath(), error, true);
    if (error != 0) return;
    Call.AnsiOn = Host.Drop.AnsiEnabled();
    Call.LocalMode = Host.Drop.LocalLogon();
    Time.TimeBudget = Host.Drop.TimeLeft();
    Call.TimeLimitOn = true;
    const pc::DateTime now = pc::DosDate();
    Time.CallStartHour = now.hour;
    Time.CallStartMinute = now.minute;
    Call.DropLoaded = true;
}

void LoadHostConfig() {
    const uint16_t error = ReadFirstRecord(ConfigFilePath(), Host.Config);
    LogHostFile(ConfigFilePath(), error, false);
    if (error == 0) Call.ConfigLoaded = true;
}

void LoadConference(uint8_t conference) {
    if (conference > kHighestConference) return;
    pc::RecordFile file;
    if (!OpenHostFile(file, ConferenceFilePath(), ConferenceRecord::kSize)) return;
    pc::IoChecksOff unchecked;
    if (conference > 1) pc::SeekRecord(file, conference - 1u);
    if (pc::IOResult() == 0) pc::ReadRecord(file, Host.Conference.bytes.data());
    // A caller can plant the conference's macro in a board: a conference the file holds no
    // whole record for has no name, rather than ending every listing that shows the board.
    if (pc::IOResult() != 0) Host.Conference = ConferenceRecord{};
    pc::Close(file);
    pc::IOResult();
}

bool LoadBbsStats() { return ReadFirstRecord(BbsStatsFilePath(), Host.Stats) == 0; }

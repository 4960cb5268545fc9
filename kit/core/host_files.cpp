#include "kit/core/host_files.h"

#include <string>

#include "kit/core/call_state.h"
#include "kit/screen/format.h"
#include "kit/screen/shared_file.h"
#include "platform/dos.h"
#include "platform/runtime.h"

using pc::Text;

HostRecords Host;

namespace {

constexpr uint8_t kHighestConference = 200;

Text NodeFile(const char* stem) {
    return Call.HostDir + stem + std::string_view(std::to_string(Call.Node));
}

// Reads the first record of the file at path into record. A file that is missing, cannot be
// opened, or is shorter than one record leaves record as it was.
template <typename Record>
bool ReadFirstRecord(const Text& path, Record& record) {
    if (!FileExists(path)) return false;
    pc::RecordFile file;
    if (!OpenHostFile(file, path, Record::kSize)) return false;
    Record read;
    pc::IoChecksOff unchecked;
    pc::ReadRecord(file, read.bytes.data());
    const bool whole = pc::IOResult() == 0;
    pc::Close(file);
    pc::IOResult();
    if (whole) record = read;
    return whole;
}

}  // namespace

void InitHostFiles() { Host = HostRecords{}; }

bool OpenHostFile(pc::RecordFile& file, const Text& path, uint16_t record_size, HostFileUse use) {
    if (use == HostFileUse::Read) {
        SetShareMode(true, false);
    } else {
        SetShareMode(false, false);
    }
    pc::IoChecksOff unchecked;
    for (int attempt = 0; attempt < kHostFileAttempts; ++attempt) {
        pc::Assign(file, path.view());
        pc::Reset(file, record_size);
        if (pc::IOResult() == 0) return true;
    }
    return false;
}

Text DropFilePath() { return NodeFile("PCEDOOR.DA"); }
Text ConfigFilePath() { return NodeFile("EXPRESS.CF"); }
Text ConferenceFilePath() { return Call.HostDir + "CONFER.CFG"; }
Text BbsStatsFilePath() { return Call.HostDir + "BBS.DAT"; }

void LoadDropRecord() {
    if (!ReadFirstRecord(DropFilePath(), Host.Drop)) return;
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
    if (ReadFirstRecord(ConfigFilePath(), Host.Config)) Call.ConfigLoaded = true;
}

void LoadConference(uint8_t conference) {
    if (conference > kHighestConference) return;
    pc::RecordFile file;
    if (!OpenHostFile(file, ConferenceFilePath(), ConferenceRecord::kSize)) return;
    // With I/O checks on: a conference past the end of the file is a run-time error.
    if (conference > 1) pc::SeekRecord(file, conference - 1u);
    pc::ReadRecord(file, Host.Conference.bytes.data());
    pc::Close(file);
}

// The host's files in HostDir: the node's drop record and configuration, read at start-up and
// written back at exit, and the conference list and call statistics the macros read.
#pragma once

#include <cstdint>

#include "kit/core/host_records.h"
#include "platform/dos/files.h"
#include "platform/dos/text.h"

// Clears the records in memory (none has been read).
void InitHostFiles();

// Other nodes and the host open these files too; an open that meets a sharing conflict is
// tried again at once, this many times in all.
constexpr int kHostFileAttempts = 21;

enum class HostFileUse : uint8_t {
    Read,       // others may read meanwhile (open mode 22h)
    WriteBack,  // nobody else may touch the file (open mode 12h)
};

// Opens path as a record file of record_size bytes, for reading and writing, with the sharing
// of use; false when no attempt succeeded. Nothing is read, truncated or reported.
bool OpenHostFile(pc::RecordFile& file, const pc::Text& path, uint16_t record_size,
                  HostFileUse use = HostFileUse::Read);

// HostDir followed by the file's name (the node's digit for the two per-node files).
pc::Text DropFilePath();
pc::Text ConfigFilePath();
pc::Text ConferenceFilePath();
pc::Text BbsStatsFilePath();

// Each reads the first record of its file into Host and sets its flag only when the file
// exists, opens, and holds a whole record. The drop record also sets up the call.
void LoadDropRecord();
void LoadHostConfig();
// Conference c is record c - 1 (0 and 1 both the first); above 200, or when the file does
// not open, nothing is read. A conference past the end of the file leaves an empty record.
void LoadConference(uint8_t conference);
// Reads the host's call statistics afresh into Host.Stats; false (and Host.Stats as it was)
// when the file is missing, does not open or is shorter than one record.
bool LoadBbsStats();

// The host-file tool's text form of the host's records: one "Field = value" a line. Texts are
// written in double quotes, with \" \\ and \xHH for control and non-ASCII bytes; a value
// without quotes is taken as it stands; "#" begins a comment. In CONFER.CFG a field is Name[k]
// for conference k, the first record when k is left out; EXPRESS.CF<n> has the table of
// computer types as ComputerTypeName[k]. What PrintRecords writes, ApplyLine reads back to
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/host_records.h"

namespace hostfile {

struct RecordKind {
    const char* option;  // --kind=
    const char* title;
    std::size_t size;
    std::span<const FieldInfo> fields;
    bool by_conference;   // CONFER.CFG: one record per conference, fields as Name[k]
    bool computer_types;  // EXPRESS.CF<n>: the ComputerTypeName[k] table
};

// Drop record, host configuration, conference list, call statistics.
std::span<const RecordKind> RecordKinds();
// From the file's name: PCEDOOR.DA<n>, EXPRESS.CF<n>, CONFER.CFG, BBS.DAT; null for another.
const RecordKind* KindFromName(const std::string& path);
// From the --kind= option's value; null for an unknown one.
const RecordKind* KindFromOption(std::string_view option);

// Every field of the file's records (each conference's, for the conference list), a line each.
void PrintRecords(std::ostream& out, const RecordKind& kind, std::span<const uint8_t> data);

// What went wrong, a line each, with where it was ("line 3: ...").
struct Problems {
    std::vector<std::string> messages;
    void Add(const std::string& where, const std::string& message) {
        messages.push_back(where + ": " + message);
    }
};

// Applies one line to the file's bytes; a blank line or a comment changes nothing. A line in
// error leaves the record's bytes as they were and adds its problem. For the conference list,
// a conference past the end of the file adds zeroed records up to it.
void ApplyLine(std::vector<uint8_t>& data, const RecordKind& kind, const std::string& where,
               const std::string& line, Problems& problems);

}  // namespace hostfile

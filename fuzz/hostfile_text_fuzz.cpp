// Lines of the host-file tool's text form, as a sysop might type them, applied to a record
// file's bytes. A line in error changes no byte; and whatever the file holds, what the tool
// prints of it reads back to the same bytes, and the printed text read into a zeroed file
// prints the same again.
//
// Byte 0 chooses the record kind and, for the conference list, how many records the file has
// (a record cut short too); then come the file's bytes, as far as there are, zeros for the
// rest; then the lines, split at LF. A line that begins with byte 01h has its first two bytes
// replaced by the name of one of the kind's fields (chosen by the second), so that known
// fields are met far more often than by chance.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hostfile/text_form.h"

namespace {

[[noreturn]] void Violation(const char* what, const std::string& line) {
    std::fprintf(stderr, "hostfile_text_fuzz: %s: \"%s\"\n", what, line.c_str());
    std::abort();
}

std::string Printed(const hostfile::RecordKind& kind, const std::vector<uint8_t>& data) {
    std::ostringstream out;
    hostfile::PrintRecords(out, kind, data);
    return out.str();
}

// Applies each line of text; returns the problems.
std::vector<std::string> ApplyText(std::vector<uint8_t>& data, const hostfile::RecordKind& kind,
                                   std::string_view text) {
    hostfile::Problems problems;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        hostfile::ApplyLine(data, kind, "line", std::string(text.substr(start, end - start)),
                            problems);
        start = end + 1;
    }
    return problems.messages;
}

std::string WithFieldName(const hostfile::RecordKind& kind, std::string line) {
    if (line.size() < 2 || line[0] != '\x01') return line;
    const FieldInfo& field = kind.fields[static_cast<uint8_t>(line[1]) % kind.fields.size()];
    return field.name + line.substr(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const hostfile::RecordKind> kinds = hostfile::RecordKinds();
    const hostfile::RecordKind& kind = kinds[data[0] % kinds.size()];
    std::size_t file_size = kind.size;
    if (kind.by_conference) file_size = kind.size * (data[0] >> 2 & 3) + (data[0] >> 4) * 7;
    std::vector<uint8_t> file(file_size, 0);
    std::size_t at = 1;
    for (std::size_t i = 0; i < file_size && at < size; ++i) file[i] = data[at++];

    const std::string_view text(reinterpret_cast<const char*>(data) + at, size - at);
    hostfile::Problems problems;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = WithFieldName(kind, std::string(text.substr(start, end - start)));
        start = end + 1;
        const std::vector<uint8_t> before = file;
        const std::size_t problems_before = problems.messages.size();
        hostfile::ApplyLine(file, kind, "line", line, problems);
        if (problems.messages.size() > problems_before && file != before) {
            Violation("a line in error changed the file", line);
        }
        if (kind.by_conference ? file.size() < before.size() : file.size() != before.size()) {
            Violation("a line changed the file's size", line);
        }
    }

    const std::string printed = Printed(kind, file);
    std::vector<uint8_t> again = file;
    if (!ApplyText(again, kind, printed).empty()) Violation("the printed text has errors", printed);
    if (again != file) Violation("the printed text reads back to other bytes", printed);
    // Into a zeroed file: a text whose length byte reaches into the next field prints as the
    // kit reads it, and written anew it would cover that field, which the tool refuses; any
    // other problem is a fault, and without one the file prints the same.
    std::vector<uint8_t> zeroed(file.size(), 0);
    const std::vector<std::string> zeroed_problems = ApplyText(zeroed, kind, printed);
    for (const std::string& problem : zeroed_problems) {
        if (problem.find("is longer than its room of") == std::string::npos)
            Violation("the printed text has errors", printed);
    }
    if (zeroed_problems.empty() && Printed(kind, zeroed) != printed) {
        Violation("the printed text read into a zeroed file prints otherwise", printed);
    }
    return 0;
}

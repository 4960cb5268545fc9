/*
 * Turns the bytes of host records into "Field = value" lines and back, driven by tables of fields.
 * KindFromName or KindFromOption picks a RecordKind, and its field table then steers both
 * directions. PrintRecords walks the records and has each field formatted by its type. ApplyLine
 * splits a line, finds the field and its record, grows the data if need be, and lets ApplyField
 * parse and store the value. Parsing finishes before any field byte is written, so a refused line
 * costs only its own change and later lines can still be applied.
 */
#include "tools/hostfile/text_form.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace hostfile {
namespace {

// KindFromName picks entries by position, so a new kind goes at the end or its indexes must change
// too. The two flags are by_conference and computer_types.
const RecordKind kKinds[] = {
    {"drop", "drop record (PCEDOOR.DA<n>)", DropRecord::kSize, kDropRecordFields, false, false},
    {"config", "host configuration (EXPRESS.CF<n>)", HostConfig::kSize, kHostConfigFields, false,
     true},
    {"conference", "conference list (CONFER.CFG)", ConferenceRecord::kSize, kConferenceFields, true,
     false},
    {"stats", "call statistics (BBS.DAT)", BbsStatsRecord::kSize, kBbsStatsFields, false, false},
};

constexpr int kHighestConference = 200;  // the door reads no conference above it
constexpr char kComputerTypeName[] = "ComputerTypeName";
// The table of computer types ends where the next field of the configuration begins.
constexpr uint16_t kComputerTypeCount =
    (0x706 - HostConfig::kComputerTypeNames) / (HostConfig::kComputerTypeRoom + 1);

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Stripping "\r" lets lines with CRLF endings parse like the others.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The characters a text field may hold: its room, and for a field whose size the host does not
// fix, no more than reaches the next field the kit knows (or the record's end).
std::size_t TextRoom(const RecordKind& kind, const FieldInfo& field) {
    // Starts from the record's end and moves down to the nearest field that begins after this one;
    // the table need not be sorted by offset.
    std::size_t next = kind.size;
    for (const FieldInfo& other : kind.fields) {
        if (other.offset > field.offset && other.offset < next) next = other.offset;
    }
    // The computer type table is not among kind.fields, so the loop above cannot see it as a
    // neighbour.
    if (kind.computer_types && HostConfig::kComputerTypeNames > field.offset &&
        HostConfig::kComputerTypeNames < next) {
        next = HostConfig::kComputerTypeNames;
    }
    // One byte of the gap goes to the text's length byte. With a field at offset 10 and the next
    // at 31, 31 - 10 - 1 leaves 20 characters, or field.room if that is less.
    return std::min<std::size_t>(field.room, next - field.offset - 1);
}

int Width(FieldType type) {
    switch (type) {
        case FieldType::Byte:
        case FieldType::Bool: return 1;
        case FieldType::U16:
        case FieldType::S16: return 2;
        case FieldType::S32: return 4;
        case FieldType::Text: return 0;
    }
    return 0;
}

// Writes what ParseText reads back. The bytes are taken as unsigned so that those from 0x80 up
// print as two hex digits, not as a sign-extended int; byte 0x1B becomes \x1B, which with its
// terminator fills the five chars of hex.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Offsets count from the start of the record, so the span must begin there. A Bool is printed as
// its byte and not as a word, so a stored 255 stays 255 when read back.
std::string FormatValue(std::span<const uint8_t> record, const FieldInfo& field) {
    switch (field.type) {
        case FieldType::Text:
            return Quote(record_bytes::GetText(record, field.offset, field.room).str());
        case FieldType::Byte:
        case FieldType::Bool:
            return std::to_string(record_bytes::GetByte(record, field.offset));
        case FieldType::U16:
            return std::to_string(record_bytes::GetU16(record, field.offset));
        case FieldType::S16:
            return std::to_string(record_bytes::GetS16(record, field.offset));
        case FieldType::S32:
            return std::to_string(record_bytes::GetS32(record, field.offset));
    }
    return {};
}

// --- Reading the text form ---------------------------------------------------------------

struct Assignment {
    std::string name;
    std::optional<long> index;
    std::string value;  // as written, quotes and all
};

// Splits at the first "=", so a value may hold more of them. "Name[3] = 5" gives the name Name,
// index 3 and value 5. Whether the field exists and the index fits is left to ApplyLine.
bool ParseLine(const std::string& line, Assignment* out, std::string* error) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        *error = "malformed line, expected \"Field = value\"";
        return false;
    }
    std::string left = Trim(line.substr(0, eq));
    out->value = Trim(line.substr(eq + 1));
    out->index.reset();
    std::size_t open = left.find('[');
    if (open != std::string::npos) {
        std::string digits = left.substr(open + 1);
        if (digits.empty() || digits.back() != ']') {
            *error = "malformed field name \"" + left + "\"";
            return false;
        }
        digits.pop_back();
        // Six digits at most keep stol below from overflowing, and digits alone rule out a
        // negative index. "A[1][2]" fails here too, because "1][2" is left between the outer
        // brackets.
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            *error = "malformed index in \"" + left + "\"";
            return false;
        }
        out->index = std::stol(digits);
        left = Trim(left.substr(0, open));
    }
    bool name_ok = !left.empty() && std::all_of(left.begin(), left.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    if (!name_ok) {
        *error = "malformed field name \"" + left + "\"";
        return false;
    }
    out->name = left;
    return true;
}

// A value without an opening quote is taken whole, so a "#" in it is text and not a comment. An
// empty value gives an empty text, which is how a field is cleared.
bool ParseText(const std::string& value, std::string* text, std::string* error) {
    if (value.empty() || value[0] != '"') {
        *text = value;
        return true;
    }
    text->clear();
    std::size_t i = 1;
    // Ends with i on the closing quote, or at or past the end of the value when there is none; the
    // check after the loop relies on this.
    for (; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] != '\\') {
            *text += value[i];
            continue;
        }
        // A backslash as the last character has nothing to escape and ends up reported as a
        // missing closing quote.
        if (++i >= value.size()) break;
        char c = value[i];
        if (c == '"' || c == '\\') {
            *text += c;
        } else if (c == 'x' && i + 2 < value.size() &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            *text += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            // Skips the two hex digits, and the loop's own step passes the x's last digit. Exactly
            // two are taken, so \x41B is "A" followed by "B".
            i += 2;
        } else {
            *error = std::string("unknown escape \"\\") + c + "\" in the text";
            return false;
        }
    }
    if (i >= value.size()) {
        *error = "the text has no closing quote";
        return false;
    }
    std::string rest = Trim(value.substr(i + 1));
    if (!rest.empty() && rest[0] != '#') {
        *error = "unexpected \"" + rest + "\" after the closing quote";
        return false;
    }
    return true;
}

// Accepts an optional sign, then decimal or 0x digits: "-0x10" is -16, and "010" is ten since a
// leading zero does not mean octal. The bounds are inclusive, and number is set only on success.
bool ParseNumber(std::string value, long long low, long long high, bool words_for_bool,
                 long long* number, std::string* error) {
    // Numbers hold no "#", so everything from the first one on is a comment and can be cut before
    // parsing.
    value = Trim(value.substr(0, value.find('#')));
    if (words_for_bool) {
        std::string word = Upper(value);
        if (word == "TRUE" || word == "YES" || word == "ON" || word == "FALSE" || word == "NO" ||
            word == "OFF") {
            *number = (word == "TRUE" || word == "YES" || word == "ON") ? 1 : 0;
            return true;
        }
    }
    std::size_t at = 0;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+')) negative = value[at++] == '-';
    int base = 10;
    if (value.compare(at, 2, "0x") == 0 || value.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    std::string digits = value.substr(at);
    // Twelve digits fit a long long in either base, so stoll cannot throw and the range check
    // below sees the true value. A lone sign or a bare "0x" leaves no digits and is refused.
    bool ok = !digits.empty() && digits.size() <= 12 &&
              std::all_of(digits.begin(), digits.end(), [base](char c) {
                  return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                    : (c >= '0' && c <= '9');
              });
    if (!ok) {
        *error = "\"" + value + "\" is not a number";
        return false;
    }
    long long v = std::stoll(digits, nullptr, base);
    if (negative) v = -v;
    if (v < low || v > high) {
        *error = value + " is out of range " + std::to_string(low) + ".." + std::to_string(high);
        return false;
    }
    *number = v;
    return true;
}

// Applies one assignment to a record; on error the record is unchanged.
bool ApplyField(std::span<uint8_t> record, const FieldInfo& field, std::size_t offset, std::size_t room,
                const std::string& value, std::string* error) {
    // The comparison further down reads with field.room, as FormatValue does, while a new text is
    // held to the narrower room passed in, so that it cannot run into the next field.
    if (field.type == FieldType::Text) {
        std::string text;
        if (!ParseText(value, &text, error)) return false;
        // The text the field holds already, as the kit reads it and a print shows it, leaves its
        // bytes: a length byte past the room (read as the room), or one that reaches into the
        // next field, is the host's, not the line's.
        if (record_bytes::GetText(record, offset, field.room).str() == text) return true;
        if (text.size() > room) {
            *error = "text of " + std::to_string(text.size()) +
                     " characters is longer than its room of " + std::to_string(room);
            return false;
        }
        record_bytes::SetText(record, offset, room, text);
        return true;
    }
    // The bounds follow the stored width, so the casts below lose nothing. A Bool takes the whole
    // byte range because FormatValue may print any byte for it.
    long long low = 0, high = 0;
    switch (field.type) {
        case FieldType::Byte:
        case FieldType::Bool: high = 255; break;
        case FieldType::U16: high = 65535; break;
        case FieldType::S16: low = -32768, high = 32767; break;
        case FieldType::S32: low = INT32_MIN, high = INT32_MAX; break;
        case FieldType::Text: break;
    }
    long long number = 0;
    if (!ParseNumber(value, low, high, field.type == FieldType::Bool, &number, error)) return false;
    // Signed and unsigned 16-bit fields share one setter: -1 is cast to 65535, which has the same
    // two bytes and reads back as -1 through GetS16.
    switch (Width(field.type)) {
        case 1: record_bytes::SetByte(record, offset, static_cast<uint8_t>(number)); break;
        case 2: record_bytes::SetU16(record, offset, static_cast<uint16_t>(number)); break;
        default: record_bytes::SetS32(record, offset, static_cast<int32_t>(number)); break;
    }
    return true;
}

// Names match without regard to case; null means the kind has no such field.
const FieldInfo* FindField(const RecordKind& kind, const std::string& name) {
    for (const FieldInfo& field : kind.fields) {
        if (Upper(field.name) == Upper(name)) return &field;
    }
    return nullptr;
}

// Stands in for a table row, with the offset of entry 0. ApplyLine compares against its address to
// tell a table entry from an ordinary field, so it must stay a single object.
constexpr FieldInfo kComputerTypeField{kComputerTypeName, HostConfig::kComputerTypeNames,
                                       FieldType::Text, HostConfig::kComputerTypeRoom};

void PrintRecord(std::ostream& out, const RecordKind& kind, std::span<const uint8_t> record,
                 const std::string& suffix) {
    for (const FieldInfo& field : kind.fields) {
        out << field.name << suffix << " = " << FormatValue(record, field) << '\n';
    }
    if (!kind.computer_types) return;
    // Each entry takes its room plus a length byte, and ApplyLine must step by the same amount.
    for (uint16_t k = 0; k < kComputerTypeCount; ++k) {
        const std::size_t at =
            HostConfig::kComputerTypeNames + std::size_t(k) * (HostConfig::kComputerTypeRoom + 1);
        std::string name =
            record_bytes::GetText(record, at, HostConfig::kComputerTypeRoom).str();
        // An empty entry gets no line, so feeding the output back leaves that entry as it is in
        // the target record.
        if (!name.empty()) out << kComputerTypeName << '[' << k << "] = " << Quote(name) << '\n';
    }
}

}  // namespace

std::span<const RecordKind> RecordKinds() { return kKinds; }

const RecordKind* KindFromName(const std::string& path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // the name. Upper-casing makes "bbs.dat" match as well.
    std::string base = Upper(path.substr(path.find_last_of("/\\") + 1));
    auto starts = [&](const char* prefix) { return base.rfind(prefix, 0) == 0; };
    if (starts("PCEDOOR.DA")) return &kKinds[0];
    if (starts("EXPRESS.CF")) return &kKinds[1];
    if (base == "CONFER.CFG") return &kKinds[2];
    if (base == "BBS.DAT") return &kKinds[3];
    return nullptr;
}

const RecordKind* KindFromOption(std::string_view option) {
    for (const RecordKind& kind : kKinds) {
        if (option == kind.option) return &kind;
    }
    return nullptr;
}

// Outside the conference list only the first record is printed, and data must hold at least that
// one, since first() requires it.
void PrintRecords(std::ostream& out, const RecordKind& kind, std::span<const uint8_t> data) {
    if (!kind.by_conference) {
        PrintRecord(out, kind, data.first(kind.size), "");
        return;
    }
    // Conferences count from 1 and the record of conference c starts at (c - 1) * kind.size. An
    // incomplete record at the end of the data is not printed.
    for (std::size_t c = 1; c * kind.size <= data.size(); ++c) {
        // Built in steps: GCC 12 at -O2 sees a false overlap in "[" + to_string(c) + "]".
        std::string index = "[";
        index += std::to_string(c);
        index += ']';
        PrintRecord(out, kind, data.subspan((c - 1) * kind.size, kind.size), index);
    }
}

void ApplyLine(std::vector<uint8_t>& data, const RecordKind& kind, const std::string& where,
               const std::string& line, Problems& problems) {
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') return;
    Assignment a;
    std::string error;
    if (!ParseLine(trimmed, &a, &error)) return problems.Add(where, error);

    const FieldInfo* field = nullptr;
    std::size_t record_at = 0;
    std::size_t offset = 0;
    if (kind.computer_types && Upper(a.name) == Upper(kComputerTypeName)) {
        field = &kComputerTypeField;
        // ParseLine lets no negative index through, so only the upper end needs a test.
        if (!a.index || *a.index >= kComputerTypeCount) {
            return problems.Add(where, a.name + ": needs an index 0.." +
                                           std::to_string(kComputerTypeCount - 1) +
                                           ", as ComputerTypeName[k]");
        }
        offset = field->offset + std::size_t(*a.index) * (HostConfig::kComputerTypeRoom + 1);
    } else {
        field = FindField(kind, a.name);
        if (field == nullptr) {
            return problems.Add(where, "unknown field \"" + a.name + "\" in a " + kind.title);
        }
        if (kind.by_conference) {
            // Without a number a field names the first record, which conference 0 reads too.
            if (!a.index) a.index = 1;
            if (*a.index < 1 || *a.index > kHighestConference) {
                return problems.Add(where, std::string(field->name) +
                                               ": needs a conference number 1..200, as " +
                                               field->name + "[k]");
            }
            // Conference 3 starts two records in. The limit checked above also bounds how far one
            // line can grow the data.
            record_at = std::size_t(*a.index - 1) * kind.size;
        } else if (a.index) {
            return problems.Add(where, std::string(field->name) + ": takes no index");
        }
        offset = field->offset;
    }
    const std::size_t size_before = data.size();
    // Growing may move the vector's storage, so the span below has to be taken afterwards. With
    // two records present, a line for conference 5 adds three zeroed ones, and the last of them
    // takes the value.
    if (data.size() < record_at + kind.size) data.resize(record_at + kind.size, 0);
    const std::span<uint8_t> record = std::span(data).subspan(record_at, kind.size);
    std::size_t room = field == &kComputerTypeField ? field->room : TextRoom(kind, *field);
    if (!ApplyField(record, *field, offset, room, a.value, &error)) {
        // Takes back records added for this line; ApplyField left the bytes alone, so the data is
        // as it was before.
        data.resize(size_before);
        problems.Add(
            where, std::string(field == &kComputerTypeField ? a.name : field->name) + ": " + error);
    }
}

}  // namespace hostfile

/*
 * Turns the status of a node into the text of its lock file and back, and builds the table of
 * nodes from it. Format writes five named lines, and Parse accepts a text only when all five are
 * there and well formed. WhoTable gets each file's text and lock state from host_node::LookAtNode,
 * and the lock decides whether a node is free: the text only tells who is on a held one.
 */
#include "tools/common/node_status.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace node_status {

namespace {

// The field's value, with the line it is on cut off the rest.
struct Field {
    // Both point into the text given to Fields, which must outlive them.
    std::string_view name, value;
};

std::vector<Field> Fields(std::string_view text) {
    std::vector<Field> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only the first blank divides: "caller Jane Caller" gives the value "Jane Caller". A line
        // without a blank is passed over.
        const std::size_t blank = line.find(' ');
        if (blank != std::string_view::npos) {
            fields.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
    }
    return fields;
}

template <typename Number>
bool WholeNumber(std::string_view text, Number& number) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    // The number must fill the text: "45x", an empty text or one with a blank in front is refused.
    return failure == std::errc() && stop == end;
}

// "YYYY-MM-DD HH:MM:SS +hhmm".
bool ParseSince(std::string_view text, std::time_t& since) {
    std::tm time{};
    char sign = 0;
    int hours = 0, minutes = 0, length = 0;
    // sscanf needs a terminating null, which a view does not promise.
    const std::string copy(text);
    // The %n is not counted among the 9 conversions; the length it stores shows whether anything
    // follows the offset.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%2d%2d%n", &time.tm_year, &time.tm_mon,
                    &time.tm_mday, &time.tm_hour, &time.tm_min, &time.tm_sec, &sign, &hours,
                    &minutes, &length) != 9 ||
        std::size_t(length) != copy.size() || (sign != '+' && sign != '-')) {
        return false;
    }
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    const long offset = (sign == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    // timegm takes the fields as UTC, so the offset comes off: 14:08:52 +0100 is 13:08:52 UTC,
    // 3600 seconds less.
    since = ::timegm(&time) - offset;
    return true;
}

std::string Since(std::time_t since, const char* format) {
    std::tm local{};
    ::localtime_r(&since, &local);
    char text[40];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The characters of a UTF-8 text, for its column's width.
std::size_t Characters(std::string_view text) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // counts once.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string PaddedTo(std::string text, std::size_t width) {
    const std::size_t characters = Characters(text);
    if (characters < width) text.append(width - characters, ' ');
    return text;
}

constexpr std::size_t kCallerWidth = 30;  // a drop record's name
constexpr std::size_t kLeftWidth = 4;     // "Left"

}  // namespace

std::string Format(const Status& status) {
    return "node " + std::to_string(status.node) + "\ncaller " + status.caller + "\nsince " +
           Since(status.since, "%Y-%m-%d %H:%M:%S %z") + "\nminutes " +
           std::to_string(status.minutes_left) + "\npid " + std::to_string(status.door) + "\n";
}

// The lines may come in any order. A name not known here sets no bit and is ignored, and of a
// repeated field the last value stands.
std::optional<Status> Parse(std::string_view text) {
    Status status;
    int seen = 0;
    for (const Field& field : Fields(text)) {
        bool good = true;
        int bit = 0;
        if (field.name == "node") {
            bit = 1;
            good = WholeNumber(field.value, status.node);
        } else if (field.name == "caller") {
            bit = 2;
            status.caller = field.value;
        } else if (field.name == "since") {
            bit = 4;
            good = ParseSince(field.value, status.since);
        } else if (field.name == "minutes") {
            bit = 8;
            good = WholeNumber(field.value, status.minutes_left);
        } else if (field.name == "pid") {
            bit = 16;
            good = WholeNumber(field.value, status.door) && status.door > 0;
        }
        if (!good) return std::nullopt;
        seen |= bit;
    }
    // Only what was written whole ends with its line end.
    if (seen != 31 || !text.ends_with('\n')) return std::nullopt;
    return status;
}

int MinutesLeftAt(const Status& status, std::time_t now) {
    // A clock set back behind the start counts as no time gone, rather than adding minutes.
    const std::time_t minutes_since = now > status.since ? (now - status.since) / 60 : 0;
    // With 45 minutes at the start and 150 seconds gone, 2 whole minutes come off and 43 are left.
    // Comparing first keeps the cast to int within range.
    return minutes_since >= status.minutes_left ? 0 : status.minutes_left - int(minutes_since);
}

std::string WhoTable(const std::filesystem::path& host_dir, host_node::NodeRange nodes,
                     std::time_t now) {
    std::string table =
        "Node  " + PaddedTo("Caller", kCallerWidth) + "  Since             Left  Door\n";
    for (int node = nodes.first; node <= nodes.last; ++node) {
        const host_node::NodeLook look = host_node::LookAtNode(host_dir, node);
        std::string row = "   " + std::to_string(node) + "  ";
        const std::optional<Status> status = Parse(look.content);
        if (!look.error.empty()) {
            row += look.error;
        } else if (!look.held) {
            row += "free";
        } else if (!status) {
            // Held but without a whole status, as between the taking of the lock and the writing
            // of the text.
            row += "in use";
        } else {
            std::string left = std::to_string(MinutesLeftAt(*status, now));
            // Set to the right of its column: 45 becomes "  45".
            if (left.size() < kLeftWidth) left.insert(0, kLeftWidth - left.size(), ' ');
            row += PaddedTo(status->caller, kCallerWidth) + "  " +
                   Since(status->since, "%Y-%m-%d %H:%M") + "  " + left + "  " +
                   std::to_string(status->door);
        }
        table += row + "\n";
    }
    return table;
}

}  // namespace node_status

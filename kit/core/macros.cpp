#include "kit/core/macros.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/core/call_state.h"
#include "kit/core/host_files.h"
#include "kit/core/host_records.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"

namespace {

using MacroValue = pc::Text (*)();

struct Macro {
    std::string_view name;  // without the leading "@", with the closing one
    MacroValue value;
};

pc::Text Number(int32_t value) { return FormatNumber(value, 0); }

pc::Text RatioTypeWord() {
    static constexpr const char* kWords[] = {"files+bytes", "files only", "bytes only", "disabled"};
    uint16_t type = Host.Drop.RatioType();
    if (type < 4) return kWords[type];
    // No word of its own: the name stays as text, and the scan goes on at its closing "@".
    return "RATIOTYPE@";
}

pc::Text ConferenceName() {
    LoadConference(Host.Drop.Conference());
    return Host.Conference.ConferenceName();
}

pc::Text ClearBothScreens() {
    ClearScreen();
    return {};
}

// Compared in this order.
constexpr Macro kMacros[] = {
    {"USERNAME@", [] { return Host.Drop.UserName(); }},
    {"LOCATION@", [] { return Host.Drop.Location(); }},
    {"BOARDNAME@", [] { return Host.Config.BbsName(); }},
    {"SYSOP@", [] { return Host.Config.SysopName(); }},
    {"BBSLOCATION@", [] { return Host.Config.BbsLocation(); }},
    {"KITVERSION@", [] { return pc::Text(kKitVersion); }},
    {"SECLEVELS@", [] { return Number(Host.Drop.SecurityLevel()); }},
    {"PHONENR@", [] { return Host.Drop.PhoneNumber(); }},
    {"LASTTIME@", [] { return Host.Drop.LastTime(); }},
    {"LASTDATE@", [] { return Host.Drop.LastDate(); }},
    {"LASTCONF@", [] { return Number(Host.Drop.LastConference()); }},
    {"MPOSTED@", [] { return Number(Host.Drop.MessagesPosted()); }},
    {"MRECIVED@", [] { return Number(Host.Drop.MessagesReceived()); }},
    {"UPS@", [] { return Number(Host.Drop.UploadCount()); }},
    {"DOWNS@", [] { return Number(Host.Drop.DownloadCount()); }},
    {"RATIO@", [] { return Number(Host.Drop.Ratio()); }},
    {"RATIOTYPE@", RatioTypeWord},
    {"COMPUTERTYPE@", [] { return Host.Config.ComputerTypeName(Host.Drop.ComputerType()); }},
    {"TIMEDAY@", [] { return Number(Host.Drop.TimePerDay()); }},
    {"TOPUPCPS@", [] { return Number(Host.Drop.TopUploadCps()); }},
    {"TOPDOWNCPS@", [] { return Number(Host.Drop.TopDownloadCps()); }},
    {"DOWNBDAY@", [] { return Number(Host.Drop.DownloadBytesToday()); }},
    {"UPK@", [] { return Number(Host.Drop.UploadBytes()); }},
    {"DOWNK@", [] { return Number(Host.Drop.DownloadBytes()); }},
    {"CONFNAME@", ConferenceName},
    {"CALLS@", [] { return Number(Host.Drop.TimesCalled()); }},
    {"TIMELEFT@", [] { return Number(Host.Drop.TimeLeft()); }},
    {"DATE@", [] { return DateString('M'); }},
    {"TIME@", [] { return TimeString('E'); }},
    {"NODENR@", [] { return Number(Host.Drop.NodeNumber()); }},
    // Read afresh each time, since the host updates the counts while the door runs. A caller
    // can plant these in a board, so a file that cannot be read gives an empty value rather
    // than a run-time error that would end every listing of the board.
    {"TOTALSCALLS@", [] { return LoadBbsStats() ? Number(Host.Stats.TotalCalls()) : pc::Text(); }},
    {"TODAYCALLS@", [] { return LoadBbsStats() ? Number(Host.Stats.CallsToday()) : pc::Text(); }},
    {"BAUD@", [] { return Call.LocalMode ? pc::Text("Local") : Number(Host.Drop.BaudRate()); }},
    {"MOREOFF@", [] { return pc::Text(); }},
    {"MOREON@", [] { return pc::Text(); }},
    {"CLS@", ClearBothScreens},
};
constexpr std::size_t kMacroCount = sizeof(kMacros) / sizeof(kMacros[0]);

// Which macros a character of the text came through, one bit per macro of the table.
using Ancestry = uint64_t;
static_assert(kMacroCount <= 64, "one ancestry bit per macro");

constexpr std::size_t kMaxNameLength = 21;  // characters after the "@", the closing one included

const Macro* FindMacro(const pc::Text& name, std::size_t* index) {
    for (std::size_t i = 0; i < kMacroCount; ++i) {
        if (name.view() == kMacros[i].name) {
            *index = i;
            return &kMacros[i];
        }
    }
    return nullptr;
}

}  // namespace

// After each replacement the scan looks again at the first "@" from the start of the value
// on, so a value that holds a macro is expanded in turn. To make every text end, each
// character remembers the macros it came through: a macro met among characters that its
// own expansion produced (a caller named "@USERNAME@", or two fields naming each other) is
// left as text, and the scan goes on behind it. Every other replacement trades characters
// for ones with a strictly longer ancestry, which cannot go on for ever.
void ExpandMacros(pc::Text& text) {
    constexpr std::string_view kClearToLineEnd = "@CLREOL@";
    std::size_t at = text.find(kClearToLineEnd);
    if (at != pc::Text::npos)
        text = text.substr(0, at) + "\x1b[0K" + text.substr(at + kClearToLineEnd.size());

    std::array<Ancestry, pc::Text::kMax> made_by{};
    std::size_t from = 0;
    for (;;) {
        std::size_t p = text.find('@', from);
        if (p == pc::Text::npos) return;
        std::size_t close = text.find('@', p + 1);
        if (close == pc::Text::npos || close - p > kMaxNameLength) return;

        std::size_t index = 0;
        const Macro* macro = FindMacro(UpperCase(text.substr(p + 1, close - p)), &index);
        if (macro == nullptr) return;

        Ancestry ancestry = 0;
        for (std::size_t i = p; i <= close; ++i) ancestry |= made_by[i];
        const Ancestry self = Ancestry(1) << index;
        if (ancestry & self) {
            from = close + 1;
            continue;
        }

        pc::Text expanded = text.substr(0, p) + macro->value();
        std::array<Ancestry, pc::Text::kMax> expanded_made_by = made_by;
        for (std::size_t i = p; i < expanded.size(); ++i) expanded_made_by[i] = ancestry | self;
        const std::size_t rest_at = expanded.size();
        expanded += text.substr(close + 1);
        for (std::size_t i = rest_at; i < expanded.size(); ++i)
            expanded_made_by[i] = made_by[close + 1 + (i - rest_at)];
        text = expanded;
        made_by = expanded_made_by;
        from = p;
    }
}

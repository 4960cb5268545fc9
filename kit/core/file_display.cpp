#include "kit/core/file_display.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/host_records.h"
#include "kit/core/keys.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "kit/screen/shared_file.h"

using pc::Text;

namespace {

constexpr std::size_t kNameRoom = 79;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 26;
constexpr std::string_view kLineEnd = "\r\n";

// The next character without taking it; false at the end (its physical end or a Ctrl-Z).
bool PeekChar(SharedTextFile& file, char* next) {
    if (pc::EofText(file)) return false;
    *next = file.buffer[file.buffer_pos];
    return true;
}

// The characters from the file's position up to the next CR, the end of the text or the end of
// what the buffer holds, taken from the file: at least one, which may itself be a CR (a line
// that starts with one prints it). The file must not be at its end.
std::string_view TakeRun(SharedTextFile& file) {
    const char* from = file.buffer + file.buffer_pos;
    const char* end = file.buffer + file.buffer_end;
    const char* stop = std::find_if(from + 1, end, [](char c) { return c == kCr || c == kCtrlZ; });
    file.buffer_pos = static_cast<uint16_t>(file.buffer_pos + (stop - from));
    return {from, static_cast<std::size_t>(stop - from)};
}

// The More prompt's state of one display. A display started at its prompt (by a sysop's hot
// key) has its own, so the one it interrupted goes on as it was.
struct Pager {
    bool pause;
    uint8_t line_count;  // lines since the last prompt; wraps from 255 to 0
};

// After a counted line: the More prompt when a screenful has gone by. False when the viewer
// answered "N" and the display is over.
bool PromptForMore(Pager& pager) {
    // A ScreenLength of 0 gives 65535 here and never pauses; 1 pauses after every line.
    const uint16_t page = static_cast<uint16_t>(Host.Drop.ScreenLength() - 1);
    if (!pager.pause || pager.line_count < page) return true;
    SaveCursor();
    Print("More [Y/n] >");
    const KeyCode key = GetKey();
    if (key == 'N' || key == 'n') {
        NewLine();
        return false;
    }
    // The prompt stays; the next screenful writes over it from where it began.
    RestoreCursor();
    pager.line_count = 0;
    return true;
}

}  // namespace

void ShowFile(const Text& name, bool pause) {
    SharedTextFile file;
    AssignShared(file, name.substr(0, kNameRoom), true, true);
    // A display of its own, even one started from another's More prompt, reads into its own.
    std::vector<char> buffer(kScreenFileBufferSize);
    pc::SetTextBuffer(file, buffer.data(), kScreenFileBufferSize);
    if (!ResetTextRetry(file)) return;
    Pager pager{pause, 0};
    for (;;) {
        char next = 0;
        if (!PeekChar(file, &next)) break;
        // A screen file's codes are never translated, so its runs go to both sides as they
        // are. A carrier found gone at a run or at its line end, before or while they are
        // written, ends the display quietly; the caller's absence is for what comes after.
        if (!WriteUntranslated(TakeRun(file))) break;
        // A line ends at a CR or at the end of the file. An LF alone ends none, so a file of
        // LF-ended lines never pauses. A run cut at the buffer's end goes on with the next.
        const bool more = PeekChar(file, &next);
        if (more && next != kCr) continue;
        if (more) {
            pc::ReadChar(file);
            if (PeekChar(file, &next) && next == kLf) pc::ReadChar(file);
        }
        if (!WriteUntranslated(kLineEnd)) break;
        ++pager.line_count;
        if (!PromptForMore(pager)) {
            pc::CloseText(file);
            FlushAll();
            return;
        }
    }
    pc::CloseText(file);
}

void DisplayFile(const Text& name, bool pause) {
    const Text base = name.substr(0, kNameRoom);
    if (FileExists(base)) {
        ShowFile(base, pause);
    } else if (Call.AnsiOn && FileExists(base + ".ANS")) {
        ShowFile(base + ".ANS", pause);
    } else if (FileExists(base + ".ASC")) {
        ShowFile(base + ".ASC", pause);
    }
}

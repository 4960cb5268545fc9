#include <string>

#include "door/door.h"
#include "kit/core/file_display.h"
#include "kit/core/keys.h"
#include "kit/core/line_input.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "kit/screen/shared_file.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/runtime.h"

BoardListState BoardList;

namespace {

using pc::Text;

// Where each line of a board stands on the sysop's screen, and how long the form lets it be.
struct FieldPlace {
    uint8_t column;
    uint8_t row;
    uint8_t max_length;
};
constexpr FieldPlace kFields[kBoardLines] = {
    {48, 4, 30}, {48, 5, 30}, {52, 6, 25},  {48, 7, 30},
    {50, 8, 28}, {49, 9, 29}, {51, 10, 27}, {46, 11, 32},
};

constexpr char kMiddleDot = '\xFA';
constexpr char kSmallSquare = '\xFE';
constexpr char kCtrlZ = '\x1A';
constexpr int kAppendAttempts = 21;  // as many as for the host's records
// Room for a whole board of eight full lines, so that it reaches the disk in one write.
constexpr uint16_t kBoardBufferSize = 4096;
static_assert(kBoardLines * (Text::kMax + 2) < kBoardBufferSize);

void WriteSampleBoard() {
    pc::IoChecksOff unchecked;
    pc::TextFile file;
    pc::AssignText(file, kBoardFile);
    pc::RewriteText(file);
    if (pc::IOResult() != 0) return;
    for (const char* line : kSampleBoard) {
        pc::WriteLine(file, line);
        if (pc::IOResult() != 0) break;
    }
    pc::CloseText(file);
    pc::IOResult();
}

// The sysop's screen behind a board: the local screen alone is cleared first, since the
// screen file clears the caller's own.
void ShowBoardScreen() {
    pc::ClearLocalWindow();
    SetColor(8);
    NewLine();
    NewLine();
    NewLine();
    DisplayFile(kBoardScreenFile, false);
}

// Puts the file back as it was before this save: its old length, and a Ctrl-Z that ended it
// and that the board was written over.
void TakeBackBoard(pc::TextFile& file, uint32_t start, bool ctrl_z_at_start) {
    file.buffer_pos = 0;  // what the disk did not take must not follow at the close
    if (ctrl_z_at_start) {
        pc::DosSeek(file.handle, static_cast<int32_t>(start), 0);
        pc::DosWrite(file.handle, &kCtrlZ, 1);
        ++start;
    }
    pc::DosSeek(file.handle, static_cast<int32_t>(start), 0);
    pc::DosTruncate(file.handle);
    pc::CloseText(file);
    pc::IOResult();
}

// Appends the board as one whole. Other nodes are kept from writing while the file is open
// (deny write), and all eight lines go to the disk in one write; if they cannot all be
// written, the file is cut back to where the board began. Returns 0 or the I/O error.
uint16_t AppendBoard() {
    std::string block;
    for (const Text& line : BoardList.Lines) {
        block += line.view();
        block += "\r\n";
    }

    pc::IoChecksOff unchecked;
    SharedTextFile file;
    char buffer[kBoardBufferSize];
    uint16_t error = 0;
    for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
        AssignShared(file, kBoardFile, true, false);  // deny write, while it is open
        file.buffer = buffer;
        file.buffer_size = kBoardBufferSize;
        pc::AppendText(file);
        error = pc::IOResult();
        if (error == 0) break;
    }
    if (error != 0) return error;

    // The open has gone to the end. A Ctrl-Z there would hide the board from every reader,
    // so the board takes its place.
    pc::DosResult end = pc::DosSeek(file.handle, 0, 2);
    bool ctrl_z_at_start = false;
    if (end.ok() && end.value > 0) {
        char last = 0;
        pc::DosResult back = pc::DosSeek(file.handle, -1, 2);
        pc::DosResult read = back.ok() ? pc::DosRead(file.handle, &last, 1) : back;
        if (!read.ok()) {
            end = read;
        } else if (read.value == 1 && last == kCtrlZ) {
            ctrl_z_at_start = true;
            end = pc::DosSeek(file.handle, -1, 2);
        }
    }
    if (!end.ok()) {
        pc::CloseText(file);
        pc::IOResult();
        return end.error;
    }
    const auto start = static_cast<uint32_t>(end.value);

    pc::WriteText(file, block);
    error = pc::IOResult();
    if (error == 0) {
        pc::FlushText(file);
        error = pc::IOResult();
    }
    if (error != 0) {
        TakeBackBoard(file, start, ctrl_z_at_start);
        return error;
    }
    pc::CloseText(file);
    return pc::IOResult();
}

}  // namespace

void PrepareBoardFile() {
    if (!FileExists(kBoardFile)) {
        pc::WriteStdOutLine("Generating datafile...");
        WriteSampleBoard();
    }
    if (FileExists(kBoardFile)) return;
    pc::WriteStdOutLine(std::string(1, kSmallSquare) +
                        " Error : The file i want to write to may be write protected or your disk");
    pc::WriteStdOutLine("          or harddisk is writeprotected, or something is really wrong.");
    pc::WriteStdOutLine("          Please fix it, and retry.");
    pc::Halt(0);
}

void ListBoards() {
    pc::TextFile file;
    pc::AssignText(file, kBoardFile);
    pc::ResetText(file);  // with I/O checks on, a failure is the run-time error trap's
    do {
        for (Text& line : BoardList.Lines) line = pc::EofText(file) ? Text() : pc::ReadLine(file);
        ShowBoardScreen();
        SetColor(11);
        for (int k = 0; k < kBoardLines; ++k) {
            MoveCursor(kFields[k].column, kFields[k].row);
            PrintLine(BoardList.Lines[k]);
        }
        while (GetKey() != key_code::kEnter) {}
    } while (!pc::EofText(file));
    pc::CloseText(file);
}

void AddBoard() {
    for (Text& line : BoardList.Lines) line.clear();
    ShowBoardScreen();
    MoveCursor(49, 13);
    Print("@X0FA@X07dding new board to list");
    SetColor(11);
    for (int k = 0; k < kBoardLines; ++k) {
        MoveCursor(kFields[k].column, kFields[k].row);
        LineInput(BoardList.Lines[k], kFields[k].max_length, false, false, kMiddleDot);
    }
    SaveBoard();
}

void SaveBoard() {
    pc::TextFile file;
    pc::AssignText(file, kBoardFile);
    pc::ResetText(file);
    pc::WriteStdOutLine("");
    for (int i = 0; i < kBoardLines; ++i) PrintLine("");
    NewLine();
    NewLine();
    pc::PauseMs(500);
    Print("Saving to datafile..");
    for (int i = 0; i < 6; ++i) {
        pc::PauseMs(500);
        Print(".");
    }
    PrintLine("");
    pc::CloseText(file);
    if (uint16_t error = AppendBoard(); error != 0) pc::RunError(static_cast<uint8_t>(error));
}

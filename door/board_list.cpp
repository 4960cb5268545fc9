#include <string>

#include "door/door.h"
#include "kit/core/call_log.h"
#include "kit/core/file_display.h"
#include "kit/core/keys.h"
#include "kit/core/line_input.h"
#include "kit/core/output.h"
#include "kit/screen/format.h"
#include "kit/screen/shared_file.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/runtime.h"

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
constexpr int kAppendAttempts = 21;  // as many as for the host's records

// Empty when the file was made whole; else what failed, named while the host's reason is at
// hand. A list the disk took only part of would put every board added to it out of step by
// the lines it lacks: it goes again, and the list counts as one that could not be created.
std::string WriteSampleBoard() {
    pc::IoChecksOff unchecked;
    pc::TextFile file;
    pc::AssignText(file, kBoardFile);
    pc::RewriteText(file);
    uint16_t error = pc::IOResult();
    if (error == 0) {
        for (const char* line : kSampleBoard) {
            pc::WriteLine(file, line);
            if ((error = pc::IOResult()) != 0) break;
        }
        pc::CloseText(file);
        const uint16_t closed = pc::IOResult();
        if (error == 0) error = closed;
    }
    if (error == 0) return {};
    const std::string failure =
        "cannot create the board list " + FileFailure(Text(kBoardFile), error);
    pc::DosDelete(kBoardFile);
    return failure;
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

// Opens the list for reading and closes it again: 0 or the DOS error.
uint16_t OpenForReading() {
    pc::IoChecksOff unchecked;
    pc::TextFile file;
    pc::AssignText(file, kBoardFile);
    pc::ResetText(file);
    const uint16_t error = pc::IOResult();
    if (error == 0) {
        pc::CloseText(file);
        pc::IOResult();
    }
    return error;
}

// Appends the board as one whole: other nodes are kept from writing while the file is open,
// and a board the disk cannot take whole leaves the file as it was. Returns 0 or the error.
uint16_t AppendBoard() {
    std::string block;
    for (const Text& line : BoardList.Lines) {
        block += line.view();
        block += "\r\n";
    }
    return AppendSharedBlock(kBoardFile, block, kAppendAttempts);
}

}  // namespace

void PrepareBoardFile() {
    std::string failure;
    if (!FileExists(kBoardFile)) {
        pc::WriteStdOutLine("Generating datafile...");
        failure = WriteSampleBoard();
    }
    if (FileExists(kBoardFile)) return;
    pc::WriteStdOutLine(std::string(1, kSmallSquare) +
                        " Error : The file i want to write to may be write protected or your disk");
    pc::WriteStdOutLine("          or harddisk is writeprotected, or something is really wrong.");
    pc::WriteStdOutLine("          Please fix it, and retry.");
    ReportFailure(failure.empty() ? "the board list " + std::string(kBoardFile) +
                                        " was created but is not there"
                                  : failure);
    pc::Halt(kBoardFileLevel);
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
    // A list that cannot be opened for reading (gone, or held by another program) is the
    // run-time error trap's before a word is said.
    if (const uint16_t error = OpenForReading(); error != 0) {
        LogFileNotWritten("save the board to", kBoardFile, error);
        pc::RunError(static_cast<uint8_t>(error));
    }
    // The board is the caller's once the form is done: it reaches the list before the dots,
    // which a caller may hang up during, and a failure is reported once they have run.
    const uint16_t error = AppendBoard();
    if (error != 0) LogFileNotWritten("save the board to", kBoardFile, error);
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
    if (error != 0) pc::RunError(static_cast<uint8_t>(error));
}

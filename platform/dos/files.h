// The run time's record files and text files on top of the DOS handles. Every operation sets
// the I/O result (RunTime.InOutRes); with I/O checks on, a failure is a run-time error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text.h"

namespace pc {

// Open mode byte for Reset of record files (read/write, compatibility at start). Rewrite
// creates, and a DOS create always opens read/write in compatibility mode.
extern uint8_t RecordOpenMode;

constexpr uint16_t kNoHandle = 0xFFFF;

struct RecordFile {
    uint16_t handle = kNoHandle;
    uint16_t record_size = 128;
    bool open = false;
    bool assigned = false;  // Reset and Rewrite of a file never assigned: error 102
    std::string name;
};
void Assign(RecordFile& file, std::string_view dos_path);
// Both close the file first when it is open.
void Reset(RecordFile& file, uint16_t record_size);    // open an existing file, RecordOpenMode
void Rewrite(RecordFile& file, uint16_t record_size);  // create or empty it, open read/write
// Reads one whole record; a short read is error 100 (read past end of file).
void ReadRecord(RecordFile& file, void* record);
void WriteRecord(RecordFile& file, const void* record);
void SeekRecord(RecordFile& file, uint32_t record_number);
uint32_t FileSizeRecords(RecordFile& file);
void Close(RecordFile& file);

// Text files, as the run time's text file record: the state, a buffer and four driver
// operations, so that a unit can install a driver of its own (the kit's shared-mode driver).
enum class TextMode : uint16_t {
    Closed = 0xD7B0,
    Input = 0xD7B1,
    Output = 0xD7B2,
    InOut = 0xD7B3,
};

struct TextFile;
using TextFileOp = uint16_t (*)(TextFile&);  // 0 or a DOS error code

struct TextFile {
    uint16_t handle = kNoHandle;
    uint16_t mode = 0;  // a TextMode value; 0 while never assigned
    uint16_t buffer_size = 0;
    uint16_t private_word = 0;
    uint16_t buffer_pos = 0;
    uint16_t buffer_end = 0;
    char* buffer = nullptr;
    TextFileOp open_op = nullptr;
    TextFileOp transfer_op = nullptr;  // read: fill the buffer; write: empty it
    TextFileOp flush_op = nullptr;
    TextFileOp close_op = nullptr;
    uint8_t user_data[16] = {};
    char name[80] = {};
    char own_buffer[128] = {};
};

// The generic layer sets the mode (Input, Output, InOut) and calls open_op, which sets the
// other operations; a driver opening InOut leaves the file in Output. Reading calls
// transfer_op when the buffer is used up; writing calls it when the buffer is full and on
// FlushText and CloseText, and calls flush_op after each WriteText or WriteLine. A transfer
// that leaves bytes unwritten (buffer_pos not 0) is a disk write error (101).
// Errors: 102 never assigned, 103 not open, 104 not open for input, 105 not open for output.

// Binds the file to the run time's DOS driver: input opens read-only in compatibility mode,
// output creates, append opens or creates and goes to the end, backing up over a Ctrl-Z that
// ends the file so that the new text replaces it.
void AssignText(TextFile& file, std::string_view dos_path);
// The run time's SetTextBuf: the file moves its data through size bytes at buffer (which must
// outlive its use) instead of its own 128. Set after the assignment and before the open.
void SetTextBuffer(TextFile& file, char* buffer, uint16_t size);
void ResetText(TextFile& file);    // open for reading; an open file is closed first
void RewriteText(TextFile& file);  // create or empty, open for writing
void AppendText(TextFile& file);   // open for writing at the end, created when missing
void CloseText(TextFile& file);

// Reading. A Ctrl-Z byte ends a text file as its physical end does.
bool EofText(TextFile& file);
bool EolnText(TextFile& file);  // at a CR or LF, or at the end
char ReadChar(TextFile& file);  // at the end: Ctrl-Z, and the file stays at the end
// Up to the line end (CR, LF or CR LF), which is skipped. Of a longer line the first 255
// characters are kept and the rest of the line is skipped.
Text ReadLine(TextFile& file);
// Writing.
void WriteText(TextFile& file, std::string_view text);
void WriteLine(TextFile& file, std::string_view text);  // text and CR LF
void FlushText(TextFile& file);

}  // namespace pc

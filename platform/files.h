// The run time's record files and text files on top of the DOS handles. Every operation sets
// the I/O result (RunTime.InOutRes); with I/O checks on, a failure is a run-time error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace pc {

// Open mode byte for Reset and Rewrite of record files (read/write, compatibility at start).
extern uint8_t RecordOpenMode;

constexpr uint16_t kNoHandle = 0xFFFF;

struct RecordFile {
    uint16_t handle = kNoHandle;
    uint16_t record_size = 128;
    bool open = false;
    std::string name;
};
void Assign(RecordFile& file, std::string_view dos_path);
void Reset(RecordFile& file, uint16_t record_size);    // open an existing file, RecordOpenMode
void Rewrite(RecordFile& file, uint16_t record_size);  // create or empty it, then open it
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

void AssignText(TextFile& file, std::string_view dos_path);  // the run time's DOS driver
void ResetText(TextFile& file);    // open for reading
void RewriteText(TextFile& file);  // create or empty, open for writing
void AppendText(TextFile& file);   // open for writing at the end, created when missing
void CloseText(TextFile& file);

// Reading. A Ctrl-Z byte ends a text file as its physical end does.
bool EofText(TextFile& file);
bool EolnText(TextFile& file);  // at a CR or LF, or at the end
char ReadChar(TextFile& file);  // at the end: Ctrl-Z, and the file stays at the end
Text ReadLine(TextFile& file);  // up to the line end (CR, LF or CR LF), which is skipped
// Writing.
void WriteText(TextFile& file, std::string_view text);
void WriteLine(TextFile& file, std::string_view text);  // text and CR LF
void FlushText(TextFile& file);

}  // namespace pc

/*
 * Implements record files and buffered text files on top of the DOS handle calls, with the outcome
 * of an operation going to SetIoResult rather than a return value. A record file moves whole
 * records straight through its handle. A text file works through function pointers it carries:
 * AssignText sets open_op, and opening sets the transfer, flush and close operations. Text is read
 * through Peek and written through PutBytes, both keeping their place in buffer_pos. A file must
 * be assigned before it is opened, and flushed or closed for its last buffered output to reach the
 * disk.
 */
#include "platform/dos/files.h"

#include <cassert>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"

namespace pc {

// Reset passes this to DosOpen when it opens a file, so a change affects later opens only; Rewrite
// does not use it.
uint8_t RecordOpenMode = 2;

namespace {

namespace run_error {
constexpr uint16_t kReadPastEnd = 100;
constexpr uint16_t kDiskWrite = 101;
constexpr uint16_t kNotAssigned = 102;
constexpr uint16_t kNotOpen = 103;
constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;
}  // namespace run_error

constexpr char kCtrlZ = 0x1A;

}  // namespace

// Record files.

void Assign(RecordFile& file, std::string_view dos_path) {
    file.handle = kNoHandle;
    file.open = false;
    file.assigned = true;
    file.name = std::string(dos_path);
}

namespace {

// Opening an open file closes it first and disregards that close's error. After a failed open the
// file stays assigned but not open, so it can be tried again.
void Open(RecordFile& file, uint16_t record_size, bool create) {
    if (!file.assigned) {
        SetIoResult(run_error::kNotAssigned);
        return;
    }
    if (file.open) {
        DosClose(file.handle);
        file.open = false;
        file.handle = kNoHandle;
    }
    const DosResult opened = create ? DosCreate(file.name) : DosOpen(file.name, RecordOpenMode);
    if (!opened.ok()) {
        SetIoResult(opened.error);
        return;
    }
    file.handle = static_cast<uint16_t>(opened.value);
    file.record_size = record_size;
    file.open = true;
    SetIoResult(0);
}

}  // namespace

void Reset(RecordFile& file, uint16_t record_size) { Open(file, record_size, false); }

void Rewrite(RecordFile& file, uint16_t record_size) { Open(file, record_size, true); }

void ReadRecord(RecordFile& file, void* record) {
    if (!file.open) {
        SetIoResult(run_error::kNotOpen);
        return;
    }
    const DosResult read = DosRead(file.handle, record, file.record_size);
    // A short read counts as an error: with 128-byte records and 60 bytes left, the result is
    // kReadPastEnd.
    if (!read.ok()) SetIoResult(read.error);
    else SetIoResult(read.value < file.record_size ? run_error::kReadPastEnd : 0);
}

void WriteRecord(RecordFile& file, const void* record) {
    if (!file.open) {
        SetIoResult(run_error::kNotOpen);
        return;
    }
    // A record of size 0 writes nothing: a DOS write of 0 bytes would cut the file instead.
    if (file.record_size == 0) {
        SetIoResult(0);
        return;
    }
    const DosResult written = DosWrite(file.handle, record, file.record_size);
    if (!written.ok()) SetIoResult(written.error);
    else SetIoResult(written.value < file.record_size ? run_error::kDiskWrite : 0);
}

void SeekRecord(RecordFile& file, uint32_t record_number) {
    if (!file.open) {
        SetIoResult(run_error::kNotOpen);
        return;
    }
    // The product is taken in 64 bits because DosSeek gets a signed 32-bit offset: record
    // 20,000,000 of 128 bytes is at 2,560,000,000, past the limit of 2,147,483,647, and is refused
    // before the file moves.
    const uint64_t position = uint64_t{record_number} * file.record_size;
    if (position > uint64_t{INT32_MAX}) {
        SetIoResult(dos_error::kInvalidFunction);
        return;
    }
    const DosResult moved = DosSeek(file.handle, static_cast<int32_t>(position), 0);
    SetIoResult(moved.error);
}

// Finds the size by seeking to the end and then puts the position back, so the next read or write
// goes on where it was. A trailing part of a record is not counted: 1000 bytes in 128-byte records
// gives 7.
uint32_t FileSizeRecords(RecordFile& file) {
    if (!file.open) {
        SetIoResult(run_error::kNotOpen);
        return 0;
    }
    const DosResult here = DosSeek(file.handle, 0, 1);
    const DosResult end = here.ok() ? DosSeek(file.handle, 0, 2) : here;
    if (!end.ok()) {
        SetIoResult(end.error);
        return 0;
    }
    const DosResult back = DosSeek(file.handle, static_cast<int32_t>(here.value), 0);
    if (!back.ok()) {
        SetIoResult(back.error);
        return 0;
    }
    SetIoResult(0);
    return file.record_size == 0 ? 0 : end.value / file.record_size;
}

void Close(RecordFile& file) {
    if (!file.open) {
        SetIoResult(run_error::kNotOpen);
        return;
    }
    const uint16_t error = DosClose(file.handle);
    file.open = false;
    file.handle = kNoHandle;
    SetIoResult(error);
}

// Text files: the run time's own DOS driver.

namespace {

// A read of 0 bytes is not an error here: it leaves buffer_end at 0, which Peek takes as the end
// of the file.
uint16_t DosTextRead(TextFile& file) {
    const DosResult read = DosRead(file.handle, file.buffer, file.buffer_size);
    if (!read.ok()) return read.error;
    file.buffer_pos = 0;
    file.buffer_end = static_cast<uint16_t>(read.value);
    return 0;
}

// Leaves in buffer_pos the count of bytes the disk did not take, at the front of the buffer.
uint16_t DosTextWrite(TextFile& file) {
    if (file.buffer_pos == 0) return 0;  // a DOS write of nothing would cut the file
    const DosResult written = DosWrite(file.handle, file.buffer, file.buffer_pos);
    if (!written.ok()) return written.error;
    // If 128 bytes were pending and the disk took 100, the last 28 move to the front and
    // buffer_pos becomes 28, which WriteOut then reports.
    const uint16_t left = static_cast<uint16_t>(file.buffer_pos - written.value);
    if (left != 0) std::memmove(file.buffer, file.buffer + written.value, left);
    file.buffer_pos = left;
    return 0;
}

// As flush_op it makes written text wait in the buffer until that fills or the file is flushed or
// closed.
uint16_t DosTextNothing(TextFile&) { return 0; }

uint16_t DosTextClose(TextFile& file) {
    const uint16_t error = DosClose(file.handle);
    if (error != 0) return error;
    file.handle = kNoHandle;
    file.mode = static_cast<uint16_t>(TextMode::Closed);
    return 0;
}

// Expects file.mode to hold the wanted mode, which OpenText sets before the call. The operations
// are installed last, so a failed open leaves them untouched.
uint16_t DosTextOpen(TextFile& file) {
    const TextMode mode = static_cast<TextMode>(file.mode);
    DosResult opened;
    if (mode == TextMode::Input) {
        opened = DosOpen(file.name, open_mode::kRead | open_mode::kCompatibility);
    } else if (mode == TextMode::Output) {
        opened = DosCreate(file.name);
    } else {
        opened = DosOpen(file.name, open_mode::kReadWrite | open_mode::kCompatibility);
        // Only a missing file is created: a file refused for sharing or access stays as it is.
        if (opened.error == dos_error::kFileNotFound) opened = DosCreate(file.name);
    }
    if (!opened.ok()) {
        file.mode = static_cast<uint16_t>(TextMode::Closed);
        return opened.error;
    }
    file.handle = static_cast<uint16_t>(opened.value);

    if (mode == TextMode::InOut) {
        // A Ctrl-Z that ends the file would hide what is appended from every reader.
        DosResult end = DosSeek(file.handle, 0, 2);
        if (end.ok() && end.value > 0) {
            char last = 0;
            DosResult back = DosSeek(file.handle, -1, 2);
            DosResult read = back.ok() ? DosRead(file.handle, &last, 1) : back;
            // Steps back onto the Ctrl-Z so that the next write replaces it: in a 10-byte file
            // that is offset 9. With any other last byte, the one-byte read has already left the
            // position at the end.
            if (read.ok() && read.value == 1 && last == kCtrlZ) end = DosSeek(file.handle, -1, 2);
            else if (!read.ok()) end = read;
        }
        if (!end.ok()) {
            DosClose(file.handle);
            file.handle = kNoHandle;
            file.mode = static_cast<uint16_t>(TextMode::Closed);
            return end.error;
        }
        file.mode = static_cast<uint16_t>(TextMode::Output);
    }
    file.buffer_pos = 0;
    file.buffer_end = 0;
    file.transfer_op = mode == TextMode::Input ? DosTextRead : DosTextWrite;
    file.flush_op = DosTextNothing;
    file.close_op = DosTextClose;
    return 0;
}

bool IsKnownMode(uint16_t mode) {
    return mode == static_cast<uint16_t>(TextMode::Closed) ||
           mode == static_cast<uint16_t>(TextMode::Input) ||
           mode == static_cast<uint16_t>(TextMode::Output) ||
           mode == static_cast<uint16_t>(TextMode::InOut);
}

bool IsOpenMode(uint16_t mode) {
    return IsKnownMode(mode) && mode != static_cast<uint16_t>(TextMode::Closed);
}

bool Is(const TextFile& file, TextMode mode) { return file.mode == static_cast<uint16_t>(mode); }

// Empties the buffer of a written file; a transfer that leaves bytes behind lost them.
uint16_t WriteOut(TextFile& file) {
    if (file.buffer_pos == 0) return 0;
    assert(file.transfer_op != nullptr);
    const uint16_t error = file.transfer_op(file);
    if (error != 0) return error;
    // Bytes left over are discarded, so they are not sent again; the caller gets kDiskWrite
    // instead.
    if (file.buffer_pos != 0) {
        file.buffer_pos = 0;
        return run_error::kDiskWrite;
    }
    return 0;
}

void OpenText(TextFile& file, TextMode mode) {
    if (!IsKnownMode(file.mode)) {
        SetIoResult(run_error::kNotAssigned);
        return;
    }
    if (IsOpenMode(file.mode)) {
        IoChecksOff quiet;
        CloseText(file);
    }
    // Set before open_op runs, because DosTextOpen chooses between opening and creating by it.
    file.mode = static_cast<uint16_t>(mode);
    file.buffer_pos = 0;
    file.buffer_end = 0;
    const uint16_t error = file.open_op(file);
    if (error != 0) {
        file.mode = static_cast<uint16_t>(TextMode::Closed);
        SetIoResult(error);
        return;
    }
    // DosTextOpen has done this already; the line covers an open_op that leaves the mode as InOut.
    if (Is(file, TextMode::InOut)) file.mode = static_cast<uint16_t>(TextMode::Output);
    assert(file.transfer_op != nullptr && file.close_op != nullptr);
    SetIoResult(0);
}

// Reading: the error for a file not open for input, or 0.
uint16_t InputError(const TextFile& file) {
    if (Is(file, TextMode::Input)) return 0;
    return IsOpenMode(file.mode) ? run_error::kNotOpenForInput : run_error::kNotOpen;
}

uint16_t OutputError(const TextFile& file) {
    if (Is(file, TextMode::Output)) return 0;
    return IsOpenMode(file.mode) ? run_error::kNotOpenForOutput : run_error::kNotOpen;
}

// The next character without taking it; false at the end of the file (a Ctrl-Z included)
// or when the transfer failed, whose error is in *error.
bool Peek(TextFile& file, char* c, uint16_t* error) {
    if (file.buffer_pos >= file.buffer_end) {
        *error = file.transfer_op(file);
        if (*error != 0) {
            file.buffer_pos = file.buffer_end = 0;
            return false;
        }
        if (file.buffer_end == 0) return false;
    }
    *c = file.buffer[file.buffer_pos];
    // The Ctrl-Z is not taken, so later calls stop at it again and nothing behind it is read.
    return *c != kCtrlZ;
}

// Copies in pieces that fit the room left and empties the buffer whenever it fills: with a
// 128-byte buffer holding 100, a 50-byte text goes in as 28 and 22. An error ends the loop and the
// rest of the text is not written.
void PutBytes(TextFile& file, std::string_view bytes) {
    uint16_t error = OutputError(file);
    while (error == 0 && !bytes.empty()) {
        const std::size_t room = file.buffer_size - file.buffer_pos;
        const std::size_t n = bytes.size() < room ? bytes.size() : room;
        std::memcpy(file.buffer + file.buffer_pos, bytes.data(), n);
        file.buffer_pos = static_cast<uint16_t>(file.buffer_pos + n);
        bytes.remove_prefix(n);
        if (file.buffer_pos >= file.buffer_size) error = WriteOut(file);
    }
    if (error == 0 && file.flush_op != nullptr) {
        // A flush_op that is the transfer itself goes through WriteOut, so bytes it leaves behind
        // are still noticed.
        error = file.flush_op == file.transfer_op ? WriteOut(file) : file.flush_op(file);
    }
    SetIoResult(error);
}

}  // namespace

void AssignText(TextFile& file, std::string_view dos_path) {
    file = TextFile{};
    file.mode = static_cast<uint16_t>(TextMode::Closed);
    file.buffer_size = sizeof file.own_buffer;
    file.buffer = file.own_buffer;
    file.open_op = DosTextOpen;
    const std::size_t n =
        dos_path.size() < sizeof file.name - 1 ? dos_path.size() : sizeof file.name - 1;
    std::memcpy(file.name, dos_path.data(), n);
    file.name[n] = '\0';
}

// Call it after AssignText, which puts the built-in buffer back, and before any transfer, since
// pending characters are forgotten. The file keeps just the pointer, so the buffer must outlive
// its use.
void SetTextBuffer(TextFile& file, char* buffer, uint16_t size) {
    file.buffer = buffer;
    file.buffer_size = size;
    file.buffer_pos = 0;
    file.buffer_end = 0;
}

void ResetText(TextFile& file) { OpenText(file, TextMode::Input); }
void RewriteText(TextFile& file) { OpenText(file, TextMode::Output); }
void AppendText(TextFile& file) { OpenText(file, TextMode::InOut); }

// close_op runs even when writing the last output fails, and that earlier error is the one
// reported. If close_op itself fails, this function leaves the mode as it is.
void CloseText(TextFile& file) {
    if (!IsOpenMode(file.mode)) {
        SetIoResult(run_error::kNotOpen);
        return;
    }
    uint16_t error = 0;
    if (Is(file, TextMode::Output) && file.buffer_pos != 0) error = WriteOut(file);
    const uint16_t closed = file.close_op(file);
    if (closed == 0) {
        file.mode = static_cast<uint16_t>(TextMode::Closed);
        file.buffer_pos = file.buffer_end = 0;
    }
    SetIoResult(error != 0 ? error : closed);
}

namespace {

// The next character of a file open for input, without taking it; false at the end (and
// for a file not open for input, which is an I/O error).
bool PeekNext(TextFile& file, char* c) {
    const uint16_t wrong = InputError(file);
    if (wrong != 0) {
        SetIoResult(wrong);
        return false;
    }
    uint16_t error = 0;
    const bool more = Peek(file, c, &error);
    SetIoResult(error);
    return more;
}

}  // namespace

bool EofText(TextFile& file) {
    char c;
    // A failed read also counts as the end, so a loop until end of file stops; the I/O result
    // tells the two cases apart.
    return !PeekNext(file, &c);
}

bool EolnText(TextFile& file) {
    char c;
    return !PeekNext(file, &c) || c == '\r' || c == '\n';
}

char ReadChar(TextFile& file) {
    const uint16_t wrong = InputError(file);
    if (wrong != 0) {
        SetIoResult(wrong);
        return kCtrlZ;
    }
    char c;
    uint16_t error = 0;
    if (!Peek(file, &c, &error)) {
        SetIoResult(error);
        return kCtrlZ;
    }
    ++file.buffer_pos;
    SetIoResult(0);
    return c;
}

Text ReadLine(TextFile& file) {
    Text line;
    const uint16_t wrong = InputError(file);
    if (wrong != 0) {
        SetIoResult(wrong);
        return line;
    }
    char c;
    uint16_t error = 0;
    while (Peek(file, &c, &error)) {
        ++file.buffer_pos;
        if (c == '\n') break;
        if (c == '\r') {
            // Looks ahead for the LF of a CR LF pair, which may mean a refill. A lone CR ends the
            // line as well, and the character after it stays for the next read.
            if (Peek(file, &c, &error) && c == '\n') ++file.buffer_pos;
            break;
        }
        line.append(c);  // past 255 characters the rest of the line is dropped
    }
    SetIoResult(error);
    return line;
}

void WriteText(TextFile& file, std::string_view text) { PutBytes(file, text); }

void WriteLine(TextFile& file, std::string_view text) {
    // Joined into one string so that the line and its ending go out in one PutBytes call, with one
    // result and at most one flush_op call.
    std::string line(text);
    line += "\r\n";
    PutBytes(file, line);
}

void FlushText(TextFile& file) {
    if (!IsOpenMode(file.mode)) {
        SetIoResult(run_error::kNotOpen);
        return;
    }
    uint16_t error = 0;
    // An input file has nothing to write, so flushing it just reports 0.
    if (Is(file, TextMode::Output) && file.buffer_pos != 0) error = WriteOut(file);
    SetIoResult(error);
}

}  // namespace pc

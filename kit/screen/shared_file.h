// Files that other nodes use at the same time: the sharing mode of record files, and a text
// file driver that opens with the same kind of sharing and moves data through a 128-byte
// buffer kept inside the file variable.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"
#include "platform/dos/text.h"

// The run time's text file variable, driven by the operations AssignShared installs.
using SharedTextFile = pc::TextFile;

// Sets pc::RecordOpenMode (read/write access) with the sharing the two permissions allow:
// 42h deny none, 22h deny write, 32h deny read, 12h deny all.
void SetShareMode(bool others_may_read, bool others_may_write);

// Binds file to name (at most 79 characters) and to the shared-mode driver. The sharing is
// taken from pc::RecordOpenMode when the file is opened, not now.
void AssignShared(SharedTextFile& file, const pc::Text& name, bool others_may_read,
                  bool others_may_write);

// 1 closed, 2 input, 3 output, 4 in-out; 0 for a variable never assigned.
uint8_t TextFileState(const pc::TextFile& file);

// The DOS open mode byte the last open used.
uint8_t SharedOpenMode(const SharedTextFile& file);

// A write that the disk took only in part is reported as the run time's disk write error.
constexpr uint16_t kShortWriteError = 101;

// Appends block, whole lines ended by CR LF, to the existing text file name that other nodes
// read and append to meanwhile: opened for reading and writing while denying others write
// access (tried up to attempts times in a row), and the block reaches the disk in one write.
// It goes where the text ends for a reader, at the first Ctrl-Z or else at the end, after a
// CR LF when the last line has no line end of its own. A Ctrl-Z that is the file's last byte
// gives way to the block; one before the end stays behind the block, with what it hides.
// When the disk takes the block only in part, the file is put back as it was. Returns 0 or
// the DOS error, kShortWriteError for a short write.
uint16_t AppendSharedBlock(const pc::Text& name, std::string_view block, int attempts);

// The driver's operations, as the text file layer calls them: 0 or a DOS error code.
uint16_t SharedOpen(pc::TextFile& file);
uint16_t SharedReadTransfer(pc::TextFile& file);
uint16_t SharedWriteTransfer(pc::TextFile& file);
uint16_t SharedFlushNothing(pc::TextFile& file);
uint16_t SharedClose(pc::TextFile& file);

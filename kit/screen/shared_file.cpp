#include "kit/screen/shared_file.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"

using pc::Text;

namespace {

constexpr uint16_t kBufferSize = 128;
constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kNameRoom = 79;
// Where the driver keeps the open mode byte among the variable's user bytes.
constexpr std::size_t kOpenModeByte = 0;

uint16_t Mode(pc::TextMode mode) { return static_cast<uint16_t>(mode); }

void UseReadOps(pc::TextFile& file) {
    file.transfer_op = SharedReadTransfer;
    file.flush_op = SharedFlushNothing;
    file.close_op = SharedClose;
}

void UseWriteOps(pc::TextFile& file) {
    file.transfer_op = SharedWriteTransfer;
    file.flush_op = SharedWriteTransfer;
    file.close_op = SharedClose;
}

// A file the open could not finish: its handle is given back, so a failed open leaks none.
uint16_t FailOpen(pc::TextFile& file, uint16_t error) {
    if (file.handle != pc::kNoHandle) {
        pc::DosClose(file.handle);
        file.handle = pc::kNoHandle;
    }
    file.mode = Mode(pc::TextMode::Closed);
    return error;
}

// Creating empties the file; the handle that creation gives has compatibility sharing, so it
// is closed and the file opened again with the mode byte.
uint16_t CreateAndOpen(pc::TextFile& file, uint8_t dos_mode) {
    pc::DosResult created = pc::DosCreate(file.name, 0);
    if (!created.ok()) return FailOpen(file, created.error);
    uint16_t closed = pc::DosClose(static_cast<uint16_t>(created.value));
    if (closed != 0) return FailOpen(file, closed);
    pc::DosResult opened = pc::DosOpen(file.name, dos_mode);
    if (!opened.ok()) return FailOpen(file, opened.error);
    file.handle = static_cast<uint16_t>(opened.value);
    return 0;
}

// Where the text of an open file ends for a reader: its length up to the first Ctrl-Z, the
// byte before that point, and the bytes from that Ctrl-Z on (empty without one).
struct TextEnd {
    uint32_t length = 0;
    char last = 0;
    std::string rest;
};

uint16_t FindTextEnd(uint16_t handle, TextEnd* end) {
    char chunk[4096];
    for (;;) {
        const pc::DosResult read = pc::DosRead(handle, chunk, sizeof chunk);
        if (!read.ok()) return read.error;
        if (read.value == 0) return 0;
        const std::string_view part(chunk, read.value);
        if (!end->rest.empty()) {
            end->rest += part;
            continue;
        }
        const std::size_t ctrl_z = part.find(kCtrlZ);
        const std::size_t text = ctrl_z == std::string_view::npos ? part.size() : ctrl_z;
        if (text > 0) end->last = part[text - 1];
        end->length += static_cast<uint32_t>(text);
        if (ctrl_z != std::string_view::npos) end->rest = part.substr(ctrl_z);
    }
}

// Writes bytes at position in one write; a short count is the run time's disk write error.
uint16_t WriteAt(uint16_t handle, uint32_t position, std::string_view bytes) {
    const pc::DosResult moved = pc::DosSeek(handle, static_cast<int32_t>(position), 0);
    if (!moved.ok()) return moved.error;
    const pc::DosResult written =
        pc::DosWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!written.ok()) return written.error;
    return written.value < bytes.size() ? kShortWriteError : 0;
}

uint16_t InsertAtTextEnd(uint16_t handle, std::string_view block) {
    TextEnd end;
    if (uint16_t error = FindTextEnd(handle, &end); error != 0) return error;
    std::string bytes;
    if (end.length > 0 && end.last != '\n' && end.last != '\r') bytes += "\r\n";
    bytes += block;
    // What a Ctrl-Z hides stays behind it, hidden as before, since an append removes nothing;
    // a Ctrl-Z that hides nothing gives way to the block.
    if (end.rest.size() > 1) bytes += end.rest;
    const uint16_t error = WriteAt(handle, end.length, bytes);
    if (error == 0) return 0;
    // The old bytes from that point on go back over the block's: they had their room already.
    if (!end.rest.empty()) WriteAt(handle, end.length, end.rest);
    pc::DosSeek(handle, static_cast<int32_t>(end.length + end.rest.size()), 0);
    pc::DosTruncate(handle);
    return error;
}

}  // namespace

uint16_t AppendSharedBlock(const Text& name, std::string_view block, int attempts) {
    using namespace pc::open_mode;
    pc::DosResult opened{pc::dos_error::kFileNotFound};
    for (int attempt = 0; attempt < attempts && !opened.ok(); ++attempt) {
        opened = pc::DosOpen(name.view(), kReadWrite | kDenyWrite);
    }
    if (!opened.ok()) return opened.error;
    const auto handle = static_cast<uint16_t>(opened.value);
    const uint16_t error = InsertAtTextEnd(handle, block);
    const uint16_t closed = pc::DosClose(handle);
    return error != 0 ? error : closed;
}

void SetShareMode(bool others_may_read, bool others_may_write) {
    using namespace pc::open_mode;
    uint8_t sharing = others_may_read ? (others_may_write ? kDenyNone : kDenyWrite)
                                      : (others_may_write ? kDenyRead : kDenyAll);
    pc::RecordOpenMode = static_cast<uint8_t>(sharing | kReadWrite);
}

void AssignShared(SharedTextFile& file, const Text& name, bool others_may_read,
                  bool others_may_write) {
    SetShareMode(others_may_read, others_may_write);
    file.handle = pc::kNoHandle;
    file.mode = Mode(pc::TextMode::Closed);
    file.buffer_size = kBufferSize;
    file.private_word = 0;
    file.buffer_pos = 0;
    file.buffer_end = 0;
    file.buffer = file.own_buffer;
    file.open_op = SharedOpen;
    file.transfer_op = nullptr;
    file.flush_op = nullptr;
    file.close_op = nullptr;
    std::memset(file.user_data, 0, sizeof file.user_data);
    std::size_t length = name.size() < kNameRoom ? name.size() : kNameRoom;
    std::memcpy(file.name, name.data(), length);
    file.name[length] = '\0';
}

uint8_t TextFileState(const pc::TextFile& file) {
    switch (static_cast<pc::TextMode>(file.mode)) {
        case pc::TextMode::Closed: return 1;
        case pc::TextMode::Input: return 2;
        case pc::TextMode::Output: return 3;
        case pc::TextMode::InOut: return 4;
    }
    return 0;
}

uint8_t SharedOpenMode(const SharedTextFile& file) { return file.user_data[kOpenModeByte]; }

uint16_t SharedOpen(pc::TextFile& file) {
    using namespace pc::open_mode;
    const auto state = static_cast<pc::TextMode>(file.mode);
    uint8_t access = state == pc::TextMode::Input    ? kRead
                     : state == pc::TextMode::Output ? kWrite
                                                     : kReadWrite;
    const uint8_t dos_mode = static_cast<uint8_t>((pc::RecordOpenMode & ~0x07) | access);
    file.user_data[kOpenModeByte] = dos_mode;
    file.handle = pc::kNoHandle;
    file.buffer_pos = 0;
    file.buffer_end = 0;

    switch (state) {
        case pc::TextMode::Input: {
            pc::DosResult opened = pc::DosOpen(file.name, dos_mode);
            if (!opened.ok()) return FailOpen(file, opened.error);
            file.handle = static_cast<uint16_t>(opened.value);
            UseReadOps(file);
            return 0;
        }
        case pc::TextMode::Output: {
            if (uint16_t error = CreateAndOpen(file, dos_mode); error != 0) return error;
            UseWriteOps(file);
            return 0;
        }
        case pc::TextMode::InOut: {
            pc::DosResult opened = pc::DosOpen(file.name, dos_mode);
            if (opened.ok()) {
                file.handle = static_cast<uint16_t>(opened.value);
            } else if (opened.error != pc::dos_error::kFileNotFound) {
                // Only a missing file is created: creating one that another node holds
                // would empty it the moment that node lets go.
                return FailOpen(file, opened.error);
            } else if (uint16_t error = CreateAndOpen(file, dos_mode); error != 0) {
                return error;
            }
            // New text goes after whatever the file ends with, a Ctrl-Z included.
            pc::DosResult end = pc::DosSeek(file.handle, 0, 2);
            if (!end.ok()) return FailOpen(file, end.error);
            file.buffer_pos = 0;
            file.buffer_end = 0;
            UseWriteOps(file);
            file.mode = Mode(pc::TextMode::Output);
            return 0;
        }
        case pc::TextMode::Closed: break;
    }
    return FailOpen(file, pc::dos_error::kInvalidFunction);
}

uint16_t SharedReadTransfer(pc::TextFile& file) {
    pc::DosResult read = pc::DosRead(file.handle, file.buffer, file.buffer_size);
    if (!read.ok()) return read.error;
    file.buffer_end = static_cast<uint16_t>(read.value);
    file.buffer_pos = 0;
    return 0;
}

uint16_t SharedWriteTransfer(pc::TextFile& file) {
    const uint16_t count = file.buffer_pos;
    if (count == 0) return 0;  // a DOS write of nothing would cut the file off here
    pc::DosResult written = pc::DosWrite(file.handle, file.buffer, count);
    if (!written.ok()) return written.error;
    if (written.value < count) {
        // A full disk took part of the buffer. The rest moves to the front, so that a later
        // transfer writes the right bytes, and the loss is reported instead of hidden.
        const uint16_t left = static_cast<uint16_t>(count - written.value);
        std::memmove(file.buffer, file.buffer + written.value, left);
        file.buffer_pos = left;
        return kShortWriteError;
    }
    file.buffer_pos = 0;
    return 0;
}

uint16_t SharedFlushNothing(pc::TextFile&) { return 0; }

uint16_t SharedClose(pc::TextFile& file) {
    uint16_t error = pc::DosClose(file.handle);
    if (error != 0) return error;
    file.handle = pc::kNoHandle;
    file.mode = Mode(pc::TextMode::Closed);
    return 0;
}

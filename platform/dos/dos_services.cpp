/*
 * Answers DOS function calls made through registers. DosServices picks the call by AH, copies
 * strings and buffers between emulated memory and host containers, calls the DOS layer and puts
 * the result, or an error with the carry set, back into the registers. File searches keep their
 * remaining entries on the host under a number stored in the program's transfer area, which lets
 * several searches run side by side in different areas. InitDosServices resets that state and
 * fills in the list of lists.
 */
#include "platform/dos/dos_services.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_exec.h"
#include "platform/dos/dos_memory.h"
#include "platform/pc/instruction_boundary.h"

namespace pc {
namespace {

// Bounds StringAt, so a string without its closing zero cannot run on through the segment.
constexpr std::size_t kMaxPath = 128;

FarPtr transfer_area;  // null: PSP:0080h
// What each search still has to give, by the number written into its transfer area.
std::map<uint16_t, std::deque<FoundEntry>> searches;
uint16_t last_search = 0;

// The default area starts at the PSP's command tail, so a search made without setting an area of
// its own overwrites the tail.
FarPtr TransferArea() {
    return transfer_area.IsNull() ? FarPtr{CurrentPsp(), psp::kCommandTail} : transfer_area;
}

// The next entry of the transfer area's search into it; error 18 when none is left.
uint16_t GiveNextEntry() {
    const FarPtr area = TransferArea();
    const uint16_t search =
        PeekWord(area.segment, static_cast<uint16_t>(area.offset + dta::kSearch));
    // The number comes from emulated memory, so it may match no search; that is answered like a
    // finished one.
    auto found = searches.find(search);
    if (found == searches.end() || found->second.empty()) {
        // An exhausted search is forgotten here, which frees its number.
        if (found != searches.end()) searches.erase(found);
        return dos_error::kNoMoreFiles;
    }
    // Copied before pop_front, which destroys the element in the queue.
    const FoundEntry entry = found->second.front();
    found->second.pop_front();
    auto at = [&](uint16_t field) { return static_cast<uint16_t>(area.offset + field); };
    PokeByte(area.segment, at(dta::kAttributes), entry.attributes);
    PokeWord(area.segment, at(dta::kTime), entry.time);
    PokeWord(area.segment, at(dta::kDate), entry.date);
    PokeDword(area.segment, at(dta::kSize), entry.size);
    // Thirteen bytes hold an 8.3 name of up to 12 characters and its zero. Shorter names are
    // padded with zeros, so nothing of the previous entry shows through.
    for (uint16_t i = 0; i < 13; ++i) {
        const char c = i < entry.name.size() ? entry.name[i] : '\0';
        PokeByte(area.segment, static_cast<uint16_t>(at(dta::kName) + i), static_cast<uint8_t>(c));
    }
    return dos_error::kNone;
}

// Gathers all matches at once and queues them, so files created or deleted later do not alter a
// search in progress. An error from the lookup returns before the transfer area or the table of
// searches is touched.
uint16_t FindFirst(std::string_view pattern, uint8_t attributes) {
    std::vector<FoundEntry> found;
    if (uint16_t error = DosFindAll(pattern, attributes, &found)) return error;
    const FarPtr area = TransferArea();
    // A search number that no search in progress holds; searches never finished are dropped
    // once there are many, as DOS forgets them.
    if (searches.size() > 64) searches.clear();
    // Skips 0 when the counter wraps and any number still in use. At most 64 searches remain at
    // this point, so a number is always found.
    do {
        ++last_search;
    } while (last_search == 0 || searches.count(last_search) != 0);
    searches[last_search] = std::deque<FoundEntry>(found.begin(), found.end());
    PokeByte(area.segment, area.offset, static_cast<uint8_t>(DosGetCurrentDrive() + 1));
    PokeByte(area.segment, static_cast<uint16_t>(area.offset + 0x0C), attributes);
    PokeWord(area.segment, static_cast<uint16_t>(area.offset + dta::kSearch), last_search);
    // The first match goes out the same way as the later ones. With no match, the queue is empty,
    // and this call removes it and gives error 18.
    return GiveNextEntry();
}

// Stops at the zero or after kMaxPath characters, whichever comes first. The offset wraps within
// the segment instead of moving into the next one.
std::string StringAt(uint16_t segment, uint16_t offset) {
    std::string text;
    for (std::size_t i = 0; i < kMaxPath; ++i) {
        const char c = static_cast<char>(PeekByte(segment, static_cast<uint16_t>(offset + i)));
        if (c == '\0') break;
        text += c;
    }
    return text;
}

// Offsets wrap at 64 KiB within the segment, as in CopyOut. No zero is added, so callers that pass
// a string append it themselves.
void CopyIn(uint16_t segment, uint16_t offset, const std::vector<char>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        PokeByte(segment, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(bytes[i]));
    }
}

std::vector<char> CopyOut(uint16_t segment, uint16_t offset, uint16_t count) {
    std::vector<char> bytes(count);
    for (uint16_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(PeekByte(segment, static_cast<uint16_t>(offset + i)));
    }
    return bytes;
}

// DosServices clears the carry before each call, so this is where failures are marked and
// successful calls need do nothing.
void Fail(Registers& regs, uint16_t error) {
    regs.ax = error;
    regs.set_carry(true);
}

// AX the value on success; the error with the carry set otherwise.
void Answer(Registers& regs, const DosResult& result) {
    // Keeps the low 16 bits. A seek, whose position may be larger, puts the high half into DX
    // itself.
    if (result.ok()) regs.ax = static_cast<uint16_t>(result.value);
    else Fail(regs, result.error);
}

// A successful resize leaves AX alone, while an allocation returns its segment there. BX gets the
// largest possible size only when memory ran short, and keeps the request on other errors.
void AnswerAllocation(Registers& regs, const Allocation& a, bool resize) {
    if (a.ok()) {
        if (!resize) regs.ax = a.segment;
        return;
    }
    Fail(regs, a.error);
    if (a.error == dos_error::kNotEnoughMemory) regs.bx = a.largest;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What ends a name or an extension in a file control block's parse.
bool EndsName(char c) {
    static constexpr std::string_view kTerminators = "\"/\\[]:|<>+=;,. \t";
    // Characters below a space end a name, the closing zero among them. The cast keeps characters
    // from 0x80 up from comparing as negative and ending it too.
    return static_cast<unsigned char>(c) < 0x20 || kTerminators.find(c) != std::string_view::npos;
}

// Converts a to z only, independent of the host's locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Parses one field of a file control block (width 8 or 3) from text at *at into field.
// Returns whether anything was given; *wild is set for "?" or "*".
bool ParseField(FarPtr text, uint16_t* at, FarPtr field, uint16_t width, bool* wild) {
    std::string value;
    bool given = false;
    for (;;) {
        const char c = static_cast<char>(PeekByte(text.segment, *at));
        // The ending character is not consumed, so the caller can see whether it is a dot.
        if (EndsName(c)) break;
        given = true;
        ++*at;
        if (value.size() >= width) continue;  // the rest of a longer name is skipped
        if (c == '*') {
            // An asterisk stands for question marks up to the field's width: ab* in a field of 8
            // becomes AB followed by six of them. The value is then full, so characters after the
            // asterisk are skipped.
            value.resize(width, '?');
            *wild = true;
        } else {
            if (c == '?') *wild = true;
            value += Upper(c);
        }
    }
    // With nothing given the field stays untouched, and the caller's flags decide whether it is
    // blanked.
    if (given) {
        value.resize(width, ' ');
        for (uint16_t i = 0; i < width; ++i) {
            PokeByte(field.segment, static_cast<uint16_t>(field.offset + i),
                     static_cast<uint8_t>(value[i]));
        }
    }
    return given;
}

void FillField(FarPtr field, uint16_t width) {
    for (uint16_t i = 0; i < width; ++i) {
        PokeByte(field.segment, static_cast<uint16_t>(field.offset + i), ' ');
    }
}

}  // namespace

void InitDosServices(uint8_t drives) {
    // A null area means the default one again, so a fresh program does not inherit an address set
    // by an earlier one.
    transfer_area = FarPtr{};
    searches.clear();
    const auto [segment, offset] = kListOfLists;
    // Lets programs that go through the list of lists find the start of the memory chain.
    PokeWord(segment, static_cast<uint16_t>(offset + list_of_lists::kFirstMcb), kFirstMcb);
    PokeByte(segment, static_cast<uint16_t>(offset + list_of_lists::kBlockDevices), drives);
    PokeByte(segment, static_cast<uint16_t>(offset + list_of_lists::kLastDrive), 26);
    // The NUL device heads the device chain: no next device, a character device, its name.
    const auto nul = static_cast<uint16_t>(offset + list_of_lists::kNulDevice);
    PokeDword(segment, nul, 0xFFFFFFFF);
    // Bit 15 marks a character device and bit 2 the NUL device.
    PokeWord(segment, static_cast<uint16_t>(nul + 4), 0x8004);
    const char name[] = "NUL     ";
    for (uint16_t i = 0; i < 8; ++i) {
        // The name sits at offset 10, behind the link, the attributes and two entry-point words
        // that are not written here.
        PokeByte(segment, static_cast<uint16_t>(nul + 10 + i), static_cast<uint8_t>(name[i]));
    }
}

uint8_t DosParseFilename(FarPtr text, FarPtr fcb, uint8_t flags, uint16_t* end) {
    InstructionBoundary();
    uint16_t at = text.offset;
    auto peek = [&](int ahead = 0) {
        return static_cast<char>(PeekByte(text.segment, static_cast<uint16_t>(at + ahead)));
    };
    while (IsBlank(peek())) ++at;
    // Flag 1 skips leading separators. Flags 2, 4 and 8 keep the old drive, name or extension when
    // the text gives none.
    if (flags & 0x01) {
        while (std::string_view(":.;,=+").find(peek()) != std::string_view::npos && peek() != 0) {
            ++at;
        }
        while (IsBlank(peek())) ++at;
    }
    uint8_t result = 0;
    const char letter = Upper(peek());
    // A letter counts as a drive only with a colon right behind it; otherwise it begins the name.
    if (letter >= 'A' && letter <= 'Z' && peek(1) == ':') {
        at = static_cast<uint16_t>(at + 2);
        PokeByte(fcb.segment, fcb.offset, static_cast<uint8_t>(letter - 'A' + 1));
        const uint8_t current = DosGetCurrentDrive();
        // The drive is tested by selecting it, so the current one is saved before and restored
        // after. Parsing goes on after a bad drive, and the name and *end are still filled in.
        if (DosSetCurrentDrive(static_cast<uint8_t>(letter - 'A')) != dos_error::kNone) {
            result = 0xFF;
        }
        DosSetCurrentDrive(current);
    } else if (!(flags & 0x02)) {
        // Drive 0 stands for the default drive.
        PokeByte(fcb.segment, fcb.offset, 0);
    }
    bool wild = false;
    const FarPtr name{fcb.segment, static_cast<uint16_t>(fcb.offset + 1)};
    const FarPtr extension{fcb.segment, static_cast<uint16_t>(fcb.offset + 9)};
    // ParseField has to come first in the condition, since it also moves past the name; the flag
    // matters only when it found none.
    if (!ParseField(text, &at, name, 8, &wild) && !(flags & 0x04)) FillField(name, 8);
    bool extension_given = false;
    if (peek() == '.') {
        ++at;
        extension_given = ParseField(text, &at, extension, 3, &wild);
    }
    // A dot with nothing after it counts as no extension, and so blanks the field unless flag 8 is
    // set.
    if (!extension_given && !(flags & 0x08)) FillField(extension, 3);
    *end = at;
    // A bad drive outranks a wildcard in the result.
    if (result == 0xFF) return result;
    return wild ? 1 : 0;
}

void DosServices(Registers& regs) {
    // Cleared up front, so each case below has to touch the carry only on failure.
    regs.set_carry(false);
    // DOS 2 has neither the unique file nor the remote-handle question, which came with 3.
    const bool since_dos3 = regs.ah() == 0x5A || (regs.ah() == 0x44 && regs.al() == 0x0A);
    // The low byte of the version is the major number.
    if (since_dos3 && (DosVersion() & 0xFF) < 3) {
        Fail(regs, dos_error::kInvalidFunction);
        return;
    }
    switch (regs.ah()) {
        case 0x0E:
            DosSetCurrentDrive(regs.dl());
            // The same count of drives that InitDosServices stores as the last drive, whichever
            // drive was asked for.
            regs.set_al(26);
            break;
        case 0x19: regs.set_al(DosGetCurrentDrive()); break;
        case 0x1A: transfer_area = FarPtr{regs.ds, regs.dx}; break;
        case 0x2F: {
            const FarPtr area = TransferArea();
            regs.es = area.segment;
            regs.bx = area.offset;
            break;
        }
        case 0x29: {
            uint16_t end = regs.si;
            // AL carries the flags in and the result out; SI moves on to the text that was not
            // parsed.
            regs.set_al(DosParseFilename({regs.ds, regs.si}, {regs.es, regs.di}, regs.al(), &end));
            regs.si = end;
            break;
        }
        case 0x30: {
            const uint16_t version = DosVersion();
            regs.ax = version;
            regs.bx = 0;
            regs.cx = 0;
            break;
        }
        case 0x3B:
            if (uint16_t error = DosChangeDir(StringAt(regs.ds, regs.dx))) Fail(regs, error);
            break;
        case 0x3C:
            Answer(regs, DosCreate(StringAt(regs.ds, regs.dx), static_cast<uint8_t>(regs.cx)));
            break;
        case 0x3D: Answer(regs, DosOpen(StringAt(regs.ds, regs.dx), regs.al())); break;
        case 0x3E:
            if (uint16_t error = DosClose(regs.bx)) Fail(regs, error);
            break;
        case 0x3F: {
            std::vector<char> bytes(regs.cx);
            const DosResult read = DosRead(regs.bx, bytes.data(), regs.cx);
            if (read.ok()) {
                // Only the bytes really read are copied, so the rest of the program's buffer keeps
                // its contents, and a failed read changes none of it.
                bytes.resize(read.value);
                CopyIn(regs.ds, regs.dx, bytes);
            }
            Answer(regs, read);
            break;
        }
        case 0x40: {
            const std::vector<char> bytes = CopyOut(regs.ds, regs.dx, regs.cx);
            Answer(regs, DosWrite(regs.bx, bytes.data(), regs.cx));
            break;
        }
        case 0x41:
            if (uint16_t error = DosDelete(StringAt(regs.ds, regs.dx))) Fail(regs, error);
            break;
        case 0x42: {
            // CX:DX is one signed 32-bit distance: FFFF:FFFE is -2, a move backwards.
            const auto offset = static_cast<int32_t>(uint32_t{regs.cx} << 16 | regs.dx);
            const DosResult moved = DosSeek(regs.bx, offset, regs.al());
            Answer(regs, moved);
            // The new position is split over two registers, 0x12345 giving DX 1 and AX 0x2345. On
            // failure DX keeps its value.
            if (moved.ok()) regs.dx = static_cast<uint16_t>(moved.value >> 16);
            break;
        }
        case 0x43:
            // Only reading the attributes is answered; other subfunctions get the invalid function
            // error.
            if (regs.al() != 0x00) {
                Fail(regs, dos_error::kInvalidFunction);
            } else {
                uint8_t attributes = 0;
                const uint16_t error = DosGetAttributes(StringAt(regs.ds, regs.dx), &attributes);
                if (error) Fail(regs, error);
                else regs.cx = attributes;
            }
            break;
        case 0x44: {
            DosResult info;
            if (regs.al() == 0x00) info = DosHandleDeviceInfo(regs.bx);
            else if (regs.al() == 0x0A) info = DosHandleIsRemote(regs.bx);
            else info.error = dos_error::kInvalidFunction;
            // The answer goes into DX, and AX is left as it was on success.
            if (info.ok()) regs.dx = static_cast<uint16_t>(info.value);
            else Fail(regs, info.error);
            break;
        }
        case 0x45: Answer(regs, DosDuplicateHandle(regs.bx)); break;
        case 0x46:
            if (uint16_t error = DosForceDuplicateHandle(regs.bx, regs.cx)) Fail(regs, error);
            break;
        case 0x47: {
            std::string dir;
            if (uint16_t error = DosGetCurrentDir(regs.dl(), &dir)) {
                Fail(regs, error);
                break;
            }
            std::vector<char> bytes(dir.begin(), dir.end());
            bytes.push_back('\0');
            CopyIn(regs.ds, regs.si, bytes);
            break;
        }
        case 0x48: AnswerAllocation(regs, DosAllocate(regs.bx), false); break;
        // ES names the block by its first paragraph, not by its MCB; for the resize below, too.
        case 0x49:
            if (uint16_t error = DosFree(regs.es)) Fail(regs, error);
            break;
        case 0x4A: AnswerAllocation(regs, DosResize(regs.es, regs.bx), true); break;
        case 0x4B: {
            // Only subfunction 0, load and run, is carried out.
            if (regs.al() != 0x00) {
                Fail(regs, dos_error::kInvalidFunction);
                break;
            }
            // The parameter block: environment segment, then the command tail's far pointer.
            const uint16_t environment = PeekWord(regs.es, regs.bx);
            const uint16_t tail_offset = PeekWord(regs.es, static_cast<uint16_t>(regs.bx + 2));
            const uint16_t tail_segment = PeekWord(regs.es, static_cast<uint16_t>(regs.bx + 4));
            // The first byte of the tail is its length, so the CR that follows the text is not
            // passed on.
            const uint8_t length = PeekByte(tail_segment, tail_offset);
            const std::vector<char> tail =
                CopyOut(tail_segment, static_cast<uint16_t>(tail_offset + 1), length);
            // An environment of 0 is passed as it is; DosExec then uses the caller's own.
            const uint16_t error = DosExec(StringAt(regs.ds, regs.dx), environment,
                                           std::string_view(tail.data(), tail.size()));
            if (error) Fail(regs, error);
            break;
        }
        // The read also clears the stored code, so a program gets it once.
        case 0x4D: regs.ax = DosChildReturnCode(); break;
        case 0x4E:
            if (uint16_t error =
                    FindFirst(StringAt(regs.ds, regs.dx), static_cast<uint8_t>(regs.cx))) {
                Fail(regs, error);
            }
            break;
        case 0x4F:
            // Takes nothing from the registers: the number in the current transfer area says which
            // search goes on.
            if (uint16_t error = GiveNextEntry()) Fail(regs, error);
            break;
        case 0x51:
        case 0x62: regs.bx = CurrentPsp(); break;
        case 0x52:
            regs.es = kListOfLists.segment;
            regs.bx = kListOfLists.offset;
            break;
        case 0x5A: {
            std::string created;
            // The caller's string names a directory; the name made there comes back in created.
            const DosResult result = DosCreateUnique(StringAt(regs.ds, regs.dx), &created);
            if (result.ok()) {
                // DOS appends the name to the directory the caller gave, in its buffer.
                std::vector<char> bytes(created.begin(), created.end());
                bytes.push_back('\0');
                // Written over the caller's path from its start, so the buffer needs room for the
                // whole longer string and its zero.
                CopyIn(regs.ds, regs.dx, bytes);
            }
            Answer(regs, result);
            break;
        }
        default: Fail(regs, dos_error::kInvalidFunction); break;
    }
}

}  // namespace pc

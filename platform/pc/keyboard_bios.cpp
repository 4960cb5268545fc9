// The keyboard BIOS (INT 16h) and its type-ahead ring. The ring is kept exactly in BIOS form
// in the data area (head 0040:001A, tail 0040:001C, bounds 0040:0080/0082), because the kit
// empties it by copying the tail word into the head word. One slot stays free, so the
// 16-word buffer holds 15 keys.
#include "platform/pc/console_bios.h"
#include "platform/pc/idle.h"
#include "platform/pc/instruction_boundary.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"
#include "platform/pc/zeroed_pages.h"

namespace pc {
namespace {

constexpr uint16_t kExtendedFlags = 0x18;
constexpr uint8_t kShiftBits = 0x0F;  // right Shift, left Shift, Ctrl, Alt
constexpr uint8_t kBreakBit = 0x80;

// Beside the ring, the Shift/Ctrl/Alt state each key was typed with, by slot. A slot's record
// counts only while the slot still holds the key it was made for, so a key stored by other
// means (INT 16h AH=05h, a program writing the ring) reads with no flags. A program may move
// the ring anywhere in the segment, so there is a record for every word of it, in pages that
// cost nothing until a key lands in them.
struct KeySlot {
    uint16_t key;
    uint8_t flags;
};
alignas(kPageAlignment) KeySlot key_slots[0x8000];  // by offset / 2 in segment 40h

struct KeyboardState {
    bool break_pending = false;
    bool key_wanted = false;
};
KeyboardState keyboard;

struct Ring {
    uint16_t start;
    uint16_t limit;
};

uint16_t Word(uint16_t offset) { return PeekWord(bda::kSegment, offset); }
void SetWord(uint16_t offset, uint16_t value) { PokeWord(bda::kSegment, offset, value); }

// The bounds as a program may have moved them; nonsense falls back to the standard buffer.
Ring Bounds() {
    Ring r{Word(bda::kKeyBufferStart), Word(bda::kKeyBufferLimit)};
    if (r.start >= r.limit || r.limit - r.start < 4 || (r.limit - r.start) % 2 != 0) {
        r = {bda::kKeyBuffer, bda::kKeyBufferEnd};
    }
    return r;
}

bool InRing(uint16_t at, Ring r) {
    return at >= r.start && at < r.limit && (at - r.start) % 2 == 0;
}

uint16_t Next(uint16_t at, Ring r) {
    at = static_cast<uint16_t>(at + 2);
    return at >= r.limit ? r.start : at;
}

// Head and tail, repaired to an empty ring if a program left them pointing elsewhere.
Ring CheckedRing(uint16_t* head, uint16_t* tail) {
    const Ring r = Bounds();
    *head = Word(bda::kKeyHead);
    *tail = Word(bda::kKeyTail);
    if (!InRing(*head, r) || !InRing(*tail, r)) {
        *head = *tail = r.start;
        SetWord(bda::kKeyHead, r.start);
        SetWord(bda::kKeyTail, r.start);
    }
    return r;
}

bool Store(uint16_t key, uint8_t flags) {
    uint16_t head, tail;
    const Ring r = CheckedRing(&head, &tail);
    const uint16_t next = Next(tail, r);
    if (next == head) return false;
    SetWord(tail, key);
    key_slots[tail / 2] = KeySlot{key, flags};
    SetWord(bda::kKeyTail, next);
    return true;
}

bool Peek(uint16_t* key) {
    uint16_t head, tail;
    CheckedRing(&head, &tail);
    if (head == tail) return false;
    *key = Word(head);
    return true;
}

// Takes the next key and shows the Shift/Ctrl/Alt state it was typed with in 0040:0017.
uint16_t Take() {
    uint16_t head, tail;
    const Ring r = CheckedRing(&head, &tail);
    const uint16_t key = Word(head);
    const KeySlot& slot = key_slots[head / 2];
    const uint8_t typed = slot.key == key ? (slot.flags & kShiftBits) : 0;
    const uint8_t flags = PeekByte(bda::kSegment, bda::kKeyboardFlags);
    PokeByte(bda::kSegment, bda::kKeyboardFlags,
             static_cast<uint8_t>((flags & ~kShiftBits) | typed));
    SetWord(bda::kKeyHead, Next(head, r));
    NoteInputTaken();
    return key;
}

// The original functions (00h, 01h) give the grey keys of the enhanced keyboard, which carry
// E0h as their character, the same character 00h as the keys they copy.
uint16_t ForOldFunctions(uint16_t key) {
    if ((key & 0xFF) == 0xE0 && (key >> 8) != 0) return key & 0xFF00;
    return key;
}

}  // namespace

bool PushKey(uint16_t bios_key, uint8_t shift_flags) { return Store(bios_key, shift_flags); }

void RaiseCtrlBreak() {
    PokeByte(bda::kSegment, bda::kBreakFlag,
             static_cast<uint8_t>(PeekByte(bda::kSegment, bda::kBreakFlag) | kBreakBit));
    EmptyTypeAhead();
    Store(0x0000, 0);  // wakes a program waiting in INT 16h
    keyboard.break_pending = true;
}

bool CtrlBreakPending() { return keyboard.break_pending; }

bool TakeCtrlBreak() {
    const bool was = keyboard.break_pending;
    keyboard.break_pending = false;
    return was;
}

void EmptyTypeAhead() { SetWord(bda::kKeyHead, Word(bda::kKeyTail)); }

bool TakeKeyWanted() {
    const bool wanted = keyboard.key_wanted;
    keyboard.key_wanted = false;
    return wanted;
}

void ResetKeyboard() {
    keyboard = KeyboardState{};
    GiveBackPages(key_slots, sizeof key_slots);
    SetWord(bda::kKeyBufferStart, bda::kKeyBuffer);
    SetWord(bda::kKeyBufferLimit, bda::kKeyBufferEnd);
    SetWord(bda::kKeyHead, bda::kKeyBuffer);
    SetWord(bda::kKeyTail, bda::kKeyBuffer);
    PokeByte(bda::kSegment, bda::kKeyboardFlags, 0);
    PokeByte(bda::kSegment, kExtendedFlags, 0);
    PokeByte(bda::kSegment, bda::kBreakFlag,
             static_cast<uint8_t>(PeekByte(bda::kSegment, bda::kBreakFlag) & ~kBreakBit));
}

void KeyboardBios(Registers& regs) {
    switch (regs.ah()) {
        case 0x00:  // read a key, waiting for one
        case 0x10: {
            // The BIOS waits with interrupts on, so the timer and the lines go on meanwhile.
            EnableInterrupts();
            uint16_t key;
            while (!Peek(&key)) {
                keyboard.key_wanted = true;
                Idle();
            }
            key = Take();
            regs.ax = regs.ah() == 0x00 ? ForOldFunctions(key) : key;
            break;
        }
        case 0x01:  // is a key waiting? ZF clear and the key in AX if so
        case 0x11: {
            uint16_t key;
            if (Peek(&key)) {
                regs.ax = regs.ah() == 0x01 ? ForOldFunctions(key) : key;
                regs.flags &= ~Registers::kZero;
            } else {
                keyboard.key_wanted = true;
                regs.flags |= Registers::kZero;
            }
            break;
        }
        case 0x02:  // shift flags
            regs.set_al(PeekByte(bda::kSegment, bda::kKeyboardFlags));
            break;
        case 0x05:  // store CX as a key: AL 0, or 1 when the buffer is full
            regs.set_al(Store(regs.cx, 0) ? 0 : 1);
            break;
        case 0x12:  // extended shift flags
            regs.set_al(PeekByte(bda::kSegment, bda::kKeyboardFlags));
            regs.set_ah(PeekByte(bda::kSegment, kExtendedFlags));
            break;
        default: break;
    }
}

}  // namespace pc

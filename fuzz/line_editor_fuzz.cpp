// Keys through the line editor, a few fields in a row. Whatever the keys, the editor writes
// nothing outside its field, its cursor stays within it, and the text a field gives back with
// Enter is the one it showed just before (with the fill after it), and what it shows after;
// Esc gives back the text it started with, cut to the field.
//
// Each field takes a set-up byte (bits 0-1 the fill character, bit 2 clear first, bit 3 upper
// case, bits 4-7 with the next byte the field's length and column), a length byte and that
// many bytes of starting text, then keys up to Enter or Esc; the input's end is Enter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/keys.h"
#include "kit/core/line_input.h"
#include "kit/core/output.h"
#include "kit/core/startup.h"
#include "kit/units.h"
#include "platform/dos/console.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr int kColumns = 80, kRows = 25;
constexpr char kFills[] = {' ', '.', '\xFA', '_'};
// The keys the editor tells apart, for a key byte below 16.
constexpr KeyCode kEditingKeys[] = {
    key_code::kBackspace, key_code::kLeft, key_code::kRight,  key_code::kDelete,
    key_code::kHome,      key_code::kEnd,  key_code::kUp,     key_code::kDown,
    key_code::kInsert,    key_code::kF1,   key_code::kPageUp, key_code::kBackspace,
    key_code::kLeft,      key_code::kLeft, key_code::kDelete, key_code::kHome,
};

struct Field {
    int column0 = 0, row0 = 0;
    std::size_t length = 0;
    char fill = ' ';
};

struct Run {
    const uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;
    Field field;
    std::vector<uint8_t> screen;  // video memory as it stood when the field began
    std::string shown;            // the field's characters at the last key read
};
Run run;

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "line_editor_fuzz: %s\n", what);
    std::abort();
}

// Video memory is read directly: the checks run at every key and must cost less than the key.
const uint8_t* Video() { return pc::MemoryAt(pc::VideoLinear()); }

std::size_t CellIndex(int column0, int row0) {
    return static_cast<std::size_t>(row0 * kColumns + column0);
}

std::vector<uint8_t> Screen() { return std::vector<uint8_t>(Video(), Video() + 2 * kColumns * kRows); }

std::string FieldCells() {
    std::string cells;
    const std::size_t first = CellIndex(run.field.column0, run.field.row0);
    for (std::size_t i = 0; i < run.field.length; ++i) {
        cells += static_cast<char>(Video()[2 * (first + i)]);
    }
    return cells;
}

// Every cell but the field's as it was, characters and attributes.
void CheckOutsideTheField() {
    const Field& f = run.field;
    const std::size_t first = CellIndex(f.column0, f.row0), last = first + f.length;
    const uint8_t* video = Video();
    for (std::size_t i = 0; i < run.screen.size(); ++i) {
        if (i / 2 >= first && i / 2 < last) continue;
        if (video[i] != run.screen[i]) Violation("a write outside the field");
    }
}

KeyCode NextKey() {
    const Field& f = run.field;
    CheckOutsideTheField();
    const pc::ScreenPoint at = pc::CursorOnScreen();
    if (at.row != f.row0 || at.column < f.column0 ||
        at.column > f.column0 + static_cast<int>(f.length)) {
        Violation("the cursor left the field");
    }
    run.shown = FieldCells();
    if (run.at >= run.size) return key_code::kEnter;
    const uint8_t b = run.data[run.at++];
    return b < 16 ? kEditingKeys[b] : b;
}

uint8_t Take() { return run.at < run.size ? run.data[run.at++] : 0; }

void EditOneField() {
    const uint8_t setup = Take();
    const uint8_t place = Take();
    Field& f = run.field;
    f.fill = kFills[setup & 3];
    f.length = (setup >> 4) * 4 + (place & 3);  // 0 to 63
    f.column0 = static_cast<int>((place >> 2) % (kColumns - f.length));
    f.row0 = 2 + place % 20;
    const bool clear_first = (setup & 4) != 0, upper_case = (setup & 8) != 0;
    // A starting text as the door has them: no control characters.
    std::string start;
    for (uint8_t n = Take() % 80; n > 0 && run.at < run.size; --n) {
        start += static_cast<char>(std::max<uint8_t>(Take(), ' '));
    }

    MoveCursor(static_cast<uint8_t>(f.column0 + 1), static_cast<uint8_t>(f.row0 + 1));
    run.screen = Screen();
    pc::Text text(start);
    const pc::Text expected_on_esc(clear_first ? std::string() : start.substr(0, f.length));
    LineInput(text, static_cast<uint8_t>(f.length), clear_first, upper_case, f.fill);

    const std::string gave = text.str();
    if (LineEditor.InputEscaped) {
        if (text != expected_on_esc) Violation("Esc did not give back the starting text");
    } else if (run.shown != gave + std::string(f.length - gave.size(), f.fill)) {
        Violation("Enter gave back another text than the field showed");
    }
    if (gave.size() > f.length) Violation("a text longer than its field");
    if (FieldCells() != gave + std::string(f.length - gave.size(), ' ')) {
        Violation("the field does not show the text it gave back");
    }
    CheckOutsideTheField();
    const pc::ScreenPoint end = pc::CursorOnScreen();
    if (end.column != 0 || end.row != f.row0 + 1) Violation("the cursor is not on the next line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (testing_support::BootTestMachine(), true);
    (void)booted;
    InitUnits();
    Call.LocalMode = true;
    Call.CarrierCheck = false;
    Call.TimeLimitOn = false;
    Call.AnsiOn = true;
    LineEditor.ReadKey = NextKey;
    ClearScreen();
    run = Run{};
    run.data = data;
    run.size = size;
    for (int i = 0; i < 4 && run.at < run.size; ++i) EditOneField();
    return 0;
}

#include "kit/core/line_input.h"

#include "kit/core/output.h"

LineInputState LineEditor;

namespace {

using pc::Text;

constexpr const char* kCursorLeft = "\x1b[1D";

void WriteChar(char c) { Print(Text(1, c)); }

void CursorLeft(std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) Print(kCursorLeft);
}

void WriteRepeated(char c, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) WriteChar(c);
}

// Characters [from, to) of text, one Print each: a stored "|07" or "@X0F" is echoed as
// typed, never translated.
void WriteChars(const Text& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < text.size(); ++i) WriteChar(text[i]);
}

bool IsIgnoredKey(KeyCode key) {
    using namespace key_code;
    if (key == kUp || key == kDown) return true;
    return key < 32 && key != kBackspace && key != kEnter && key != kEsc;
}

char UpperCased(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The editor's working state: the copy being edited and the cursor p, the number of
// characters before the cursor. The screen cursor stands at the field's start plus p.
struct Field {
    Text copy;
    std::size_t p = 0;
    std::size_t max = 0;
    char fill = ' ';

    void Type(char c) {
        if (max == 0) return;  // a field without room takes nothing
        if (copy.size() < max) {
            ++p;
            if (p > copy.size()) {
                copy.append(c);
            } else {
                copy[p - 1] = c;
            }
            WriteChar(c);
        } else if (p < max) {
            ++p;
            copy[p - 1] = c;
            WriteChar(c);
        } else {
            // At the end of a full field the last character is replaced where it stands.
            Print(kCursorLeft);
            copy[max - 1] = c;
            WriteChar(c);
        }
    }

    void Backspace() {
        if (p == 0) return;
        if (p == copy.size()) {
            copy.erase(p - 1, 1);
            Print(Text(kCursorLeft) + fill + kCursorLeft);
            --p;
            return;
        }
        copy.erase(p - 1, 1);
        --p;
        CursorLeft(p + 1);
        WriteChars(copy, 0, copy.size());
        WriteRepeated(fill, max - copy.size());
        CursorLeft(max - p);
    }

    void Left() {
        if (p == 0) return;
        --p;
        Print(kCursorLeft);
    }

    void Right() {
        if (p >= copy.size()) return;
        ++p;
        WriteChar(copy[p - 1]);
    }

    void Delete() {
        if (copy.empty()) return;
        if (p == 0) {
            copy.erase(0, 1);
            WriteChars(copy, 0, copy.size());
            WriteChar(fill);
            CursorLeft(copy.size() + 1);
            return;
        }
        // With the cursor behind a full field's last character there is nothing to delete,
        // and the fill character would land in the column after the field.
        if (p == max) return;
        if (p < copy.size()) copy.erase(p, 1);
        Print(kCursorLeft);
        WriteChars(copy, p - 1, copy.size());
        WriteChar(fill);
        CursorLeft(copy.size() - p + 1);
    }

    void Home() {
        if (p == 0) return;
        CursorLeft(p);
        p = 0;
    }

    void End() {
        if (p >= copy.size()) return;
        WriteChars(copy, p, copy.size());
        p = copy.size();
    }
};

}  // namespace

void InitLineInput() { LineEditor = LineInputState{}; }

void LineInput(pc::Text& text, uint8_t MaxLength, bool ClearFirst, bool UpperCase, char FillChar) {
    using namespace key_code;
    Field field;
    field.max = MaxLength;
    field.fill = FillChar;
    LineEditor.InputEscaped = false;
    if (ClearFirst) text.clear();
    if (text.size() > MaxLength) text = text.substr(0, MaxLength);

    if (!text.empty()) {
        field.copy = text;
        WriteChars(text, 0, text.size());
        field.p = text.size();
    }
    WriteRepeated(FillChar, MaxLength - text.size());
    CursorLeft(MaxLength - text.size());

    for (;;) {
        KeyCode key = LineEditor.ReadKey();
        switch (key) {
            case kEnter:
                text = field.copy;
                WriteChars(field.copy, field.p, field.copy.size());
                WriteRepeated(' ', MaxLength - field.copy.size());
                NewLine();
                return;
            case kEsc:
                LineEditor.InputEscaped = true;
                CursorLeft(field.p);
                WriteChars(text, 0, text.size());
                WriteRepeated(' ', MaxLength - text.size());
                NewLine();
                return;
            case kBackspace: field.Backspace(); break;
            case kLeft: field.Left(); break;
            case kRight: field.Right(); break;
            case kDelete: field.Delete(); break;
            case kHome: field.Home(); break;
            case kEnd: field.End(); break;
            default:
                if (IsIgnoredKey(key)) break;
                {
                    char c = static_cast<char>(key);
                    field.Type(UpperCase ? UpperCased(c) : c);
                }
                break;
        }
    }
}

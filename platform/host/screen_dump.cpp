#include "platform/host/screen_dump.h"

#include <cstdint>
#include <cstdio>

#include "platform/pc/screen.h"
#include "platform/host/cp437.h"

namespace pc {

std::string ScreenDumpText() {
    const int columns = ScreenColumns();
    const int rows = ScreenRows();
    std::string out;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            AppendCp437Glyph(out, ScreenCell(column, row).ch, TerminalCharset::Utf8);
        }
        out += '\n';
    }
    out += '\n';
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t attr = ScreenCell(column, row).attr;
            out += kHex[attr >> 4];
            out += kHex[attr & 0x0F];
        }
        out += '\n';
    }
    return out;
}

bool WriteScreenDump(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const std::string text = ScreenDumpText();
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace pc

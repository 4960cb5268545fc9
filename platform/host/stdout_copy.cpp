#include "platform/host/stdout_copy.h"

#include <cstdint>

#include "platform/host/cp437.h"

namespace pc {

namespace {

constexpr int kScreenWidth = 80;

}  // namespace

void CopyStdOutText(StdOutCopy& copy, std::string_view bytes, TerminalCharset charset,
                    std::string& out) {
    for (char c : bytes) {
        const auto b = uint8_t(c);
        if (copy.cr_waiting && b != '\n') out += '\r';
        copy.cr_waiting = b == '\r';
        switch (b) {
            case '\r': copy.column = 0; continue;
            case '\n':
                copy.column = 0;
                out += char(b);
                continue;
            case '\t':
            case '\b':
            case '\f': out += char(b); continue;
            case 0x00:
            case 0x07: continue;
            default:
                AppendCp437Glyph(out, b, charset);
                if (++copy.column == kScreenWidth) {
                    out += '\n';
                    copy.column = 0;
                }
                continue;
        }
    }
}

void EndStdOutText(StdOutCopy& copy, std::string& out) {
    if (copy.cr_waiting) out += '\r';
    copy.cr_waiting = false;
}

}  // namespace pc

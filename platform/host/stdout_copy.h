// The headless console's copy of the program's standard output to the host's: plain text, so
// that the help can be piped. Glyphs go in the terminal's character set, CR LF becomes LF,
// TAB, BS and FF stay as they are, BEL and NUL are left out, and a line that fills the
// screen's width goes on on a new line, as on the screen.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/terminal_charset.h"

namespace pc {

struct StdOutCopy {
    bool on = false;
    bool cr_waiting = false;  // a CR waits to see whether LF follows
    int column = 0;           // glyphs since the last line start
};

// Appends the text for the bytes the program wrote (CP437, CR LF line ends).
void CopyStdOutText(StdOutCopy& copy, std::string_view bytes, TerminalCharset charset,
                    std::string& out);
// The copy pauses or ends: a CR still waiting goes out as it is.
void EndStdOutText(StdOutCopy& copy, std::string& out);

}  // namespace pc

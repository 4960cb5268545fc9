// How the sysop's terminal takes the PC's characters (TAVRIN_CHARSET): as UTF-8, or as the
// CP437 bytes themselves.
#pragma once

namespace pc {

enum class TerminalCharset { Utf8, Cp437 };

}  // namespace pc

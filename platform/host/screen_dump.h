// The local screen as text (TAVRIN_SCREEN_DUMP, and the tests' golden screens): one line per
// screen row (every column, trailing blanks kept, glyphs as UTF-8), then one empty line, then
// one line per row of attributes, two upper-case hexadecimal digits per cell.
#pragma once

#include <string>

namespace pc {

std::string ScreenDumpText();
bool WriteScreenDump(const std::string& path);

}  // namespace pc

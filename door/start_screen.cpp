#include <string>
#include <string_view>

#include "door/door.h"
#include "platform/dos/console.h"

namespace {

// The logo in a readable form: '#' full block, '^' upper half, '_' lower half,
// ':' light, '%' medium and '@' dark shade.
constexpr std::string_view kLogo[] = {
    "  ___________________________________________________________________________",
    "  @%:                                                                     :%@",
    "    ##   _#^  _######_  #######_  ##    ##   _####_      __     ##",
    "    ## _#^    ##    ##  ##    ##  ##    ##  ##    ##     ^^     ##",
    "    ###^      ##    ##  ##____##  ##    ##  ##____##    ^##     ##",
    "    ##^#_     ##    ##  ##^^##^    ##  ##   ##^^^^##     ##     ##",
    "    ##  ^#_   ##    ##  ##   ^#_    ####    ##    ##     ##     ##",
    "    ##    ##  ^######^  ##    ##     ##     ##    ##    ####    ########",
    "  :::                                                                     :::",
    "  @%:^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^:%@",
    "  ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^",
};
constexpr std::string_view kTitle =
    "  KORVAiL v2.o1 for PC-EXPRESS - a BBS list door by Zek of Velkoria (c) 1996";

std::string Glyphs(std::string_view picture) {
    std::string out(picture);
    for (char& c : out) {
        switch (c) {
            case '#': c = '\xDB'; break;
            case '^': c = '\xDF'; break;
            case '_': c = '\xDC'; break;
            case ':': c = '\xB0'; break;
            case '%': c = '\xB1'; break;
            case '@': c = '\xB2'; break;
            default: break;
        }
    }
    return out;
}

std::string Padded(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

void ShowStartScreen() {
    pc::ClearLocalWindow();
    pc::SetLocalForeground(8);
    for (std::string_view line : kLogo) pc::WriteStdOutLine(Glyphs(line));
    pc::WriteStdOutLine("");
    pc::SetLocalForeground(7);
    pc::WriteStdOutLine(kTitle);
    pc::SetLocalForeground(8);
    pc::WriteStdOutLine("");
    // The usage lines sit in the logo's own frame: its first two lines above, its last two
    // below.
    pc::WriteStdOutLine(Glyphs(kLogo[0]));
    pc::WriteStdOutLine(Glyphs(kLogo[1]));
    pc::WriteStdOut("   ");
    // Each usage line with its padding fills one 80-column screen line exactly.
    pc::SetLocalForeground(7);
    pc::WriteStdOut(Padded("Usage:  ZEK!KRVL.EXE [-Nx] (x = nodenumber)", 68));
    pc::SetLocalForeground(8);
    pc::WriteStdOut(" ");
    pc::WriteStdOut("        ");
    pc::SetLocalForeground(7);
    pc::WriteStdOut(Padded("   Ex:     ZEK!KRVL.EXE -N1 or use the batchfile with -N%1", 73));
    pc::SetLocalForeground(8);
    pc::WriteStdOut(" ");
    pc::WriteStdOutLine(Glyphs(std::string("      ") + std::string(kLogo[9])));
    pc::WriteStdOutLine(Glyphs(kLogo[10]));
}

#include "tools/common/command_line.h"

#include <cstdio>

#include "kit/core/version.h"
#include "tools/common/tool_messages.h"

namespace command_line {

bool AnswerVersion(std::string_view program, int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "--version") return false;
    std::printf("%.*s %s\n", int(program.size()), program.data(), TAVRIN_VERSION);
    return true;
}

int RefuseArguments(std::string_view program, std::string_view problem, std::string_view usage,
                    int level) {
    tool_messages::Say(program, problem);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return level;
}

}  // namespace command_line

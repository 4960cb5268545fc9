// What every program of the build says about its own command line: its version, and which
// argument it could not use.
#pragma once

#include <string_view>

namespace command_line {

// "NAME VERSION" on standard output when --version is the one argument; true when it was.
bool AnswerVersion(std::string_view program, int argc, char** argv);

// "NAME: PROBLEM" and the usage on standard error; returns the level to end with.
int RefuseArguments(std::string_view program, std::string_view problem, std::string_view usage,
                    int level);

}  // namespace command_line

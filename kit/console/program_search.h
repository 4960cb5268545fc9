// Finding programs as the DOS command processor finds them, the kit's own copy of the
// environment for a child, paths resolved without critical-error prompts, the swap
// directory, and the redirections taken out of a command's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/text.h"

// The environment copy: NAME=value entries in the DOS environment's order, made on the first
// PutEnv and kept for the rest of the program (so a second shell replaces the same PROMPT).
// An entry is kept whole, for the child's environment block; the kit reads it as a Text, cut
// at 255 characters (GetEnv).
extern std::optional<std::vector<std::string>> EnvTable;
// The command processor found by FindCommandProcessor, and the options COMSPEC gave after its
// name (ending in a space unless empty). An empty ShellPath is looked up again next time.
extern pc::Text ShellPath;
extern pc::Text ShellOptions;

// At start: no environment copy, no command processor known.
void InitProgramSearch();

// Sets, replaces or (with an empty value) removes a variable in the copy, making the copy from
// the DOS environment first; the name is stored upper-cased. Returns 0 when an existing entry
// was changed or removed, or nothing could be done; the entry's length when an absent name was
// given an empty value; the new number of entries when one was added.
int PutEnv(const pc::Text& entry);
// The value of the first entry of that name (compared without regard to case), from the copy
// once it exists, else from the DOS environment; empty when absent.
pc::Text GetEnv(const pc::Text& name);

// What ResolvePath reports: flags, the attributes of what was found in the high byte (bit 7
// cleared), or a negative error.
namespace resolve {
constexpr int32_t kWildcards = 0x0001;
constexpr int32_t kExtension = 0x0002;
constexpr int32_t kName = 0x0004;
constexpr int32_t kDirectory = 0x0008;  // given, a final component of dots, or found
constexpr int32_t kDrive = 0x0010;
constexpr int32_t kExists = 0x0020;
constexpr int32_t kReadOnlyFound = 0x0100;
constexpr int32_t kDirectoryFound = 0x1000;

constexpr int32_t kCurrentDirUnreadable = -1;
constexpr int32_t kPathNotFound = -2;
constexpr int32_t kBadDots = -3;  // ..X as a final component
constexpr int32_t kInvalidDrive = -4;
constexpr int32_t kDirectoryTooLong = -5;  // more than 66 characters
constexpr int32_t kCriticalError = -6;

constexpr uint16_t kFilesOnly = 0x0001;  // mode: a directory under the name does not count
}  // namespace resolve

struct ResolvedPath {
    pc::Text Drive;      // "C:"
    pc::Text Directory;  // absolute, from and to a backslash: "\PCE\"
    pc::Text Name;       // at most 8 characters
    pc::Text Extension;  // the dot and at most 3 characters
    pc::Text FullPath;   // empty on an error
};

// Reports what a path names. While it runs, a critical error is noted and answered with
// Ignore by a handler of its own, so that no prompt reaches the screen; the previous handler
// is back when it returns.
int32_t ResolvePath(const pc::Text& input, uint16_t mode, ResolvedPath& parts);

// Kinds FindProgram returns; the negative ones of ResolvePath besides.
namespace program_kind {
constexpr int32_t kNotFound = 0;
constexpr int32_t kProgram = 1;  // .COM or .EXE
constexpr int32_t kBatch = 2;
constexpr int32_t kCommandProcessor = 3;  // an empty name
constexpr int32_t kNoCommandProcessor = -7;
}  // namespace program_kind

// Finds a program: the name as given, else with .COM, .EXE and .BAT in turn, then along the
// PATH when the name holds neither drive nor directory. On success name is the full path.
int32_t FindProgram(pc::Text& name);
// Fills ShellPath and ShellOptions from COMSPEC (its options from the first delimiter after
// which the text before names a program), or COMMAND.COM found as a program; does nothing
// while ShellPath is known.
void FindCommandProcessor();

// The first of TMP, TEMP, the current directory and the root that is a directory without the
// read-only attribute, as a full path ending in a backslash.
bool FindSwapDirectory(pc::Text& path);
// The swap file's name for a DOS that cannot make one up: TAVRIN.SWP in the directory, its
// characters counted up from the last while a file of the name exists. Empty when the name's
// characters run out.
pc::Text OldDosSwapFileName(const pc::Text& directory);

// Takes the redirections from start (the first "<" or ">") to the end out of the arguments:
// "<" input, ">" output, ">&" error output, another ">" after either appends (the name is then
// stored with a leading ">"). False for an empty name or a handle redirected twice.
bool ParseRedirections(pc::Text& arguments, std::size_t start, pc::Text& input, pc::Text& output,
                       pc::Text& error_output);

#include "kit/console/program_search.h"

#include <string>

#include "platform/dos/dos.h"
#include "platform/pc/memory.h"
#include "platform/pc/vectors.h"

using pc::Text;

std::optional<std::vector<std::string>> EnvTable;
Text ShellPath;
Text ShellOptions;

namespace {

constexpr std::size_t kMaxDirectory = 66;
constexpr std::size_t kMaxShellOptions = 128;
constexpr uint8_t kCriticalErrorVector = 0x24;
constexpr uint8_t kIgnore = 0;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsDelimiter(char c) { return IsBlank(c) || Text(";,=+/[]|<>\"").contains(c); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

Text Upper(std::string_view s) {
    Text result;
    for (char c : s) result += Upper(c);
    return result;
}

std::size_t SkipBlanks(const Text& text, std::size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    return pos;
}

std::size_t SkipToDelimiter(const Text& text, std::size_t pos) {
    while (pos < text.size() && !IsDelimiter(text[pos])) ++pos;
    return pos;
}

// The name part of an entry, and whether it is the one asked for.
bool NameMatches(const Text& entry, std::string_view name) {
    const std::size_t equals = entry.find('=');
    return equals != Text::npos && Upper(entry.substr(0, equals).view()) == Upper(name);
}

// ResolvePath's critical-error handler notes the error and lets DOS go on as if nothing had
// happened; ResolvePath then fails.
bool critical_error_seen = false;

void NoteCriticalError(pc::Registers& regs) {
    critical_error_seen = true;
    regs.set_al(kIgnore);
}

class CriticalErrorTrap {
public:
    CriticalErrorTrap() : saved_(pc::GetIntVec(kCriticalErrorVector)) {
        critical_error_seen = false;
        pc::SetIntVec(kCriticalErrorVector, NoteCriticalError);
    }
    ~CriticalErrorTrap() { pc::SetIntVec(kCriticalErrorVector, saved_); }
    CriticalErrorTrap(const CriticalErrorTrap&) = delete;
    CriticalErrorTrap& operator=(const CriticalErrorTrap&) = delete;

private:
    pc::FarPtr saved_;
};

// The current directory of a drive (1 = A) as "\DIR\SUB\", or false.
bool CurrentDirectory(uint8_t drive, Text& directory) {
    std::string dir;
    if (pc::DosGetCurrentDir(drive, &dir) != 0 || critical_error_seen) return false;
    directory = Text("\\") + std::string_view(dir);
    if (!dir.empty()) directory += '\\';
    return true;
}

// A final component of dots: "." the directory itself, ".." its parent and each further dot
// one level higher, as parent steps for the directory part.
Text ParentSteps(const Text& dots) {
    Text steps;
    for (std::size_t i = 1; i < dots.size(); ++i) steps += "..\\";
    return steps;
}

int32_t Resolve(const Text& input, uint16_t mode, ResolvedPath& parts) {
    using namespace resolve;
    int32_t flags = 0;
    Text rest = input.substr(SkipBlanks(input, 0));

    uint8_t drive = 0;  // 1 = A
    if (rest.size() >= 2 && rest[1] == ':') {
        const auto letter = static_cast<uint8_t>(rest.byte(0) & ~0x20);
        if (letter < 0x41 || letter > 0x60) return kInvalidDrive;
        drive = static_cast<uint8_t>(letter - 0x40);
        flags |= kDrive;
        rest = rest.substr(2);
    } else {
        drive = static_cast<uint8_t>(pc::DosGetCurrentDrive() + 1);
    }
    parts.Drive = Text(1, static_cast<char>(0x40 + drive)) + ":";

    Text current;
    if (!CurrentDirectory(drive, current)) return kCurrentDirUnreadable;

    std::size_t last_separator = Text::npos;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (IsSeparator(rest[i])) last_separator = i;
    }
    Text given_directory =
        last_separator == Text::npos ? Text() : rest.substr(0, last_separator + 1);
    Text final_component = last_separator == Text::npos ? rest : rest.substr(last_separator + 1);
    if (given_directory.size() > kMaxDirectory) return kDirectoryTooLong;
    if (!given_directory.empty()) flags |= kDirectory;

    if (final_component == "." || final_component.view().starts_with("..")) {
        if (final_component.view().find_first_not_of('.') != std::string_view::npos) {
            return kBadDots;
        }
        flags |= kDirectory;
        given_directory += final_component == "." ? Text(".\\") : ParentSteps(final_component);
        if (given_directory.size() > kMaxDirectory) return kDirectoryTooLong;
        final_component.clear();
    }

    const std::size_t dot = final_component.find('.');
    Text name = final_component.substr(0, dot).substr(0, 8);
    Text extension = dot == Text::npos ? Text() : final_component.substr(dot, 4);
    if (!name.empty()) flags |= kName;
    if (extension.size() > 1) flags |= kExtension;
    if (name.contains('?') || name.contains('*') || extension.contains('?') ||
        extension.contains('*')) {
        flags |= kWildcards;
    }

    Text directory = current;
    if (!given_directory.empty()) {
        // Made absolute by DOS itself: change into it, read it back, change back.
        Text target = given_directory;
        if (target.size() > 1 && IsSeparator(target.back())) target.resize(target.size() - 1);
        if (pc::DosChangeDir((parts.Drive + target).view()) != 0 || critical_error_seen) {
            return critical_error_seen ? kCriticalError : kPathNotFound;
        }
        const bool read_back = CurrentDirectory(drive, directory);
        Text back = current;
        if (back.size() > 1) back.resize(back.size() - 1);
        pc::DosChangeDir((parts.Drive + back).view());
        if (!read_back || critical_error_seen) return kCriticalError;
    }

    if ((flags & kWildcards) == 0) {
        uint8_t attributes = 0;
        if (name.empty() && extension.empty()) {
            Text target = parts.Drive + directory;
            if (target.size() > 3) target.resize(target.size() - 1);
            if (pc::DosGetAttributes(target.view(), &attributes) != 0) {
                return critical_error_seen ? kCriticalError : kPathNotFound;
            }
            flags |= (attributes & 0x7F) << 8;
        } else if (pc::DosGetAttributes((parts.Drive + directory + name + extension).view(),
                                        &attributes) == 0) {
            const bool is_directory = (attributes & pc::attribute::kDirectory) != 0;
            if (!is_directory) {
                flags |= kExists | (attributes & 0x7F) << 8;
            } else if ((mode & kFilesOnly) == 0) {
                directory += name + extension + "\\";
                name.clear();
                extension.clear();
                flags |= kDirectory | (attributes & 0x7F) << 8;
            }
        }
        if (critical_error_seen) return kCriticalError;
    }

    parts.Directory = directory;
    parts.Name = name;
    parts.Extension = extension;
    parts.FullPath = parts.Drive + directory + name + extension;
    return flags;
}

// The file-exists test of the program search: false for directories.
bool ProgramFileExists(Text& path) {
    ResolvedPath parts;
    const int32_t flags = ResolvePath(path, resolve::kFilesOnly, parts);
    if (flags < 0 || (flags & resolve::kExists) == 0) return false;
    path = parts.FullPath;
    return true;
}

// The name as given with its extension, else with each of .COM, .EXE and .BAT.
int32_t FindWithExtensions(const Text& base, const Text& extension, Text& found) {
    using namespace program_kind;
    if (extension.size() > 1) {
        Text path = base + extension;
        if (!ProgramFileExists(path)) return kNotFound;
        found = path;
        return Upper(extension.view()) == ".BAT" ? kBatch : kProgram;
    }
    static constexpr struct {
        const char* extension;
        int32_t kind;
    } kTried[] = {{".COM", kProgram}, {".EXE", kProgram}, {".BAT", kBatch}};
    for (const auto& tried : kTried) {
        Text path = base + tried.extension;
        if (ProgramFileExists(path)) {
            found = path;
            return tried.kind;
        }
    }
    return kNotFound;
}

}  // namespace

void InitProgramSearch() {
    EnvTable.reset();
    ShellPath.clear();
    ShellOptions.clear();
}

int PutEnv(const Text& entry) {
    const std::size_t equals = entry.find('=');
    if (equals == 0 || equals == Text::npos) return 0;
    if (!EnvTable) EnvTable = pc::EnvironmentStrings();
    const Text stored = Upper(entry.substr(0, equals).view()) + entry.substr(equals);
    const bool removing = equals + 1 == entry.size();
    const std::string_view name = entry.view().substr(0, equals);
    for (auto it = EnvTable->begin(); it != EnvTable->end(); ++it) {
        if (!NameMatches(Text(*it), name)) continue;
        if (removing) EnvTable->erase(it);
        else *it = stored.str();
        return 0;
    }
    if (removing) return static_cast<int>(entry.size());
    EnvTable->push_back(stored.str());
    return static_cast<int>(EnvTable->size());
}

Text GetEnv(const Text& name) {
    if (!EnvTable) return Text(pc::GetEnvironmentValue(name.view()));
    for (const std::string& whole : *EnvTable) {
        const Text entry(whole);
        if (NameMatches(entry, name.view())) return entry.substr(entry.find('=') + 1);
    }
    return {};
}

int32_t ResolvePath(const Text& input, uint16_t mode, ResolvedPath& parts) {
    CriticalErrorTrap trap;
    parts = ResolvedPath{};
    const int32_t result = Resolve(input, mode, parts);
    if (result < 0) parts.FullPath.clear();
    return result;
}

int32_t FindProgram(Text& name) {
    using namespace program_kind;
    if (name.empty()) return ShellPath.empty() ? kNoCommandProcessor : kCommandProcessor;
    ResolvedPath parts;
    const int32_t flags = ResolvePath(name, resolve::kFilesOnly, parts);
    if (flags < 0) return flags;
    if ((flags & resolve::kWildcards) != 0 || (flags & resolve::kName) == 0) {
        return resolve::kBadDots;
    }
    int32_t kind =
        FindWithExtensions(parts.Drive + parts.Directory + parts.Name, parts.Extension, name);
    if (kind != kNotFound || (flags & (resolve::kDrive | resolve::kDirectory)) != 0) return kind;

    const Text path = GetEnv("PATH");
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find(';', start);
        if (end == Text::npos) end = path.size();
        Text element = path.substr(start, end - start);
        start = end + 1;
        if (element.empty()) continue;
        if (!IsSeparator(element.back())) element += '\\';
        ResolvedPath candidate;
        const int32_t found =
            ResolvePath(element + parts.Name + parts.Extension, resolve::kFilesOnly, candidate);
        if (found < 0) continue;
        kind = FindWithExtensions(candidate.Drive + candidate.Directory + candidate.Name,
                                  candidate.Extension, name);
        if (kind != kNotFound) return kind;
    }
    return kNotFound;
}

// COMSPEC's text up to end as the command processor, with its options after: both as
// FindCommandProcessor keeps them, and the kind FindProgram gives the path.
int32_t CommandProcessorUpTo(const Text& comspec, std::size_t end, Text& path, Text& options) {
    path = comspec.substr(0, end);
    options = comspec.substr(end, kMaxShellOptions);
    options = options.substr(SkipBlanks(options, 0));
    if (!options.empty()) options += ' ';
    return FindProgram(path);
}

void FindCommandProcessor() {
    if (!ShellPath.empty()) return;
    const Text set = GetEnv("COMSPEC");
    const Text comspec = set.substr(SkipBlanks(set, 0));
    ShellOptions.clear();
    int32_t kind = program_kind::kNotFound;
    if (!comspec.empty()) {
        // The options begin at the first delimiter, as DOS has it. When what comes before it
        // names no program, each later delimiter is tried, then the whole text, so that a
        // folder with a blank or a "+" in its name is read as part of the path.
        std::size_t end = SkipToDelimiter(comspec, 0);
        kind = CommandProcessorUpTo(comspec, end, ShellPath, ShellOptions);
        while (kind <= program_kind::kNotFound && end < comspec.size()) {
            end = SkipToDelimiter(comspec, end + 1);
            Text path, options;
            const int32_t found = CommandProcessorUpTo(comspec, end, path, options);
            if (found > program_kind::kNotFound) {
                ShellPath = path;
                ShellOptions = options;
                kind = found;
            }
        }
    }
    if (ShellPath.empty() || kind == program_kind::kNotFound) {
        ShellPath = "COMMAND.COM";
        ShellOptions.clear();
        kind = FindProgram(ShellPath);
    }
    if (kind <= program_kind::kNotFound) ShellPath.clear();
}

bool FindSwapDirectory(Text& path) {
    for (const Text& candidate : {GetEnv("TMP"), GetEnv("TEMP"), Text(".\\"), Text("\\")}) {
        if (candidate.empty()) continue;
        ResolvedPath parts;
        const int32_t flags = ResolvePath(candidate, 0, parts);
        if (flags < 0 || (flags & resolve::kDirectoryFound) == 0 ||
            (flags & resolve::kReadOnlyFound) != 0) {
            continue;
        }
        path = parts.FullPath;
        return true;
    }
    return false;
}

Text OldDosSwapFileName(const Text& directory) {
    Text path = directory + "TAVRIN.SWP";
    std::size_t pos = path.size() - 1;
    for (;;) {
        uint8_t attributes = 0;
        if (pc::DosGetAttributes(path.view(), &attributes) != 0) return path;
        while (path[pos] == '.' || path.byte(pos) >= 'Z') {
            if (pos == directory.size()) return {};
            --pos;
        }
        ++path[pos];
    }
}

bool ParseRedirections(Text& arguments, std::size_t start, Text& input, Text& output,
                       Text& error_output) {
    std::size_t pos = start;
    for (;;) {
        Text* target = &input;
        bool append = false;
        if (arguments[pos] == '<') {
            ++pos;
        } else {
            ++pos;
            target = &output;
            if (pos < arguments.size() && arguments[pos] == '&') {
                target = &error_output;
                ++pos;
            }
            if (pos < arguments.size() && arguments[pos] == '>') {
                append = true;
                ++pos;
            }
        }
        pos = SkipBlanks(arguments, pos);
        const std::size_t name_start = pos;
        pos = SkipToDelimiter(arguments, pos);
        if (pos == name_start || !target->empty()) return false;
        *target = Text(append ? ">" : "") + arguments.substr(name_start, pos - name_start);
        pos = SkipBlanks(arguments, pos);
        if (pos >= arguments.size() || (arguments[pos] != '<' && arguments[pos] != '>')) break;
    }
    arguments.resize(start);
    return true;
}

// The command processor the door's DOS shell runs (installed as COMMAND.COM): a DOS program's
// view of the host's shell. "/C <command>" runs one command line and ends with its exit code;
// without /C the host's shell ($SHELL, else /bin/sh) runs interactively with the prompt the
// environment's PROMPT describes, and EXIT in any case ends it. Options of the DOS command
// processor that mean nothing here (/E:<size>, /P, a directory before the options) are
// accepted and ignored.
//
// A command whose first word names a batch file (NAME.BAT, or NAME when NAME.BAT exists; DOS
// paths through the drive map of TAVRIN_DRIVES, C: the root unless set) is run line by line:
// "@" and ECHO OFF are dropped, REM and "::" lines skipped, %0-%9 and %% replaced, each line
// given to the host's shell; the exit code is the last line's. Anything else is given to the
// host's shell as it is.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && Lower(text.substr(text.size() - end.size())) == end;
}

std::string Shell() {
    const char* shell = std::getenv("SHELL");
    return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

// The PROMPT's metacodes as a prompt of the host's shell, which expands parameters in it.
std::string HostPrompt(const std::string& prompt) {
    std::string out;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] != '$' || i + 1 == prompt.size()) {
            out += prompt[i];
            continue;
        }
        switch (std::toupper(static_cast<unsigned char>(prompt[++i]))) {
            case 'P': out += "${PWD}"; break;
            case 'G': out += '>'; break;
            case 'L': out += '<'; break;
            case 'B': out += '|'; break;
            case 'Q': out += '='; break;
            case '$': out += '$'; break;
            case '_': out += '\n'; break;
            case 'E': out += '\x1B'; break;
            case 'H': out += '\b'; break;
            case 'N': out += 'C'; break;
            default: break;  // DOS drops what it does not know
        }
    }
    return out;
}

// The drive map of TAVRIN_DRIVES ("C=/,D=/srv/bbs"); C: the root when unset.
std::vector<std::pair<char, std::string>> Drives() {
    std::vector<std::pair<char, std::string>> drives;
    const char* setting = std::getenv("TAVRIN_DRIVES");
    std::string text = setting != nullptr ? setting : "";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        if (item.size() >= 2 && item[1] == '=') {
            drives.emplace_back(
                static_cast<char>(std::toupper(static_cast<unsigned char>(item[0]))),
                item.substr(2));
        }
        start = comma + 1;
    }
    if (drives.empty()) drives.emplace_back('C', "/");
    return drives;
}

// The host name in dir equal to name without regard to case; name itself when none is.
std::string MatchIn(const std::string& dir, const std::string& name) {
    std::string best;
    if (DIR* listing = opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (Lower(entry->d_name) == Lower(name) && (best.empty() || entry->d_name < best)) {
                best = entry->d_name;
            }
        }
        closedir(listing);
    }
    return best.empty() ? name : best;
}

// A DOS path (drive, "\" or "/") as a host path, names matched without regard to case.
std::string HostPathOf(const std::string& dos) {
    std::string rest = dos;
    std::string host;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        for (const auto& [drive, root] : Drives()) {
            if (drive == letter) host = root;
        }
        rest = rest.substr(2);
        if (host.empty()) return dos;
    }
    const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    std::string dir = absolute ? (host.empty() ? "/" : host) : host;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == '\\' || rest[i] == '/')) ++i;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != '\\' && rest[i] != '/') ++i;
        if (i == start) break;
        const std::string name = MatchIn(dir, rest.substr(start, i - start));
        if (!dir.empty() && dir.back() != '/') dir += '/';
        dir += name;
    }
    return dir;
}

bool IsFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::optional<std::string> BatchFile(const std::string& word) {
    const std::string host = HostPathOf(word);
    if (EndsWithIgnoringCase(word, ".bat")) {
        if (IsFile(host)) return host;
        return std::nullopt;
    }
    if (word.find('.') != std::string::npos) return std::nullopt;
    const std::string with = HostPathOf(word + ".BAT");
    if (IsFile(with)) return with;
    return std::nullopt;
}

int RunShellCommand(const std::string& line) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string shell = Shell();
        execl(shell.c_str(), shell.c_str(), "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// %0-%9 from the batch file's arguments (%0 its name), %% a percent sign.
std::string Substitute(const std::string& line, const std::vector<std::string>& arguments) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && i + 1 < line.size()) {
            if (line[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
                const auto n = static_cast<std::size_t>(line[++i] - '0');
                if (n < arguments.size()) out += arguments[n];
                continue;
            }
        }
        out += line[i];
    }
    return out;
}

int RunBatch(const std::string& path, const std::vector<std::string>& arguments) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "Batch file missing\n");
        return 1;
    }
    int status = 0;
    std::string raw;
    while (std::getline(file, raw)) {
        std::string line = Trim(raw);
        if (!line.empty() && line[0] == '@') line = Trim(line.substr(1));
        const std::string lower = Lower(line);
        if (line.empty() || lower == "echo off" || lower == "rem" || lower.rfind("rem ", 0) == 0 ||
            lower.rfind("::", 0) == 0) {
            continue;
        }
        status = RunShellCommand(Substitute(line, arguments));
    }
    return status;
}

int RunCommand(const std::string& command) {
    const std::vector<std::string> words = Words(command);
    if (words.empty()) return 0;
    if (const std::optional<std::string> batch = BatchFile(words[0]))
        return RunBatch(*batch, words);
    return RunShellCommand(command);
}

// What the interactive shell defines before its first prompt: EXIT in any case, as the DOS
// command processor takes it and as the kit's prompt asks for it, a function for each spelling
// but the shell's own "exit".
std::string ExitInAnyCase() {
    std::string definitions;
    const std::string word = "exit";
    for (unsigned upper = 1; upper < (1u << word.size()); ++upper) {
        std::string name = word;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if ((upper >> i) & 1u) name[i] = static_cast<char>(std::toupper(name[i]));
        }
        definitions += name + "() { exit \"$@\"; }\n";
    }
    return definitions;
}

// Bash without start-up files of its own (they would replace the prompt) runs PROMPT_COMMAND
// before its first prompt, which defines the words and then takes itself away. Any other shell
// is taken for a POSIX one: an interactive one reads the file ENV names, here a pipe that
// holds the words and closes itself, so that nothing is left on disk and no descriptor leaks
// to what the sysop runs. Either way the shell's own start-up files are not read.
int RunInteractive() {
    const std::string shell = Shell();
    const char* prompt = std::getenv("PROMPT");
    setenv("PS1", HostPrompt(prompt != nullptr ? prompt : "$P$G").c_str(), 1);
    unsetenv("ENV");
    const std::string base = shell.substr(shell.find_last_of('/') + 1);
    if (base == "bash") {
        setenv("PROMPT_COMMAND", (ExitInAnyCase() + "unset PROMPT_COMMAND").c_str(), 1);
        execl(shell.c_str(), shell.c_str(), "--norc", "-i", static_cast<char*>(nullptr));
    } else {
        int words[2];
        if (pipe(words) == 0) {
            const std::string read_end = std::to_string(words[0]);
            const std::string file = ExitInAnyCase() + "exec " + read_end + "<&-\nunset ENV\n";
            if (write(words[1], file.data(), file.size()) == static_cast<ssize_t>(file.size()))
                setenv("ENV", ("/dev/fd/" + read_end).c_str(), 1);
            close(words[1]);
        }
        execl(shell.c_str(), shell.c_str(), "-i", static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "Bad command or file name: %s\n", shell.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.size() >= 2 && option[0] == '/' && (option[1] == 'c' || option[1] == 'C')) {
            // The command is the rest of the line; "/Cdir" puts its first word in the option.
            std::string command = option.substr(2);
            for (int k = i + 1; k < argc; ++k) {
                if (!command.empty()) command += ' ';
                command += argv[k];
            }
            return RunCommand(command);
        }
    }
    return RunInteractive();
}

// hostfile: the sysop's tool for the host's files. Prints a record as readable text, and makes
// or changes one from such text, one "Field = value" a line (tools/hostfile/text_form.h):
//
//   hostfile [--kind=K] print FILE
//   hostfile [--kind=K] set FILE [LINE...]      changes the named fields, keeps every other byte
//   hostfile [--kind=K] create FILE [LINE...]   a zeroed record, then the fields
//
// Without LINE arguments the lines come from standard input. The kind of record (drop,
// config, conference, stats) follows from the file's name: PCEDOOR.DA<n>, EXPRESS.CF<n>,
// CONFER.CFG, BBS.DAT. What print writes, set reads back to the same bytes. On any error
// nothing is written.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/hostfile/text_form.h"

namespace {

using hostfile::RecordKind;

bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    return !out.fail();
}

// Reads a file that must hold at least one record; says why not otherwise.
bool ReadRecords(const std::string& path, const RecordKind& kind, std::vector<uint8_t>* data) {
    if (!ReadFile(path, data)) {
        std::cerr << "hostfile: cannot read " << path << '\n';
        return false;
    }
    if (data->size() < kind.size) {
        std::cerr << "hostfile: " << path << " holds " << data->size()
                  << " bytes, less than one record of " << kind.size << '\n';
        return false;
    }
    return true;
}

int Print(const std::string& path, const RecordKind& kind) {
    std::vector<uint8_t> data;
    if (!ReadRecords(path, kind, &data)) return 1;
    std::cout << "# " << path << ": " << kind.title << ", " << kind.size << " bytes a record\n";
    hostfile::PrintRecords(std::cout, kind, data);
    return 0;
}

int Change(const std::string& path, const RecordKind& kind, bool create,
           const std::vector<std::string>& argument_lines) {
    std::vector<uint8_t> data;
    if (create) {
        data.assign(kind.size, 0);
    } else if (!ReadRecords(path, kind, &data)) {
        return 1;
    }
    hostfile::Problems problems;
    if (!argument_lines.empty()) {
        for (std::size_t i = 0; i < argument_lines.size(); ++i) {
            hostfile::ApplyLine(data, kind, "argument " + std::to_string(i + 1), argument_lines[i], problems);
        }
    } else {
        std::string line;
        for (int number = 1; std::getline(std::cin, line); ++number) {
            hostfile::ApplyLine(data, kind, "line " + std::to_string(number), line, problems);
        }
    }
    if (!problems.messages.empty()) {
        for (const std::string& message : problems.messages) {
            std::cerr << "hostfile: " << path << ": " << message << '\n';
        }
        std::cerr << "hostfile: " << path << " not written\n";
        return 1;
    }
    if (!WriteFile(path, data)) {
        std::cerr << "hostfile: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}

constexpr const char* kUsageText =
    "usage: hostfile [--kind=drop|config|conference|stats] print FILE\n"
    "       hostfile [--kind=...] set FILE [\"Field = value\"...]\n"
    "       hostfile [--kind=...] create FILE [\"Field = value\"...]\n"
    "Without field arguments, set and create read \"Field = value\" lines from\n"
    "standard input; print writes them.\n";

int Refuse(const std::string& problem) {
    return command_line::RefuseArguments("hostfile", problem, kUsageText, 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (command_line::AnswerVersion("hostfile", argc, argv)) return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << kUsageText;
        return 0;
    }
    const RecordKind* kind = nullptr;
    for (auto it = args.begin(); it != args.end();) {
        if (it->rfind("--kind=", 0) != 0) {
            ++it;
            continue;
        }
        const std::string wanted = it->substr(7);
        kind = hostfile::KindFromOption(wanted);
        if (kind == nullptr) return Refuse("unknown kind \"" + wanted + "\"");
        it = args.erase(it);
    }
    if (args.empty()) return Refuse("no command: print, set or create");
    const std::string& command = args[0];
    if (command != "print" && command != "set" && command != "create") {
        return Refuse("unknown command \"" + command + "\"");
    }
    if (args.size() < 2) return Refuse(command + " needs a FILE");
    const std::string& path = args[1];
    if (kind == nullptr) kind = hostfile::KindFromName(path);
    if (kind == nullptr) {
        std::cerr << "hostfile: cannot tell the kind of record from the name " << path
                  << "; give --kind=drop|config|conference|stats\n";
        return 2;
    }
    std::vector<std::string> lines(args.begin() + 2, args.end());
    if (command == "set") return Change(path, *kind, false, lines);
    if (command == "create") return Change(path, *kind, true, lines);
    if (!lines.empty()) return Refuse("print takes no field lines: \"" + lines[0] + "\"");
    return Print(path, *kind);
}

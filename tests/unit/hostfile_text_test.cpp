#include "tools/hostfile/text_form.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const hostfile::RecordKind& Conferences() { return *hostfile::KindFromOption("conference"); }

std::string Printed(const std::vector<uint8_t>& data) {
    std::ostringstream out;
    hostfile::PrintRecords(out, Conferences(), data);
    return out.str();
}

// Printing a file and reading the print back changes no byte, even where a host left a text's
// length byte past its room (the kit reads such a text cut to the room), while a line that
// gives the field another text writes it.
TEST(HostFileText, APrintReadBackKeepsALengthBytePastTheRoom) {
    struct Row {
        const char* what;
        uint8_t length_byte;
        std::string line;
        uint8_t length_after;
        std::string text_after;  // as printed
    };
    const Row rows[] = {
        {"the print itself", 61, "", 61, "ABCDEFGHIJKLMNOP"},
        {"the same text again", 61, "ConferenceName[1] = \"ABCDEFGHIJKLMNOP\"", 61,
         "ABCDEFGHIJKLMNOP"},
        {"another text", 61, "ConferenceName[1] = \"ABC\"", 3, "ABC"},
        {"a shorter length byte", 5, "ConferenceName[1] = \"ABCDEFGHIJKLMNOP\"", 16,
         "ABCDEFGHIJKLMNOP"},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> file(Conferences().size, 0);
        file[0] = row.length_byte;
        for (int i = 0; i < 16; ++i) file[1 + i] = static_cast<uint8_t>('A' + i);
        const std::string line = row.line.empty() ? Printed(file) : row.line;
        hostfile::Problems problems;
        std::istringstream lines(line);
        for (std::string one; std::getline(lines, one);) {
            hostfile::ApplyLine(file, Conferences(), "line", one, problems);
        }
        EXPECT_TRUE(problems.messages.empty()) << row.what;
        EXPECT_EQ(file[0], row.length_after) << row.what;
        const std::string printed = Printed(file);
        EXPECT_EQ(printed.substr(0, printed.find('\n')),
                  "ConferenceName[1] = \"" + row.text_after + "\"")
            << row.what;
    }
}

}  // namespace

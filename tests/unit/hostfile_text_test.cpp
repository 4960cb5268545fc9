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

// A text whose length byte reaches past the field into the next one (TextFileDir, 255 by the
// kit's layout, has 121 bytes before the next field): its print shows it as the kit reads it,
// and that print read back is no change, while a new text that long is still refused.
TEST(HostFileText, APrintOfATextReachingIntoTheNextFieldReadsBackUnchanged) {
    const hostfile::RecordKind& config = *hostfile::KindFromOption("config");
    std::vector<uint8_t> file(config.size, 0);
    const std::size_t at = HostConfig::At::TextFileDir;
    file[at] = 200;
    for (std::size_t i = 1; i <= 200; ++i) file[at + i] = static_cast<uint8_t>('a' + i % 26);
    std::ostringstream out;
    hostfile::PrintRecords(out, config, file);
    const std::vector<uint8_t> before = file;
    hostfile::Problems problems;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        hostfile::ApplyLine(file, config, "line", line, problems);
    }
    EXPECT_TRUE(problems.messages.empty()) << problems.messages.front();
    EXPECT_EQ(file, before);
    hostfile::ApplyLine(file, config, "line", "TextFileDir = \"" + std::string(200, 'x') + "\"",
                        problems);
    ASSERT_EQ(problems.messages.size(), 1u);
    EXPECT_NE(problems.messages[0].find("longer than its room of 121"), std::string::npos)
        << problems.messages[0];
    EXPECT_EQ(file, before);
}

}  // namespace

#include "kit/screen/shared_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/runtime.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_drive.h"

using pc::Text;

namespace {

// Drive D: is a fresh folder of the test's own.
class SharedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::BootTestMachine({.drives = {{'C', "/"}, folder_.AsDrive('D')}});
        pc::RunTime.IoChecks = false;
    }

    testing_support::TempFolder folder_{"shared_file_"};
};

TEST(ShareMode, PermissionsGiveTheModeByte) {
    struct Row {
        bool read, write;
        uint8_t mode;
    } rows[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
    for (const Row& row : rows) {
        pc::RecordOpenMode = 0;
        SetShareMode(row.read, row.write);
        EXPECT_EQ(pc::RecordOpenMode, row.mode) << row.read << row.write;
    }
    pc::RecordOpenMode = 2;
}

TEST_F(SharedFileTest, AssignSharedPreparesTheVariable) {
    SharedTextFile file;
    EXPECT_EQ(TextFileState(file), 0);  // never assigned
    const std::string long_name(90, 'N');
    AssignShared(file, Text(long_name), false, true);
    EXPECT_EQ(pc::RecordOpenMode, 0x32);
    EXPECT_EQ(file.handle, 0xFFFF);
    EXPECT_EQ(TextFileState(file), 1);
    EXPECT_EQ(file.buffer_size, 128);
    EXPECT_EQ(file.buffer, file.own_buffer);
    EXPECT_EQ(file.open_op, &SharedOpen);
    EXPECT_EQ(std::string(file.name), std::string(79, 'N'));

    pc::TextFile other;
    other.mode = 0x1234;
    EXPECT_EQ(TextFileState(other), 0);
}

TEST_F(SharedFileTest, ReadingWithBothPermissionsOpensDenyNoneReadOnly) {
    folder_.Write("SCREEN.ANS", "line one\r\nline two\r\n");
    SharedTextFile file;
    AssignShared(file, "D:\\SCREEN.ANS", true, true);
    pc::ResetText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(SharedOpenMode(file), 0x40);
    EXPECT_EQ(TextFileState(file), 2);
    EXPECT_EQ(file.transfer_op, &SharedReadTransfer);
    EXPECT_EQ(file.flush_op, &SharedFlushNothing);

    // Another program may write the file meanwhile.
    pc::DosResult writer = pc::DosOpen("D:\\SCREEN.ANS", 0x41);
    EXPECT_TRUE(writer.ok()) << writer.error;
    if (writer.ok()) pc::DosClose(uint16_t(writer.value));

    EXPECT_EQ(pc::ReadLine(file), "line one");
    EXPECT_EQ(pc::ReadLine(file), "line two");
    EXPECT_TRUE(pc::EofText(file));
    pc::CloseText(file);
    EXPECT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(TextFileState(file), 1);
    EXPECT_EQ(file.handle, 0xFFFF);
}

TEST_F(SharedFileTest, ReadingWithoutWritePermissionKeepsWritersOut) {
    folder_.Write("A.TXT", "x");
    SharedTextFile file;
    AssignShared(file, "D:\\A.TXT", true, false);
    pc::ResetText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(SharedOpenMode(file), 0x20);
    EXPECT_EQ(pc::DosOpen("D:\\A.TXT", 0x41).error, pc::dos_error::kSharingViolation);
    pc::DosResult reader = pc::DosOpen("D:\\A.TXT", 0x40);
    EXPECT_TRUE(reader.ok());
    if (reader.ok()) pc::DosClose(uint16_t(reader.value));
    pc::CloseText(file);
}

TEST_F(SharedFileTest, TheShareModeAtTheOpenCounts) {
    folder_.Write("A.TXT", "x");
    SharedTextFile file;
    AssignShared(file, "D:\\A.TXT", true, true);
    SetShareMode(false, false);
    pc::ResetText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(SharedOpenMode(file), 0x10);
    EXPECT_EQ(pc::DosOpen("D:\\A.TXT", 0x40).error, pc::dos_error::kSharingViolation);
    pc::CloseText(file);
}

TEST_F(SharedFileTest, AMissingFileFailsWithError2AndStaysClosed) {
    SharedTextFile file;
    AssignShared(file, "D:\\NOSUCH.ASC", true, true);
    pc::ResetText(file);
    EXPECT_EQ(pc::IOResult(), 2);
    EXPECT_EQ(TextFileState(file), 1);
    EXPECT_EQ(file.handle, 0xFFFF);
}

TEST_F(SharedFileTest, WritingEmptiesAnExistingFile) {
    folder_.Write("OUT.TXT", "old contents that must go");
    SharedTextFile file;
    AssignShared(file, "D:\\OUT.TXT", true, false);
    pc::RewriteText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(SharedOpenMode(file), 0x21);
    EXPECT_EQ(TextFileState(file), 3);
    EXPECT_EQ(file.transfer_op, &SharedWriteTransfer);
    EXPECT_EQ(file.flush_op, &SharedWriteTransfer);
    // Longer than the buffer, so it goes out in several transfers.
    const std::string line(300, 'w');
    pc::WriteLine(file, line);
    pc::WriteText(file, "end");
    pc::CloseText(file);
    EXPECT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(folder_.Read("OUT.TXT"), line + "\r\nend");
}

TEST_F(SharedFileTest, AppendingCreatesAMissingFile) {
    SharedTextFile file;
    AssignShared(file, "D:\\NEW.TXT", true, true);
    pc::AppendText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(SharedOpenMode(file), 0x42);
    EXPECT_EQ(TextFileState(file), 3);  // in-out becomes output
    pc::WriteLine(file, "first");
    pc::CloseText(file);
    EXPECT_EQ(folder_.Read("NEW.TXT"), "first\r\n");
}

TEST_F(SharedFileTest, AppendingKeepsACtrlZAtTheOldEnd) {
    folder_.Write("LIST.DAT", "abc\r\n\x1A");
    SharedTextFile file;
    AssignShared(file, "D:\\LIST.DAT", true, false);
    pc::AppendText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    pc::WriteLine(file, "def");
    pc::CloseText(file);
    EXPECT_EQ(folder_.Read("LIST.DAT"), "abc\r\n\032def\r\n");
}

TEST_F(SharedFileTest, ReadsAFileLongerThanTheBufferInPieces) {
    std::string contents;
    for (int i = 0; i < 40; ++i) contents += "line " + std::to_string(i) + "\r\n";
    folder_.Write("LONG.TXT", contents);
    SharedTextFile file;
    AssignShared(file, "D:\\LONG.TXT", true, true);
    pc::ResetText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(pc::ReadLine(file).str(), "line " + std::to_string(i));
    EXPECT_TRUE(pc::EofText(file));
    pc::CloseText(file);
}

TEST_F(SharedFileTest, ReadTransferFillsTheBuffer) {
    folder_.Write("T.TXT", std::string(200, 'r'));
    SharedTextFile file;
    AssignShared(file, "D:\\T.TXT", true, true);
    pc::ResetText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    file.buffer_pos = 77;
    EXPECT_EQ(SharedReadTransfer(file), 0);
    EXPECT_EQ(file.buffer_end, 128);
    EXPECT_EQ(file.buffer_pos, 0);
    EXPECT_EQ(SharedReadTransfer(file), 0);
    EXPECT_EQ(file.buffer_end, 72);
    EXPECT_EQ(SharedReadTransfer(file), 0);
    EXPECT_EQ(file.buffer_end, 0);
    pc::CloseText(file);
}

TEST_F(SharedFileTest, AShortWriteIsAWriteErrorAndKeepsTheUnwrittenBytesInOrder) {
    SharedTextFile file;
    AssignShared(file, "D:\\FULL.TXT", true, false);
    pc::RewriteText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    for (int i = 0; i < 80; ++i) file.buffer[i] = char('A' + i % 26);
    file.buffer_pos = 80;
    uint16_t result = 0;
    {
        const testing_support::FileSizeLimit limit(50);
        result = SharedWriteTransfer(file);
    }
    EXPECT_EQ(result, kShortWriteError);
    EXPECT_EQ(file.buffer_pos, 30);
    EXPECT_EQ(file.buffer[0], char('A' + 50 % 26));  // the first byte not written
    EXPECT_EQ(SharedWriteTransfer(file), 0);         // room again: the rest follows
    pc::CloseText(file);
    std::string expected;
    for (int i = 0; i < 80; ++i) expected += char('A' + i % 26);
    EXPECT_EQ(folder_.Read("FULL.TXT"), expected);
}

TEST_F(SharedFileTest, AShortWriteReachesTheIoResult) {
    SharedTextFile file;
    AssignShared(file, "D:\\FULL.TXT", true, false);
    pc::RewriteText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    uint16_t result = 0;
    {
        const testing_support::FileSizeLimit limit(10);
        pc::WriteText(file, "more than ten bytes of text");
        result = pc::IOResult();
    }
    EXPECT_EQ(result, 101);
    pc::CloseText(file);
}

}  // namespace

/*
 * Checks record files and buffered text files of the platform layer against real files in a
 * temporary folder, comparing the bytes on disk with what was written. A file variable is assigned
 * a name, opened with a reset, rewrite or append, used, and closed. While an IoChecksOff object
 * lives, a failed step leaves its code for IOResult, which clears it on reading; otherwise the
 * failure is thrown as HaltUnwind. The DriverTest cases replace the operations stored in the text
 * record with tracing ones, to show when the generic layer calls them.
 */
#include "platform/dos/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

// Drive C: is a fresh folder of the test's own.
using FilesTest = testing_support::TempDriveTest;

// Record files.

TEST_F(FilesTest, RecordsAreWrittenSoughtAndReadBack) {
    pc::RecordFile file;
    pc::Assign(file, "C:\\BOARDS.DAT");
    pc::Rewrite(file, 4);
    ASSERT_EQ(pc::IOResult(), 0);
    // The record size of 4 given to Rewrite decides how much is taken from each literal, so the
    // terminating zero stays out: three records make 12 bytes.
    for (const char* record : {"AAAA", "BBBB", "CCCC"}) pc::WriteRecord(file, record);
    EXPECT_EQ(pc::FileSizeRecords(file), 3u);
    pc::Close(file);
    EXPECT_FALSE(file.open);
    EXPECT_EQ(file.handle, pc::kNoHandle);
    EXPECT_EQ(folder_.Read("BOARDS.DAT"), "AAAABBBBCCCC");

    pc::Reset(file, 4);
    // The fifth byte stays zero and ends the string, since a record read fills just the first
    // four.
    char record[5] = {};
    pc::SeekRecord(file, 2);
    pc::ReadRecord(file, record);
    EXPECT_STREQ(record, "CCCC");
    // Records are numbered from 0, so record 1 covers bytes 4 to 7. Writing there replaces them in
    // place and leaves the length at three records.
    pc::SeekRecord(file, 1);
    pc::WriteRecord(file, "bbbb");
    pc::SeekRecord(file, 0);
    pc::ReadRecord(file, record);
    EXPECT_STREQ(record, "AAAA");
    EXPECT_EQ(pc::FileSizeRecords(file), 3u);
    pc::ReadRecord(file, record);  // the size query kept the position
    EXPECT_STREQ(record, "bbbb");
    pc::Close(file);
    EXPECT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(folder_.Read("BOARDS.DAT"), "AAAAbbbbCCCC");
}

TEST_F(FilesTest, ErrorsLeaveIoResultWithChecksOff) {
    // Six bytes hold one whole record of 4 and a rest of 2, which gives the whole, short and
    // past-the-end reads below.
    folder_.Write("SHORT.DAT", "123456");
    pc::IoChecksOff unchecked;
    pc::RecordFile file;
    // The cases share one file variable and run as a sequence: each starts in the state the one
    // before left, so their order matters. The reads, for instance, depend on the reset of the
    // existing file just before them.
    struct Case {
        const char* what;
        void (*step)(pc::RecordFile&);
        uint16_t result;
    } cases[] = {
        {"reset unassigned", [](pc::RecordFile& f) { pc::Reset(f, 4); }, 102},
        {"read not open",
         [](pc::RecordFile& f) {
             char r[4];
             pc::ReadRecord(f, r);
         },
         103},
        {"write not open", [](pc::RecordFile& f) { pc::WriteRecord(f, "abcd"); }, 103},
        {"seek not open", [](pc::RecordFile& f) { pc::SeekRecord(f, 0); }, 103},
        {"close not open", [](pc::RecordFile& f) { pc::Close(f); }, 103},
        {"reset missing",
         [](pc::RecordFile& f) {
             pc::Assign(f, "MISSING.DAT");
             pc::Reset(f, 4);
         },
         2},
        {"reset in missing dir",
         [](pc::RecordFile& f) {
             pc::Assign(f, "NODIR\\X.DAT");
             pc::Reset(f, 4);
         },
         3},
        {"reset existing",
         [](pc::RecordFile& f) {
             // The lower-case name must find SHORT.DAT, as names are matched without regard to
             // case.
             pc::Assign(f, "short.dat");
             pc::Reset(f, 4);
         },
         0},
        {"whole record",
         [](pc::RecordFile& f) {
             char r[4];
             pc::ReadRecord(f, r);
         },
         0},
        {"short record",
         [](pc::RecordFile& f) {
             char r[4];
             pc::ReadRecord(f, r);
         },
         100},
        {"record past the end",
         [](pc::RecordFile& f) {
             char r[4];
             pc::ReadRecord(f, r);
         },
         100},
        {"close", [](pc::RecordFile& f) { pc::Close(f); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.step(file);
        EXPECT_EQ(pc::IOResult(), c.result);
        EXPECT_EQ(pc::IOResult(), 0) << "reading IOResult clears it";
    }
}

TEST_F(FilesTest, AnUncheckedErrorIsARunTimeError) {
    folder_.Write("SHORT.DAT", "12");
    pc::RecordFile file;
    pc::Assign(file, "SHORT.DAT");
    pc::Reset(file, 4);
    char record[4];
    try {
        // Two bytes cannot fill a record of 4. With no IoChecksOff alive, code 100 arrives as an
        // exception and is also left in RunTime.ExitCode.
        pc::ReadRecord(file, record);
        FAIL() << "no run-time error";
    } catch (const pc::HaltUnwind& halt) {
        EXPECT_EQ(halt.code, 100);
        EXPECT_EQ(pc::RunTime.ExitCode, 100);
        EXPECT_FALSE(pc::RunTime.ErrorAddr.IsNull());
    }
    // The failed read left the file open, so it is closed before the variable is assigned another
    // name.
    pc::Close(file);

    pc::Assign(file, "MISSING.DAT");
    EXPECT_THROW(pc::Reset(file, 4), pc::HaltUnwind);
    EXPECT_EQ(pc::RunTime.ExitCode, 2);
    EXPECT_FALSE(file.open);
}

TEST_F(FilesTest, ResetOpensWithRecordOpenMode) {
    folder_.Write("DROP.DAT", "abcd");
    EXPECT_EQ(pc::RecordOpenMode, 2);
    pc::IoChecksOff unchecked;
    pc::RecordFile file;
    pc::Assign(file, "DROP.DAT");

    // Reset takes its access and sharing bits from this global at the moment of opening. Deny-all
    // therefore turns away both the plain DosOpen and a second Reset of the same file.
    pc::RecordOpenMode = pc::open_mode::kReadWrite | pc::open_mode::kDenyAll;
    pc::Reset(file, 4);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(pc::DosOpen("DROP.DAT", pc::open_mode::kRead).error,
              pc::dos_error::kSharingViolation);
    pc::RecordFile second;
    pc::Assign(second, "DROP.DAT");
    pc::Reset(second, 4);
    EXPECT_EQ(pc::IOResult(), pc::dos_error::kSharingViolation);
    pc::Close(file);

    pc::RecordOpenMode = pc::open_mode::kRead | pc::open_mode::kDenyNone;
    pc::Reset(file, 4);
    ASSERT_EQ(pc::IOResult(), 0);
    // Reset succeeds on a file opened for reading alone; the mode makes itself felt at the first
    // write, which is refused and leaves the content alone.
    pc::WriteRecord(file, "wxyz");
    EXPECT_EQ(pc::IOResult(), pc::dos_error::kAccessDenied);
    pc::Reset(file, 2);  // an open file is closed first
    EXPECT_EQ(pc::IOResult(), 0);
    // The new record size counts at once: the same 4 bytes are now two records of 2.
    EXPECT_EQ(pc::FileSizeRecords(file), 2u);
    pc::Close(file);
    EXPECT_EQ(folder_.Read("DROP.DAT"), "abcd");
}

// Text files.

std::vector<std::string> ReadAllLines(pc::TextFile& file) {
    // The end is tested before each read, so an empty file gives no lines at all, while a last
    // line without a line end still counts as one.
    std::vector<std::string> lines;
    while (!pc::EofText(file)) lines.push_back(pc::ReadLine(file).str());
    return lines;
}

// One file content and the lines it must be read as; what names the case in a failure message.
struct LinesCase {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
};

TEST_F(FilesTest, LinesEndAtCrLfCrOrLfAndAtCtrlZ) {
    // Longer than the 255 characters a line can return. The other 45 are dropped with the line, so
    // the next read starts at the following line and not in the middle of this one.
    const std::string long_line(300, 'x');
    const LinesCase cases[] = {
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"LF only", "one\ntwo\n", {"one", "two"}},
        {"CR only", "one\rtwo\r", {"one", "two"}},
        {"last line without end", "one\r\ntwo", {"one", "two"}},
        {"empty lines", "\r\n\n\r\nx", {"", "", "", "x"}},
        {"empty file", "", {}},
        {"Ctrl-Z ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
        {"Ctrl-Z after the last line", "one\r\n\x1A", {"one"}},
        {"long line", long_line + "\r\nnext\r\n", {long_line.substr(0, 255), "next"}},
        {"long line ending in LF", long_line + "\nnext", {long_line.substr(0, 255), "next"}},
        {"CR LF across the buffer", std::string(127, 'a') + "\r\nb", {std::string(127, 'a'), "b"}},
    };
    // In the last case 127 letters and the CR fill the 128-byte buffer, and the LF arrives with
    // the next fill. It must still be taken as part of the same line end, or an empty line would
    // appear before the b.
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.what);
        folder_.Write("LINES.TXT", c.content);
        pc::TextFile file;
        pc::AssignText(file, "C:\\LINES.TXT");
        pc::ResetText(file);
        ASSERT_EQ(pc::IOResult(), 0);
        EXPECT_EQ(ReadAllLines(file), c.lines);
        // At the end, further reads are no error: a line comes back empty, a character as Ctrl-Z,
        // and IOResult stays 0.
        EXPECT_TRUE(pc::EofText(file));
        EXPECT_EQ(pc::ReadLine(file), "");
        EXPECT_EQ(pc::ReadChar(file), '\x1A');
        pc::CloseText(file);
        EXPECT_EQ(pc::IOResult(), 0);
    }
}

TEST_F(FilesTest, CharactersAndLineEnds) {
    folder_.Write("CHARS.TXT", "ab\r\nc");
    pc::TextFile file;
    pc::AssignText(file, "CHARS.TXT");
    pc::ResetText(file);
    EXPECT_FALSE(pc::EolnText(file));
    EXPECT_EQ(pc::ReadChar(file), 'a');
    EXPECT_EQ(pc::ReadChar(file), 'b');
    // The end of a line is seen without being consumed: the CR is still there for the next
    // ReadChar. Unlike ReadLine, ReadChar hands out CR and LF as two separate characters.
    EXPECT_TRUE(pc::EolnText(file));
    EXPECT_FALSE(pc::EofText(file));
    EXPECT_EQ(pc::ReadChar(file), '\r');
    EXPECT_EQ(pc::ReadChar(file), '\n');
    EXPECT_EQ(pc::ReadChar(file), 'c');
    // The end of the file counts as the end of a line too.
    EXPECT_TRUE(pc::EolnText(file));
    EXPECT_TRUE(pc::EofText(file));
    EXPECT_EQ(pc::ReadChar(file), '\x1A');
    pc::CloseText(file);
}

TEST_F(FilesTest, AssignTextFillsTheRecordForTheDosDriver) {
    pc::TextFile file;
    // Longer than the name field, to show that the name is cut to 79 characters and still ends
    // with a zero.
    const std::string long_name(100, 'N');
    pc::AssignText(file, long_name);
    EXPECT_EQ(file.mode, static_cast<uint16_t>(pc::TextMode::Closed));
    EXPECT_EQ(file.handle, pc::kNoHandle);
    EXPECT_EQ(file.buffer_size, 128);
    EXPECT_EQ(file.buffer, file.own_buffer);
    EXPECT_NE(file.open_op, nullptr);
    EXPECT_EQ(std::strlen(file.name), 79u);
}

TEST_F(FilesTest, ABufferOfTheProgramsOwnMovesTheTextInItsSize) {
    char buffer[96];
    pc::TextFile file;
    pc::AssignText(file, "OWN.TXT");
    // Must follow AssignText, which points the record back at its own 128-byte buffer. The array
    // has to stay alive until the file is closed.
    pc::SetTextBuffer(file, buffer, sizeof buffer);
    pc::RewriteText(file);
    const std::string block(300, 'y');
    pc::WriteText(file, block);
    // 300 characters fill the 96-byte buffer three times, which makes 288; the last 12 wait in it
    // until CloseText.
    EXPECT_EQ(folder_.Read("OWN.TXT"), block.substr(0, 288)) << "three full buffers are out";
    pc::CloseText(file);
    pc::AssignText(file, "OWN.TXT");
    pc::SetTextBuffer(file, buffer, sizeof buffer);
    pc::ResetText(file);
    // This call does the first read, because finding out whether the file has ended means looking
    // at its next byte.
    EXPECT_FALSE(pc::EofText(file));
    EXPECT_EQ(file.buffer_end, sizeof buffer) << "the first read fills the buffer given";
    EXPECT_EQ(pc::ReadLine(file).view(), block.substr(0, 255));
    EXPECT_TRUE(pc::EofText(file));
    pc::CloseText(file);
}

TEST_F(FilesTest, WrittenTextReachesTheFileThroughTheBuffer) {
    pc::TextFile file;
    pc::AssignText(file, "OUT.TXT");
    pc::RewriteText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(file.mode, static_cast<uint16_t>(pc::TextMode::Output));
    const std::string block(300, 'z');
    pc::WriteText(file, block);
    pc::WriteLine(file, "end");
    // Two buffers of 128 are on disk. The remaining 44 characters and the 5 of the line "end" fit
    // in the third, so they stay in memory until FlushText.
    EXPECT_EQ(folder_.Read("OUT.TXT"), block.substr(0, 256)) << "two full buffers are out";
    pc::FlushText(file);
    EXPECT_EQ(folder_.Read("OUT.TXT"), block + "end\r\n");
    pc::WriteLine(file, "more");
    pc::CloseText(file);
    EXPECT_EQ(pc::IOResult(), 0);
    EXPECT_EQ(file.mode, static_cast<uint16_t>(pc::TextMode::Closed));
    EXPECT_EQ(folder_.Read("OUT.TXT"), block + "end\r\nmore\r\n");

    // A closed file can be opened again under its name without a new AssignText.
    pc::RewriteText(file);  // empties the file
    pc::CloseText(file);
    EXPECT_EQ(folder_.Read("OUT.TXT"), "");
}

TEST_F(FilesTest, AppendCreatesAMissingFileAndReplacesAFinalCtrlZ) {
    struct Case {
        const char* what;
        bool exists;
        std::string before;
        std::string after;
    } cases[] = {
        {"missing file", false, "", "new\r\n"},
        {"plain end", true, "old\r\n", "old\r\nnew\r\n"},
        {"final Ctrl-Z", true, "old\r\n\x1A", "old\r\nnew\r\n"},
        {"Ctrl-Z inside stays", true, "o\x1Ald\r\n", "o\x1Ald\r\nnew\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both spellings are removed because the host may treat them as two files. A file that
        // exists is found under its upper-case name, while one that is created takes the name as
        // given.
        fs::remove(folder_.Path("LOG.TXT"));
        fs::remove(folder_.Path("log.txt"));
        if (c.exists) folder_.Write("LOG.TXT", c.before);
        pc::TextFile file;
        pc::AssignText(file, "log.txt");
        pc::AppendText(file);
        ASSERT_EQ(pc::IOResult(), 0);
        EXPECT_EQ(file.mode, static_cast<uint16_t>(pc::TextMode::Output));
        pc::WriteLine(file, "new");
        pc::CloseText(file);
        EXPECT_EQ(pc::IOResult(), 0);
        // A Ctrl-Z is replaced just when it is the file's last byte. One further inside stays, and
        // the new line goes to the true end of the file.
        EXPECT_EQ(folder_.Read(c.exists ? "LOG.TXT" : "log.txt"), c.after);
    }
}

TEST_F(FilesTest, AppendWithoutWritingLeavesTheFileAsItWas) {
    folder_.Write("LOG.TXT", "old\x1A");
    pc::TextFile file;
    pc::AssignText(file, "LOG.TXT");
    // Opening for append leaves the final Ctrl-Z on disk. It goes when text is written over it, so
    // closing without writing keeps the file byte for byte.
    pc::AppendText(file);
    pc::CloseText(file);
    EXPECT_EQ(folder_.Read("LOG.TXT"), "old\x1A");
}

TEST_F(FilesTest, TextOperationsInTheWrongStateGiveTheirErrors) {
    folder_.Write("IN.TXT", "line\r\n");
    pc::IoChecksOff unchecked;
    pc::TextFile never;  // never assigned
    pc::ResetText(never);
    EXPECT_EQ(pc::IOResult(), 102);

    pc::TextFile file;
    pc::AssignText(file, "IN.TXT");
    // Assigned but not yet opened: reading, writing, closing and asking for the end each give 103.
    // EofText also answers true, so a loop that reads until the end stops.
    pc::ReadLine(file);
    EXPECT_EQ(pc::IOResult(), 103);
    pc::WriteText(file, "x");
    EXPECT_EQ(pc::IOResult(), 103);
    pc::CloseText(file);
    EXPECT_EQ(pc::IOResult(), 103);
    EXPECT_TRUE(pc::EofText(file));
    EXPECT_EQ(pc::IOResult(), 103);

    // The errors above did no harm to the assigned record, which still opens normally.
    pc::ResetText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    // The direction matters once the file is open: writing to an input file gives 105, and reading
    // from an output file, further down, gives 104.
    pc::WriteLine(file, "x");
    EXPECT_EQ(pc::IOResult(), 105);
    pc::CloseText(file);

    pc::AssignText(file, "OUT.TXT");
    pc::RewriteText(file);
    ASSERT_EQ(pc::IOResult(), 0);
    pc::ReadLine(file);
    EXPECT_EQ(pc::IOResult(), 104);
    pc::ReadChar(file);
    EXPECT_EQ(pc::IOResult(), 104);
    EXPECT_TRUE(pc::EolnText(file));
    EXPECT_EQ(pc::IOResult(), 104);
    pc::CloseText(file);
    EXPECT_EQ(pc::IOResult(), 0);

    pc::AssignText(file, "MISSING.TXT");
    pc::ResetText(file);
    EXPECT_EQ(pc::IOResult(), 2);
    // A failed open leaves the record closed and without a handle, and creates no file.
    EXPECT_EQ(file.mode, static_cast<uint16_t>(pc::TextMode::Closed));
    EXPECT_EQ(file.handle, pc::kNoHandle);
    EXPECT_FALSE(fs::exists(folder_.Path("MISSING.TXT")));
}

TEST_F(FilesTest, InputIsOpenedReadOnlyInCompatibilityMode) {
    folder_.Write("IN.TXT", "line\r\n");
    pc::TextFile file;
    pc::AssignText(file, "IN.TXT");
    pc::ResetText(file);
    // Compatibility sharing denies nothing: another handle may still write the file.
    pc::DosResult writer = pc::DosOpen("IN.TXT", pc::open_mode::kWrite | pc::open_mode::kDenyNone);
    EXPECT_TRUE(writer.ok());
    // Closed before the next open, because a deny-write open is refused while another handle may
    // write.
    pc::DosClose(static_cast<uint16_t>(writer.value));
    // Reading alone: an open that denies writing is still allowed.
    pc::DosResult denier = pc::DosOpen("IN.TXT", pc::open_mode::kRead | pc::open_mode::kDenyWrite);
    EXPECT_TRUE(denier.ok());
    pc::DosClose(static_cast<uint16_t>(denier.value));
    pc::CloseText(file);
}

// A driver of the test's own, to see the generic layer call the operations in the record.
struct Trace {
    // One entry for each operation, closed by a semicolon: O with the low digit of the mode, W
    // with the number of bytes waiting, and R, F and C for read, flush and close.
    std::string calls;
    std::string written;
    uint16_t unwritten = 0;  // bytes the next write transfer leaves behind
};
// The driver operations are plain functions that receive just the file record, so they report to
// the tests through this global. Each test starts with a fresh one from SetUp.
Trace trace;

uint16_t TraceWrite(pc::TextFile& f) {
    trace.calls += "W" + std::to_string(f.buffer_pos) + ";";
    // Takes all but the last unwritten bytes and leaves their number in buffer_pos. The result
    // stays 0, so the generic layer can learn of the shortfall from buffer_pos alone.
    trace.written.append(f.buffer, f.buffer_pos - trace.unwritten);
    f.buffer_pos = trace.unwritten;
    return 0;
}
uint16_t TraceRead(pc::TextFile& f) {
    trace.calls += "R;";
    // Recognised by the whole log, so the trace has to be cleared before the file is opened for
    // input. The first read delivers three bytes, which fit the buffer of 4; later ones deliver
    // none, which means the end of the file.
    const bool first = trace.calls == "O1;R;";
    std::memcpy(f.buffer, "ab\n", 3);
    f.buffer_pos = 0;
    f.buffer_end = first ? 3 : 0;
    return 0;
}
uint16_t TraceFlush(pc::TextFile&) {
    trace.calls += "F;";
    return 0;
}
uint16_t TraceClose(pc::TextFile& f) {
    trace.calls += "C;";
    f.mode = static_cast<uint16_t>(pc::TextMode::Closed);
    return 0;
}
uint16_t TraceOpen(pc::TextFile& f) {
    trace.calls += "O" + std::to_string(f.mode & 0x0F) + ";";
    const bool input = f.mode == static_cast<uint16_t>(pc::TextMode::Input);
    f.transfer_op = input ? TraceRead : TraceWrite;
    f.flush_op = TraceFlush;
    f.close_op = TraceClose;
    // An append arrives as InOut. The open operation itself must turn it into Output, the mode in
    // which the file is then written.
    if (f.mode == static_cast<uint16_t>(pc::TextMode::InOut)) {
        f.mode = static_cast<uint16_t>(pc::TextMode::Output);
    }
    return 0;
}

class DriverTest : public testing_support::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        trace = Trace{};
        pc::AssignText(file_, "ANY");
        // Comes after AssignText, which stores the DOS driver's open operation here. The other
        // operations are filled in by TraceOpen, so no real file is touched.
        file_.open_op = TraceOpen;
        file_.buffer_size = 4;
    }
    pc::TextFile file_;
};

TEST_F(DriverTest, TheGenericLayerCallsTheDriversOperations) {
    pc::AppendText(file_);
    pc::WriteText(file_, "abcdef");
    pc::WriteLine(file_, "");
    pc::CloseText(file_);
    // "abcd" fills the buffer and goes out, and "ef" waits through the first flush. The line end
    // then completes a second four bytes. Each write call ends with a flush, and the close finds
    // nothing left to write.
    EXPECT_EQ(trace.calls, "O3;W4;F;W4;F;C;");
    EXPECT_EQ(trace.written, "abcdef\r\n");

    trace = Trace{};
    pc::ResetText(file_);
    EXPECT_EQ(pc::ReadLine(file_), "ab");
    EXPECT_TRUE(pc::EofText(file_));
    pc::CloseText(file_);
    // The first read supplies the line, the second finds the end. An input file is closed without
    // a flush.
    EXPECT_EQ(trace.calls, "O1;R;R;C;");
}

TEST_F(DriverTest, BytesADriverCouldNotWriteAreADiskWriteError) {
    pc::RewriteText(file_);
    // Of "abcd" the driver takes "abc" and leaves the d behind, which is reported as 101. The d is
    // then dropped from the buffer, so the next text starts clean.
    trace.unwritten = 1;
    pc::IoChecksOff unchecked;
    pc::WriteText(file_, "abcd");
    EXPECT_EQ(pc::IOResult(), 101);
    trace.unwritten = 0;
    pc::WriteText(file_, "xy");
    EXPECT_EQ(pc::IOResult(), 0);
    pc::CloseText(file_);
    EXPECT_EQ(trace.written, "abcxy") << "the lost byte is not written again later";
}

TEST_F(FilesTest, AFullDiskIsADiskWriteErrorForRecordsAndText) {
    pc::RecordFile records;
    pc::Assign(records, "REC.DAT");
    pc::Rewrite(records, 600);
    pc::TextFile text;
    pc::AssignText(text, "TEXT.TXT");
    pc::RewriteText(text);
    // Both files are opened before the limit of 1000 bytes applies, so it is the writes that meet
    // it. The first record takes 600 bytes and the second finds room for 400. The text gets seven
    // buffers out, 896 bytes, and 104 bytes of the eighth.
    EXPECT_TRUE(testing_support::SucceedsUnderFileSizeLimit(1000, [&] {
        pc::IoChecksOff unchecked;
        char record[600] = {};
        pc::WriteRecord(records, record);
        const bool first_fits = pc::IOResult() == 0;
        pc::WriteRecord(records, record);
        const bool second_short = pc::IOResult() == 101;
        pc::WriteText(text, std::string(1100, 't'));
        const bool text_short = pc::IOResult() == 101;
        // The codes are folded into one bool, the single answer the helper checks.
        return first_fits && second_short && text_short;
    }));
    EXPECT_EQ(fs::file_size(folder_.Path("REC.DAT")), 1000u);
    EXPECT_EQ(fs::file_size(folder_.Path("TEXT.TXT")), 1000u);
    pc::Close(records);
    pc::CloseText(text);
}

}  // namespace

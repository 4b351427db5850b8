// The file layer under the reader and the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "File.h"
#include "ScriptTestSupport.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>
#include "platform/FaultFileSystem.h"

using namespace std::string_literals;
using tavrin::CFileException;
using tavrin::CReadFile;
using tavrin::CWriteFile;

namespace {

// Reads at random positions, near and far, agree with the file's bytes,
// whichever of the kept blocks (or none) holds them.
TEST(ReadFile, ReadsAtAnyPositionAcrossBlocks) {
    CTempDir dir;
    const std::string path = dir.File("bytes.bin");
    // The fixed seed gives the same bytes, positions and sizes on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    // Three full blocks and part of a fourth, so reads near the end also meet a short last block.
    std::string bytes(3 * CReadFile::kBlockSize + 1234, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    WriteFileBytes(path, bytes);

    CReadFile file;
    ASSERT_TRUE(file.Open(path));
    std::string buffer(70000, '\0');
    for (int i = 0; i < 2000; ++i) {
        // Positions run up to 9 bytes past the end, where Seek must succeed and Read must return
        // 0.
        const uint64_t at = random() % (bytes.size() + 10);
        const size_t size = random() % buffer.size();
        file.Seek(at);
        const size_t read = file.Read(buffer.data(), size);
        // The check for the end comes first because the subtraction is unsigned: with at 3 past
        // the end it would wrap to a huge number, and size would be expected instead of 0.
        const size_t expected = at >= bytes.size() ? 0 : std::min<size_t>(size, bytes.size() - at);
        ASSERT_EQ(read, expected) << at << " " << size;
        ASSERT_EQ(buffer.compare(0, read, bytes, at, read), 0) << at;
        // The position moves by the bytes delivered, not the bytes asked for.
        ASSERT_EQ(file.GetPosition(), at + read);
    }
    EXPECT_EQ(file.Read(buffer.data(), 0), 0u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

TEST(ReadFile, LinesAndTheLineLimit) {
    CTempDir dir;
    const std::string path = dir.File("lines.txt");
    const std::string across(CReadFile::kBlockSize + 10, 'x');  // a line across two blocks
    // The line of y is one byte over the limit of kBlockSize + 100 passed below, while the line of
    // x is 90 under it. The last line has no LF and must still come out as a line.
    WriteFileBytes(path, "a\r\n\nb" + "\n"s + across + "\n" + std::string(CReadFile::kBlockSize + 101, 'y') + "\n" + "last");
    CReadFile file;
    ASSERT_TRUE(file.Open(path));
    std::string_view line;
    std::string spill;
    const struct {
        CReadFile::ELine result;
        std::string line;
    } expected[] = {
        {CReadFile::ELine::kLine, "a\r"}, {CReadFile::ELine::kLine, ""},      {CReadFile::ELine::kLine, "b"},
        {CReadFile::ELine::kLine, across}, {CReadFile::ELine::kTooLong, ""},  {CReadFile::ELine::kLine, "last"},
        {CReadFile::ELine::kEnd, ""},     {CReadFile::ELine::kEnd, ""},
    };
    // ReadLine drops the LF but keeps a CR. A line over the limit gives an empty view and is
    // passed over, so the next call returns "last"; the end then repeats.
    for (const auto& step : expected) {
        EXPECT_EQ(file.ReadLine(line, spill, CReadFile::kBlockSize + 100), step.result);
        EXPECT_EQ(line, step.line);
        EXPECT_LE(spill.size(), CReadFile::kBlockSize + 100);
    }
}

// A line may end on the last byte of a block or have its LF open the next.
TEST(ReadFile, LinesEndingAtABlockBoundary) {
    CTempDir dir;
    const std::string path = dir.File("bounds.txt");
    // The LF after these bytes is the last byte of the first block. The second line then fills the
    // whole second block, and its LF is the first byte of the third.
    const std::string first(CReadFile::kBlockSize - 1, 'p');
    const std::string second(CReadFile::kBlockSize, 'q');
    WriteFileBytes(path, first + "\n" + second + "\n" + "r\r\n");
    CReadFile file;
    ASSERT_TRUE(file.Open(path));
    std::string_view line;
    std::string spill;
    for (const std::string& expected : {first, second, "r\r"s}) {
        // The second line is exactly as long as the limit, so the limit is inclusive.
        ASSERT_EQ(file.ReadLine(line, spill, CReadFile::kBlockSize), CReadFile::ELine::kLine);
        EXPECT_EQ(line, expected);
    }
    // The lines with their ends take kBlockSize, kBlockSize + 1 and 3 bytes, which adds up to 2 *
    // kBlockSize + 4.
    EXPECT_EQ(file.GetPosition(), 2 * CReadFile::kBlockSize + 4);
    EXPECT_EQ(file.ReadLine(line, spill, CReadFile::kBlockSize), CReadFile::ELine::kEnd);
}

TEST(ReadFile, OpenFailures) {
    CTempDir dir;
    CReadFile file;
    // A missing file is a plain false, while a directory throws, so a caller of Open has to handle
    // both.
    EXPECT_FALSE(file.Open(dir.File("missing")));
    try {
        file.Open(dir.Path().string());
        FAIL() << "a directory opened as a file";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.GetText(), dir.Path().string() + ": Is a directory");
    }
    EXPECT_FALSE(file.IsOpen());
    char byte;
    EXPECT_THROW(file.Read(&byte, 1), CFileException);  // not open
}

TEST(WriteFile, WritesAllOrThrows) {
    CTempDir dir;
    const std::string path = dir.File("out.bin");
    CWriteFile file;
    ASSERT_TRUE(file.Open(path));
    file.Write("abc", 3);
    ASSERT_TRUE(file.Open(path));  // the first is abandoned, the file truncated
    file.Write("de", 2);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "de");
    EXPECT_THROW(file.Write("x", 1), CFileException);
    EXPECT_FALSE(file.Open(dir.File("no/such/file")));

    // On Linux this device opens normally and fails each write for lack of space. The error must
    // come from Write itself, so even one byte may not wait unreported until Close.
    ASSERT_TRUE(file.Open("/dev/full"));
    try {
        file.Write("x", 1);
        FAIL() << "writing to /dev/full succeeded";
    } catch (const CFileException& error) {
        char text[8];
        error.GetErrorText(text, sizeof text);
        EXPECT_STREQ(text, "/dev/fu");  // cut to the buffer, NUL kept
    }
}

// ------------------------------------------------ faults of the file system

// Every fault the OS can raise reaches the caller of the file layer as the
// file's name and the OS's text, whichever call meets it.
TEST(FileFaults, EachCallReportsItsOwnError) {
    CTempDir dir;
    const std::string path = dir.File("f.bin");
    WriteFileBytes(path, std::string(3 * CReadFile::kBlockSize, 'x'));
    CFaultFileSystem faulty;
    tavrin::CFileSystemOverride use(faulty);
    const struct {
        const char* what;
        void (*arm)(CFaultFileSystem::CFaults&);
        void (*act)(const std::string& path);
        std::string text;  // after "path: "
    } cases[] = {
        {"read in the second block", [](auto& f) { f.readFailsAt = CReadFile::kBlockSize + 1; },
         [](const std::string& p) {
             CReadFile file;
             ASSERT_TRUE(file.Open(p));
             std::string buffer(CReadFile::kBlockSize + 10, '\0');
             file.Read(buffer.data(), buffer.size());
         },
         "Input/output error"},
        {"directory-like open", [](auto& f) { f.unreadable = EISDIR; },
         [](const std::string& p) { CReadFile().Open(p); }, "Is a directory"},
        {"close after reading", [](auto& f) { f.closeError = EIO; },
         [](const std::string& p) {
             CReadFile file;
             ASSERT_TRUE(file.Open(p));
             file.Close();
         },
         "Input/output error"},
        {"write past the limit", [](auto& f) { f.writeFailsAfter = 4; },
         [](const std::string& p) {
             CWriteFile file;
             ASSERT_TRUE(file.Open(p));
             file.Write("abc", 3);
             file.Write("de", 2);
         },
         "No space left on device"},
        {"buffered bytes at close", [](auto& f) { f.writeFailsAfter = 0; },
         [](const std::string& p) {
             CWriteFile file;
             file.SetBufferSize(100);
             ASSERT_TRUE(file.Open(p));
             file.Write("abc", 3);
             file.Close();
         },
         "No space left on device"},
        {"close after writing", [](auto& f) { f.closeError = EIO; },
         [](const std::string& p) {
             CWriteFile file;
             ASSERT_TRUE(file.Open(p));
             file.Write("abc", 3);
             file.Close();
         },
         "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        faulty.faults = {};
        c.arm(faulty.faults);
        try {
            c.act(path);
            ADD_FAILURE() << "no error";
        } catch (const CFileException& error) {
            EXPECT_EQ(error.GetText(), path + ": " + c.text);
        }
    }
}

TEST(FileFaults, RefusedOpensAndShortWrites) {
    CTempDir dir;
    const std::string path = dir.File("f.bin");
    CFaultFileSystem faulty;
    tavrin::CFileSystemOverride use(faulty);
    faulty.faults.refuseOpen = EACCES;
    EXPECT_FALSE(CWriteFile().Open(path));
    EXPECT_FALSE(CReadFile().Open(path));
    EXPECT_EQ(faulty.opens, 2);

    // A write the OS takes in pieces still writes every byte, in order.
    faulty.faults = {};
    faulty.faults.writeLimit = 3;
    CWriteFile file;
    ASSERT_TRUE(file.Open(path));
    file.Write("0123456789", 10);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
    EXPECT_EQ(faulty.writes, 4);
}

// The reader gives up a file whose read fails: the failing read records the
// error's text, later reads fail without a word, and Close resets it.
TEST(FileFaults, ReaderAbandonsAFileWhoseReadFails) {
    CTempDir dir;
    const std::string path = dir.File("s.csv");
    const std::string filler(100, 'f');
    std::string script;
    while (script.size() < 2 * CReadFile::kBlockSize) script += "Comment," + filler + "\r\n";
    WriteFileBytes(path, script);
    CFaultFileSystem faulty;
    tavrin::CFileSystemOverride use(faulty);
    faulty.faults.readFailsAt = CReadFile::kBlockSize + 1;

    CTavrinReader1 reader;
    reader.SetFileName(path.c_str());
    reader.SetDecodeVersion("1");
    ASSERT_EQ(reader.Open(), 1);
    COwnedList columns;
    uint32_t start = 0;
    int lines = 0;
    while (reader.ReadCSV(columns.Get(), start)) ++lines;
    EXPECT_EQ(lines, static_cast<int>(CReadFile::kBlockSize / (filler.size() + 10)));
    const tavrin::CErrorRecord first = reader.GetErrorRecord();
    EXPECT_EQ(first.message, path + ": Input/output error");
    EXPECT_EQ(first.source, "TavrinReader");
    EXPECT_FALSE(first.hasDetail);
    const int reads = faulty.reads;
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);
    EXPECT_EQ(reader.UndoReadCSV(), 0);
    EXPECT_EQ(faulty.reads, reads);  // abandoned: the file is not touched again
    EXPECT_EQ(reader.GetErrorRecord().line, first.line);
    EXPECT_EQ(reader.Close(), 1);
    EXPECT_EQ(reader.GetDecodeVersion(), "0");
}

// The writer's WriteCSV keeps its file open after a file error, so a later
// line is written; Close lets a failed close through to its caller.
TEST(FileFaults, WriterKeepsItsFileAfterAWriteErrorAndThrowsFromClose) {
    CTempDir dir;
    const std::string path = dir.File("w.csv");
    CFaultFileSystem faulty;
    tavrin::CFileSystemOverride use(faulty);
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    EXPECT_EQ(writer.WriteCSV(COwnedList({"Comment"s, "one"s}).Get()), 1);
    faulty.faults.writeFailsAfter = 13;
    EXPECT_EQ(writer.WriteCSV(COwnedList({"Comment"s, "two"s}).Get()), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, path + ": No space left on device");
    EXPECT_EQ(writer.GetErrorRecord().source, "TavrinWriter");
    faulty.faults = {};
    EXPECT_EQ(writer.WriteCSV(COwnedList({"Comment"s, "three"s}).Get()), 1);
    faulty.faults.closeError = EIO;
    try {
        writer.Close();
        ADD_FAILURE() << "the failed close was not let through";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.GetText(), path + ": Input/output error");
    }
    EXPECT_EQ(ReadFileBytes(path), "Comment,one\r\nComment,three\r\n");

    // A refused create names the file.
    faulty.faults = {};
    faulty.faults.refuseOpen = EACCES;
    CTavrinWriter1 refused;
    refused.SetFileName(path.c_str());
    EXPECT_EQ(refused.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 0);
    EXPECT_EQ(refused.GetErrorRecord().message, TavrinMessage::kCannotOpenPrefix + path);
}

}  // namespace

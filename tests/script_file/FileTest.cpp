// The file layer under the reader and the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "File.h"
#include "ScriptTestSupport.h"

using namespace std::string_literals;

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

}  // namespace

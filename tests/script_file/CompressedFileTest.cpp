// The compressed form: the file layer reads a compressed file as its
// content, and the reader reads a compressed script of every record form as
// it reads the uncompressed one, positions and re-reads included.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "File.h"
#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include <tavrinscript/FileException.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

using namespace std::string_literals;

namespace {

// Content of size bytes that compresses, but not to nothing.
std::string Content(size_t size) {
    std::mt19937 random(7);
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += "row " + std::to_string(random() % 100000) + ",";
    text.resize(size);
    return text;
}

void WriteCompressed(const std::string& path, const std::string& content, size_t piece) {
    tavrin::CWriteFile file;
    file.SetCompression(3);
    ASSERT_TRUE(file.Open(path));
    for (size_t at = 0; at < content.size(); at += piece) file.Write(content.data() + at, std::min(piece, content.size() - at));
    file.Close();
}

std::string ReadAll(tavrin::CReadFile& file, uint64_t from, size_t size) {
    std::string out(size, '\0');
    file.Seek(from);
    out.resize(file.Read(out.data(), size));
    return out;
}

// Content sizes around the frame size, written in pieces of several sizes:
// every read anywhere gives the content's bytes.
TEST(CompressedFile, ReadsItsContentAtEveryOffset) {
    CTempDir dir;
    const size_t frame = 1024 * 1024;
    const struct {
        size_t size;
        size_t piece;
    } cases[] = {{0, 1}, {1, 1}, {frame - 1, 4096}, {frame, frame}, {frame + 1, 7}, {3 * frame + 12345, 65536}};
    for (const auto& c : cases) {
        const std::string content = Content(c.size);
        const std::string path = dir.File("c" + std::to_string(c.size));
        WriteCompressed(path, content, c.piece);
        EXPECT_LT(ReadFileBytes(path).size(), c.size + 100) << c.size;
        tavrin::CReadFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_TRUE(file.IsCompressed());
        EXPECT_EQ(ReadAll(file, 0, c.size + 10), content) << c.size;
        // Far jumps both ways, across frame ends.
        for (uint64_t at : {uint64_t{0}, uint64_t{frame - 3}, uint64_t{2 * frame + 5}, uint64_t{17}, uint64_t{frame}}) {
            if (at > c.size) continue;
            EXPECT_EQ(ReadAll(file, at, 100), content.substr(at, 100)) << c.size << " at " << at;
        }
        EXPECT_EQ(ReadAll(file, c.size, 10), "");
    }
}

// The usual tool uncompresses the file to the content.
TEST(CompressedFile, ZstdUncompressesIt) {
    CTempDir dir;
    const std::string content = Content(2 * 1024 * 1024 + 99);
    const std::string path = dir.File("c.zst");
    WriteCompressed(path, content, 1000);
    const std::string command = "zstd -q -d -c '" + path + "' > '" + dir.File("out") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("out")), content);
}

// A damaged compressed file is refused with a reason, never read as other
// bytes; a zstd file without a seek table is told apart.
TEST(CompressedFile, DamageIsReported) {
    CTempDir dir;
    const std::string path = dir.File("c.zst");
    WriteCompressed(path, Content(300000), 4096);
    const std::string good = ReadFileBytes(path);
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a frame byte changed", good.substr(0, 20) + "\x55"s + good.substr(21), "a frame does not uncompress"},
        {"the table's size field changed", good.substr(0, good.size() - 9 - 8 - 4) + "\x7F\x00\x00\x00"s +
                                               good.substr(good.size() - 9 - 8),
         "seek table does not describe it"},
        {"bytes inserted before the table", good.substr(0, 50) + "xx" + good.substr(50), "seek table does not describe it"},
        {"cut short", good.substr(0, good.size() - 3), "without a seek table"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.bytes);
        tavrin::CReadFile file;
        try {
            if (file.Open(path)) ReadAll(file, 0, 400000);
            ADD_FAILURE() << c.what << ": read without a word";
        } catch (const tavrin::CFileException& error) {
            EXPECT_NE(error.GetText().find(c.reason), std::string::npos) << c.what << ": " << error.GetText();
        }
    }
    // Compressed by the usual tool, which writes no seek table.
    WriteFileBytes(dir.File("plain"), Content(1000));
    ASSERT_EQ(std::system(("zstd -q -f -o '" + path + "' '" + dir.File("plain") + "'").c_str()), 0);
    tavrin::CReadFile file;
    try {
        file.Open(path);
        ADD_FAILURE() << "a zstd file without a seek table opened";
    } catch (const tavrin::CFileException& error) {
        EXPECT_NE(error.GetText().find("uncompress it with zstd -d first"), std::string::npos) << error.GetText();
    }
}

// Files of other forms are read as their bytes, even when they start with
// the bytes a compressed file starts with.
TEST(CompressedFile, OtherFilesReadAsTheyAre) {
    CTempDir dir;
    const std::string path = dir.File("raw");
    for (const std::string& bytes : {"Section,A\r\n"s, "\x28\xB5\x2F\xFD"s, "\x28\xB5\x2F\xFDshort"s, ""s}) {
        WriteFileBytes(path, bytes);
        tavrin::CReadFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_FALSE(file.IsCompressed());
        EXPECT_EQ(ReadAll(file, 0, 100), bytes);
    }
}

struct CForm {
    TAVRIN_ENCRYPTION_TYPE type;
    const char* version;
};

class CompressedScript : public ::testing::TestWithParam<CForm> {};

// The same lines written compressed and not: the same lines, start
// positions and re-reads at those positions, in every record form.
TEST_P(CompressedScript, ReadsAsTheUncompressedScript) {
    const CForm form = GetParam();
    const std::string material(32, '\x5A');
    const CEncryptionKey key =
        TavrinFormat::IsCipherForm(form.type) ? CEncryptionKey(material.data(), material.size()) : CEncryptionKey();
    CTempDir dir;
    std::vector<Values> lines;
    for (int i = 0; i < 30000; ++i) {
        lines.push_back({"ColumnData"s, std::to_string(i), "value " + std::to_string(i * 7919 % 10007)});
        if (i % 5000 == 0) lines.push_back({"BLOBData"s, std::string(20000, static_cast<char>('a' + i % 26))});
    }
    std::vector<std::vector<uint32_t>> positions(2);
    for (int compressed = 0; compressed < 2; ++compressed) {
        const std::string path = dir.File(compressed ? "c.scr" : "u.scr");
        CTavrinWriter1 writer;
        writer.SetFileName(path.c_str());
        writer.SetCompression(compressed ? 3 : 0);
        ASSERT_EQ(writer.Open(form.type, key), 1);
        writer.SetEncodeVersion(form.version);
        for (const Values& line : lines) {
            COwnedList list(line);
            ASSERT_EQ(writer.WriteCSV(list.Get()), 1) << writer.GetErrorRecord().message;
        }
        ASSERT_EQ(writer.Close(), 1);

        CTavrinReader1 reader;
        reader.SetFileName(path.c_str());
        ASSERT_EQ(reader.SetEncryptionType(form.type, key), 1);
        reader.SetDecodeVersion(form.version);
        ASSERT_EQ(reader.Open(), 1) << reader.GetErrorRecord().message;
        COwnedList read;
        uint32_t start = 0;
        for (const Values& line : lines) {
            ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1) << reader.GetErrorRecord().message;
            ASSERT_EQ(Describe(read.ToValues()), Describe(line));
            positions[compressed].push_back(start);
        }
        EXPECT_EQ(reader.ReadCSV(read.Get(), start), 0);
        EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");
        // Re-reads from the last line back to the first, far apart.
        for (size_t i = lines.size(); i-- > 0;) {
            if (i % 997 != 0 && Describe(lines[i]).find("BLOBData") == std::string::npos) continue;
            const uint32_t at = positions[compressed][i];
            ASSERT_EQ(reader.ReadCSV(read.Get(), start, &at), 1) << i;
            EXPECT_EQ(Describe(read.ToValues()), Describe(lines[i])) << i;
        }
    }
    EXPECT_EQ(positions[0], positions[1]);
    // (Cipher records do not compress: they are meant to look random.)
    if (!TavrinFormat::IsCipherForm(form.type)) {
        EXPECT_LT(ReadFileBytes(dir.File("c.scr")).size() * 3, ReadFileBytes(dir.File("u.scr")).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, CompressedScript,
                         ::testing::Values(CForm{TAVRIN_ENCRYPTION_NONE, "0"}, CForm{TAVRIN_ENCRYPTION_CODEC, "1"},
                                           CForm{TAVRIN_ENCRYPTION_AES_2, "0"}),
                         [](const auto& info) { return "Type" + std::to_string(static_cast<int>(info.param.type)); });

}  // namespace

// The BLOB writing helper: piece sizes at the limit of every record form,
// memory and stream sources, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <tavrinscript/Codec.h>
#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include "TavrinMessages.h"
#include <tavrinscript/TavrinReader.h>

using namespace std::string_literals;

namespace {

struct CForm {
    TAVRIN_ENCRYPTION_TYPE type;
    const char* version;
};

CEncryptionKey KeyFor(TAVRIN_ENCRYPTION_TYPE type) {
    if (!TavrinFormat::IsCipherForm(type)) return CEncryptionKey();
    const std::string material(24, '\x07');
    return CEncryptionKey(material.data(), material.size());
}

// A stream over bytes that hands out at most chunk bytes per call, and then
// fails with failure once its bytes are gone (S_OK with nothing otherwise).
class CChunkStream final : public ISequentialStream {
public:
    CChunkStream(std::string bytes, size_t chunk, tavrin::HRESULT failure = S_OK)
        : m_bytes(std::move(bytes)), m_chunk(chunk), m_failure(failure) {}

    tavrin::HRESULT QueryInterface(const tavrin::IID&, void**) override { return E_NOINTERFACE; }
    tavrin::ULONG AddRef() override { return 2; }
    tavrin::ULONG Release() override { return 1; }
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        ++m_calls;
        if (m_offset == m_bytes.size() && m_failure != S_OK) return m_failure;
        const size_t n = std::min({static_cast<size_t>(count), m_chunk, m_bytes.size() - m_offset});
        std::memcpy(buffer, m_bytes.data() + m_offset, n);
        m_offset += n;
        if (read) *read = static_cast<tavrin::ULONG>(n);
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return E_NOINTERFACE; }

    int m_calls = 0;

private:
    std::string m_bytes;
    size_t m_chunk;
    tavrin::HRESULT m_failure;
    size_t m_offset = 0;
};

class BlobWriter : public ::testing::TestWithParam<CForm> {
protected:
    void SetUp() override {
        m_path = m_dir.File("blob.scr");
        m_writer.SetFileName(m_path.c_str());
        ASSERT_EQ(m_writer.Open(GetParam().type, KeyFor(GetParam().type)), 1);
        m_writer.SetEncodeVersion(GetParam().version);
    }

    // Every line of the written file.
    std::vector<Values> ReadBack() {
        m_writer.Close();
        CTavrinReader1 reader;
        reader.SetFileName(m_path.c_str());
        reader.SetEncryptionType(GetParam().type, KeyFor(GetParam().type));
        reader.SetDecodeVersion(GetParam().version);
        EXPECT_EQ(reader.Open(), 1);
        std::vector<Values> lines;
        COwnedList columns;
        uint32_t start = 0;
        while (reader.ReadCSV(columns.Get(), start)) lines.push_back(columns.ToValues());
        EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");
        return lines;
    }

    // Checks the block: its header, pieces of the form's size, the bytes.
    void ExpectBlock(const std::vector<Values>& lines, const std::string& data) {
        const size_t piece = TavrinFormat::MaxBlobPieceSize(GetParam().type);
        const size_t pieces = (data.size() + piece - 1) / piece;
        ASSERT_EQ(lines.size(), pieces + 2);
        EXPECT_EQ(Describe(lines.front()), Describe({"BLOB"s, "Picture"s}));
        EXPECT_EQ(Describe(lines.back()), Describe({"/BLOB"s}));
        std::string joined;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), 2u);
            EXPECT_EQ(lines[i][0], "BLOBData"s);
            EXPECT_EQ(lines[i][1]->size(), std::min(piece, data.size() - joined.size()));
            joined += *lines[i][1];
        }
        EXPECT_TRUE(joined == data);
    }

    // Bytes at the worst case of every form: quotes (doubled in the codec
    // form) with every other byte value between them.
    static std::string WorstCase(size_t size) {
        std::string bytes(size, '"');
        for (size_t i = 0; i < size; i += 5) bytes[i] = static_cast<char>(i % 251);
        return bytes;
    }

    CTempDir m_dir;
    std::string m_path;
    CTavrinWriter1 m_writer;
};

TEST_P(BlobWriter, PiecesFillEachLineOfTheForm) {
    const size_t piece = TavrinFormat::MaxBlobPieceSize(GetParam().type);
    const std::string data = WorstCase(2 * piece + 1);
    ASSERT_EQ(TavrinWriteBLOB(m_writer, "Picture", data.data(), data.size()), 1) << m_writer.GetErrorRecord().message;
    ExpectBlock(ReadBack(), data);
}

TEST_P(BlobWriter, StreamSourceInOddChunks) {
    const size_t piece = TavrinFormat::MaxBlobPieceSize(GetParam().type);
    const std::string data = WorstCase(piece + 999);
    CChunkStream stream(data, 1000);
    ASSERT_EQ(TavrinWriteBLOB(m_writer, "Picture", &stream, data.size()), 1) << m_writer.GetErrorRecord().message;
    ExpectBlock(ReadBack(), data);
}

// An empty value is one empty piece, which reads back as the keyword and an
// empty value in every form (a block with no piece would load as NULL).
TEST_P(BlobWriter, EmptyValueIsOneEmptyPiece) {
    ASSERT_EQ(TavrinWriteBLOB(m_writer, "Picture", static_cast<const void*>(nullptr), 0), 1);
    const std::vector<Values> lines = ReadBack();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Describe(lines[0]), Describe({"BLOB"s, "Picture"s}));
    EXPECT_EQ(Describe(lines[1]), Describe({"BLOBData"s, ""s}));
    EXPECT_EQ(Describe(lines[2]), Describe({"/BLOB"s}));
    if (GetParam().type == TAVRIN_ENCRYPTION_NONE) {
        EXPECT_EQ(ReadFileBytes(m_path), "BLOB,Picture\r\nBLOBData,\r\n/BLOB\r\n");
    }
}

// The piece is written in the codec form with its empty value quoted; the
// writer's own setting for empty values is left as it was.
TEST(BlobWriterEmpty, CodecPieceIsQuotedAndTheWriterSettingStays) {
    CTempDir dir;
    const std::string path = dir.File("codec.scr");
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    writer.SetEncodeVersion("1");
    ASSERT_EQ(TavrinWriteBLOB(writer, "c", static_cast<const void*>(nullptr), 0), 1);
    EXPECT_EQ(writer.GetEmptyAsQuoted(), 0);
    writer.Close();
    std::string body = "BLOBData,\"\"";
    for (char& c : body) c = static_cast<char>(CCodec().EncodeByte(static_cast<unsigned char>(c)));
    const std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("\x0B\x00"s + body), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Forms, BlobWriter,
                         ::testing::Values(CForm{TAVRIN_ENCRYPTION_NONE, "0"}, CForm{TAVRIN_ENCRYPTION_CODEC, "0"},
                                           CForm{TAVRIN_ENCRYPTION_CODEC, "1"}, CForm{TAVRIN_ENCRYPTION_AES_2, "0"},
                                           CForm{TAVRIN_ENCRYPTION_AES_3, "0"}),
                         [](const auto& info) {
                             return "Type" + std::to_string(static_cast<int>(info.param.type)) + "Version" +
                                    info.param.version;
                         });

TEST(BlobWriterFailure, Reasons) {
    CTempDir dir;
    const std::string path = dir.File("fail.scr");
    CTavrinWriter1 writer;
    EXPECT_EQ(TavrinWriteBLOB(writer, "c", "x", 1), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kNotOpen);
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);

    EXPECT_EQ(TavrinWriteBLOB(writer, nullptr, "x", 1), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kBlobArgumentMissing);
    EXPECT_EQ(writer.GetErrorRecord().source, TavrinMessage::kUnitBlobWriter);
    EXPECT_EQ(TavrinWriteBLOB(writer, "c", static_cast<const void*>(nullptr), 1), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kBlobArgumentMissing);
    EXPECT_EQ(TavrinWriteBLOB(writer, "c", static_cast<ISequentialStream*>(nullptr), 1), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kBlobArgumentMissing);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // nothing written for a bad argument

    CChunkStream shortStream("0123456789", 4);
    EXPECT_EQ(TavrinWriteBLOB(writer, "c", &shortStream, 20), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kBlobStreamShort);
    CChunkStream failing("0123456789", 4, static_cast<tavrin::HRESULT>(0x80004005u));
    EXPECT_EQ(TavrinWriteBLOB(writer, "c", &failing, 20), 0);
    EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kBlobStreamFailed);
    writer.Close();
    // Each failed block lacks its "/BLOB" line, and no partial piece was
    // written.
    EXPECT_EQ(ReadFileBytes(path), "BLOB,c\r\nBLOB,c\r\n");
}

}  // namespace

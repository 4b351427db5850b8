// The BLOB stream over a real reader and script file: pieces delivered in
// file order across calls, the reader left where it was, failed re-reads,
// the bounds guard and the component object model contract.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinSequentialStream.h>

namespace {

class BlobStreamTest : public ::testing::Test {
protected:
    // Opens the script and reads its lines sequentially, recording their
    // start positions.
    void OpenScript(const std::vector<std::string>& lines) {
        m_reader->SetFileName(m_dir.Write("blob.txt", PlainScript(lines)).c_str());
        ASSERT_EQ(m_reader->Open(), 1);
        m_positions.clear();
        for (size_t index = 0; index < lines.size(); ++index) {
            uint32_t position = 0;
            ASSERT_EQ(m_reader->ReadCSV(m_line, position), 1);
            m_positions.push_back(position);
        }
    }
    void TearDown() override {
        TavrinColumnRemoveAll(m_line);
        m_stream->Release();
        m_reader->Release();
    }

    CScratchDir m_dir;
    CTavrinReader1* m_reader = new CTavrinReader1();
    CTavrinSequentialStream* m_stream = new CTavrinSequentialStream();
    CTavrinColumnList m_line;
    std::vector<uint32_t> m_positions;
};

TEST_F(BlobStreamTest, PiecesOf10And0And7BytesReadFourAtATime) {
    // "0123456789", an empty piece, "ABCDEFG"; then the line the operator
    // would read next.
    OpenScript({"BLOBData,MDEyMzQ1Njc4OQ==", "BLOBData,", "BLOBData,QUJDREVGRw==", "Next,line"});
    m_reader->UndoReadCSV();
    m_reader->SetDecodeVersion("7");
    m_stream->SetFileInfo(m_reader, "data");
    for (uint32_t position : {m_positions[0], m_positions[1], m_positions[2]}) {
        m_stream->AddFilePosition(position, "0");
    }
    const struct {
        tavrin::ULONG delivered;
        const char* bytes;
        int32_t currentPiece;  // piece the next call continues with
    } calls[] = {{4, "0123", 0}, {4, "4567", 0}, {4, "89AB", 2},
                 {4, "CDEF", 2}, {1, "G", 3},    {0, "", 3}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.bytes);
        char buffer[4] = {};
        tavrin::ULONG delivered = 99;
        EXPECT_EQ(m_stream->Read(buffer, 4, &delivered), S_OK);
        ASSERT_EQ(delivered, call.delivered);
        EXPECT_EQ(std::string(buffer, delivered), call.bytes);
        // The reader is left exactly as it was.
        EXPECT_EQ(m_reader->GetDecodeVersion(), "7");
    }
    const std::vector<CMorvikPosition>& pieces = m_stream->GetPieces();
    EXPECT_EQ(pieces[0].offset, 10u);
    EXPECT_EQ(pieces[1].offset, 0u);
    EXPECT_EQ(pieces[2].offset, 7u);
    for (const CMorvikPosition& piece : pieces) EXPECT_EQ(piece.remaining, 0u);

    // The pushed-back line is still the next one, at its own position.
    uint32_t position = 0;
    ASSERT_EQ(m_reader->ReadCSV(m_line, position), 1);
    EXPECT_EQ(position, m_positions[3]);
    EXPECT_EQ(std::string(m_line[0].data), "Next");
}

// Undecoded pieces, as the operator's reader hands them over, decoded by
// the stream: the same bytes for any request size, whether a piece fits
// whole into a request or is split across several.
TEST_F(BlobStreamTest, Base64PiecesGiveTheSameBytesForEveryRequestSize) {
    m_reader->SetDecodeBLOBData(0);
    const std::vector<std::string> lines = {"BLOBData,MDEyMzQ1Njc4OQ==", "BLOBData,", "BLOBData",
                                            "BLOBData,QUJDREVGRw==", "Next,line"};
    // Each piece added by its position, or one position and the pieces that
    // follow it.
    for (const bool following : {false, true})
    for (const tavrin::ULONG request : {1u, 3u, 4u, 7u, 10u, 17u, 100u}) {
        SCOPED_TRACE(std::to_string(request) + (following ? " following" : ""));
        OpenScript(lines);
        m_reader->UndoReadCSV();
        CTavrinSequentialStream* stream = new CTavrinSequentialStream();
        stream->SetFileInfo(m_reader, "data");
        stream->SetDecodeBase64(1);
        for (size_t index = 0; index < 4; ++index) {
            if (index == 0 || !following) {
                stream->AddFilePosition(m_positions[index], "0");
            } else {
                EXPECT_EQ(stream->AddFollowingPiece(), 1);
            }
        }
        EXPECT_EQ(stream->GetPieces().size(), following ? 1u : 4u);
        std::string bytes;
        std::vector<char> buffer(request);
        for (int calls = 0; calls < 100; ++calls) {
            tavrin::ULONG delivered = 0;
            ASSERT_EQ(stream->Read(buffer.data(), request, &delivered), S_OK);
            if (delivered == 0) break;
            bytes.append(buffer.data(), delivered);
        }
        EXPECT_EQ(bytes, "0123456789ABCDEFG");
        EXPECT_EQ(stream->GetPieces().back().followers, 0u);
        stream->Release();
        uint32_t position = 0;
        ASSERT_EQ(m_reader->ReadCSV(m_line, position), 1);
        EXPECT_EQ(std::string(m_line[0].data), "Next");
        m_reader->Close();
    }
}

TEST_F(BlobStreamTest, ARequestEndingAtAPieceEndMovesOn) {
    OpenScript({"BLOBData,QUJDREVGRw==", "BLOBData,MDEyMzQ1Njc4OQ=="});
    m_stream->SetFileInfo(m_reader, "data");
    m_stream->AddFilePosition(m_positions[0], "0");
    m_stream->AddFilePosition(m_positions[1], "0");
    char buffer[32] = {};
    tavrin::ULONG delivered = 0;
    EXPECT_EQ(m_stream->Read(buffer, 7, &delivered), S_OK);
    EXPECT_EQ(std::string(buffer, delivered), "ABCDEFG");
    EXPECT_EQ(m_stream->GetPieces()[0].remaining, 0u);
    EXPECT_EQ(m_stream->Read(buffer, sizeof buffer, &delivered), S_OK);
    EXPECT_EQ(std::string(buffer, delivered), "0123456789");
}

TEST_F(BlobStreamTest, AReadAfterTheReaderClosedFailsAndKeepsThePiece) {
    OpenScript({"BLOBData,MDEyMzQ1Njc4OQ=="});
    m_stream->SetFileInfo(m_reader, "data");
    m_stream->AddFilePosition(m_positions[0], "0");
    char buffer[4];
    tavrin::ULONG delivered = 0;
    ASSERT_EQ(m_stream->Read(buffer, 4, &delivered), S_OK);
    m_reader->Close();
    delivered = 99;
    EXPECT_EQ(m_stream->Read(buffer, 4, &delivered), S_FALSE);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(m_stream->GetPieces()[0].offset, 4u);
    EXPECT_EQ(m_stream->GetPieces()[0].remaining, 6u);
    // Open again, the same piece goes on where it stopped.
    ASSERT_EQ(m_reader->Open(), 1);
    EXPECT_EQ(m_stream->Read(buffer, 4, &delivered), S_OK);
    EXPECT_EQ(std::string(buffer, delivered), "4567");
}

TEST_F(BlobStreamTest, ALineThatReadsBackShorterIsNeverCopiedPast) {
    OpenScript({"BLOBData,MDEyMzQ1Njc4OQ=="});  // 10 bytes
    m_stream->SetFileInfo(m_reader, "data");
    m_stream->AddFilePosition(m_positions[0], "0");
    char buffer[8];
    tavrin::ULONG delivered = 0;
    ASSERT_EQ(m_stream->Read(buffer, 4, &delivered), S_OK);
    // The file changes underneath: the line now holds 2 bytes ("AB").
    m_reader->Close();
    m_dir.Write("blob.txt", PlainScript({"BLOBData,QUI="}));
    ASSERT_EQ(m_reader->Open(), 1);
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(m_stream->Read(buffer, sizeof buffer, &delivered), S_FALSE);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 0x5A));
    EXPECT_EQ(m_stream->GetPieces()[0].offset, 4u);
}

TEST_F(BlobStreamTest, ArgumentsThatReadNothing) {
    OpenScript({"BLOBData,QUI="});
    m_stream->SetFileInfo(m_reader, "data");
    m_stream->AddFilePosition(m_positions[0], "0");
    char buffer[4];
    tavrin::ULONG delivered = 77;
    EXPECT_EQ(m_stream->Read(nullptr, 4, &delivered), E_INVALIDARG);
    EXPECT_EQ(delivered, 77u);
    EXPECT_EQ(m_stream->Read(buffer, 0, &delivered), S_OK);
    EXPECT_EQ(delivered, 77u);
    EXPECT_EQ(m_stream->Read(buffer, 4, nullptr), S_OK);  // no count wanted
    EXPECT_EQ(std::string(buffer, 2), "AB");
    // Nothing left, and a stream that never had pieces: S_OK with 0 bytes.
    EXPECT_EQ(m_stream->Read(buffer, 4, &delivered), S_OK);
    EXPECT_EQ(delivered, 0u);
    CTavrinSequentialStream* empty = new CTavrinSequentialStream();
    delivered = 77;
    EXPECT_EQ(empty->Read(buffer, 4, &delivered), S_OK);
    EXPECT_EQ(delivered, 0u);
    // Pieces but no reader to re-read them through.
    empty->AddFilePosition(m_positions[0], "0");
    EXPECT_EQ(empty->Read(buffer, 4, &delivered), S_FALSE);
    EXPECT_EQ(delivered, 0u);
    empty->Release();
}

TEST(BlobStreamObjectTest, SizeNullFlagAndColumnName) {
    CTavrinSequentialStream* stream = new CTavrinSequentialStream();
    EXPECT_EQ(stream->GetDataSize(), 0u);
    EXPECT_EQ(stream->IsNullData(), 1);
    stream->AddDataSize(0);
    EXPECT_EQ(stream->IsNullData(), 0);  // an empty value, not NULL
    stream->AddDataSize(5);
    stream->AddDataSize(7);
    EXPECT_EQ(stream->GetDataSize(), 12u);
    stream->SetFileInfo(nullptr, nullptr);
    EXPECT_EQ(stream->GetColumnName(), "");
    stream->SetFileInfo(nullptr, "photo");
    EXPECT_EQ(stream->GetColumnName(), "photo");
    stream->AddFilePosition(3, "1");
    stream->Initialize();
    EXPECT_EQ(stream->GetDataSize(), 0u);
    EXPECT_EQ(stream->IsNullData(), 1);
    EXPECT_EQ(stream->GetColumnName(), "");
    EXPECT_TRUE(stream->GetPieces().empty());
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(BlobStreamObjectTest, ComponentObjectModelContract) {
    CTavrinSequentialStream* stream = new CTavrinSequentialStream();
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);

    tavrin::IID other = IID_ISequentialStream;
    other.Data4[7] ^= 1;
    const struct {
        const tavrin::IID* iid;
        tavrin::HRESULT result;
    } cases[] = {{&IID_IUnknown, S_OK}, {&IID_ISequentialStream, S_OK}, {&other, E_NOINTERFACE}};
    for (const auto& each : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(stream->QueryInterface(*each.iid, &object), each.result);
        if (each.result == S_OK) {
            EXPECT_EQ(object, static_cast<ISequentialStream*>(stream));
            EXPECT_EQ(stream->Release(), 1u);  // QueryInterface added one
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }

    tavrin::ULONG written = 55;
    EXPECT_EQ(stream->Write("abc", 3, &written), S_OK);
    EXPECT_EQ(written, 55u);
    EXPECT_EQ(stream->Release(), 0u);
}

}  // namespace

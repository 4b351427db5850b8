// Pulling a long value to a sink: every byte in order, on the caller's thread,
// and the first failure of either side ends the pull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DbStreamPull.h"
#include "DbTestSupport.h"
#include "DbMessages.h"

namespace {

constexpr uint64_t kPiece = CStreamPullBuffer::kBytes;

// Delivers its bytes at most chunk at a time and notes the threads it is
// read on.
class CChunkStream final : public ISequentialStream {
public:
    CChunkStream(std::string bytes, uint32_t chunk) : m_bytes(std::move(bytes)), m_chunk(chunk) {}

    tavrin::HRESULT QueryInterface(const tavrin::IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    tavrin::ULONG AddRef() override { return 2; }
    tavrin::ULONG Release() override { return 1; }
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        threads.push_back(std::this_thread::get_id());
        requests.push_back({count, delivered});
        if (delivered >= failAt) return S_FALSE;
        size_t n = std::min<size_t>({count, m_chunk, m_bytes.size() - delivered});
        std::memcpy(buffer, m_bytes.data() + delivered, n);
        delivered += n;
        *read = static_cast<tavrin::ULONG>(n);
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return S_OK; }

    size_t failAt = SIZE_MAX;  // Read fails once this many bytes are out
    size_t delivered = 0;
    std::vector<std::thread::id> threads;
    struct CRequest {
        tavrin::ULONG count;
        size_t deliveredBefore;
    };
    std::vector<CRequest> requests;

private:
    std::string m_bytes;
    uint32_t m_chunk;
};

TEST(StreamPull, HandsEveryByteOverInOrderAndStopsAtTheFirstFailure) {
    const struct {
        const char* name;
        uint64_t size;            // announced
        size_t streamBytes;       // what the stream holds
        uint32_t chunk;           // the most one Read delivers
        size_t streamFailsAt;     // SIZE_MAX: never
        int sinkFailsAtPiece;     // -1: never
        const char* error;        // nullptr: pulled whole
    } cases[] = {
        {"nothing", 0, 0, 100, SIZE_MAX, -1, nullptr},
        {"one byte", 1, 1, 100, SIZE_MAX, -1, nullptr},
        {"one piece exactly", kPiece, kPiece, 70000, SIZE_MAX, -1, nullptr},
        {"a piece and a byte", kPiece + 1, kPiece + 1, 70000, SIZE_MAX, -1, nullptr},
        {"many pieces, odd reads", 5 * kPiece + 77, 5 * kPiece + 77, 333331, SIZE_MAX, -1, nullptr},
        {"reads a little short of a piece", 3 * kPiece, 3 * kPiece, 1000000, SIZE_MAX, -1, nullptr},
        {"stream ends early", 3 * kPiece, 3 * kPiece - 9, 1 << 20, SIZE_MAX, -1, "short"},
        {"stream fails in the third piece", 4 * kPiece, 4 * kPiece, 1 << 20, 2 * kPiece + 5, -1, "failed"},
        {"stream fails in the only piece", 1000, 1000, 100, 500, -1, "failed"},
        {"sink fails on the first piece", 6 * kPiece, 6 * kPiece, 1 << 20, SIZE_MAX, 0, "sink"},
        {"sink fails on the last piece", 3 * kPiece + 1, 3 * kPiece + 1, 1 << 20, SIZE_MAX, 3, "sink"},
        {"sink fails on the only piece", 10, 10, 100, SIZE_MAX, 0, "sink"},
    };
    // The default pieces, and the smaller ones a sink may ask for.
    for (const uint32_t pieceBytes : {CStreamPullBuffer::kBytes, 64u * 1024}) {
    CStreamPullBuffer buffer{.pieceBytes = pieceBytes, .bytes = {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceBytes));
        const std::string bytes = TestBytes(c.streamBytes, 7);
        CChunkStream stream(bytes, c.chunk);
        stream.failAt = c.streamFailsAt;
        std::string received;
        int pieces = 0;
        std::vector<std::thread::id> sinkThreads;
        const CStreamSink sink = [&](const char* data, uint32_t length, uint64_t offset, std::string& error) {
            sinkThreads.push_back(std::this_thread::get_id());
            EXPECT_EQ(offset, received.size());
            EXPECT_LE(length, pieceBytes);
            if (pieces++ == c.sinkFailsAtPiece) {
                error = "sink";
                return 0;
            }
            received.append(data, length);
            return 1;
        };
        std::string error;
        const int pulled = PullStreamTo(&stream, c.size, "col", buffer, sink, error);
        EXPECT_EQ(pulled, c.error ? 0 : 1);
        const std::string expectedError =
            !c.error ? ""
            : std::string(c.error) == "short"  ? std::string(DbMessage::kDbStreamShort) + "col"
            : std::string(c.error) == "failed" ? std::string(DbMessage::kDbStreamFailed) + "col"
                                               : "sink";
        EXPECT_EQ(error, expectedError);
        // What the sink took is the stream's first bytes, in order.
        EXPECT_EQ(received, bytes.substr(0, received.size()));
        if (!c.error) {
            EXPECT_EQ(received.size(), c.size);
        }
        // Each request asks for a piece's worth or the rest of the value,
        // however little the Read before delivered.
        for (const auto& request : stream.requests) {
            EXPECT_EQ(request.count, std::min<uint64_t>(pieceBytes, c.size - request.deliveredBefore));
        }
        // Both sides run on this thread, and nothing is read past the piece
        // that a sink refused.
        for (const auto& id : stream.threads) EXPECT_EQ(id, std::this_thread::get_id());
        for (const auto& id : sinkThreads) EXPECT_EQ(id, std::this_thread::get_id());
        if (c.sinkFailsAtPiece >= 0) {
            EXPECT_LE(stream.delivered, (c.sinkFailsAtPiece + 1) * uint64_t{pieceBytes});
        }
    }
    }
}

}  // namespace

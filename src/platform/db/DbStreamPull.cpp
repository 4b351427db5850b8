#include "DbStreamPull.h"

#include <algorithm>

#include "DbMessages.h"

int PullStreamPiece(ISequentialStream* stream, char* buffer, uint32_t wanted, uint32_t& delivered,
                    const std::string& column, std::string& error) {
    tavrin::ULONG count = 0;
    const tavrin::HRESULT result = stream->Read(buffer, wanted, &count);
    if (result != S_OK || count > wanted) {
        error = DbMessage::kDbStreamFailed + column;
        return 0;
    }
    if (count == 0) {
        error = DbMessage::kDbStreamShort + column;
        return 0;
    }
    delivered = count;
    return 1;
}

namespace {

// Fills buffer with the next length bytes of the stream.
int PullWhole(ISequentialStream* stream, char* buffer, uint32_t length, const std::string& column,
              std::string& error) {
    for (uint32_t done = 0; done < length;) {
        uint32_t delivered = 0;
        if (!PullStreamPiece(stream, buffer + done, length - done, delivered, column, error)) return 0;
        done += delivered;
    }
    return 1;
}

}  // namespace

int PullStreamBytes(ISequentialStream* stream, uint32_t size, std::string& bytes,
                    const std::string& column, std::string& error) {
    // The string has its full size before the first read and keeps it on failure, so its content
    // counts only after a 1.
    bytes.resize(size);
    return PullWhole(stream, bytes.data(), size, column, error);
}

int PullStreamTo(ISequentialStream* stream, uint64_t size, const std::string& column,
                 CStreamPullBuffer& buffer, const CStreamSink& sink, std::string& error) {
    const uint32_t piece = std::clamp<uint32_t>(buffer.pieceBytes, 1, CStreamPullBuffer::kBytes);
    if (buffer.bytes.size() < piece) buffer.bytes.resize(piece);
    for (uint64_t done = 0; done < size;) {
        // A piece's worth or the rest, however little the Read before gave.
        const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(piece, size - done));
        uint32_t length = 0;
        if (!PullStreamPiece(stream, buffer.bytes.data(), wanted, length, column, error) ||
            !sink(buffer.bytes.data(), length, done, error))
            return 0;
        done += length;
    }
    return 1;
}

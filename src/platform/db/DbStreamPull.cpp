#include "DbStreamPull.h"

#include "TavrinMessages.h"

int PullStreamPiece(ISequentialStream* stream, char* buffer, uint32_t wanted, uint32_t& delivered,
                    const std::string& column, std::string& error) {
    ULONG count = 0;
    const HRESULT result = stream->Read(buffer, wanted, &count);
    if (result != S_OK || count > wanted) {
        error = TavrinMessage::kDbStreamFailed + column;
        return 0;
    }
    if (count == 0) {
        error = TavrinMessage::kDbStreamShort + column;
        return 0;
    }
    delivered = count;
    return 1;
}

int PullStreamBytes(ISequentialStream* stream, uint32_t size, std::string& bytes,
                    const std::string& column, std::string& error) {
    bytes.resize(size);
    for (uint32_t done = 0; done < size;) {
        uint32_t delivered = 0;
        if (!PullStreamPiece(stream, bytes.data() + done, size - done, delivered, column, error)) {
            return 0;
        }
        done += delivered;
    }
    return 1;
}

#include "DbStreamPull.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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

// The next piece of a value of which left bytes are still to come: what one
// Read delivers of a request for a buffer's worth, or the rest.
int PullNextPiece(ISequentialStream* stream, char* buffer, uint64_t left, uint32_t& delivered,
                  const std::string& column, std::string& error) {
    const uint32_t wanted =
        static_cast<uint32_t>(std::min<uint64_t>(CStreamPullBuffers::kBytes, left));
    return PullStreamPiece(stream, buffer, wanted, delivered, column, error);
}

// The pieces that the caller's thread has filled and the sink's thread has
// not yet taken back, in order; at most two, one per buffer.
class CPieceQueue {
public:
    struct CPiece {
        const char* bytes;
        uint32_t length;
        uint64_t offset;
    };

    // The caller's side: waits until a buffer is free or the sink failed (0).
    int WaitForRoom() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_count < 2 || m_sinkFailed; });
        return m_sinkFailed ? 0 : 1;
    }
    void Push(const CPiece& piece) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces[(m_first + m_count++) % 2] = piece;
        m_changed.notify_all();
    }
    // No more pieces: the sink's thread ends once it has taken the last one.
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    // The sink's side: hands each piece to sink until the queue is closed
    // and empty, or sink fails.
    void Drain(const CStreamSink& sink) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_count > 0 || m_closed; });
            if (m_count == 0) return;
            const CPiece piece = m_pieces[m_first];
            lock.unlock();
            std::string error;
            const int taken = sink(piece.bytes, piece.length, piece.offset, error);
            lock.lock();
            m_first = (m_first + 1) % 2;
            --m_count;
            if (!taken) {
                m_sinkFailed = true;
                m_sinkError = std::move(error);
            }
            m_changed.notify_all();
            if (!taken) return;
        }
    }
    // Read once the sink's thread has ended.
    bool SinkFailed() const { return m_sinkFailed; }
    const std::string& SinkError() const { return m_sinkError; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    CPiece m_pieces[2] = {};
    int m_first = 0;
    int m_count = 0;
    bool m_closed = false;
    bool m_sinkFailed = false;
    std::string m_sinkError;
};

// One piece after the other on the caller's thread.
int PullInTurn(ISequentialStream* stream, uint64_t size, const std::string& column, char* buffer,
               const CStreamSink& sink, std::string& error) {
    for (uint64_t done = 0; done < size;) {
        uint32_t length = 0;
        if (!PullNextPiece(stream, buffer, size - done, length, column, error) ||
            !sink(buffer, length, done, error))
            return 0;
        done += length;
    }
    return 1;
}

}  // namespace

int PullStreamBytes(ISequentialStream* stream, uint32_t size, std::string& bytes,
                    const std::string& column, std::string& error) {
    bytes.resize(size);
    return PullWhole(stream, bytes.data(), size, column, error);
}

int PullStreamTo(ISequentialStream* stream, uint64_t size, const std::string& column,
                 CStreamPullBuffers& buffers, const CStreamSink& sink, std::string& error) {
    const uint32_t pieceBytes = CStreamPullBuffers::kBytes;
    for (auto& buffer : buffers.buffers) {
        if (buffer.size() < pieceBytes) buffer.resize(pieceBytes);
    }
    if (size <= pieceBytes) return PullInTurn(stream, size, column, buffers.buffers[0].data(), sink, error);
    CPieceQueue queue;
    int pulled = 1;
    {
        std::thread writer;
        try {
            writer = std::thread([&queue, &sink] { queue.Drain(sink); });
        } catch (const std::system_error&) {
            // No thread to be had: the same work without the overlap.
            return PullInTurn(stream, size, column, buffers.buffers[0].data(), sink, error);
        }
        // However this block is left, the sink's thread is done with the
        // buffers before they are touched again.
        struct CJoinOnExit {
            CPieceQueue& queue;
            std::thread& thread;
            ~CJoinOnExit() {
                queue.Close();
                thread.join();
            }
        } join{queue, writer};
        int next = 0;
        for (uint64_t done = 0; done < size && pulled && queue.WaitForRoom();) {
            char* buffer = buffers.buffers[next].data();
            uint32_t length = 0;
            pulled = PullNextPiece(stream, buffer, size - done, length, column, error);
            if (pulled) queue.Push({buffer, length, done});
            next ^= 1;
            done += length;
        }
    }
    if (!pulled) return 0;
    if (queue.SinkFailed()) {
        error = queue.SinkError();
        return 0;
    }
    return 1;
}

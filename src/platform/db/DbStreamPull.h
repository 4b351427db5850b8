// Pulling a long value out of the stream that a rowset was given, the same
// way for every provider.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tavrinscript/Unknown.h>

// Reads up to wanted (> 0) bytes of column's stream into buffer; delivered
// := how many, at least one. 0 with error := why when the stream fails (an
// error code, or S_FALSE: a re-read that failed, not an end of data) or ends
// before the size it was announced with.
int PullStreamPiece(ISequentialStream* stream, char* buffer, uint32_t wanted, uint32_t& delivered,
                    const std::string& column, std::string& error);
// bytes := the next size bytes of column's stream, pulled piece by piece.
// 0 with error as for PullStreamPiece.
int PullStreamBytes(ISequentialStream* stream, uint32_t size, std::string& bytes,
                    const std::string& column, std::string& error);

// Takes length (> 0) bytes of a value that start offset bytes into it; 1, or
// 0 with error := why.
using CStreamSink =
    std::function<int(const char* bytes, uint32_t length, uint64_t offset, std::string& error)>;

// The buffer of PullStreamTo, kept by its caller from value to value.
struct CStreamPullBuffer {
    static constexpr uint32_t kBytes = 1024 * 1024;
    // Bytes asked of each Read (1 to kBytes): less for a sink that is best
    // fed in smaller steps.
    uint32_t pieceBytes = kBytes;
    std::vector<char> bytes;
};

// Pulls the next size bytes of column's stream and hands them to sink in
// order, each piece what one Read delivered of a request for
// buffer.pieceBytes or the rest of the value, read into buffer and handed
// over before the next Read. 0 with error := why at the first failure
// of the stream (as for PullStreamPiece) or of sink; the value may then have
// been handed over in part.
int PullStreamTo(ISequentialStream* stream, uint64_t size, const std::string& column,
                 CStreamPullBuffer& buffer, const CStreamSink& sink, std::string& error);

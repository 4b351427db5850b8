// Pulling a long value out of the stream that a rowset was given, the same
// way for every provider.
#pragma once

#include <cstdint>
#include <string>

#include "Unknown.h"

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

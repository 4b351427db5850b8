// Splitting lines into columns by the rules of ScriptFormat.h in one pass
// over their bytes, 64 bytes at a time: quotes, commas (and, for text lines,
// LF and NUL bytes) are found together with vector compares, and whether a
// comma lies inside quotes follows from the parity of the quotes before it
// (a prefix XOR of the quote bits, started afresh at each LF).
//
// A scan leaves bit masks of each 64-byte chunk: where columns end, which of
// those columns hold a quote, where the quotes are. The columns are then
// filled from those masks into the list's own buffers (TavrinColumnBuffer.h),
// refilled in place where the new value fits. Values are always copied: a
// host may keep a value past the next read, so nothing points into the
// bytes scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TavrinColumn.h"

namespace TavrinFormat {

// What a scan found in one chunk of 64 bytes; bit i stands for byte i.
struct CChunkMasks {
    uint64_t ends;        // column ends: commas outside quotes, and LFs of text lines
    uint64_t quotedEnds;  // the ends whose column holds a quote
    uint64_t lineFeeds;   // text lines only
    uint64_t openLines;   // the LFs that end a line inside quotes
    uint64_t quotes;
};

// Working storage of the scans, kept between calls so that each line reuses
// it. It holds no line: any line may be split with any space. DivideCSV and
// DivideCSVPadded (ScriptFormat.h) split a single line with it.
struct CSplitSpace {
    std::vector<CChunkMasks> chunks;
};

// The text lines (form 0) of a stretch of a file block, found by one scan
// and then split one by one as a sequential reader reaches them. A line is
// the bytes before an LF; a final CR is no part of its text. Lines from the
// first one that holds a NUL on, and a line that does not end within the
// bytes scanned, are not held: the reader reads those its slower way.
class CTextLines {
public:
    // Scans the lines that start at bytes, a line's start at file offset
    // position: available bytes, followed by 64 more readable ones, that
    // stay in memory as long as the stamp that the caller gives with them
    // holds. Stops at the end of the first chunk that ends at least ahead
    // bytes on and in which a line ends. Forgets the lines held before.
    void Scan(const char* bytes, size_t available, uint64_t position, uint64_t stamp, size_t ahead);
    // Makes the line held that starts at file offset position the current
    // line, while the bytes scanned stay under stamp; false when no such
    // line is held. Only the first line scanned and the line after the
    // current one are found.
    bool Find(uint64_t position, uint64_t stamp) {
        if (m_start >= m_held || position != m_position + m_start || stamp != m_stamp) return false;
        // The line's LF: the first one from its start.
        const CChunkMasks* chunks = m_space.chunks.data();
        size_t word = m_start / kChunk;
        uint64_t lineFeeds = chunks[word].lineFeeds & (~uint64_t{0} << (m_start % kChunk));
        while (lineFeeds == 0) {
            if (++word * kChunk >= m_held) return false;
            lineFeeds = chunks[word].lineFeeds;
        }
        m_lineFeed = word * kChunk + static_cast<size_t>(__builtin_ctzll(lineFeeds));
        return true;
    }

    // The current line (Find): its text without the final CR, and its size
    // in the file with its LF.
    const char* Text() const { return m_bytes + m_start; }
    size_t TextLength() const { return TextEnd() - m_start; }
    size_t Size() const { return m_lineFeed + 1 - m_start; }
    // Splits the current line into columns as DivideCSV does; true when it
    // ended inside quotes. Then, or instead, Skip moves on to the line after.
    bool Divide(CTavrinColumnList& columns) const;
    void Skip() {
        m_start = m_lineFeed + 1;
        m_lineFeed = kNone;
    }

    static constexpr size_t kChunk = 64;  // bytes per chunk of a scan

private:
    static constexpr size_t kNone = ~size_t{0};

    size_t TextEnd() const {
        return m_lineFeed > m_start && m_bytes[m_lineFeed - 1] == '\r' ? m_lineFeed - 1 : m_lineFeed;
    }

    const char* m_bytes = nullptr;  // the bytes scanned
    uint64_t m_position = 0;        // their file offset
    uint64_t m_stamp = 0;           // while it holds, they stay in memory
    size_t m_held = 0;              // lines are held up to this offset
    size_t m_start = 0;             // the current line's, or the next one's, offset
    size_t m_lineFeed = kNone;      // the current line's LF (kNone: not found yet)
    CSplitSpace m_space;
};

}  // namespace TavrinFormat

// Splitting lines into columns by the rules of ScriptFormat.h in one pass
// over their bytes, 64 bytes at a time: quotes, commas (and, for text lines,
// LF and NUL bytes) are found together with vector compares, and whether a
// comma lies inside quotes follows from the parity of the quotes before it
// (a prefix XOR of the quote bits, started afresh at each line's end: an LF
// of a text line, the end of a codec record's body).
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

#include <tavrinscript/TavrinColumn.h>

namespace TavrinFormat {

// What a scan found in one chunk of 64 bytes; bit i stands for byte i.
struct CChunkMasks {
    uint64_t ends;        // column ends: commas outside quotes, and line ends
    uint64_t quotedEnds;  // the ends whose column holds a quote
    uint64_t lineFeeds;   // line ends: LFs of text lines, the ends of codec records' bodies
    uint64_t openLines;   // the line ends inside quotes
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
    // True when the current line, held whole, starts at file offset
    // position and the bytes scanned are still there (the caller's stamp
    // is the one they were scanned under). The current line is the first
    // one scanned, then the one after each Skip.
    bool Find(uint64_t position, uint64_t stamp) const {
        return m_lastLineFeed != kNone && m_start <= m_lastLineFeed && position == m_position + m_start &&
               stamp == m_stamp;
    }

    // The current line (Find) starts at Text(). Whether it is a BLOB data
    // line shows in its first nine bytes (readable in any line), since the
    // keyword's bytes hold no LF.
    const char* Text() const { return m_bytes + m_start; }
    // Splits the current line into columns as DivideCSV does; true when it
    // ended inside quotes. FindLineFeed finds the line's end without
    // splitting it. Then TextLength and Size hold.
    bool Divide(CTavrinColumnList& columns);
    void FindLineFeed();
    // The current line's text without the final CR, and its size in the
    // file with its LF (after Divide or FindLineFeed).
    size_t TextLength() const { return TextEnd() - m_start; }
    size_t Size() const { return m_lineFeed + 1 - m_start; }
    // Moves on to the line after the current one (after Divide or
    // FindLineFeed).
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
    size_t m_lastLineFeed = kNone;  // the last LF held: lines that start up to it are held (kNone: none)
    size_t m_start = 0;             // the current line's, or the next one's, offset
    size_t m_lineFeed = kNone;      // the current line's LF (kNone: not found yet)
    CSplitSpace m_space;
};

// The codec records (form 1) of the per-byte version (IsPerByteCodecVersion)
// in a stretch of a file block, decoded together by one call of the byte map,
// scanned by one pass and then split one by one as a sequential reader
// reaches them. A record's line is its whole body, any bytes LF and NUL
// included: the record's length, not a byte, ends it, and quoting starts
// off in every line. Records from the first one whose body is empty or does
// not lie whole within the bytes given on are not held: the reader reads
// those its slower way.
class CCodecLines {
public:
    // Decodes and scans the records that start at bytes, the first one at
    // file offset position: available bytes, seen under the caller's stamp.
    // Stops after the first record that ends at least ahead bytes on.
    // Forgets the records held before.
    void Scan(const char* bytes, size_t available, uint64_t position, uint64_t stamp, size_t ahead);
    // True when the current record, held, starts at file offset position
    // and the caller's stamp is the one the bytes were seen under. The
    // current record is the first one scanned, then the one after each Skip.
    bool Find(uint64_t position, uint64_t stamp) const {
        return m_start < m_end && position == m_position + m_start && stamp == m_stamp;
    }
    // Splits the current record's line into columns as DivideCSV does; true
    // when it ended inside quotes. Then Size holds: the record's size in the
    // file, length field included.
    bool Divide(CTavrinColumnList& columns);
    size_t Size() const { return m_lineEnd - m_start; }
    // Moves on to the record after the current one (after Divide).
    void Skip() { m_start = m_lineEnd; }

private:
    // The decoded stretch: each record's length field (made two bytes that
    // are neither quote nor comma), then its line; the lines' ends are
    // marked in the chunk masks. Readable bytes follow, as a padded split
    // needs.
    std::vector<char> m_lines;
    uint64_t m_position = 0;  // the stretch's file offset
    uint64_t m_stamp = 0;     // the stamp its bytes were seen under
    size_t m_end = 0;         // the end of the records held
    size_t m_start = 0;       // the current record's offset
    size_t m_lineEnd = 0;     // the end of its line (after Divide)
    CSplitSpace m_space;
};

}  // namespace TavrinFormat
